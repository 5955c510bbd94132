/*
 * Lists, opens and drives MIDI ports through RtMidi and turns its failures into texts. RtMidi
 * throws until an error callback is set and calls that callback afterwards, so each operation both
 * catches exceptions and asks its ErrorSink after a call. Connecting builds the sink and the port,
 * checks that the port is still the one listed, opens it and moves everything into a connection
 * object. RtMidi holds plain pointers to the sink and the receiver, so both must outlive the port.
 */
#include "midi/rtmidi_access.hpp"

#include <rtmidi/RtMidi.h>

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "midi/texts.hpp"

namespace orvane {

namespace {

// Collects the first error or warning RtMidi reports while a sink is set, instead of letting
// RtMidi print it and throw. Input ports may report from their own thread, hence the lock.
class ErrorSink {
public:
    // Static because RtMidi takes a plain function pointer; the sink comes back as the user data.
    // Debug warnings are skipped, as anything stored here counts as a failure. Later reports do
    // not replace the first until it is taken.
    static void report(RtMidiError::Type type, const std::string& text, void* sink) {
        if (type == RtMidiError::DEBUG_WARNING) return;
        auto* self = static_cast<ErrorSink*>(sink);
        std::lock_guard lock(self->mutex_);
        if (!self->text_) self->text_ = text.empty() ? std::string(midi_texts::kUnknownFailure) : text;
    }
    // Taking also clears, so the next take tells only of what was reported since.
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(text_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

RtMidi::Api rtmidi_api(MidiSystem system) {
    return system == MidiSystem::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// The flag set here is what separates an unusable access from a failure of one port, which
// connect_failure reports.
std::unexpected<MidiAccessError> init_failure(std::string text) {
    return std::unexpected(MidiAccessError{true, std::move(text)});
}
std::unexpected<MidiAccessError> connect_failure(std::string text) {
    return std::unexpected(MidiAccessError{false, std::move(text)});
}

// A failure to create the port object or to count the ports refuses the whole list, while a name
// that cannot be read only blanks its own entry.
template <class Port>
std::expected<std::vector<std::string>, MidiAccessError> read_names(RtMidi::Api api, const std::string& client) {
    try {
        ErrorSink sink;  // outlives the port, which may report while closing
        Port port(api, client);
        port.setErrorCallback(&ErrorSink::report, &sink);
        const unsigned count = port.getPortCount();
        // JACK reports a missing server here, as a warning, and answers no ports.
        if (auto failure = sink.take()) return init_failure(std::move(*failure));
        std::vector<std::string> names;
        names.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            std::string name = port.getPortName(i);
            // The blank entry is kept so that positions in the list stay equal to RtMidi's port
            // numbers, which connecting relies on.
            if (sink.take()) name.clear();
            names.push_back(std::move(name));
        }
        return names;
    } catch (const RtMidiError& e) {
        return init_failure(e.getMessage());
    } catch (const std::exception& e) {
        return init_failure(e.what());
    }
}

// Checks that the port at `index` still bears the name it was listed with. Besides finding the
// right port, this keeps RtMidi's JACK back end from opening a port with no server behind it,
// which it does not survive.
template <class Port>
std::optional<MidiAccessError> check_port(Port& port, ErrorSink& sink, std::size_t index, std::string_view read_name) {
    // A port number is only a position and shifts when ports come and go. If "A", "B", "C" were
    // listed and "A" has gone, index 1 now means "C"; the name comparison refuses it instead of
    // opening the wrong port.
    const unsigned count = port.getPortCount();
    if (auto failure = sink.take()) return MidiAccessError{false, std::move(*failure)};
    if (index >= count) return MidiAccessError{false, std::string(midi_texts::kInvalidPort)};
    const std::string name = port.getPortName(static_cast<unsigned>(index));
    // A name that cannot be read now counts as a changed one.
    if (sink.take() || name != read_name) return MidiAccessError{false, std::string(midi_texts::kInvalidPort)};
    return std::nullopt;
}

// Owns what RtMidi points to. Sink and receiver live on the heap, so their addresses stay the same
// when ownership moves here from midi_input_connect.
class RtInputConnection final : public MidiInputConnection {
public:
    RtInputConnection(std::unique_ptr<ErrorSink> sink, std::unique_ptr<MidiReceiver> receiver,
                      std::unique_ptr<RtMidiIn> port)
        : sink_(std::move(sink)), receiver_(std::move(receiver)), port_(std::move(port)) {}
    ~RtInputConnection() override {
        // Closing stops RtMidi's thread (or JACK's callbacks) before the receiver goes.
        try {
            port_.reset();
        } catch (...) {
        }
    }

    // Matches RtMidi's callback signature; the time stamp is not used. The view points into
    // RtMidi's own vector, so a receiver must copy the bytes it wants to keep.
    static void deliver(double, std::vector<unsigned char>* message, void* receiver) {
        if (message == nullptr || message->empty()) return;
        (*static_cast<MidiReceiver*>(receiver))(ByteView(message->data(), message->size()));
    }

private:
    // Members are destroyed in reverse order, so the port stays last here, after the things it
    // points to.
    std::unique_ptr<ErrorSink> sink_;
    std::unique_ptr<MidiReceiver> receiver_;
    std::unique_ptr<RtMidiIn> port_;
};

class RtOutputConnection final : public MidiOutputConnection {
public:
    RtOutputConnection(std::unique_ptr<ErrorSink> sink, std::unique_ptr<RtMidiOut> port)
        : sink_(std::move(sink)), port_(std::move(port)) {}
    ~RtOutputConnection() override {
        try {
            port_.reset();
        } catch (...) {
        }
    }

    // An empty message counts as sent without reaching RtMidi. The sink is emptied before sending,
    // so that an older report is not blamed on this message, and asked again afterwards, because
    // with the callback set a failed send is reported there.
    std::expected<void, std::string> midi_connection_send(ByteView message) override {
        if (message.empty()) return {};
        try {
            (void)sink_->take();
            port_->sendMessage(message.data(), message.size());
            if (auto failure = sink_->take()) return std::unexpected(std::move(*failure));
            return {};
        } catch (const RtMidiError& e) {
            return std::unexpected(e.getMessage());
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    }

private:
    std::unique_ptr<ErrorSink> sink_;
    std::unique_ptr<RtMidiOut> port_;
};

}  // namespace

RtMidiBackend::RtMidiBackend(MidiSystem system, std::string client) : system_(system), client_(std::move(client)) {}

std::expected<std::vector<std::string>, MidiAccessError> RtMidiBackend::midi_port_names_read(MidiDirection direction) {
    // RtMidiIn counts the ports that can be read from and RtMidiOut those that can be written to,
    // so the direction picks the class.
    if (direction == MidiDirection::Input) return read_names<RtMidiIn>(rtmidi_api(system_), client_);
    return read_names<RtMidiOut>(rtmidi_api(system_), client_);
}

std::expected<std::unique_ptr<MidiInputConnection>, MidiAccessError> RtMidiBackend::midi_input_connect(
    std::size_t index, std::string_view read_name, MidiReceiver receiver) {
    // Sink and receiver are declared before the port, so on an early return or an exception the
    // port is destroyed first.
    auto sink = std::make_unique<ErrorSink>();
    auto kept = std::make_unique<MidiReceiver>(std::move(receiver));
    std::unique_ptr<RtMidiIn> port;
    try {
        // The constructor runs before an error callback can be set, so its failure arrives as an
        // exception.
        port = std::make_unique<RtMidiIn>(rtmidi_api(system_), client_);
        port->setErrorCallback(&ErrorSink::report, sink.get());
        if (auto refused = check_port(*port, *sink, index, read_name)) return std::unexpected(std::move(*refused));
        // By default RtMidi drops SysEx, timing and active sensing messages.
        port->ignoreTypes(false, false, false);  // the monitor shows every kind of message
        // Set before the port opens; without a callback RtMidi would put the first messages into
        // its own queue, which nothing here reads.
        port->setCallback(&RtInputConnection::deliver, kept.get());
        port->openPort(static_cast<unsigned>(index), "ORVANE Monitor");
        auto failure = sink->take();
        // Both tests are needed: a report may come with a reason, and a port may also stay closed
        // without one, which then gets the general text.
        if (failure || !port->isPortOpen()) {
            return connect_failure(failure ? std::move(*failure) : std::string(midi_texts::kUnknownFailure));
        }
    } catch (const RtMidiError& e) {
        return connect_failure(e.getMessage());
    } catch (const std::exception& e) {
        return connect_failure(e.what());
    }
    return std::make_unique<RtInputConnection>(std::move(sink), std::move(kept), std::move(port));
}

std::expected<std::unique_ptr<MidiOutputConnection>, MidiAccessError> RtMidiBackend::midi_output_connect(
    std::size_t index, std::string_view read_name, std::string_view connection_name) {
    auto sink = std::make_unique<ErrorSink>();
    std::unique_ptr<RtMidiOut> port;
    try {
        port = std::make_unique<RtMidiOut>(rtmidi_api(system_), client_);
        port->setErrorCallback(&ErrorSink::report, sink.get());
        if (auto refused = check_port(*port, *sink, index, read_name)) return std::unexpected(std::move(*refused));
        // `connection_name` labels this one port, while `client_` names the whole program to other
        // MIDI software.
        port->openPort(static_cast<unsigned>(index), std::string(connection_name));
        auto failure = sink->take();
        if (failure || !port->isPortOpen()) {
            return connect_failure(failure ? std::move(*failure) : std::string(midi_texts::kUnknownFailure));
        }
    } catch (const RtMidiError& e) {
        return connect_failure(e.getMessage());
    } catch (const std::exception& e) {
        return connect_failure(e.what());
    }
    return std::make_unique<RtOutputConnection>(std::move(sink), std::move(port));
}

}  // namespace orvane
