#pragma once
// The OSC bindings that travel with preset files: which bindings a file of one preset carries, and
// how the bindings read from a file join the mapping, moved to the slot the preset goes into.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "osc/mapping/mapping_set.hpp"

namespace orvane {

// Copies of the bindings that act in preset n (those for n and those for every preset), in order.
std::vector<Binding> mapping_bindings_for_preset(const MappingSet& mapping, std::uint8_t n);

struct PresetBindingsMerge {
    std::size_t added = 0;     // appended to the mapping
    std::size_t left_out = 0;  // kept back: they belong to other presets of a file of several
    bool operator==(const PresetBindingsMerge&) const = default;
};

// Merges a file's bindings into the mapping. With a slot (one preset loaded into it), the bindings
// of a single-preset file move to the slot, and those of a file naming several presets are left
// out; without a slot (all presets) every binding keeps its preset. Existing bindings for the same
// control and preset as a taken one are removed; the taken ones are appended in file order.
PresetBindingsMerge mapping_merge_preset_bindings(MappingSet& mapping, std::vector<Binding> bindings,
                                                  std::optional<std::uint8_t> slot);

}  // namespace orvane
