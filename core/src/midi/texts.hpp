#pragma once
// Every text of the MIDI ports that reaches a user, in one place.
#include <string_view>

namespace orvane::midi_texts {

// The errors; "{}" is the detail each one carries.
inline constexpr std::string_view kInit = "could not open MIDI: {}";
inline constexpr std::string_view kNoInputPort = "no MIDI input port named `{}`";
inline constexpr std::string_view kNoOutputPort = "no MIDI output port named `{}`";
inline constexpr std::string_view kConnect = "could not connect to the MIDI port: {}";
inline constexpr std::string_view kMessage = "not a MIDI message the monitor sends: {}";

// Details of a refused message.
inline constexpr std::string_view kMessageEmpty = "empty";
inline constexpr std::string_view kMessageLength = "{} bytes where {} are needed";
inline constexpr std::string_view kMessageDataByte = "a data byte above 127";
inline constexpr std::string_view kMessageStatus = "status 0x{}";

// The port access's own failures.
inline constexpr std::string_view kInvalidPort = "invalid port";
inline constexpr std::string_view kSendFailed = "sending the message failed";
inline constexpr std::string_view kUnknownFailure = "unknown failure of the MIDI access";

inline constexpr std::string_view kVirtualRefused =
    "virtual MIDI ports cannot be made here; pick an existing ALSA or JACK port";

// The bridge-log line of an output that could not be opened.
inline constexpr std::string_view kOutLogLine = "error     MIDI out: {}";
// What the pump reports after passing a unit's MIDI on.
inline constexpr std::string_view kOutSummary = "midi {} {} packets";

// Monitor summaries; notes are written as name, octave and number ("C3 (60)").
inline constexpr std::string_view kNote = "{}{} ({})";
inline constexpr std::string_view kNoteOff = "Note Off {} vel {}";
inline constexpr std::string_view kNoteOn = "Note On {} vel {}";
inline constexpr std::string_view kNoteOffZero = "Note Off {} (vel 0)";
inline constexpr std::string_view kAftertouch = "Aftertouch {} {}";
inline constexpr std::string_view kCc = "CC {} = {}";
inline constexpr std::string_view kProgram = "Program Change {}";
inline constexpr std::string_view kChannelPressure = "Channel Pressure {}";
inline constexpr std::string_view kPitchBend = "Pitch Bend {}";
inline constexpr std::string_view kSysex = "SysEx, {} bytes";

}  // namespace orvane::midi_texts
