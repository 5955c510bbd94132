#pragma once
// One preset: what the faders, pots and keys send, the key-press light effect, the ambient light and
// the scenes. Reading checks kinds only; the name's length and the counts are the validation's.
#include <optional>
#include <string>
#include <vector>

#include "config/records/ambient.hpp"
#include "config/records/effect.hpp"
#include "config/records/fader_map.hpp"
#include "config/records/key_map.hpp"
#include "config/records/pot_map.hpp"
#include "forms/forms.hpp"

namespace orvane {

struct Preset {
    std::optional<std::string> name;  // an empty name is set, and differs from no name
    std::vector<FaderMap> fader;
    std::vector<PotMap> pot;
    std::vector<KeyMap> key;
    std::optional<Effect> effect;  // absent differs from kind `none`
    std::optional<Ambient> ambient;
    std::vector<Scene> scene;
    bool operator==(const Preset&) const = default;
};
ORVANE_RECORD(Preset,
    forms::field("name", &Preset::name),
    forms::field("fader", &Preset::fader).unless_empty(),
    forms::field("pot", &Preset::pot).unless_empty(),
    forms::field("key", &Preset::key).unless_empty(),
    forms::field("effect", &Preset::effect),
    forms::field("ambient", &Preset::ambient),
    forms::field("scene", &Preset::scene).unless_empty());
ORVANE_RECORD_ROUTES_DECLARE(preset, Preset)

// A configuration's `preset` list of the merge tree: every element an object or a positional array;
// the first failing element ends it and nothing read before it is kept.
Read<std::vector<Preset>> presets_from_json_tree(const nlohmann::json& array);
Read<std::vector<Preset>> preset_json_tree_next(const nlohmann::json& array);

// Deep copies (the records own everything they hold, so a copy shares nothing).
Preset preset_clone(const Preset& preset);
std::vector<Preset> preset_list_clone(const std::vector<Preset>& presets);

}  // namespace orvane
