#pragma once
// One request of the page as the dispatcher receives it, and its one-shot reply channel.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

class AppState;

// The arguments: normally a JSON object of arguments by key; a raw byte buffer when the page sent
// bytes instead of an object.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Answers a request exactly once: resolve with a JSON text, or reject with a JSON value (a string
// or an object). A responder that is dropped unanswered rejects, so the page never waits forever.
class CommandResponder {
public:
    using Sink = std::function<void(bool resolved, std::string json_text)>;
    CommandResponder() = default;
    explicit CommandResponder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
    CommandResponder(CommandResponder&&) noexcept = default;
    CommandResponder& operator=(CommandResponder&&) noexcept;
    ~CommandResponder();

    void resolve(std::string json_text);
    void reject(const nlohmann::ordered_json& value);
    bool answered() const { return !sink_; }

private:
    void send(bool resolved, std::string text);
    std::unique_ptr<Sink> sink_;
};

// The shell's registry of shared state objects, filled at start-up.
struct StateRegistry {
    AppState* app_state = nullptr;
};

// The shell's handle to the running application: the async runtime, exit, dialogs, windows.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Runs a task on a worker of the async runtime.
    virtual void spawn(std::function<void()> task) = 0;
    virtual void request_exit(int code) = 0;
};

struct CommandRequest {
    std::string name;
    CommandArgs args = nlohmann::json::object();
    StateRegistry* states = nullptr;
    AppHandle* app = nullptr;
    CommandResponder responder;
};

}  // namespace orvane
