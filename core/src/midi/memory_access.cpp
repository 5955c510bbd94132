/*
 * Keeps MIDI ports, open connections and sent messages in one Shared block guarded by one mutex.
 * The backend and its connections each hold that block by shared_ptr, so a connection can outlive
 * the backend. Opening an input registers its receiver, which play calls directly on the caller's
 * thread; opening an output yields an object that records what it is sent. Destroying a connection
 * takes it off the books again.
 */
#include "midi/memory_access.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "midi/texts.hpp"

namespace orvane {

// Every other field is read and written with the mutex held.
struct MemoryMidiBackend::Shared {
    mutable std::mutex mutex;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::optional<std::string> unavailable;
    std::optional<std::string> input_refusal;
    std::optional<std::string> output_refusal;
    std::optional<std::string> send_refusal;
    std::vector<Sent> sent;
    // Counts up and is not wound back when an input closes, so a closing input cannot remove the
    // receiver of a later one.
    std::size_t next_id = 0;
    // The map is ordered by id, so receivers of one input are called in the order they were
    // opened.
    std::map<std::size_t, std::pair<std::size_t, MidiReceiver>> receivers;  // id -> (input index, receiver)
    // Raised by midi_output_connect and lowered by the destructor of MemoryOutput; the two must
    // stay paired.
    std::size_t outputs_open = 0;
};

namespace {

class MemoryInput final : public MidiInputConnection {
public:
    MemoryInput(std::shared_ptr<MemoryMidiBackend::Shared> shared, std::size_t id) : shared_(std::move(shared)), id_(id) {}
    // Waits for a running play to finish, so the receiver is not called once this returns. It must
    // not run inside a receiver: play holds this mutex, which the same thread may not lock twice.
    ~MemoryInput() override {
        std::lock_guard lock(shared_->mutex);
        shared_->receivers.erase(id_);
    }

private:
    std::shared_ptr<MemoryMidiBackend::Shared> shared_;
    std::size_t id_;
};

class MemoryOutput final : public MidiOutputConnection {
public:
    MemoryOutput(std::shared_ptr<MemoryMidiBackend::Shared> shared, std::string port, std::string connection_name)
        : shared_(std::move(shared)), port_(std::move(port)), connection_name_(std::move(connection_name)) {}
    ~MemoryOutput() override {
        std::lock_guard lock(shared_->mutex);
        --shared_->outputs_open;
    }

    // A refused message leaves no trace in the sent list. Sending does not reach any input by
    // itself.
    std::expected<void, std::string> midi_connection_send(ByteView message) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->send_refusal) return std::unexpected(*shared_->send_refusal);
        // The bytes are copied because the view belongs to the caller.
        shared_->sent.push_back({port_, connection_name_, Bytes(message.begin(), message.end())});
        return {};
    }

private:
    std::shared_ptr<MemoryMidiBackend::Shared> shared_;
    std::string port_;
    std::string connection_name_;
};

// The same check the real access makes: the port is still there under the name it was listed with.
std::optional<MidiAccessError> refuse(const MemoryMidiBackend::Shared& s, const std::vector<std::string>& names,
                                      const std::optional<std::string>& refusal, std::size_t index,
                                      std::string_view read_name) {
    // The order decides which error is seen: an unusable access hides a wrong port, and a wrong
    // port hides a refusal. The true flag sets the first apart from errors of a single port.
    if (s.unavailable) return MidiAccessError{true, *s.unavailable};
    // The range test must come first, as it guards names[index]. If the list {"A", "B"} has become
    // {"B"}, index 1 is out of range and index 0 no longer reads "A", so both old entries are
    // refused.
    if (index >= names.size() || names[index] != read_name) {
        return MidiAccessError{false, std::string(midi_texts::kInvalidPort)};
    }
    if (refusal) return MidiAccessError{false, *refusal};
    return std::nullopt;
}

}  // namespace

MemoryMidiBackend::MemoryMidiBackend() : shared_(std::make_shared<Shared>()) {}
MemoryMidiBackend::~MemoryMidiBackend() = default;

// Connections already open are left alone: inputs go on matching by index and outputs keep the
// name they were opened with.
void MemoryMidiBackend::set_port_names(MidiDirection direction, std::vector<std::string> names) {
    std::lock_guard lock(shared_->mutex);
    (direction == MidiDirection::Input ? shared_->inputs : shared_->outputs) = std::move(names);
}

void MemoryMidiBackend::set_unavailable(std::optional<std::string> text) {
    std::lock_guard lock(shared_->mutex);
    shared_->unavailable = std::move(text);
}

void MemoryMidiBackend::set_open_refusal(MidiDirection direction, std::optional<std::string> text) {
    std::lock_guard lock(shared_->mutex);
    (direction == MidiDirection::Input ? shared_->input_refusal : shared_->output_refusal) = std::move(text);
}

void MemoryMidiBackend::set_send_refusal(std::optional<std::string> text) {
    std::lock_guard lock(shared_->mutex);
    shared_->send_refusal = std::move(text);
}

// Receivers run with the mutex held, so they must not call back into this backend or send on one
// of its outputs; that would lock the mutex twice on one thread.
std::size_t MemoryMidiBackend::play(std::size_t index, ByteView message) {
    // Delivering under the lock keeps a connection from closing half-way through a delivery.
    std::lock_guard lock(shared_->mutex);
    std::size_t delivered = 0;
    for (auto& [id, entry] : shared_->receivers) {
        if (entry.first != index) continue;
        entry.second(message);
        ++delivered;
    }
    return delivered;
}

// Returns a copy, which stays unchanged while further messages are sent.
std::vector<MemoryMidiBackend::Sent> MemoryMidiBackend::sent() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->sent;
}

std::size_t MemoryMidiBackend::open_inputs() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers.size();
}

std::size_t MemoryMidiBackend::open_outputs() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outputs_open;
}

std::expected<std::vector<std::string>, MidiAccessError> MemoryMidiBackend::midi_port_names_read(
    MidiDirection direction) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->unavailable) return std::unexpected(MidiAccessError{true, *shared_->unavailable});
    return direction == MidiDirection::Input ? shared_->inputs : shared_->outputs;
}

std::expected<std::unique_ptr<MidiInputConnection>, MidiAccessError> MemoryMidiBackend::midi_input_connect(
    std::size_t index, std::string_view read_name, MidiReceiver receiver) {
    std::lock_guard lock(shared_->mutex);
    // The check and the registration share one lock, so the port list cannot change between them.
    if (auto refused = refuse(*shared_, shared_->inputs, shared_->input_refusal, index, read_name)) {
        return std::unexpected(std::move(*refused));
    }
    const std::size_t id = shared_->next_id++;
    // The receiver is stored under the index, not the name; play looks for it by that index.
    shared_->receivers.emplace(id, std::make_pair(index, std::move(receiver)));
    return std::make_unique<MemoryInput>(shared_, id);
}

std::expected<std::unique_ptr<MidiOutputConnection>, MidiAccessError> MemoryMidiBackend::midi_output_connect(
    std::size_t index, std::string_view read_name, std::string_view connection_name) {
    std::lock_guard lock(shared_->mutex);
    if (auto refused = refuse(*shared_, shared_->outputs, shared_->output_refusal, index, read_name)) {
        return std::unexpected(std::move(*refused));
    }
    // Counted only after the check has passed, so a refused opening leaves the count as it was.
    ++shared_->outputs_open;
    return std::make_unique<MemoryOutput>(shared_, std::string(read_name), std::string(connection_name));
}

}  // namespace orvane
