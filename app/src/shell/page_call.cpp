#include "shell/page_call.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace orvane {

std::string_view page_call_error_text(PageCallError e) {
    switch (e) {
        case PageCallError::too_large: return "the arguments are too large";
        case PageCallError::too_deep: return "the arguments are nested more than 64 levels deep";
        case PageCallError::not_json: return "the arguments are not JSON";
        case PageCallError::malformed: return "the call is malformed";
        case PageCallError::duplicate_field: return "duplicate field: the arguments give a key twice in one object";
    }
    return "the call is malformed";
}

namespace {

// The deepest nesting of arrays and objects in the text, counted outside strings, stopping as soon
// as it passes `max` (so a text of a million '[' costs as much as `max` of them).
bool nested_deeper_than(std::string_view text, std::size_t max) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Builds the value as the library's own reader does, and notes a key given twice in one object
// (the library would keep the last one alone) as it meets it, looking only in the object being built.
struct DomReader {
    using json = nlohmann::json;
    json root;
    std::vector<json*> open;  // the arrays and objects being built, innermost last
    json* member = nullptr;   // the place of the value after an object's key
    bool duplicate = false;
    bool failed = false;

    template <typename V>
    json* place(V&& v) {
        if (open.empty()) {
            root = json(std::forward<V>(v));
            return &root;
        }
        json& into = *open.back();
        if (into.is_array()) {
            into.get_ref<json::array_t&>().emplace_back(std::forward<V>(v));
            return &into.get_ref<json::array_t&>().back();
        }
        *member = json(std::forward<V>(v));
        return member;
    }

    bool null() { return place(nullptr), true; }
    bool boolean(bool v) { return place(v), true; }
    bool number_integer(json::number_integer_t v) { return place(v), true; }
    bool number_unsigned(json::number_unsigned_t v) { return place(v), true; }
    bool number_float(json::number_float_t v, const json::string_t&) { return place(v), true; }
    bool string(json::string_t& v) { return place(std::move(v)), true; }
    bool binary(json::binary_t& v) { return place(json::binary(std::move(v))), true; }
    bool start_object(std::size_t) { return open.push_back(place(json::value_t::object)), true; }
    bool key(json::string_t& k) {
        auto& object = open.back()->get_ref<json::object_t&>();
        auto [at, added] = object.try_emplace(std::move(k));
        if (!added) duplicate = true;
        member = &at->second;
        return true;
    }
    bool end_object() { return open.pop_back(), true; }
    bool start_array(std::size_t) { return open.push_back(place(json::value_t::array)), true; }
    bool end_array() { return open.pop_back(), true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failed = true;
        return false;
    }
};

}  // namespace

std::expected<nlohmann::json, PageCallError> page_json_read(std::string_view text, std::size_t max_bytes,
                                                            std::size_t max_depth) {
    if (text.size() > max_bytes) return std::unexpected(PageCallError::too_large);
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) return std::unexpected(PageCallError::not_json);
    if (nested_deeper_than(text, max_depth)) return std::unexpected(PageCallError::too_deep);
    // Strict: one value and nothing but white space after it. A number out of range is refused like
    // any other malformed text.
    try {
        DomReader reader;
        const bool read = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
        if (!read || reader.failed) return std::unexpected(PageCallError::not_json);
        if (reader.duplicate) return std::unexpected(PageCallError::duplicate_field);
        return std::move(reader.root);
    } catch (const std::exception&) {
        return std::unexpected(PageCallError::not_json);
    }
}

std::expected<PageCall, PageCallError> page_call_from_body(std::string name, std::string_view body, bool bytes,
                                                           std::size_t max_bytes) {
    if (body.size() > max_bytes) return std::unexpected(PageCallError::too_large);
    if (bytes) return PageCall(std::move(name), std::vector<std::uint8_t>(body.begin(), body.end()));
    if (body.empty()) return PageCall(std::move(name), nlohmann::json::object());
    auto args = page_json_read(body, max_bytes, kPageArgsMaxDepth);
    if (!args) return std::unexpected(args.error());
    return PageCall(std::move(name), std::move(*args));
}

std::expected<PageCall, PageCallError> page_call_from_message(std::string_view message, std::size_t max_bytes) {
    // The arguments sit one level inside the message, and keep the same cap as the serve door's.
    auto parsed = page_json_read(message, max_bytes, kPageArgsMaxDepth + 1);
    if (!parsed) return std::unexpected(parsed.error());
    nlohmann::json& m = *parsed;
    if (!m.is_object()) return std::unexpected(PageCallError::malformed);
    auto cmd = m.find("cmd");
    if (cmd == m.end() || !cmd->is_string()) return std::unexpected(PageCallError::malformed);
    std::string name = cmd->get<std::string>();
    if (name.empty() || name.size() > kPageCallMaxName) return std::unexpected(PageCallError::malformed);

    if (auto b = m.find("bytes"); b != m.end()) {
        if (!b->is_array()) return std::unexpected(PageCallError::malformed);
        std::vector<std::uint8_t> buffer;
        buffer.reserve(b->size());
        for (const auto& e : *b) {
            if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) return std::unexpected(PageCallError::malformed);
            buffer.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
        }
        return PageCall(std::move(name), std::move(buffer));
    }
    if (auto a = m.find("args"); a != m.end() && !a->is_null()) return PageCall(std::move(name), std::move(*a));
    return PageCall(std::move(name), nlohmann::json::object());
}

}  // namespace orvane
