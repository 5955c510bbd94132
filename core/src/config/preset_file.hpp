#pragma once
// Preset files: one preset, or all presets, of a configuration, with the OSC bindings that go with
// them.
#include <vector>

#include "config/forms_value.hpp"

namespace orvane {

// One OSC binding of a preset file, carried as the table it was read as and written back unchanged.
using PresetBinding = forms::TomlValue;

}  // namespace orvane
