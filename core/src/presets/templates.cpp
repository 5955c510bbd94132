/*
 * Builds complete presets from code instead of stored files. A lookup by id finds a row in the
 * constant table, calls its builder and then sets the name from the title. Each builder joins
 * numbered faders and pots with one key list, and those lists all run through the same walk over
 * the panel, so they share order and length. Nothing is cached: a second request builds a fresh
 * preset.
 */
#include "presets/templates.hpp"

#include "config/factory/factory.hpp"
#include "config/rules/keys.hpp"

namespace orvane {

namespace {

// Row order is the listing order and the id is the lookup key, so changing an id breaks callers
// that hold the old one. The title also becomes the preset name and is shortened there when it
// exceeds 12 characters.
constexpr PresetTemplate kTemplates[] = {
    {"learn", "Numbered CCs", "Every control sends its own CC on one channel, so nothing plays while you map it.",
     &preset_template_learn},
    {"chromatic", "Chromatic pads", "The pads and Ch keys play notes upwards from C1. Faders and knobs send CC.",
     &preset_template_chromatic},
    {"osc-only", "OSC only", "Sends no MIDI. Yarro sends the standard OSC addresses.", &preset_template_osc_only},
    {"banks", "Four banks", "Hold Fn 1 to Fn 4 to play presets 2 to 5 on the whole panel.", &preset_template_banks},
    {"sequencer", "Sequencer",
     "Every key sends its note and lights from the note sent back, for a step sequencer on the computer.",
     &preset_template_sequencer},
};

constexpr std::size_t name_characters = 12;
// One bit per key: 24 keys give 0xFFFFFF. The shift works on 32 bits, so the key count must stay
// below 32.
constexpr std::uint32_t all_keys_mask = (std::uint32_t{1} << panel_key_count) - 1;
constexpr std::uint32_t all_four_mask = 0x0F;

// The byte offsets where the UTF-8 characters of a text start, and its length at the end.
std::vector<std::size_t> character_starts(std::string_view text) {
    std::vector<std::size_t> out;
    // UTF-8 continuation bytes have 10 as their top two bits and are skipped: the bytes C3 A9 61
    // (two characters) give the offsets 0 and 2, then 3 for the end.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
    out.push_back(text.size());
    return out;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A key of the given template in panel order: its id, the global channel, momentary, nothing else.
KeyMap key_base(const PanelKey& key, KeyMode mode) {
    KeyMap k;
    k.id = key_id_display(key);
    k.mode = mode;
    return k;
}

template <class Fn>
std::vector<KeyMap> keys_each(Fn&& make) {
    std::vector<KeyMap> out;
    out.reserve(panel_key_count);
    for (const PanelKey& key : panel_keys_list()) out.push_back(make(key));
    return out;
}

// The binding list and the name stay empty here; preset_template_build fills in the name.
TemplatePreset template_preset(std::vector<FaderMap> faders, std::vector<PotMap> pots, std::vector<KeyMap> keys) {
    TemplatePreset t;
    t.preset.fader = std::move(faders);
    t.preset.pot = std::move(pots);
    t.preset.key = std::move(keys);
    return t;
}

template <class M>
std::vector<M> numbered(std::uint8_t first, std::uint8_t last, unsigned cc_base, bool enabled) {
    std::vector<M> out;
    // The counter is wider than the 8-bit bounds, so a last of 255 still ends the loop; an 8-bit
    // counter would wrap to 0 and run on.
    for (unsigned i = first; i <= last; ++i) {
        M m;
        m.index = static_cast<std::uint8_t>(i);
        m.enabled = enabled;
        // Fader 1 with base 15 gets CC 16 and pot 1 with base 19 gets CC 20, so four of each fill
        // 16 to 19 and 20 to 23 without overlap.
        m.cc = static_cast<std::uint8_t>(i + cc_base);
        m.pickup = Pickup::jump;
        out.push_back(m);
    }
    return out;
}

}  // namespace

std::span<const PresetTemplate> preset_template_table() { return kTemplates; }

std::string preset_name_fit(std::string_view title) {
    const auto starts = character_starts(title);
    // The closing end offset is not a character, hence the minus one; an empty title counts 0 and
    // is returned as it is.
    const std::size_t count = starts.size() - 1;
    if (count <= name_characters) return std::string(title);
    const std::string_view head = title.substr(0, starts[name_characters]);
    // Reading this byte is in range because the title has more than 12 characters here. A space at
    // the cut means the head already ends on a whole word.
    const bool next_is_space = title[starts[name_characters]] == ' ';
    const std::size_t last_space = head.rfind(' ');
    // Without a space to cut at, or with one only at the very start, a word cut would leave
    // nothing usable, so the full head is kept, less trailing blanks.
    if (next_is_space || last_space == std::string_view::npos || last_space == 0) {
        std::size_t end = head.size();
        while (end > 0 && is_white(head[end - 1])) --end;
        return std::string(head.substr(0, end));
    }
    // "Chromatic pads" has the head "Chromatic pa" with its last space at 9, which gives
    // "Chromatic".
    return std::string(head.substr(0, last_space));
}

std::optional<TemplatePreset> preset_template_build(std::string_view id) {
    for (const auto& t : kTemplates) {
        if (t.id != id) continue;
        TemplatePreset built = t.build();
        // Builders leave the name empty, so calling one directly yields an unnamed preset.
        built.preset.name = preset_name_fit(t.title);
        return built;
    }
    return std::nullopt;
}

std::vector<FaderMap> fader_maps_numbered(std::uint8_t first, std::uint8_t last) {
    return numbered<FaderMap>(first, last, 15, true);
}
std::vector<FaderMap> fader_maps_numbered_disabled(std::uint8_t first, std::uint8_t last) {
    return numbered<FaderMap>(first, last, 15, false);
}
std::vector<PotMap> pot_maps_numbered(std::uint8_t first, std::uint8_t last) {
    return numbered<PotMap>(first, last, 19, true);
}
std::vector<PotMap> pot_maps_numbered_disabled(std::uint8_t first, std::uint8_t last) {
    return numbered<PotMap>(first, last, 19, false);
}

std::vector<KeyMap> key_maps_learn() {
    return keys_each([](const PanelKey& key) {
        KeyMap k = key_base(key, KeyMode::cc);
        const unsigned n = key_number_top_down(key);
        // Number 0 gives CC 24, just after the last pot's 23, and 7 gives 31; 8 then jumps to 102
        // and 23 gives 117, below the channel mode messages that start at 120.
        k.cc = static_cast<std::uint8_t>(n < 8 ? 24 + n : 94 + n);
        k.cc_on = 127;
        k.cc_off = 0;
        return k;
    });
}

std::vector<KeyMap> key_maps_chromatic() {
    return keys_each([](const PanelKey& key) {
        KeyMap k = key_base(key, KeyMode::note);
        k.note = static_cast<std::uint8_t>(36 + key_number_bottom_up(key));
        return k;
    });
}

std::vector<KeyMap> key_maps_osc_only() {
    return keys_each([](const PanelKey& key) { return key_base(key, KeyMode::osc); });
}

std::vector<KeyMap> key_maps_banks() {
    return keys_each([](const PanelKey& key) {
        if (key.kind != PanelKeyKind::fn) {
            KeyMap k = key_base(key, KeyMode::note);
            k.note = static_cast<std::uint8_t>(36 + key_number_bottom_up(key));
            return k;
        }
        KeyMap k = key_base(key, KeyMode::shift);
        // An a of 1 selects preset 2 and an a of 4 selects preset 5, matching the template's
        // description.
        k.shift_preset = static_cast<std::uint8_t>(key.a + 1);
        k.shift_keys = all_keys_mask;
        k.shift_faders = all_four_mask;
        k.shift_pots = all_four_mask;
        KeyLed led;
        led.idle = "#101000";
        led.pressed = "#FF8000";
        k.led = led;
        return k;
    });
}

std::vector<KeyMap> key_maps_sequencer() {
    return keys_each([](const PanelKey& key) {
        KeyMap k = key_base(key, KeyMode::note);
        // Counts from the top, while the chromatic template counts from the bottom, so the same
        // key can send a different note in each.
        k.note = static_cast<std::uint8_t>(36 + key_number_top_down(key));
        KeyLed led;
        // Black at rest leaves the key dark until feedback colours it.
        led.idle = "#000000";
        k.led = led;
        KeyFeedback fb;
        fb.source = FeedbackSource::auto_;
        fb.map = FeedbackMap::palette;
        k.feedback = fb;
        return k;
    });
}

TemplatePreset preset_template_learn() {
    return template_preset(fader_maps_numbered(1, 4), pot_maps_numbered(1, 4), key_maps_learn());
}
TemplatePreset preset_template_chromatic() {
    return template_preset(fader_maps_numbered(1, 4), pot_maps_numbered(1, 4), key_maps_chromatic());
}
TemplatePreset preset_template_osc_only() {
    // The records are present but disabled, so they keep their CC numbers if someone switches them
    // on later.
    return template_preset(fader_maps_numbered_disabled(1, 4), pot_maps_numbered_disabled(1, 4), key_maps_osc_only());
}
TemplatePreset preset_template_banks() {
    return template_preset(fader_maps_numbered(1, 4), pot_maps_numbered(1, 4), key_maps_banks());
}
TemplatePreset preset_template_sequencer() {
    return template_preset(fader_maps_numbered(1, 4), pot_maps_numbered(1, 4), key_maps_sequencer());
}

}  // namespace orvane
