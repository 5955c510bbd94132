// The rules of a preset's keys, the closing warnings about MIDI numbers that several controls of the
// preset share, and the pass over one preset.
#include <algorithm>
#include <array>
#include "common/text_format.hpp"
#include <tuple>

#include "config/rules/colour.hpp"
#include "config/rules/keystroke.hpp"
#include "config/rules/validate.hpp"

namespace orvane {

namespace {

constexpr std::size_t extras_per_key = 4;
// Channel under which the default notes of keys absent from the preset are registered. Being
// non-zero, it is not replaced by the global channel in usage_add_unique.
constexpr std::uint8_t unwritten_key_channel = 10;

constexpr std::string_view needs_cc = "`mode = \"cc\"` needs `cc`";
constexpr std::string_view needs_program = "`mode = \"program\"` needs `program`";
constexpr std::string_view needs_keyboard_text = "`mode = \"keyboard\"` needs `keystroke`, `text` or `macro`";
constexpr std::string_view needs_preset = "`mode = \"preset\"` needs `preset`";
constexpr std::string_view needs_sysex = "`mode = \"sysex\"` needs `sysex`";
constexpr std::string_view needs_note = "`mode = \"note\"` needs `note`";
constexpr std::string_view source_cc = "source = \"cc\" needs a cc number, or a key that sends one";
constexpr std::string_view source_program = "source = \"program\" needs a program number, or a key that sends one";

// Indexed by CC number minus 120, so the order must follow CC 120 to 127; CC 123, for instance,
// takes index 3, "All Notes Off".
constexpr std::array<std::string_view, 8> channel_mode_names{
    "All Sound Off", "Reset All Controllers", "Local Control", "All Notes Off",
    "Omni Off",      "Omni On",               "Mono On",       "Poly On",
};

std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// Byte order, a text before any longer text it begins: std::string's own order.
std::vector<std::string> sorted(std::vector<std::string> texts) {
    // The list is taken by value, so sorting it for a message leaves the usage table in
    // registration order, which fourteen_bit_lsb_shared still shows.
    std::sort(texts.begin(), texts.end());
    return texts;
}

// An unset value passes here; modes that cannot do without a number go through needed_number
// instead.
void number_check(const std::optional<std::uint8_t>& value, std::string_view name, const std::string& parent,
                  ValidationReport& report) {
    if (value && *value > 127)
        report.error("E04", parent + "." + std::string(name), text_format("{} must be 0 to 127", name));
}

void velocity_check(const std::optional<std::uint8_t>& velocity, const std::string& parent,
                    ValidationReport& report) {
    // Zero is refused because MIDI receivers take a note-on with velocity 0 as a note-off.
    if (velocity && (*velocity < 1 || *velocity > 127))
        report.error("E04", parent + ".velocity", "velocity must be 1 to 127");
}

// A number the mode needs: E10 when unset, E04 above 127. True when it is usable.
bool needed_number(const std::optional<std::uint8_t>& value, std::string_view name, std::string_view needs,
                   const std::string& parent, ValidationReport& report) {
    if (!value) {
        report.error("E10", parent + "." + std::string(name), std::string(needs));
        return false;
    }
    // Repeats the range test in the return value because number_check only reports. Callers use
    // the result to decide whether the number may be registered.
    number_check(value, name, parent, report);
    return *value <= 127;
}

// The default note of a key of the panel.
std::uint8_t default_note(const PanelKey& key) {
    // For a pad, raising a by one lowers the note by 4 and raising b by one lifts it by 1: a 4, b
    // 1 gives 36, a 1, b 1 gives 48 and a 1, b 4 gives 51. An fn key with a 1 gives 52 and a ch
    // key with a 1 gives 56.
    switch (key.kind) {
        case PanelKeyKind::pad: return static_cast<std::uint8_t>(36 + 4 * (4 - key.a) + (key.b - 1));
        case PanelKeyKind::fn: return static_cast<std::uint8_t>(51 + key.a);
        case PanelKeyKind::ch: return static_cast<std::uint8_t>(55 + key.a);
    }
    return 0;
}

// Checks only the fields the key's mode uses, so a leftover value of another mode draws no finding
// here. The cc case also registers the key in cc_users, which the sharing warnings read after all
// keys have been seen.
void key_mode_rules(PresetCheck& check, const KeyMap& key, const std::string& k, ValidationReport& report) {
    switch (key.mode) {
        case KeyMode::note:
            // An unset note is allowed, since notes_played_by_several puts the key's default note
            // in its place.
            number_check(key.note, "note", k, report);
            velocity_check(key.velocity, k, report);
            break;
        case KeyMode::cc:
            // Without a usable CC there is nothing to register, and the on and off values are then
            // left unchecked as well.
            if (needed_number(key.cc, "cc", needs_cc, k, report)) {
                const std::uint8_t channel = key.channel != 0 ? key.channel : check.global_channel;
                check.cc_users[{channel, *key.cc}].push_back(k);
                number_check(key.cc_on, "cc_on", k, report);
                number_check(key.cc_off, "cc_off", k, report);
            }
            break;
        case KeyMode::program:
            needed_number(key.program, "program", needs_program, k, report);
            break;
        case KeyMode::keyboard:
            // The fields are looked at in the order keystroke, text, macro, and the first one set
            // decides which test applies. An empty text passes when a macro is set too; with none
            // of the three the key has nothing to type, and the finding is placed on keystroke.
            if (key.keystroke) {
                if (auto checked = keystroke_check(*key.keystroke); !checked)
                    report.error("E12", k + ".keystroke", checked.error());
            } else if (key.text) {
                if (key.text->empty() && !key.macro)
                    report.error("E10", k + ".text", "keyboard text must not be empty without a keystroke");
            } else if (!key.macro) {
                report.error("E10", k + ".keystroke", std::string(needs_keyboard_text));
            }
            if (key.behavior == KeyBehavior::toggle)
                report.warning("W12", k + ".behavior", "a keyboard key plays as momentary; the device ignores toggle here");
            // Only a warning, because the key itself is valid and starts working once the keyboard
            // is turned on.
            if (!check.keyboard_enabled)
                report.warning("W03", k + ".mode",
                               "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, "
                               "General, USB");
            break;
        case KeyMode::preset:
            if (!key.preset)
                report.error("E10", k + ".preset", std::string(needs_preset));
            else if (*key.preset < 1 || *key.preset > 8)
                report.error("E04", k + ".preset", "preset must be 1 to 8");
            break;
        case KeyMode::sysex:
            if (!key.sysex) report.error("E10", k + ".sysex", std::string(needs_sysex));
            break;
        case KeyMode::shift:
            // Only presence is tested here; key_rules has already checked the range of a preset
            // that is set.
            if (!key.shift_preset) report.error("E04", k, "shift needs shift_preset");
            if (!key.extra.empty()) report.error("E20", k, "shift cannot send extra messages");
            // These are optionals, and an unset one does not compare equal to 0. The warning
            // therefore needs all three masks written as zero; a single unset mask is enough to
            // leave it out.
            if (key.shift_keys == 0U && key.shift_faders == 0U && key.shift_pots == 0U)
                report.warning("W07", k, "shift selects no controls");
            break;
        case KeyMode::osc:
        case KeyMode::none: break;
    }
}

// The mode decides which number is required, while velocity, cc_on and cc_off are range-checked
// whatever the mode, if set. A CC is registered under the extra's own path, so a key and its extra
// that send the same CC on the same channel appear as two users. A note is not registered here;
// notes_played_by_several does that.
void key_extra_rules(PresetCheck& check, const KeyExtra& extra, const std::string& x, ValidationReport& report) {
    channel_check(extra.channel, x, report);
    switch (extra.mode) {
        case ExtraMode::program:
            needed_number(extra.program, "program", needs_program, x, report);
            break;
        case ExtraMode::cc:
            if (needed_number(extra.cc, "cc", needs_cc, x, report)) {
                const std::uint8_t channel = extra.channel != 0 ? extra.channel : check.global_channel;
                check.cc_users[{channel, *extra.cc}].push_back(x);
            }
            break;
        case ExtraMode::note:
            needed_number(extra.note, "note", needs_note, x, report);
            break;
    }
    velocity_check(extra.velocity, x, report);
    number_check(extra.cc_on, "cc_on", x, report);
    number_check(extra.cc_off, "cc_off", x, report);
}

void key_feedback_rules(const KeyMap& key, const KeyFeedback& feedback, const std::string& b,
                        ValidationReport& report) {
    if (feedback.channel > 16) report.error("E04", b + ".channel", "channel must be 0 to 16");
    number_check(feedback.note, "note", b, report);
    number_check(feedback.cc, "cc", b, report);
    number_check(feedback.program, "program", b, report);
    if (feedback.threshold && (*feedback.threshold < 1 || *feedback.threshold > 127))
        report.error("E04", b + ".threshold", "threshold must be 1 to 127");
    if (feedback.color)
        if (auto parsed = colour_parse(*feedback.color); !parsed) report.error("E17", b + ".color", parsed.error());
    // Feedback without its own CC can borrow the key's, but only while the key is in cc mode. A
    // key in note mode that still carries a cc value does not satisfy this; the program rule below
    // works the same way.
    if (feedback.source == FeedbackSource::cc && !feedback.cc && !(key.mode == KeyMode::cc && key.cc))
        report.error("E10", b + ".cc", std::string(source_cc));
    if (feedback.source == FeedbackSource::program && !feedback.program &&
        !(key.mode == KeyMode::program && key.program))
        report.error("E10", b + ".program", std::string(source_program));
}

// Runs the rules of one key. The order matters for the tables: the mode rules register the key's
// own CC before its extras register theirs, and the 14-bit warning lists users in that order.
void key_rules(PresetCheck& check, const KeyMap& key, const std::string& k, ValidationReport& report) {
    // The parsed key goes into the set and not the text, so two spellings that parse to the same
    // key count as a repeat. An id that does not parse is reported once and never enters the set.
    if (auto parsed = key_id_parse(key.id); !parsed)
        report.error("E06", k + ".id", parsed.error().message());
    else if (!check.key_ids.insert(*parsed).second)
        report.error("E06", k + ".id", text_format("key `{}` appears twice", key_id_display(*parsed)));

    channel_check(key.channel, k, report);

    // Each mask is paired with the number of controls it can address, one bit for each.
    const std::array masks{
        std::tuple{std::string_view{"shift_keys"}, key.shift_keys, 24U},
        std::tuple{std::string_view{"shift_faders"}, key.shift_faders, 4U},
        std::tuple{std::string_view{"shift_pots"}, key.shift_pots, 4U},
    };
    for (const auto& [name, mask, controls] : masks)
        if (mask && (*mask >> controls) != 0)
            report.error("E04", k + "." + std::string(name), "mask names a nonexistent control");

    // Applies in every mode, so a preset number left on a key that is not a shift key must still
    // be in range.
    if (key.shift_preset && (*key.shift_preset < 1 || *key.shift_preset > 8))
        report.error("E04", k, "shift_preset must name an existing preset");

    key_mode_rules(check, key, k, report);

    if (key.extra.size() > extras_per_key)
        report.error("E19", k + ".extra",
                     text_format("{} additional messages; at most {} per key", key.extra.size(), extras_per_key));
    for (std::size_t n = 0; n < key.extra.size(); ++n)
        key_extra_rules(check, key.extra[n], text_format("{}.extra[{}]", k, n), report);

    if (key.led) {
        // Pointers avoid copying the optional texts. In the loop, *colour tests whether a colour
        // is set and **colour is its text.
        const std::array colours{
            std::pair{std::string_view{"idle"}, &key.led->idle},
            std::pair{std::string_view{"pressed"}, &key.led->pressed},
            std::pair{std::string_view{"host"}, &key.led->host},
        };
        for (const auto& [name, colour] : colours)
            if (*colour)
                if (auto parsed = colour_parse(**colour); !parsed)
                    report.error("E17", text_format("{}.led.{}", k, name), parsed.error());
    }
    if (key.feedback) key_feedback_rules(key, *key.feedback, k + ".feedback", report);
}

// Zone extras of faders then pots, in list order, with their paths.
template <class Visit>
void each_zone(const PresetCheck& check, const Preset& preset, Visit visit) {
    // Paths are built from positions in the lists, counted from 0. The callers need this walk
    // because zone_check enters nothing in the usage tables.
    for (std::size_t n = 0; n < preset.fader.size(); ++n)
        for (std::size_t e = 0; e < preset.fader[n].extra.size(); ++e)
            if (preset.fader[n].extra[e].kind == ExtraKind::zone)
                visit(preset.fader[n].extra[e], text_format("{}.fader[{}].extra[{}]", check.path, n, e));
    for (std::size_t n = 0; n < preset.pot.size(); ++n)
        for (std::size_t e = 0; e < preset.pot[n].extra.size(); ++e)
            if (preset.pot[n].extra[e].kind == ExtraKind::zone)
                visit(preset.pot[n].extra[e], text_format("{}.pot[{}].extra[{}]", check.path, n, e));
}

// Collects who plays which note over the whole panel and warns about notes with two or more
// players. Keys are listed by display name and zones by path. Walking the panel instead of the
// preset's list brings in the unwritten keys, whose default notes can collide with written ones.
void notes_played_by_several(PresetCheck& check, const Preset& preset, const Config& config,
                             ValidationReport& report) {
    // The first key of the preset naming each panel key; ids that do not parse name none.
    std::array<const KeyMap*, panel_key_count> first{};
    for (const auto& key : preset.key)
        if (auto parsed = key_id_parse(key.id)) {
            auto& slot = first[panel_key_index(*parsed)];
            // When two entries name the same key, the earlier one stands for it; the repeat was
            // already reported by key_rules.
            if (slot == nullptr) slot = &key;
        }
    for (const auto& panel_key : panel_keys_list()) {
        const std::string text = key_id_display(panel_key);
        const KeyMap* found = first[panel_key_index(panel_key)];
        if (found == nullptr) {
            // A key left out of the preset registers its default note on channel 10. The same key
            // written in note mode with channel 0 and no note registers that note on the global
            // channel instead, so the two cases can give different warnings.
            usage_add_unique(check.note_players, config, unwritten_key_channel, default_note(panel_key), text);
            continue;
        }
        // A shift key plays no note, and extras on it are already an error, so neither is counted.
        if (found->mode == KeyMode::shift) continue;
        if (found->mode == KeyMode::note)
            usage_add_unique(check.note_players, config, found->channel, found->note.value_or(default_note(panel_key)),
                             text);
        // Extras count whatever the key's own mode is, so a key in cc mode can still be a player.
        // An extra without a note was reported by key_extra_rules and is skipped.
        for (const auto& extra : found->extra)
            if (extra.mode == ExtraMode::note && extra.note)
                usage_add_unique(check.note_players, config, extra.channel, *extra.note, text);
    }
    each_zone(check, preset, [&](const ContinuousExtra& zone, const std::string& path) {
        if (zone.mode == ZoneMode::note && zone.note)
            usage_add_unique(check.note_players, config, zone.channel, *zone.note, path);
    });
    // The table key is {channel, number}, hence second for the note and first for the channel.
    // Names are unique within an entry, so a size of 2 means two different players.
    for (const auto& [number, players] : check.note_players)
        if (players.size() >= 2)
            report.warning("W09", check.path,
                           text_format("note {} on channel {} is played by {}", number.second, number.first,
                                       join(sorted(players))));
}

// Relies on the faders, pots and keys having registered already. Zones are not in this table, so a
// CC sent by a zone does not count as a user here.
void ccs_used_by_several(const PresetCheck& check, ValidationReport& report) {
    for (const auto& [number, users] : check.cc_users)
        if (users.size() >= 2)
            report.warning("W01", check.path,
                           text_format("CC {} on channel {} is used by {}", number.second, number.first,
                                       join(sorted(users))));
}

void channel_mode_ccs(const PresetCheck& check, const Preset& preset, ValidationReport& report) {
    // CC comes first in the tuple, then channel, then path, so the warnings run by CC number
    // although the table is ordered by channel.
    std::vector<std::tuple<std::uint8_t, std::uint8_t, std::string>> triples;
    // A single user is enough here, unlike in the sharing warnings, because the receiver reacts to
    // these numbers in any case.
    for (const auto& [number, users] : check.cc_users)
        if (number.second >= 120 && number.second <= 127)
            for (const auto& user : users) triples.emplace_back(number.second, number.first, user);
    each_zone(check, preset, [&](const ContinuousExtra& zone, const std::string& path) {
        // Zone CCs have to be gathered separately, with channel 0 resolved here as cc_check does
        // for registered ones. The upper bound also keeps cc - 120 inside the eight names.
        if (zone.mode == ZoneMode::cc && zone.cc >= 120 && zone.cc <= 127)
            triples.emplace_back(zone.cc, zone.channel != 0 ? zone.channel : check.global_channel, path);
    });
    // unique removes only neighbouring duplicates, so the sort has to come first. The same path is
    // then warned about once for each CC and channel.
    std::sort(triples.begin(), triples.end());
    triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
    for (const auto& [cc, channel, path] : triples)
        report.warning("W11", path,
                       text_format("CC {} on channel {} is a channel mode message ({}); a receiver acts on it "
                                   "whatever it is mapped to",
                                   cc, channel, channel_mode_names[cc - 120]));
}

// Finds controls whose CC is the number a 14-bit control uses for its LSB. An entry for CC 7 on
// channel 1 looks up {1, 39}, and everyone registered there apart from the entry itself is named.
// Two 14-bit controls on the same CC are not matched here but through the CC they both registered,
// in ccs_used_by_several.
void fourteen_bit_lsb_shared(const PresetCheck& check, ValidationReport& report) {
    for (const auto& entry : check.fourteen_bit) {
        // cc_check admits 14-bit entries only up to CC 31, so the sum stays within 63 and the cast
        // loses nothing. find is used because a missing number simply means nobody else sends it.
        const auto users = check.cc_users.find({entry.channel, static_cast<std::uint8_t>(entry.cc + 32)});
        if (users == check.cc_users.end()) continue;
        std::vector<std::string> others;
        for (const auto& user : users->second)
            if (user != entry.path) others.push_back(user);
        if (!others.empty())
            report.warning("W02", entry.path,
                           text_format("14-bit CC {} sends its LSB on CC {}, which is also used by {}", entry.cc,
                                       entry.cc + 32, join(others)));
    }
}

}  // namespace

void preset_keys_validate(PresetCheck& check, const Preset& preset, ValidationReport& report) {
    for (std::size_t n = 0; n < preset.key.size(); ++n)
        key_rules(check, preset.key[n], text_format("{}.key[{}]", check.path, n), report);
    // An incomplete list is no error, since the missing keys have defaults;
    // notes_played_by_several counts those defaults as players.
    if (preset.key.size() < panel_key_count)
        report.warning("W05", check.path + ".key",
                       text_format("{} of {} keys written; the rest take their default assignment", preset.key.size(),
                                   panel_key_count));
}

// Must follow the fader, pot and key checks, because it reads the tables they fill. The calls fix
// the order in the report: shared notes, shared CCs, channel mode messages, then LSB clashes.
void preset_sharing_warnings(PresetCheck& check, const Preset& preset, const Config& config,
                             ValidationReport& report) {
    notes_played_by_several(check, preset, config, report);
    ccs_used_by_several(check, report);
    channel_mode_ccs(check, preset, report);
    fourteen_bit_lsb_shared(check, report);
}

void preset_validate(const Preset& preset, std::size_t i, const Config& config, const ValidationLimits& limits,
                     ValidationReport& report) {
    // Each preset starts with a fresh state, so repeated keys and shared numbers are looked for
    // within one preset and never across two.
    PresetCheck check = preset_check_new(i, config);
    preset_lights_validate(check, preset, report);
    preset_name_validate(check, preset, report);
    preset_faders_validate(check, preset, limits, report);
    preset_pots_validate(check, preset, limits, report);
    preset_keys_validate(check, preset, report);
    preset_sharing_warnings(check, preset, config, report);
}

}  // namespace orvane
