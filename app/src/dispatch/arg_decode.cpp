/*
 * Turns one argument of a command into a typed value or a failure text. command_arg_decode asks
 * arg_member for the JSON value under the key, hands it to the ArgReader of the wanted kind, and
 * wraps a refusal with arg_failure, so the readers themselves know neither key nor command.
 * Nothing is kept between calls, and refusals travel as returned strings.
 */
#include "dispatch/arg_decode.hpp"

#include "forms/forms_value.hpp"

#include "common/text_format.hpp"
#include <limits>

namespace orvane {

namespace {

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
    return text_format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

// The value is compared as 64 bits before it is narrowed, so nothing wraps: for uint8_t, 255
// passes and 256 is refused as an invalid value. A 1.0 is stored as a floating number and ends as
// an invalid type.
template <class T>
std::expected<T, std::string> read_unsigned(const nlohmann::json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max())
            return std::unexpected(text_format("invalid value: integer `{}`, expected {}", n, expected));
        return static_cast<T>(n);
    }
    // is_number_integer is also true for unsigned values, so this test has to follow the unsigned
    // one.
    if (v.is_number_integer()) {  // only negative numbers are stored signed
        return std::unexpected(text_format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), expected));
    }
    return std::unexpected(invalid_type(v, expected));
}

}  // namespace

std::string describe_json_value(const nlohmann::json& v) { return forms::describe(v); }

std::expected<std::uint8_t, std::string> ArgReader<std::uint8_t>::read(const nlohmann::json& v) {
    return read_unsigned<std::uint8_t>(v, "u8");
}

std::expected<std::uint16_t, std::string> ArgReader<std::uint16_t>::read(const nlohmann::json& v) {
    return read_unsigned<std::uint16_t>(v, "u16");
}

std::expected<bool, std::string> ArgReader<bool>::read(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

std::expected<std::string, std::string> ArgReader<std::string>::read(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<std::vector<std::uint8_t>, std::string> ArgReader<std::vector<std::uint8_t>>::read(
    const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    // The first element that is no u8 refuses the whole array: [1, 300] gives the text for 300 and
    // no bytes.
    for (const auto& e : v) {
        auto b = read_unsigned<std::uint8_t>(e, "u8");
        if (!b) return std::unexpected(b.error());
        out.push_back(*b);
    }
    return out;
}

namespace detail {

std::string arg_failure(std::string_view key, std::string_view command, std::string_view reason) {
    return text_format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<const nlohmann::json*, std::string> arg_member(const CommandRequest& req, std::string_view command,
                                                             std::string_view key, bool optional) {
    // Tested first because std::get below throws on the other alternative; a bytes payload
    // therefore fails even for an optional key.
    if (std::holds_alternative<std::vector<std::uint8_t>>(req.args)) {
        return std::unexpected(arg_failure(
            key, command,
            text_format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
    }
    const auto& args = std::get<nlohmann::json>(req.args);
    // Arguments that are JSON but no object count as having no keys. The pointer returned leads
    // into req.args, so it holds only while the request keeps them unchanged.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    // A null pointer inside a successful result means the key is absent; callers that pass
    // optional must test for it.
    if (optional) return nullptr;
    return std::unexpected(
        arg_failure(key, command, text_format("command {} missing required key {}", command, key)));
}

}  // namespace detail

template <>
std::expected<std::optional<std::string>, std::string> command_arg_decode<std::optional<std::string>>(
    const CommandRequest& req, std::string_view command, std::string_view key) {
    auto member = detail::arg_member(req, command, key, true);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>{};
    auto v = ArgReader<std::string>::read(**member);
    if (!v) return std::unexpected(detail::arg_failure(key, command, v.error()));
    return std::optional<std::string>(std::move(*v));
}

}  // namespace orvane
