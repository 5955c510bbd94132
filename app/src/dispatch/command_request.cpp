#include "dispatch/command_request.hpp"

namespace orvane {

CommandResponder& CommandResponder::operator=(CommandResponder&& other) noexcept {
    if (this != &other) {
        if (sink_) send(false, "\"the command ended without an answer\"");
        sink_ = std::move(other.sink_);
    }
    return *this;
}

CommandResponder::~CommandResponder() {
    if (sink_) send(false, "\"the command ended without an answer\"");
}

void CommandResponder::resolve(std::string json_text) { send(true, std::move(json_text)); }

void CommandResponder::reject(const nlohmann::ordered_json& value) { send(false, value.dump()); }

void CommandResponder::send(bool resolved, std::string text) {
    auto sink = std::move(sink_);
    if (sink && *sink) (*sink)(resolved, std::move(text));
}

}  // namespace orvane
