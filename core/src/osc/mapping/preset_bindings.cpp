/*
 * Selects the bindings a preset file carries and merges a file's bindings into a mapping. The
 * merge settles each binding's final preset first, then removes the mapping's matching entries,
 * and appends last, so the new bindings cannot remove one another.
 */
#include "osc/mapping/preset_bindings.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace orvane {

std::vector<Binding> mapping_bindings_for_preset(const MappingSet& mapping, std::uint8_t n) {
    std::vector<Binding> out;
    for (const Binding& b : mapping.binding)
        if (!b.preset || *b.preset == n) out.push_back(b);
    return out;
}

PresetBindingsMerge mapping_merge_preset_bindings(MappingSet& mapping, std::vector<Binding> bindings,
                                                  std::optional<std::uint8_t> slot) {
    std::set<std::uint8_t> presets;
    for (const Binding& b : bindings)
        if (b.preset) presets.insert(*b.preset);
    // Bindings without a preset are not counted, so a file holding only those is single too.
    const bool single = presets.size() < 2;

    PresetBindingsMerge result;
    std::vector<Binding> taken;
    for (Binding& b : bindings) {
        if (slot && b.preset) {
            if (!single) {
                ++result.left_out;
                continue;
            }
            b.preset = *slot;
        }
        taken.push_back(std::move(b));
    }

    // The replacement key: the control, and the preset (or none).
    using Key = std::pair<BindingSource, std::optional<std::uint8_t>>;
    // Built after the move to the slot: a fader 2 binding for preset 3 loaded into slot 5 replaces
    // fader 2 of preset 5, not of 3 or of no preset.
    std::set<Key> keys;
    for (const Binding& b : taken) keys.insert({b.source, b.preset});
    std::erase_if(mapping.binding, [&](const Binding& b) { return keys.contains({b.source, b.preset}); });

    result.added = taken.size();
    for (Binding& b : taken) mapping.binding.push_back(std::move(b));
    return result;
}

}  // namespace orvane
