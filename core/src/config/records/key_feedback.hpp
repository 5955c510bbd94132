#pragma once
// A key's light feedback: which incoming MIDI lights the key, and how the value becomes light. The
// unit applies the rule; here it is only carried. A rule of defaults differs from no rule.
#include <cstdint>
#include <optional>
#include <string>

#include "forms/forms.hpp"

namespace orvane {

// `auto` listens for the message the key itself sends.
enum class FeedbackSource : std::uint8_t { auto_, note, cc, program, none };
ORVANE_ENUM(FeedbackSource, "auto", "note", "cc", "program", "none");
ORVANE_ENUM_ROUTES_DECLARE(feedback_source, FeedbackSource)

// `fixed`: lit from the threshold on; `brightness`: the value dims the colour; `palette`: the value
// picks a palette colour.
enum class FeedbackMap : std::uint8_t { fixed, brightness, palette };
ORVANE_ENUM(FeedbackMap, "fixed", "brightness", "palette");
ORVANE_ENUM_ROUTES_DECLARE(feedback_map, FeedbackMap)

// Fields the chosen source or map does not use are kept as they are; the validation judges them.
struct KeyFeedback {
    FeedbackSource source = FeedbackSource::auto_;
    std::uint8_t channel = 0;  // 0 is the unit's MIDI channel
    bool omni = false;
    std::optional<std::uint8_t> note;
    std::optional<std::uint8_t> cc;
    std::optional<std::uint8_t> program;
    FeedbackMap map = FeedbackMap::fixed;
    std::optional<std::string> color;  // unset: the key's `host` colour
    std::optional<std::uint8_t> threshold;  // unset differs from 1, though the page shows both as 1
    bool operator==(const KeyFeedback&) const = default;
};
ORVANE_RECORD(KeyFeedback,
    forms::field("source", &KeyFeedback::source),
    forms::field("channel", &KeyFeedback::channel),
    forms::field("omni", &KeyFeedback::omni).unless(false),
    forms::field("note", &KeyFeedback::note),
    forms::field("cc", &KeyFeedback::cc),
    forms::field("program", &KeyFeedback::program),
    forms::field("map", &KeyFeedback::map),
    forms::field("color", &KeyFeedback::color),
    forms::field("threshold", &KeyFeedback::threshold));
ORVANE_RECORD_ROUTES_DECLARE(key_feedback, KeyFeedback)

// "struct KeyFeedback", the expecting text of the record's invalid-type failures.
std::string key_feedback_expecting();

}  // namespace orvane
