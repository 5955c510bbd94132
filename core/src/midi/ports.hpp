#pragma once
// The computer's MIDI ports as the application uses them: the lists with their display names, an
// input opened for the monitor, an output opened for sending, the check of typed bytes, and the
// passing of a unit's USB-MIDI packets to an output.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_error.hpp"
#include "midi/monitor.hpp"
#include "midi/port_access.hpp"

namespace orvane {

// The name under which this program connects to an output port.
inline constexpr std::string_view kMidiOutputConnectionName = "ORVANE Host";

// Display names, one per read name and in the same order: the k-th repeat of a name becomes
// "name (k+1)", and an apostrophe is added while the result equals a name given before. Empty
// results stay in place here; the lists leave them out.
std::vector<std::string> midi_port_names_unique(const std::vector<std::string>& read);

// The display names of the ports, empty names left out. An unusable access gives no ports.
std::vector<std::string> midi_input_port_names(MidiBackend& backend);
std::vector<std::string> midi_output_port_names(MidiBackend& backend);

// One input open for the monitor. Dropping it closes the port first, then its queue.
class MidiInputPort {
public:
    MidiInputPort(std::string name, std::shared_ptr<MidiRowQueue> rows, std::unique_ptr<MidiInputConnection> connection);
    MidiInputPort(MidiInputPort&&) noexcept = default;
    MidiInputPort& operator=(MidiInputPort&& other) noexcept;
    ~MidiInputPort();

    const std::string& name() const { return name_; }
    // Every row waiting, in arrival order.
    std::vector<MidiMonitorRow> take_rows();

private:
    std::string name_;
    std::shared_ptr<MidiRowQueue> rows_;
    std::unique_ptr<MidiInputConnection> connection_;
};

class MidiOutputPort {
public:
    std::string name;
    std::unique_ptr<MidiOutputConnection> connection;  // closed when dropped
};

std::expected<MidiInputPort, MidiError> midi_input_open(MidiBackend& backend, std::string_view name);
// What an open input does with each message, on the access's thread: describe it, name the port,
// offer it to the queue without waiting (dropped when the queue is full).
void midi_input_callback(const std::string& port, MidiRowQueue& queue, ByteView message);

// Only whole channel messages may be typed and sent.
std::expected<void, MidiError> midi_bytes_check(ByteView message);

std::expected<MidiOutputPort, MidiError> midi_output_open(MidiBackend& backend, std::string_view name);
// Checks the bytes, then sends them as one message.
std::expected<void, MidiError> midi_output_send(MidiOutputPort& port, ByteView message);

// How many message bytes follow the header of a USB-MIDI event packet with this code index
// number; 0 for the reserved numbers 0 and 1.
std::size_t midi_usb_packet_length(std::uint8_t code_index);
// Splits USB-MIDI 1.0 event packets (4 bytes each; a shorter remainder is ignored) into MIDI
// messages. A SysEx spread over several packets comes out as one F0 ... F7 message; one that is
// cut off by another channel message or by the end of the bytes is dropped, as is a continuation
// without its start. Real-time bytes inside a SysEx come out on their own.
std::vector<Bytes> midi_usb_packets_messages(ByteView packets);
// Sends the messages of the packets in order; the number sent, or the first failure.
std::expected<std::size_t, MidiError> midi_output_send_pending(MidiOutputPort& port, ByteView packets);

// A virtual output port cannot be made with this access: always Init with the refusal.
MidiError midi_virtual_port_refusal(std::string_view name);

}  // namespace orvane
