#pragma once
// One further MIDI message a key sends besides its own. Counts and ranges are the validation's.
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "forms/forms.hpp"

namespace orvane {

enum class ExtraMode : std::uint8_t { note, cc, program };
ORVANE_ENUM(ExtraMode, "note", "cc", "program");
ORVANE_ENUM_ROUTES_DECLARE(extra_mode, ExtraMode)

// The numbers of a key's MIDI message, shared by the key's own message and its extra messages, in
// the same run of both field tables. Unset differs from every value (a note of 0 is a note).
struct KeyMessageNumbers {
    std::optional<std::uint8_t> note;
    std::optional<std::uint8_t> velocity;
    std::optional<std::uint8_t> cc;
    std::optional<std::uint8_t> cc_on;
    std::optional<std::uint8_t> cc_off;
    std::optional<std::uint8_t> program;
    bool operator==(const KeyMessageNumbers&) const = default;
};

inline auto key_message_number_fields() {
    return std::make_tuple(forms::field("note", &KeyMessageNumbers::note),
                           forms::field("velocity", &KeyMessageNumbers::velocity),
                           forms::field("cc", &KeyMessageNumbers::cc),
                           forms::field("cc_on", &KeyMessageNumbers::cc_on),
                           forms::field("cc_off", &KeyMessageNumbers::cc_off),
                           forms::field("program", &KeyMessageNumbers::program));
}

struct KeyExtra : KeyMessageNumbers {
    ExtraMode mode = ExtraMode::note;
    std::uint8_t channel = 0;  // 0 is the global channel
    bool operator==(const KeyExtra&) const = default;
};
ORVANE_RECORD_TABLE(KeyExtra,
    std::tuple_cat(std::make_tuple(forms::field("mode", &KeyExtra::mode), forms::field("channel", &KeyExtra::channel)),
                   key_message_number_fields()));
ORVANE_RECORD_ROUTES_DECLARE(key_extra, KeyExtra)

// A key's `extra` array of the merge tree, element by element; the first failure ends it.
Read<std::vector<KeyExtra>> key_extras_from_json_tree(const nlohmann::json& array);
Read<std::vector<KeyExtra>> key_extra_json_tree_next(const nlohmann::json& array);

}  // namespace orvane
