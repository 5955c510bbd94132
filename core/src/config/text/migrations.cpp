/*
 * Rewrites a parsed TOML tree in place, moving settings from older keys to the ones that replaced
 * them. Each migration looks up the tables it needs and leaves alone what is absent or of another
 * kind, so incomplete input passes through. Only the removal of the SHIFT layer reports what it
 * did, as a list of notices; the others change the tree silently. Values are taken out or copied
 * before the entry holding them is erased or its table grows.
 */
#include "config/text/migrations.hpp"

#include <string>

#include "config/rules/keys.hpp"
#include "config/text/config_texts.hpp"

namespace orvane {

using forms::TomlValue;

namespace {

// Null means either absent or not a table. Where the two must be told apart, as for a table to be
// created, the callers use find directly.
TomlValue* table_member(TomlValue& table, std::string_view key) {
    TomlValue* v = table.find(key);
    return v && v->is_table() ? v : nullptr;
}

TomlValue* array_member(TomlValue& table, std::string_view key) {
    TomlValue* v = table.find(key);
    return v && v->is_array() ? v : nullptr;
}

bool is_string(const TomlValue* v, std::string_view text) {
    return v && v->kind() == TomlValue::Kind::string && v->as_string() == text;
}

// The default note of a key: pads 36..51 from the bottom row up, Fn 52..55, Ch 56..59.
std::int64_t key_default_note(const PanelKey& key) {
    // Row 4 is the bottom one: a = 4, b = 1 gives 36, and a = 1, b = 4 gives 36 + 12 + 3 = 51.
    switch (key.kind) {
        case PanelKeyKind::pad: return 36 + 4 * (4 - key.a) + (key.b - 1);
        case PanelKeyKind::fn: return 51 + key.a;
        case PanelKeyKind::ch: return 55 + key.a;
    }
    return 36;
}

// Ids are compared after parsing, so any spelling that parses to the same key matches. Elements
// without a readable id are passed over, and the first match wins.
TomlValue* key_table_find(TomlValue& keys, const PanelKey& key) {
    for (auto& element : keys.as_array()) {
        if (!element.is_table()) continue;
        const TomlValue* id = element.find("id");
        if (!id || id->kind() != TomlValue::Kind::string) continue;
        auto parsed = key_id_parse(id->as_string());
        if (parsed && *parsed == key) return &element;
    }
    return nullptr;
}

}  // namespace

void config_migrate_midi_thru(TomlValue& root) {
    TomlValue* usb = table_member(root, "usb");
    if (!usb) return;
    TomlValue* thru = usb->find("midi_thru");
    if (!thru) return;
    // The value is moved out first, because the erase below destroys the entry that `thru` points
    // to.
    TomlValue value = std::move(*thru);
    usb->erase("midi_thru");
    TomlValue* midi = root.find("midi");
    if (!midi) midi = &root.set("midi", TomlValue::table());
    if (!midi->is_table()) return;
    // A `usb_to_trs` already present wins over the old setting.
    if (!midi->find("usb_to_trs")) midi->set("usb_to_trs", std::move(value));
}

// Turns a preset's solid ambient colour into the idle LED colour of every panel key, so each key
// needs a table to hold it.
void config_migrate_solid_ambient(TomlValue& root) {
    TomlValue* presets = array_member(root, "preset");
    if (!presets) return;
    for (auto& preset : presets->as_array()) {
        if (!preset.is_table()) continue;
        TomlValue* ambient = table_member(preset, "ambient");
        if (!ambient || !is_string(ambient->find("kind"), "solid")) continue;
        const TomlValue* color = ambient->find("color");
        // An own copy of the text, since `color` points into the ambient table erased next. A
        // missing or non-string colour becomes white.
        const std::string colour =
            color && color->kind() == TomlValue::Kind::string ? color->as_string() : std::string("#FFFFFF");
        preset.erase("ambient");
        TomlValue* keys = preset.find("key");
        if (!keys) keys = &preset.set("key", TomlValue::array());
        if (!keys->is_array()) continue;
        for (const PanelKey& key : panel_keys_list()) {
            TomlValue* table = key_table_find(*keys, key);
            // A key the preset does not list gets a note assignment on channel 10 with its default
            // note; Fn 1, for example, gets note 52.
            if (!table) {
                TomlValue added = TomlValue::table();
                added.set("id", TomlValue::string(key_id_display(key)));
                added.set("mode", TomlValue::string("note"));
                added.set("channel", TomlValue::integer(10));
                added.set("note", TomlValue::integer(key_default_note(key)));
                keys->as_array().push_back(std::move(added));
                // The pointer is taken after the push, to the element now in the array. Each key
                // is looked up afresh, so no pointer is kept across a push.
                table = &keys->as_array().back();
            }
            TomlValue* led = table->find("led");
            if (!led) led = &table->set("led", TomlValue::table());
            // An idle colour the key already had is replaced; the other LED entries stay.
            if (led->is_table()) led->set("idle", TomlValue::string(colour));
        }
    }
}

void config_migrate_idle_brightness(TomlValue& root) {
    TomlValue* led = table_member(root, "led");
    if (!led) return;
    const TomlValue* brightness = led->find("brightness");
    // Copied, not moved: `brightness` itself stays in the table, and the copy does not depend on
    // the entry while the table is being changed. Without a brightness the value is 60.
    TomlValue value = brightness ? *brightness : TomlValue::integer(60);
    led->set("idle_brightness", std::move(value));
}

std::vector<ValidationIssue> config_drop_shift_layer(TomlValue& root) {
    std::vector<ValidationIssue> notices;
    // These display keys go without a notice.
    if (TomlValue* oled = table_member(root, "oled"))
        for (const char* key : {"softkey", "menu", "show_values"}) oled->erase(key);
    TomlValue* presets = array_member(root, "preset");
    if (!presets) return notices;
    auto notice = [&](std::string path, std::string message) {
        notices.push_back(ValidationIssue{"H01", std::move(path), std::move(message) + std::string(config_texts::shift_layer_gone)});
    };
    std::size_t p = 0;
    for (auto& preset : presets->as_array()) {
        // Positions are counted before any element is skipped, so the paths in the notices match
        // the real array indexes, as in `preset[0].key[2].led.shift_idle` for the third key of the
        // first preset.
        const std::size_t preset_position = p++;
        if (!preset.is_table()) continue;
        TomlValue* keys = array_member(preset, "key");
        if (!keys) continue;
        std::size_t k = 0;
        for (auto& key : keys->as_array()) {
            const std::size_t key_position = k++;
            if (!key.is_table()) continue;
            const std::string prefix = forms::fill("preset[{}].key[{}]", {std::to_string(preset_position), std::to_string(key_position)});
            // Only a shift mode without `shift_preset` is turned into `none`; one that names a
            // preset is kept.
            if (is_string(key.find("mode"), "shift") && !key.find("shift_preset")) {
                key.set("mode", TomlValue::string("none"));
                notice(prefix + ".mode", std::string(config_texts::shift_mode_read_as_none));
            }
            // The erase tells whether the key was there, so a notice appears only for something
            // actually removed.
            if (key.erase("shift")) notice(prefix + ".shift", std::string(config_texts::shift_table_dropped));
            if (TomlValue* led = table_member(key, "led"))
                for (const char* name : {"shift_idle", "shift_pressed"})
                    if (led->erase(name))
                        notice(prefix + ".led." + name, forms::fill(config_texts::shift_colour_dropped, {name}));
        }
    }
    return notices;
}

}  // namespace orvane
