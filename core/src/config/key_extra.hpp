#pragma once
// One further MIDI message a key sends besides its own. Counts and ranges are the validation's.
#include <cstdint>
#include <optional>
#include <vector>

#include "config/forms.hpp"

namespace orvane {

enum class ExtraMode : std::uint8_t { note, cc, program };
ORVANE_ENUM(ExtraMode, "note", "cc", "program");
ORVANE_ENUM_ROUTES(extra_mode, ExtraMode)

struct KeyExtra {
    ExtraMode mode = ExtraMode::note;
    std::uint8_t channel = 0;  // 0 is the global channel
    std::optional<std::uint8_t> note;
    std::optional<std::uint8_t> velocity;
    std::optional<std::uint8_t> cc;
    std::optional<std::uint8_t> cc_on;
    std::optional<std::uint8_t> cc_off;
    std::optional<std::uint8_t> program;
    bool operator==(const KeyExtra&) const = default;
};
ORVANE_RECORD(KeyExtra,
    forms::field("mode", &KeyExtra::mode),
    forms::field("channel", &KeyExtra::channel),
    forms::field("note", &KeyExtra::note),
    forms::field("velocity", &KeyExtra::velocity),
    forms::field("cc", &KeyExtra::cc),
    forms::field("cc_on", &KeyExtra::cc_on),
    forms::field("cc_off", &KeyExtra::cc_off),
    forms::field("program", &KeyExtra::program));
ORVANE_RECORD_ROUTES(key_extra, KeyExtra)

// A key's `extra` array of the merge tree, element by element; the first failure ends it.
Read<std::vector<KeyExtra>> key_extras_from_json_tree(const nlohmann::json& array);
Read<std::vector<KeyExtra>> key_extra_json_tree_next(const nlohmann::json& array);

}  // namespace orvane
