#pragma once
// Fills "{}" holes of a fixed text template in order (the texts are ours; no format parsing of
// outside input happens here).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvane {

inline std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    auto arg = args.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

// A byte as two upper-case hexadecimal digits.
inline std::string hex2(std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[v >> 4], kDigits[v & 0xF]};
}

}  // namespace orvane
