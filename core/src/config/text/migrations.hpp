#pragma once
// Rewrites of the parsed table of older configuration texts, applied before the typed read. None
// fails: a value of an unexpected kind is passed over and left for the typed read to report.
#include <vector>

#include "config/rules/validation_issue.hpp"
#include "forms/forms_value.hpp"

namespace orvane {

// `usb.midi_thru` moves to `midi.usb_to_trs`; an existing `midi.usb_to_trs` is kept.
void config_migrate_midi_thru(forms::TomlValue& root);
inline void usb_midi_thru_migrate(forms::TomlValue& root) { config_migrate_midi_thru(root); }

// A preset's solid ambient light becomes the idle colour of all 24 keys (missing key tables are
// added with their default note).
void config_migrate_solid_ambient(forms::TomlValue& root);

// A present `led` table takes `idle_brightness` equal to its `brightness` (60 when absent).
void config_migrate_idle_brightness(forms::TomlValue& root);

// Drops what belonged to the retired SHIFT layer; gives the H01 notices in the order met.
std::vector<ValidationIssue> config_drop_shift_layer(forms::TomlValue& root);

}  // namespace orvane
