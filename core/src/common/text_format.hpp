#pragma once
// "{}" placeholders filled in order (GCC 12 has no <format>). Texts are inserted as they are;
// numbers in their shortest decimal form. Placeholders without a part stay as written.
#include <initializer_list>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane {

inline std::string text_fill(std::string_view pattern, std::initializer_list<std::string_view> parts) {
    std::string out;
    out.reserve(pattern.size() + 16 * parts.size());
    auto part = parts.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && part != parts.end()) {
            out += *part++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// A value a caller sent, as an error text echoes it: whole when short, else its first characters
// (never a part of one) and "…", so an error never grows with what it refuses.
inline constexpr std::size_t kEchoChars = 64;
inline std::string text_echo(std::string_view value) {
    std::size_t at = 0, chars = 0;
    while (at < value.size() && chars < kEchoChars) {
        ++at;
        while (at < value.size() && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) ++at;
        ++chars;
    }
    if (at >= value.size()) return std::string(value);
    return std::string(value.substr(0, at)) + "\u2026";
}

// The items with `separator` between them.
inline std::string text_join(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

namespace detail {
template <class T>
std::string format_part(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(v));
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else {
        std::ostringstream ss;
        ss << v;
        return ss.str();
    }
}
}  // namespace detail

template <class... A>
std::string text_format(std::string_view pattern, const A&... args) {
    const std::string parts[] = {detail::format_part(args)..., std::string()};
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return text_fill(pattern, {std::string_view(parts[I])...});
    }(std::index_sequence_for<A...>{});
}

}  // namespace orvane
