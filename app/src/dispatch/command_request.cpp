/*
 * Delivers what commands produce back to the page, as answers and numbered progress messages. A
 * responder owns its sink until send takes it out, so an empty sink marks it as answered or moved
 * from. ReadShares gathers under a mutex the responders waiting for one read: join adds them, take
 * empties a key.
 */
#include "dispatch/command_request.hpp"

#include "common/text_format.hpp"

namespace orvane {

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_fault_text(std::string_view command) {
    return text_format("Command {} failed unexpectedly", command);
}

CommandResponder& CommandResponder::operator=(CommandResponder&& other) noexcept {
    // The request held so far is rejected before its sink is replaced; moving a responder onto
    // itself must not do that.
    if (this != &other) {
        if (sink_) send(false, "\"the command ended without an answer\"");
        sink_ = std::move(other.sink_);
    }
    return *this;
}

bool ReadShares::join(const std::string& key, std::shared_ptr<CommandResponder> responder) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = waiting_.try_emplace(key);
    it->second.push_back(std::move(responder));
    return fresh;
}

std::vector<std::shared_ptr<CommandResponder>> ReadShares::take(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(key);
    if (it == waiting_.end()) return {};
    auto out = std::move(it->second);
    // The key goes with its list, so the next join under it returns true and starts a new read.
    waiting_.erase(it);
    return out;
}

CommandResponder::~CommandResponder() {
    if (sink_) send(false, "\"the command ended without an answer\"");
}

void CommandResponder::resolve(std::string json_text) { send(true, std::move(json_text)); }

void CommandResponder::reject(const nlohmann::ordered_json& value) { send(false, json_text(value)); }

void CommandResponder::send(bool resolved, std::string text) {
    // Taken out before the call, so a second answer, even one made from inside the sink, finds
    // nothing and does nothing.
    auto sink = std::move(sink_);
    if (sink && *sink) (*sink)(resolved, std::move(text));
}

ProgressChannel::ProgressChannel(const CommandRequest& req, std::uint64_t callback_id)
    : app_(req.app), page_(req.page), id_(callback_id) {}

std::optional<std::uint64_t> ProgressChannel::parse(std::string_view text) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    // At most 19 digits: 9999999999999999999 still fits in 64 unsigned bits, so the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return id;
}

void ProgressChannel::send(const nlohmann::ordered_json& message) {
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["index"] = next_index_++;
    m["message"] = message;
    if (app_) app_->page_deliver(page_, id_, m);
}

void ProgressChannel::end() {
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    // The closing message takes the next index too: after messages 0 and 1 it carries 2.
    m["index"] = next_index_++;
    m["end"] = true;
    if (app_) app_->page_deliver(page_, id_, m);
}

}  // namespace orvane
