/*
 * Finds ports by display name, opens them and moves MIDI bytes through the connections. Opening
 * reads the port list afresh and gives the back end both the index and the raw name of the match.
 * Incoming messages become rows in a queue that the open port and its receiver share, and
 * take_rows empties it. Outgoing bytes reach send_one by two paths: typed ones must first pass
 * midi_bytes_check, while a unit's packets are split into messages and go out without that check.
 */
#include "midi/ports.hpp"

#include <algorithm>
#include <optional>

#include "common/text_format.hpp"
#include "midi/texts.hpp"
#include "protocol/hex.hpp"

namespace orvane {

namespace t = midi_texts;

namespace {

MidiError error(MidiErrorKind kind, std::string detail) { return {kind, std::move(detail)}; }

// Only the init flag decides the kind; the back end's text becomes the detail as it is.
MidiError access_error(MidiAccessError e) {
    return error(e.init ? MidiErrorKind::Init : MidiErrorKind::Connect, std::move(e.text));
}


// A failed read gives an empty list here, so a caller cannot tell it from a computer without
// ports; find_port reports the same failure as an error.
std::vector<std::string> display_names(MidiBackend& backend, MidiDirection direction) {
    auto read = backend.midi_port_names_read(direction);
    if (!read) return {};
    std::vector<std::string> names = midi_port_names_unique(*read);
    // Runs after the names are made unique, so that the suffixes shown are the ones find_port
    // works out again from the full list.
    std::erase_if(names, [](const std::string& n) { return n.empty(); });
    return names;
}

// The index and read name of the port whose display name is `name`, over the same list the
// display names came from.
struct Found {
    std::size_t index = 0;
    std::string read_name;
};
// An error means the list could not be read, an empty optional that no port bears the name. The
// index counts in the unfiltered list, where nameless ports keep their place: with "", "Synth",
// "Synth" read, "Synth (2)" gives index 2 and read name "Synth".
std::expected<std::optional<Found>, MidiError> find_port(MidiBackend& backend, MidiDirection direction,
                                                         std::string_view name) {
    auto read = backend.midi_port_names_read(direction);
    if (!read) return std::unexpected(access_error(std::move(read.error())));
    const std::vector<std::string> unique = midi_port_names_unique(*read);
    for (std::size_t i = 0; i < unique.size(); ++i) {
        // An empty name finds nothing, even when a port with an unreadable name is in the list.
        if (!unique[i].empty() && unique[i] == name) return Found{i, (*read)[i]};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> midi_port_names_unique(const std::vector<std::string>& read) {
    std::vector<std::string> given;
    given.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto earlier = std::count(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(i), read[i]);
        // The third "A" has two earlier ones and becomes "A (3)". A made name can meet a real one:
        // "A (2)", "A", "A" gives "A (2)", "A" and "A (2)'". The loop ends because each apostrophe
        // makes the name longer and the names given are finite.
        std::string name = earlier == 0 ? read[i] : text_format("{} ({})", read[i], earlier + 1);
        while (std::find(given.begin(), given.end(), name) != given.end()) name += '\'';
        given.push_back(std::move(name));
    }
    return given;
}

std::vector<std::string> midi_input_port_names(MidiBackend& backend) {
    return display_names(backend, MidiDirection::Input);
}

std::vector<std::string> midi_output_port_names(MidiBackend& backend) {
    return display_names(backend, MidiDirection::Output);
}

MidiInputPort::MidiInputPort(std::string name, std::shared_ptr<MidiRowQueue> rows,
                             std::unique_ptr<MidiInputConnection> connection)
    : name_(std::move(name)), rows_(std::move(rows)), connection_(std::move(connection)) {}

// A defaulted assignment would go in declaration order and replace the queue before the
// connection. Here the old port closes first, while its queue is still held.
MidiInputPort& MidiInputPort::operator=(MidiInputPort&& other) noexcept {
    if (this != &other) {
        connection_ = std::move(other.connection_);
        rows_ = std::move(other.rows_);
        name_ = std::move(other.name_);
    }
    return *this;
}

MidiInputPort::~MidiInputPort() {
    connection_.reset();  // no receiver runs once this returns
    rows_.reset();
}

// A port that was moved from has no queue and yields no rows.
std::vector<MidiMonitorRow> MidiInputPort::take_rows() { return rows_ ? rows_->take_all() : std::vector<MidiMonitorRow>{}; }

// The row is stamped while the message is being delivered, so its time does not depend on when the
// consumer takes it.
void midi_input_callback(const std::string& port, MidiRowQueue& queue, ByteView message) {
    MidiMonitorRow row = midi_message_describe(message);
    row.port = port;
    (void)queue.offer(std::move(row));
}

std::expected<MidiInputPort, MidiError> midi_input_open(MidiBackend& backend, std::string_view name) {
    auto found = find_port(backend, MidiDirection::Input, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(error(MidiErrorKind::NoInputPort, std::string(name)));

    auto rows = std::make_shared<MidiRowQueue>();
    // The receiver owns a copy of the name and a share of the queue, since `name` is only a view
    // and messages may arrive before the MidiInputPort below exists. Moving that port later does
    // not disturb it.
    MidiReceiver receiver = [port = std::string(name), rows](ByteView message) {
        midi_input_callback(port, *rows, message);
    };
    auto connection = backend.midi_input_connect((*found)->index, (*found)->read_name, std::move(receiver));
    if (!connection) return std::unexpected(access_error(std::move(connection.error())));
    return MidiInputPort(std::string(name), std::move(rows), std::move(*connection));
}

// The empty test must come first, because the status is read from message[0].
std::expected<void, MidiError> midi_bytes_check(ByteView message) {
    auto refuse = [](std::string detail) { return std::unexpected(error(MidiErrorKind::Message, std::move(detail))); };
    if (message.empty()) return refuse(std::string(t::kMessageEmpty));
    const std::uint8_t status = message[0];
    if (status < 0x80 || status > 0xEF) return refuse(text_format(t::kMessageStatus, hex2(status)));
    // Statuses C0 to DF take one data byte, the other channel messages two. So C0 05 passes, and
    // C0 05 00 is refused as "3 bytes where 2 are needed".
    const std::size_t needed = (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
    if (message.size() != needed) return refuse(text_format(t::kMessageLength, message.size(), needed));
    if (std::any_of(message.begin() + 1, message.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        return refuse(std::string(t::kMessageDataByte));
    }
    return {};
}

std::expected<MidiOutputPort, MidiError> midi_output_open(MidiBackend& backend, std::string_view name) {
    auto found = find_port(backend, MidiDirection::Output, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(error(MidiErrorKind::NoOutputPort, std::string(name)));
    auto connection = backend.midi_output_connect((*found)->index, (*found)->read_name, kMidiOutputConnectionName);
    if (!connection) return std::unexpected(access_error(std::move(connection.error())));
    // The port keeps the display name; the raw name served only to open the connection.
    return MidiOutputPort{std::string(name), std::move(*connection)};
}

namespace {

// A port without a connection, such as one moved from, gives an error instead of a null
// dereference.
std::expected<void, MidiError> send_one(MidiOutputPort& port, ByteView message) {
    if (!port.connection) return std::unexpected(error(MidiErrorKind::Connect, std::string(t::kSendFailed)));
    auto sent = port.connection->midi_connection_send(message);
    if (!sent) return std::unexpected(error(MidiErrorKind::Connect, std::move(sent.error())));
    return {};
}

}  // namespace

std::expected<void, MidiError> midi_output_send(MidiOutputPort& port, ByteView message) {
    if (auto checked = midi_bytes_check(message); !checked) return checked;
    return send_one(port, message);
}

// The upper four bits, the cable number in USB-MIDI, are masked off, so a whole header byte may be
// passed: 0x19 counts as 9 and gives 3.
std::size_t midi_usb_packet_length(std::uint8_t code_index) {
    switch (code_index & 0x0F) {
        case 0x0:
        case 0x1: return 0;  // reserved
        case 0x2:            // two-byte system common
        case 0x6:            // SysEx ends with two bytes
        case 0xC:            // program change
        case 0xD: return 2;  // channel pressure
        case 0x5:            // one-byte system common, or SysEx ends with one byte
        case 0xF: return 1;  // single byte
        default: return 3;   // three-byte system common, SysEx start or continue, the other channel messages
    }
}

// Messages come out in the order they are completed. The packets 04 F0 7E 00 and 06 09 F7 00 first
// fill the buffer with F0 7E 00, then add 09 F7 and give F0 7E 00 09 F7; the last byte of the
// second packet is padding.
std::vector<Bytes> midi_usb_packets_messages(ByteView packets) {
    std::vector<Bytes> out;
    std::optional<Bytes> sysex;  // a SysEx begun and not yet ended
    for (std::size_t at = 0; at + 4 <= packets.size(); at += 4) {
        const std::uint8_t cin = packets[at] & 0x0F;
        const std::size_t length = midi_usb_packet_length(cin);
        // Skipping the reserved numbers also keeps message[0] below from reading an empty view.
        if (length == 0) continue;
        const ByteView message = packets.subspan(at + 1, length);
        const std::uint8_t first = message[0];
        switch (cin) {
            case 0x4:  // SysEx starts or continues
                if (first == 0xF0) {
                    sysex.emplace(message.begin(), message.end());  // a new start drops an unended one
                } else if (sysex) {
                    sysex->insert(sysex->end(), message.begin(), message.end());
                }
                break;
            case 0x5:
            case 0x6:
            case 0x7:  // SysEx ends (or, for 5, a one-byte system common message)
                if (sysex) {
                    sysex->insert(sysex->end(), message.begin(), message.end());
                    out.push_back(std::move(*sysex));
                    // Moving the bytes out leaves the optional engaged; without the reset the next
                    // packet would seem to continue a SysEx.
                    sysex.reset();
                } else if (first == 0xF0 || (cin == 0x5 && first > 0xF0 && first != 0xF7)) {
                    out.emplace_back(message.begin(), message.end());  // whole in one packet
                }
                break;
            case 0xF:  // a single byte
                // This test comes first and leaves the buffer alone: with F0 7E waiting, F8 goes
                // out at once and a following 09 still joins F0 7E.
                if (first >= 0xF8) {
                    out.emplace_back(message.begin(), message.end());  // real time, even inside a SysEx
                } else if (sysex && first < 0x80) {
                    sysex->push_back(first);
                } else if (sysex && first == 0xF7) {
                    sysex->push_back(first);
                    out.push_back(std::move(*sysex));
                    sysex.reset();
                } else {
                    sysex.reset();
                    out.emplace_back(message.begin(), message.end());
                }
                break;
            default:  // system common and channel messages; a status byte ends any SysEx unfinished
                sysex.reset();
                out.emplace_back(message.begin(), message.end());
                break;
        }
    }
    return out;
}

// The messages skip midi_bytes_check, which would refuse SysEx and other system messages. The
// count is of messages, not packets, so a SysEx over two packets adds one. After a failure the
// remaining messages are not sent, and those already sent are not reported.
std::expected<std::size_t, MidiError> midi_output_send_pending(MidiOutputPort& port, ByteView packets) {
    std::size_t sent = 0;
    for (const Bytes& message : midi_usb_packets_messages(packets)) {
        if (auto r = send_one(port, message); !r) return std::unexpected(std::move(r.error()));
        ++sent;
    }
    return sent;
}

MidiError midi_virtual_port_refusal(std::string_view) { return error(MidiErrorKind::Init, std::string(t::kVirtualRefused)); }

}  // namespace orvane
