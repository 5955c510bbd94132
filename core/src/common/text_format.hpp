#pragma once
// "{}" placeholders filled in order (GCC 12 has no <format>). Texts are inserted as they are;
// numbers in their shortest decimal form.
#include <sstream>
#include <string>
#include <string_view>

namespace orvane {

namespace detail {
template <class T>
void format_append(std::string& out, const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out += std::string_view(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else {
        std::ostringstream ss;
        ss << v;
        out += ss.str();
    }
}
}  // namespace detail

template <class... A>
std::string text_format(std::string_view pattern, const A&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(A));
    std::size_t pos = 0;
    auto one = [&](const auto& v) {
        const std::size_t at = pattern.find("{}", pos);
        if (at == std::string_view::npos) return;
        out += pattern.substr(pos, at - pos);
        detail::format_append(out, v);
        pos = at + 2;
    };
    (one(args), ...);
    out += pattern.substr(pos);
    return out;
}

}  // namespace orvane
