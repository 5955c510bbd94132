/*
 * Holds a constant table of preset starting points and hands it out as a span, which stays valid
 * for the whole run because the table has static storage.
 */
#include "config/templates.hpp"

namespace orvane {

namespace {
constexpr PresetTemplate kTemplates[] = {
    {"learn", "Numbered CCs", "Every control sends its own CC on one channel, so nothing plays while you map it."},
    {"chromatic", "Chromatic pads", "The pads and Ch keys play notes upwards from C1. Faders and knobs send CC."},
    {"osc-only", "OSC only", "Sends no MIDI. Yarro sends the standard OSC addresses."},
    {"banks", "Four banks", "Hold Fn 1 to Fn 4 to play presets 2 to 5 on the whole panel."},
    {"sequencer", "Sequencer",
     "Every key sends its note and lights from the note sent back, for a step sequencer on the computer."},
};
}  // namespace

// The span takes its length from the array, so a row added above needs no change here.
std::span<const PresetTemplate> preset_template_table() { return kTemplates; }

}  // namespace orvane
