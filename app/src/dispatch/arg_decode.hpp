#pragma once
// Reading one argument of a command by its key. No kind converts between JSON types; the first
// argument that cannot be read decides the failure text the page receives.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/command_request.hpp"

namespace orvane {

// How a JSON value is named in failure texts: "unit value", "boolean `true`", "integer `5`",
// "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& v);

// Reads one value as the kind T. Records specialise this with their own JSON reader.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::uint8_t> {
    static std::expected<std::uint8_t, std::string> read(const nlohmann::json& v);
};
template <>
struct ArgReader<std::uint16_t> {
    static std::expected<std::uint16_t, std::string> read(const nlohmann::json& v);
};
template <>
struct ArgReader<bool> {
    static std::expected<bool, std::string> read(const nlohmann::json& v);
};
template <>
struct ArgReader<std::string> {
    static std::expected<std::string, std::string> read(const nlohmann::json& v);
};
template <>
struct ArgReader<std::vector<std::uint8_t>> {
    static std::expected<std::vector<std::uint8_t>, std::string> read(const nlohmann::json& v);
};
// Any JSON value, handed to the body as it came.
template <>
struct ArgReader<nlohmann::json> {
    static std::expected<nlohmann::json, std::string> read(const nlohmann::json& v) { return v; }
};

namespace detail {
std::string arg_failure(std::string_view key, std::string_view command, std::string_view reason);
// The member under key, or the failure text when args are bytes or the key is missing.
// Sets *absent (when given) instead of failing for a missing key or null.
std::expected<const nlohmann::json*, std::string> arg_member(const CommandRequest& req, std::string_view command,
                                                             std::string_view key, bool optional);
}  // namespace detail

template <class T>
std::expected<T, std::string> command_arg_decode(const CommandRequest& req, std::string_view command,
                                                 std::string_view key) {
    auto member = detail::arg_member(req, command, key, false);
    if (!member) return std::unexpected(member.error());
    auto v = ArgReader<T>::read(**member);
    if (!v) return std::unexpected(detail::arg_failure(key, command, v.error()));
    return v;
}

// An optional text: a missing key or null gives none.
template <>
std::expected<std::optional<std::string>, std::string> command_arg_decode<std::optional<std::string>>(
    const CommandRequest& req, std::string_view command, std::string_view key);

}  // namespace orvane
