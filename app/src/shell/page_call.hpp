#pragma once
// One call of the page as a front door hands it to the bridge: the command name and its arguments,
// read from the page's own text under the size and nesting caps. A PageCall can only be made by the
// readers below, so neither door reaches the dispatcher around them, and no value nested deeper
// than the cap is ever built, copied or walked on the way.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/command_request.hpp"

namespace orvane {

// Nested arrays and objects in one call's arguments (the arguments object itself counts as one).
inline constexpr std::size_t kPageArgsMaxDepth = 64;
// The longest command name a door passes on (every real name is far shorter).
inline constexpr std::size_t kPageCallMaxName = 256;

enum class PageCallError { too_large, not_json, too_deep, malformed, duplicate_field };

// What the serve door answers for each failure (scripts read these).
std::string_view page_call_error_text(PageCallError e);

class PageCall {
public:
    const std::string& name() const { return name_; }
    CommandArgs& args() { return args_; }

private:
    PageCall(std::string name, CommandArgs args) : name_(std::move(name)), args_(std::move(args)) {}
    friend std::expected<PageCall, PageCallError> page_call_from_body(std::string name, std::string_view body,
                                                                      bool bytes, std::size_t max_bytes);
    friend std::expected<PageCall, PageCallError> page_call_from_message(std::string_view message,
                                                                         std::size_t max_bytes);

    std::string name_;
    CommandArgs args_;
};

// The one reading of JSON text that comes from a page: at most `max_bytes`, no NUL byte (the JSON
// library would take it for the end of the text), exactly one value with nothing but white space
// after it, arrays and objects nested at most `max_depth` deep, checked on the text before any
// value is built, and no key given twice in one object (the library would keep the last one alone).
std::expected<nlohmann::json, PageCallError> page_json_read(std::string_view text, std::size_t max_bytes,
                                                            std::size_t max_depth);

// The serve door's call: the name from the address, the body as raw bytes when `bytes`, else as the
// JSON arguments (an empty body: no arguments, {}).
std::expected<PageCall, PageCallError> page_call_from_body(std::string name, std::string_view body, bool bytes,
                                                           std::size_t max_bytes);

// The window door's call: one message {"cmd": name, "args": value} or {"cmd": name, "bytes": [0-255…]};
// a missing or null "args" is no arguments.
std::expected<PageCall, PageCallError> page_call_from_message(std::string_view message, std::size_t max_bytes);

}  // namespace orvane
