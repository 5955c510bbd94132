#pragma once
// The text side of the mapping: numbers as OSC texts, the two placeholder sets and their expansion,
// the placeholders a text holds, and the character check of an OSC address. All pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "osc/mapping/source.hpp"

namespace orvane {

// The values the binding placeholders take for one source.
struct PlaceholderContext {
    std::string prefix;
    std::string device;
    std::string index;  // "row:col" for a pad, the control's number otherwise, empty for a preset message
    std::string name;   // the active preset's name
    std::uint32_t raw = 0;
    std::uint8_t ch = 0;
    std::uint8_t preset = 0;
    bool operator==(const PlaceholderContext&) const = default;
};

// A preset change as the subject of a template address: {n} is the new preset.
struct PresetChangeSource {
    std::uint8_t preset = 1;
    bool operator==(const PresetChangeSource&) const = default;
};
using TemplateSubject = std::variant<BindingSource, PresetChangeSource>;

// The five template placeholders and the nine binding placeholders, in the order messages list them.
inline constexpr std::string_view kTemplatePlaceholders[] = {"{prefix}", "{device}", "{n}", "{row}", "{col}"};
inline constexpr std::string_view kBindingPlaceholders[] = {"{prefix}", "{device}", "{value}", "{norm}", "{raw}",
                                                            "{ch}",     "{index}",  "{name}",  "{preset}"};

// The shortest decimal text that reads back as the same float, never in exponent form, without a
// decimal point for whole values: 2 -> "2", 0.25 -> "0.25", -0 -> "-0"; "NaN", "inf", "-inf".
std::string osc_float_text(float v);

// A value as the placeholders and string values write it: whole finite values below 1e9 in
// magnitude as integer digits (-0 -> "0"), anything else as osc_float_text.
std::string osc_number_text(float v);

// {prefix} {device} {n} {row} {col}, in that order, each everywhere, each on the result of the one
// before. A pad's n counts from the bottom row: (4 - row) * 4 + column.
std::string template_address_expand(std::string_view address, std::string_view prefix, std::string_view device,
                                    const TemplateSubject& subject);

// {prefix} {device} {value} {norm} {raw} {ch} {index} {name} {preset}, in that order, likewise.
std::string osc_placeholders_expand(std::string_view text, float value, float norm, const PlaceholderContext& context);

// Every "{...}" piece of the text in order, braces included; an unclosed one runs to the end.
std::vector<std::string> osc_template_placeholders(std::string_view text);

// The first character problem of an OSC address, or none. The leading "/" is the caller's business.
std::optional<std::string> osc_address_check(std::string_view text);

// The words of a text cut at any white space (Unicode), runs counting as one.
std::vector<std::string_view> osc_words(std::string_view text);

// Replaces every occurrence of `from` in `text` by `to`, left to right, without rescanning.
std::string text_replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace orvane
