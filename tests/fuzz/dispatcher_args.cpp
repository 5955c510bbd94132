// A page's call as the doors read it (the window's message, the serve door's body) and the argument
// decoding every command does with it: each key of the arguments read as each kind a command takes
// (records are read by their own JSON readers, fuzzed in record_json).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/arg_decode.hpp"
#include "fuzz/fuzz.hpp"
#include "shell/page_call.hpp"

using namespace orvane;

namespace {
constexpr std::size_t kMaxBytes = 1 << 20;

void decode_all(CommandRequest& request) {
    const auto* object = std::get_if<nlohmann::json>(&request.args);
    std::vector<std::string> keys{"n", "path", "text"};
    if (object && object->is_object())
        for (const auto& [key, value] : object->items()) keys.push_back(key);
    for (const auto& key : keys) {
        (void)command_arg_decode<std::uint8_t>(request, request.name, key);
        (void)command_arg_decode<std::uint16_t>(request, request.name, key);
        (void)command_arg_decode<bool>(request, request.name, key);
        (void)command_arg_decode<std::vector<std::uint8_t>>(request, request.name, key);
        (void)command_arg_decode<nlohmann::json>(request, request.name, key);
        (void)command_arg_decode<std::optional<std::string>>(request, request.name, key);
        auto text = command_arg_decode<std::string>(request, request.name, key);
        if (text) (void)ProgressChannel::parse(*text);
    }
}

void take(std::expected<PageCall, PageCallError> call) {
    if (!call) {
        (void)page_call_error_text(call.error());
        return;
    }
    CommandRequest request;
    request.name = call->name();
    request.args = std::move(call->args());
    decode_all(request);
    if (const auto* object = std::get_if<nlohmann::json>(&request.args)) (void)json_text(*object);
}
}  // namespace

ORVANE_FUZZ_TARGET {
    const auto text = fuzz::text_of(data, size);
    take(page_call_from_message(text, kMaxBytes));
    take(page_call_from_body("config_set", text, false, kMaxBytes));
    if (size > 0) take(page_call_from_body("preset_send_bytes", text, true, kMaxBytes));
    return 0;
}
