/*
 * Builds the factory configuration by appending the numbered presets to the default one. Each
 * preset joins a look (name, ripple, ambient light) with fader, pot and key maps, and the
 * differences between presets come from constant tables and a few tests on the preset number.
 * Numbers are one-based while the tables are zero-based, so the functions that take a preset
 * number from outside clamp it before any lookup; the helpers here rely on that.
 */
#include "config/factory/factory.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "config/rules/colour.hpp"

namespace orvane {

namespace {

// Brings 0 up to 1 and anything past the last preset down to the last, so an odd number yields a
// valid preset instead of an error.
std::uint8_t preset_number_clamp(std::uint8_t n) { return std::clamp<std::uint8_t>(n, 1, factory_preset_count); }

struct EffectRow {
    std::string_view color;
    std::string_view color2;
    std::uint32_t speed;
    std::uint32_t width;
    std::uint32_t decay_ms;
};

constexpr std::array<std::string_view, factory_preset_count> kNames = {
    "Basic", "Toggles", "14-bit", "QLab", "VRChat", "Basic 2", "Basic 3", "Basic 4"};

// The key-press ripple of presets 2 to 8 (preset 1 has none).
constexpr std::array<EffectRow, factory_preset_count - 1> kRipples = {{
    {"#B8FFFF", "#8A34FF", 160, 34, 2600},
    {"#FFFFFF", "#4868A8", 240, 26, 1500},
    {"#FFFFFF", "#2A2A2A", 220, 30, 1600},
    {"#C0FFF0", "#7A30FF", 180, 34, 2400},
    {"#FFFFFF", "#00C0FF", 220, 26, 1800},
    {"#E8F8FF", "#2A50FF", 260, 22, 1300},
    {"#FFD080", "#FF1800", 200, 30, 1800},
}};

// The one idle colour of every key of presets 1, 2, 3, 6 and 7; empty where the keys are lit per
// key (4, 5) or not at all (8).
constexpr std::array<std::string_view, factory_preset_count> kIdle = {
    "#808080", "#7C40FF", "#00FFA0", "", "", "#00C0FF", "#FFD000", ""};

// The pressed colours of presets 4 and 5, by key; a key without one has no lights of its own.
struct PressedTable {
    std::array<std::array<std::string_view, 4>, 4> pads;  // [row - 1][column - 1]
    std::array<std::string_view, 4> fn;
    std::array<std::string_view, 4> ch;
};

constexpr PressedTable kQlab = {
    {{{"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
      {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
      {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
      {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"}}},
    {"#FFFFFF", "#FF0000", "#FFB000", "#0060FF"},
    {"#FF0000", "#FFFFFF", "#FFFFFF", "#00FFA0"},
};

constexpr PressedTable kVrchat = {
    {{{"#FFD79A", "#D99C88", "#9D8F47", "#9F0613"},
      {"#F64799", "#AD3FA3", "#8D005C", ""},
      {"", "", "", ""},
      {"", "", "", ""}}},
    {"#26FF54", "#FF8B00", "#E60A00", "#9805EE"},
    {"#3BBDE3", "#3BBDE3", "#EFFFF3", "#EFFFF3"},
};

// Positions in the key count from 1 and must not exceed 4: they index arrays of four without a
// check. An empty result means the key has no colour.
std::string_view pressed_of(const PressedTable& table, const PanelKey& key) {
    switch (key.kind) {
        case PanelKeyKind::pad: return table.pads[key.a - 1][key.b - 1];
        case PanelKeyKind::fn: return table.fn[key.a - 1];
        case PanelKeyKind::ch: return table.ch[key.a - 1];
    }
    return {};
}

// Presets 4 and 5 store the pressed colour and derive the idle one from it: "#FFB000" gives idle
// components 85, 59 and 0. The other presets set only the idle colour and leave pressed at its
// default. Needs a number already clamped.
std::optional<KeyLed> factory_key_led(std::uint8_t n, const PanelKey& key) {
    if (n == 4 || n == 5) {
        const std::string_view pressed = pressed_of(n == 4 ? kQlab : kVrchat, key);
        if (pressed.empty()) return std::nullopt;
        KeyLed led;
        led.idle = colour_third(pressed);
        led.pressed = std::string(pressed);
        return led;
    }
    const std::string_view idle = kIdle[n - 1];
    if (idle.empty()) return std::nullopt;
    KeyLed led;
    led.idle = std::string(idle);
    return led;
}

}  // namespace

// Counts pads from the bottom row: row 4 column 1 is 0, row 1 column 4 is 15. The fn keys follow
// as 16 to 19 and the ch keys as 20 to 23. The factory notes are built on this order.
std::uint8_t key_number_bottom_up(const PanelKey& key) {
    switch (key.kind) {
        case PanelKeyKind::pad: return static_cast<std::uint8_t>(4 * (4 - key.a) + (key.b - 1));
        case PanelKeyKind::fn: return static_cast<std::uint8_t>(15 + key.a);
        case PanelKeyKind::ch: return static_cast<std::uint8_t>(19 + key.a);
    }
    return 0;
}

// Counts pads from the top row, so row 1 column 1 is 0, and puts ch (16 to 19) before fn (20 to
// 23). Both the rows and the last two groups differ from the bottom-up order, so the two
// numberings cannot be swapped.
std::uint8_t key_number_top_down(const PanelKey& key) {
    switch (key.kind) {
        case PanelKeyKind::pad: return static_cast<std::uint8_t>(4 * (key.a - 1) + (key.b - 1));
        case PanelKeyKind::ch: return static_cast<std::uint8_t>(15 + key.a);
        case PanelKeyKind::fn: return static_cast<std::uint8_t>(19 + key.a);
    }
    return 0;
}

// A text that does not parse comes back unchanged.
std::string colour_third(std::string_view colour) {
    const auto parsed = colour_parse(colour);
    if (!parsed) return std::string(colour);
    // Adding 1 rounds to the nearest third: 254 gives 85, 253 gives 84. The sum is computed as
    // int, so 255 does not wrap.
    auto third = [](std::uint8_t v) { return static_cast<std::uint8_t>((v + 1) / 3); };
    return colour_text(Colour{third(parsed->red), third(parsed->green), third(parsed->blue)});
}

FactoryPresetLook factory_preset_look(std::uint8_t n) {
    n = preset_number_clamp(n);
    FactoryPresetLook look;
    look.name = std::string(kNames[n - 1]);
    if (n >= 2) {
        // The ripple table begins at preset 2, hence the offset of 2 where the names use 1.
        const EffectRow& row = kRipples[n - 2];
        Effect e;
        e.kind = EffectKind::ripple;
        e.color = std::string(row.color);
        e.color2 = std::string(row.color2);
        e.speed = row.speed;
        e.width = row.width;
        e.decay_ms = row.decay_ms;
        look.effect = e;
    }
    if (n == 8) {
        Ambient a;
        a.kind = AmbientKind::wave;
        a.color = "#FF4A00";
        a.color2 = "#120200";
        a.period_ms = 2600;
        a.direction = Direction::up;
        a.length = 110;
        look.ambient = a;
    }
    return look;
}

// Makes one map for each index from first to last, both included; first above last gives an empty
// list.
template <class M>
std::vector<M> controls_factory(std::uint8_t first, std::uint8_t last) {
    std::vector<M> out;
    // The counter is wider than the bounds, so the loop also ends when last is 255.
    for (unsigned i = first; i <= last; ++i) {
        M m;
        m.index = static_cast<std::uint8_t>(i);
        m.pickup = Pickup::pickup;
        out.push_back(m);
    }
    return out;
}

std::vector<FaderMap> fader_maps_factory(std::uint8_t first, std::uint8_t last) {
    return controls_factory<FaderMap>(first, last);
}

std::vector<PotMap> pot_maps_factory(std::uint8_t first, std::uint8_t last) {
    return controls_factory<PotMap>(first, last);
}

std::vector<KeyMap> key_maps_factory(std::uint8_t n, std::uint8_t channel, bool toggle) {
    n = preset_number_clamp(n);
    std::vector<KeyMap> out;
    out.reserve(panel_key_count);
    for (const PanelKey& key : panel_keys_list()) {
        KeyMap k;
        k.id = key_id_display(key);
        k.mode = KeyMode::note;
        k.channel = channel;
        k.behavior = toggle ? KeyBehavior::toggle : KeyBehavior::momentary;
        // Notes run from 36 (pad row 4 column 1) through 51 (row 1 column 4) to 59 (the fourth ch
        // key), one for each key.
        k.note = static_cast<std::uint8_t>(36 + key_number_bottom_up(key));
        k.led = factory_key_led(n, key);
        out.push_back(std::move(k));
    }
    return out;
}

Preset factory_preset_build(std::uint8_t n) {
    n = preset_number_clamp(n);
    FactoryPresetLook look = factory_preset_look(n);
    // Presets 6, 7 and 8 get channel values 2, 3 and 4; the others share 0.
    const std::uint8_t channel = n >= 6 ? static_cast<std::uint8_t>(n - 4) : 0;
    const bool toggle = n == 2;
    const Resolution resolution = n == 3 ? Resolution::bit14 : Resolution::bit7;

    Preset p;
    p.name = std::move(look.name);
    p.fader = fader_maps_factory(1, 4);
    p.pot = pot_maps_factory(1, 4);
    // Generic because faders and pots are different types that take the same two settings.
    auto adjust = [&](auto& control) {
        control.channel = channel;
        control.resolution = resolution;
    };
    for (auto& f : p.fader) adjust(f);
    for (auto& pot : p.pot) adjust(pot);
    p.key = key_maps_factory(n, channel, toggle);
    p.effect = std::move(look.effect);
    p.ambient = std::move(look.ambient);
    return p;
}

Config config_factory_default_build() {
    Config c = config_default();
    c.preset.reserve(factory_preset_count);
    // Appended in ascending order, because a preset's place in the list follows from its number.
    for (std::uint8_t n = 1; n <= factory_preset_count; ++n) c.preset.push_back(factory_preset_build(n));
    return c;
}

}  // namespace orvane
