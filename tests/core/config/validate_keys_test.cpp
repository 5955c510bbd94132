// The rules of a preset's keys and the warnings about MIDI numbers that several controls share.
#include <gtest/gtest.h>

#include "config/rules/colour.hpp"
#include "config/rules/keystroke.hpp"
#include "validate_cases.hpp"

namespace orvane::testing {
namespace {

// Key 0 of the first preset (pad:1:1) changed by `set`.
template <class F>
std::function<void(Config&)> key(F set, std::size_t n = 0) {
    // The lambda keeps its own copy of `set` and `n`, because a case row stores it and `run_cases`
    // calls it after this function has returned. `n` is a panel position and only the first preset
    // is reached.
    return [set, n](Config& c) { set(key0(c, n)); };
}

// Like `key` for position 0, but with the USB keyboard switched on first. `run_cases` compares the
// whole warning list, so a keyboard-mode key without this would add W03 to rows that expect no
// warning.
template <class F>
std::function<void(Config&)> keyboard_on(F set) {
    return [set](Config& c) {
        c.usb.keyboard_enabled = true;
        set(key0(c, 0));
    };
}

// Sets the mode and nothing else. The number that the mode needs stays unset, which the E10 rows
// rely on; a row about anything else has to fill it in.
KeyExtra extra(ExtraMode mode) {
    KeyExtra e;
    e.mode = mode;
    return e;
}

// A repeated id is reported at the later entry, and again at each further one, with the same
// "twice" wording. In the last row entry 16 already holds `fn:1`, so 17 and 18 are the ones named.
// None of these rows gives W05 although an id is now absent from the panel, because the list still
// has 24 entries.
TEST(ValidateKeys, E06) {
    run_cases({
        {"pad:1:1 twice", key([](KeyMap& k) { k.id = "pad:1:1"; }, 1),
         {issue("E06", "preset[0].key[1].id", "key `pad:1:1` appears twice")}},
        {"pad:01:1", key([](KeyMap& k) { k.id = "pad:01:1"; }),
         {issue("E06", "preset[0].key[0].id", "key id `pad:01:1` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`")}},
        {"three fn:1", [](Config& c) { key0(c, 17).id = key0(c, 18).id = "fn:1"; },
         {issue("E06", "preset[0].key[17].id", "key `fn:1` appears twice"),
          issue("E06", "preset[0].key[18].id", "key `fn:1` appears twice")}},
    });
}

// Ranges of the numbers in a key. The masks hold one bit per control: 24 keys use bits 0 to 23, so
// 16777215 (2^24 - 1) passes and 16777216 (bit 24) does not. `shift_preset` is checked on a note
// key too, and its finding names the key rather than the field.
TEST(ValidateKeys, E04) {
    run_cases({
        {"channel 17", key([](KeyMap& k) { k.channel = 17; }),
         {issue("E04", "preset[0].key[0].channel", "channel must be 0 (global) to 16")}},
        {"bit 24 of shift_keys", key([](KeyMap& k) { k.shift_keys = 16777216; }),
         {issue("E04", "preset[0].key[0].shift_keys", "mask names a nonexistent control")}},
        {"bits 0 to 23 pass", key([](KeyMap& k) { k.shift_keys = 16777215; }), {}},
        {"fader and pot masks",
         key([](KeyMap& k) {
             // Four faders use bits 0 to 3, so 16 sets bit 4, which has no fader. For the pots 15
             // sets exactly bits 0 to 3, and therefore only the fader mask is reported.
             k.shift_faders = 16;
             k.shift_pots = 15;
         }),
         {issue("E04", "preset[0].key[0].shift_faders", "mask names a nonexistent control")}},
        {"shift_preset 9 on a note key", key([](KeyMap& k) { k.shift_preset = 9; }),
         {issue("E04", "preset[0].key[0]", "shift_preset must name an existing preset")}},
        {"note and velocity",
         key([](KeyMap& k) {
             // The two ranges start differently: note 0 is valid, velocity 0 is not. In MIDI a
             // note-on with velocity 0 is read as a note-off.
             k.note = 128;
             k.velocity = 0;
         }),
         {issue("E04", "preset[0].key[0].note", "note must be 0 to 127"),
          issue("E04", "preset[0].key[0].velocity", "velocity must be 1 to 127")}},
        {"cc 130 hides cc_on",
         key([](KeyMap& k) {
             // A bad `cc` ends the checks of this message, so `cc_on` at 200 draws no finding of
             // its own. The next row repeats that value under a valid `cc`.
             k.mode = KeyMode::cc;
             k.cc = 130;
             k.cc_on = 200;
         }),
         {issue("E04", "preset[0].key[0].cc", "cc must be 0 to 127")}},
        {"cc_on and cc_off",
         key([](KeyMap& k) {
             // With `cc` in range the check goes on to both values and reports `cc_on` before
             // `cc_off`, one finding each.
             k.mode = KeyMode::cc;
             k.cc = 10;
             k.cc_on = 200;
             k.cc_off = 128;
         }),
         {issue("E04", "preset[0].key[0].cc_on", "cc_on must be 0 to 127"),
          issue("E04", "preset[0].key[0].cc_off", "cc_off must be 0 to 127")}},
        {"program 128",
         key([](KeyMap& k) {
             k.mode = KeyMode::program;
             k.program = 128;
         }),
         {issue("E04", "preset[0].key[0].program", "program must be 0 to 127")}},
        {"preset 9",
         key([](KeyMap& k) {
             // The clean configuration has eight presets, counted from 1 here, so 9 is the first
             // number past the end.
             k.mode = KeyMode::preset;
             k.preset = 9;
         }),
         {issue("E04", "preset[0].key[0].preset", "preset must be 1 to 8")}},
        {"feedback out of range",
         key([](KeyMap& k) {
             // All five numbers are reported although the feedback keeps its default source: each
             // number that is set is checked, whether or not the source uses it. The findings come
             // in the order channel, note, cc, program, threshold.
             KeyFeedback f;
             f.channel = 17;
             f.note = 128;
             f.cc = 128;
             f.program = 128;
             // The threshold starts at 1, unlike the note, cc and program numbers, so 0 is the
             // value just below its range.
             f.threshold = 0;
             k.feedback = f;
         }),
         {issue("E04", "preset[0].key[0].feedback.channel", "channel must be 0 to 16"),
          issue("E04", "preset[0].key[0].feedback.note", "note must be 0 to 127"),
          issue("E04", "preset[0].key[0].feedback.cc", "cc must be 0 to 127"),
          issue("E04", "preset[0].key[0].feedback.program", "program must be 0 to 127"),
          issue("E04", "preset[0].key[0].feedback.threshold", "threshold must be 1 to 127")}},
        {"extra messages out of range",
         key([](KeyMap& k) {
             // A program message that also carries a velocity and a `cc_on`. Both are checked
             // although the mode is program, so this one entry gives four findings.
             KeyExtra a = extra(ExtraMode::program);
             a.channel = 17;
             a.program = 128;
             a.velocity = 0;
             a.cc_on = 128;
             // Here a bad `cc` does not hide the bad `cc_off`, in contrast to the key's own CC
             // message, where it ends the checks.
             KeyExtra b = extra(ExtraMode::cc);
             b.cc = 128;
             b.cc_off = 130;
             KeyExtra n = extra(ExtraMode::note);
             n.note = 128;
             k.extra = {a, b, n};
         }),
         {issue("E04", "preset[0].key[0].extra[0].channel", "channel must be 0 (global) to 16"),
          issue("E04", "preset[0].key[0].extra[0].program", "program must be 0 to 127"),
          issue("E04", "preset[0].key[0].extra[0].velocity", "velocity must be 1 to 127"),
          issue("E04", "preset[0].key[0].extra[0].cc_on", "cc_on must be 0 to 127"),
          issue("E04", "preset[0].key[0].extra[1].cc", "cc must be 0 to 127"),
          issue("E04", "preset[0].key[0].extra[1].cc_off", "cc_off must be 0 to 127"),
          issue("E04", "preset[0].key[0].extra[2].note", "note must be 0 to 127")}},
    });
}

// A mode whose number was never set gives E10 at the path of the absent field, while a number that
// is set but out of range gives E04. Note mode has no row for the key itself: the clean
// configuration leaves every `note` unset and draws no finding, since the key falls back on its
// default note.
TEST(ValidateKeys, E10) {
    run_cases({
        {"cc without cc", key([](KeyMap& k) { k.mode = KeyMode::cc; }),
         {issue("E10", "preset[0].key[0].cc", "`mode = \"cc\"` needs `cc`")}},
        {"program without program", key([](KeyMap& k) { k.mode = KeyMode::program; }),
         {issue("E10", "preset[0].key[0].program", "`mode = \"program\"` needs `program`")}},
        {"keyboard without anything", keyboard_on([](KeyMap& k) { k.mode = KeyMode::keyboard; }),
         {issue("E10", "preset[0].key[0].keystroke", "`mode = \"keyboard\"` needs `keystroke`, `text` or `macro`")}},
        {"keyboard with an empty text",
         keyboard_on([](KeyMap& k) {
             // An empty text counts as set, so the finding moves from `keystroke`, as in the row
             // before, to `text` and has its own wording.
             k.mode = KeyMode::keyboard;
             k.text = "";
         }),
         {issue("E10", "preset[0].key[0].text", "keyboard text must not be empty without a keystroke")}},
        {"keyboard with an empty text and a macro",
         keyboard_on([](KeyMap& k) {
             // The same empty text passes once a macro is there, although the message of the row
             // before speaks of a keystroke only.
             k.mode = KeyMode::keyboard;
             k.text = "";
             k.macro = "hello";
         }),
         {}},
        {"keyboard with a macro only",
         keyboard_on([](KeyMap& k) {
             k.mode = KeyMode::keyboard;
             k.macro = "{ctrl+c}";
         }),
         {}},
        {"preset without preset", key([](KeyMap& k) { k.mode = KeyMode::preset; }),
         {issue("E10", "preset[0].key[0].preset", "`mode = \"preset\"` needs `preset`")}},
        {"sysex without sysex", key([](KeyMap& k) { k.mode = KeyMode::sysex; }),
         {issue("E10", "preset[0].key[0].sysex", "`mode = \"sysex\"` needs `sysex`")}},
        {"extra messages without their numbers",
         key([](KeyMap& k) {
             // An additional note message has no default note to fall back on, so it needs `note`
             // in the same way as the other two need their numbers.
             k.extra = {extra(ExtraMode::program), extra(ExtraMode::cc), extra(ExtraMode::note)};
         }),
         {issue("E10", "preset[0].key[0].extra[0].program", "`mode = \"program\"` needs `program`"),
          issue("E10", "preset[0].key[0].extra[1].cc", "`mode = \"cc\"` needs `cc`"),
          issue("E10", "preset[0].key[0].extra[2].note", "`mode = \"note\"` needs `note`")}},
        {"feedback sources without numbers on a note key",
         [](Config& c) {
             // One `KeyFeedback` serves both keys. The assignment to key 0 stores a copy, so
             // changing `source` afterwards affects key 1 alone. Both keys stay in note mode and
             // thus have no CC or program number to lend.
             KeyFeedback f;
             f.source = FeedbackSource::cc;
             key0(c, 0).feedback = f;
             f.source = FeedbackSource::program;
             key0(c, 1).feedback = f;
         },
         {issue("E10", "preset[0].key[0].feedback.cc", "source = \"cc\" needs a cc number, or a key that sends one"),
          issue("E10", "preset[0].key[1].feedback.program",
                "source = \"program\" needs a program number, or a key that sends one")}},
        {"feedback sources served by the key",
         [](Config& c) {
             // The feedback numbers stay unset here as well. What removes the findings is the key:
             // it sends CC 3 or program 3 itself, and the matching source takes its number from
             // there.
             KeyFeedback f;
             f.source = FeedbackSource::cc;
             key0(c, 0).mode = KeyMode::cc;
             key0(c, 0).cc = 3;
             key0(c, 0).feedback = f;
             f.source = FeedbackSource::program;
             key0(c, 1).mode = KeyMode::program;
             key0(c, 1).program = 3;
             key0(c, 1).feedback = f;
         },
         {}},
    });
}

// The expected texts come from `keystroke_check` and `colour_parse` themselves, so these rows fix
// the rule, the path and the pass-through of the message, not its wording. Calling `error()`
// requires that the parser rejects the given text.
TEST(ValidateKeys, E12E17E19E20) {
    run_cases({
        {"a keystroke the unit cannot type",
         keyboard_on([](KeyMap& k) {
             // The keystroke is parsed only for a key in keyboard mode. The following row puts the
             // same `ctrl+` on a note key and expects nothing.
             k.mode = KeyMode::keyboard;
             k.keystroke = "ctrl+";
         }),
         {issue("E12", "preset[0].key[0].keystroke", keystroke_check("ctrl+").error())}},
        {"a keystroke on a note key is not checked", key([](KeyMap& k) { k.keystroke = "ctrl+"; }), {}},
        {"LED colours",
         key([](KeyMap& k) {
             // Each colour is judged alone: six digits after the `#` pass, five digits fail, and
             // eight digits without a `#` fail. Idle being valid shows that only the bad ones are
             // listed.
             KeyLed led;
             led.idle = "#000000";
             led.pressed = "#00000";
             led.host = "00000000";
             k.led = led;
         }),
         {issue("E17", "preset[0].key[0].led.pressed", colour_parse("#00000").error()),
          issue("E17", "preset[0].key[0].led.host", colour_parse("00000000").error())}},
        {"feedback colour",
         key([](KeyMap& k) {
             KeyFeedback f;
             f.color = "#12";
             k.feedback = f;
         }),
         {issue("E17", "preset[0].key[0].feedback.color", colour_parse("#12").error())}},
        {"five extra messages",
         key([](KeyMap& k) {
             // The message itself is valid, with its program number set, so that the count of five
             // against the limit of four is the only thing wrong.
             KeyExtra e = extra(ExtraMode::program);
             e.program = 1;
             k.extra.assign(5, e);
         }),
         {issue("E19", "preset[0].key[0].extra", "5 additional messages; at most 4 per key")}},
        {"shift without shift_preset and with an extra message",
         key([](KeyMap& k) {
             // Both errors name the key, not a field. The additional message is rejected by E20,
             // yet its CC still goes into the W11 check. It has no channel of its own and so
             // appears on the global one, which is 1 in the default configuration.
             k.mode = KeyMode::shift;
             KeyExtra e = extra(ExtraMode::cc);
             e.cc = 121;
             k.extra = {e};
         }),
         {issue("E04", "preset[0].key[0]", "shift needs shift_preset"),
          issue("E20", "preset[0].key[0]", "shift cannot send extra messages")},
         {issue("W11", "preset[0].key[0].extra[0]",
                "CC 121 on channel 1 is a channel mode message (Reset All Controllers); a receiver acts on it "
                "whatever it is mapped to")}},
    });
}

// W01 is given once for each CC and channel pair and names the preset. The controls in the message
// are sorted as text, which is why `key[10]` stands before `key[2]`.
TEST(ValidateKeys, W01) {
    run_cases({
        {"two keys and a fader on CC 7",
         [](Config& c) {
             for (std::size_t n : {2, 10}) {
                 key0(c, n).mode = KeyMode::cc;
                 key0(c, n).cc = 7;
             }
             FaderMap f;
             f.index = 1;
             f.cc = 7;
             // The fader names channel 1 outright while the keys leave theirs unset. They meet
             // because an unset channel resolves to the global one before the comparison.
             f.channel = 1;
             p0(c).fader = {f};
         },
         {},
         {issue("W01", "preset[0]", "CC 7 on channel 1 is used by preset[0].fader[0], preset[0].key[10], preset[0].key[2]")}},
        {"a disabled fader does not share",
         [](Config& c) {
             // Fader and pot are both on CC 7, and only the disabled flag keeps them apart. W09
             // and W11 treat disabled controls differently: their zones still count there.
             FaderMap f;
             f.index = 1;
             f.cc = 7;
             f.enabled = false;
             PotMap p;
             p.index = 1;
             p.cc = 7;
             p0(c).fader = {f};
             p0(c).pot = {p};
         },
         {}},
        {"ordered by channel, then number; the other presets stay apart",
         [](Config& c) {
             // These two keys are set up first and have the lower CC, yet their warning comes
             // second, because channel 2 sorts before channel 3.
             for (std::size_t n : {0, 1}) {
                 key0(c, n).mode = KeyMode::cc;
                 key0(c, n).cc = 9;
                 key0(c, n).channel = 3;
             }
             for (std::size_t n : {2, 3}) {
                 key0(c, n).mode = KeyMode::cc;
                 key0(c, n).cc = 11;
                 key0(c, n).channel = 2;
             }
             // The same CC 9 on channel 3 in the second preset. It must not show up in the
             // warning, since controls are compared within one preset only.
             c.preset[1].key[0].mode = KeyMode::cc;
             c.preset[1].key[0].cc = 9;
             c.preset[1].key[0].channel = 3;
         },
         {},
         {issue("W01", "preset[0]", "CC 11 on channel 2 is used by preset[0].key[2], preset[0].key[3]"),
          issue("W01", "preset[0]", "CC 9 on channel 3 is used by preset[0].key[0], preset[0].key[1]")}},
        {"a fader by its default CC, a split pot's left half on the pot's channel",
         [](Config& c) {
             // No `cc` is set, so the fader sends the default of index 3, which is CC 18. Key 0 is
             // given that number below to make them meet.
             FaderMap f;
             f.index = 3;
             PotMap p;
             p.index = 1;
             p.cc = 30;
             p.channel = 3;
             p.mode = PotMode::split;
             p.cc_left = 30;
             // Channel 0 on the left half means the pot's own channel, here 3. Both halves then
             // send CC 30 on channel 3, and the pot is reported as sharing with itself, the left
             // half under the path `cc_left`.
             p.channel_left = 0;
             p0(c).fader = {f};
             p0(c).pot = {p};
             key0(c, 0).mode = KeyMode::cc;
             key0(c, 0).cc = 18;
         },
         {},
         {issue("W01", "preset[0]", "CC 18 on channel 1 is used by preset[0].fader[0], preset[0].key[0]"),
          issue("W01", "preset[0]", "CC 30 on channel 3 is used by preset[0].pot[0], preset[0].pot[0].cc_left")}},
        {"a key's extra message on its own channel",
         [](Config& c) {
             // The additional message does not inherit its key's channel. The key is on 4, but the
             // message goes out on the global channel 1 and there meets key 1, which is also on CC
             // 5.
             KeyExtra e = extra(ExtraMode::cc);
             e.cc = 5;
             key0(c, 0).channel = 4;
             key0(c, 0).extra = {e};
             key0(c, 1).mode = KeyMode::cc;
             key0(c, 1).cc = 5;
         },
         {},
         {issue("W01", "preset[0]", "CC 5 on channel 1 is used by preset[0].key[0].extra[0], preset[0].key[1]")}},
    });
}

// A 14-bit CC sends its low part on the number 32 higher, so CC 1 also occupies 1 + 32 = 33. The
// warning names the fader as the cause and the key as the other user. W01 stays silent because the
// two configured numbers differ.
TEST(ValidateKeys, W02) {
    run_cases({
        {"14-bit fader on CC 1 and a key on CC 33",
         [](Config& c) {
             FaderMap f;
             f.index = 1;
             f.cc = 1;
             f.resolution = Resolution::bit14;
             p0(c).fader = {f};
             key0(c, 0).mode = KeyMode::cc;
             key0(c, 0).cc = 33;
         },
         {},
         {issue("W02", "preset[0].fader[0]", "14-bit CC 1 sends its LSB on CC 33, which is also used by preset[0].key[0]")}},
        {"on another channel nothing",
         [](Config& c) {
             FaderMap f;
             f.index = 1;
             f.cc = 1;
             f.resolution = Resolution::bit14;
             p0(c).fader = {f};
             key0(c, 0).mode = KeyMode::cc;
             key0(c, 0).cc = 33;
             // The low part goes out on the fader's channel 1, so a key on CC 33 of channel 2 is
             // not touched by it.
             key0(c, 0).channel = 2;
         },
         {}},
    });
}

// The two warnings are independent. W03 depends on the USB switch, W12 on the behaviour of a
// keyboard key, and when both apply W12 comes first. The keys have valid keystrokes or texts, so
// E10 and E12 stay out of the lists.
TEST(ValidateKeys, W03AndW12) {
    run_cases({
        {"keyboard key with the keyboard off",
         key([](KeyMap& k) {
             k.mode = KeyMode::keyboard;
             k.keystroke = "ctrl+c";
         }),
         {},
         {issue("W03", "preset[0].key[0].mode",
                "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, General, USB")}},
        {"toggle keyboard key, keyboard off",
         key([](KeyMap& k) {
             k.mode = KeyMode::keyboard;
             k.text = "hello";
             k.behavior = KeyBehavior::toggle;
         }),
         {},
         {issue("W12", "preset[0].key[0].behavior", "a keyboard key plays as momentary; the device ignores toggle here"),
          issue("W03", "preset[0].key[0].mode",
                "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, General, USB")}},
        {"toggle keyboard key, keyboard on",
         keyboard_on([](KeyMap& k) {
             k.mode = KeyMode::keyboard;
             k.text = "hello";
             k.behavior = KeyBehavior::toggle;
         }),
         {},
         {issue("W12", "preset[0].key[0].behavior", "a keyboard key plays as momentary; the device ignores toggle here")}},
    });
}

// The count is of written entries, and W05 appears only below 24. The copy appended in the last
// row makes 25, which gives no W05 but a repeated id at index 24.
TEST(ValidateKeys, W05) {
    run_cases({
        {"no keys", [](Config& c) { p0(c).key.clear(); }, {},
         {issue("W05", "preset[0].key", "0 of 24 keys written; the rest take their default assignment")}},
        {"23 keys", [](Config& c) { c.preset[3].key.pop_back(); }, {},
         {issue("W05", "preset[3].key", "23 of 24 keys written; the rest take their default assignment")}},
        {"25 keys", [](Config& c) { p0(c).key.push_back(p0(c).key[0]); },
         {issue("E06", "preset[0].key[24].id", "key `pad:1:1` appears twice")}},
    });
}

// W07 needs all three masks to be set and 0. An unset mask is not the same as 0: with the pots
// left unset the shift draws no warning.
TEST(ValidateKeys, W07) {
    auto shift = [](std::optional<std::uint32_t> keys, std::optional<std::uint32_t> faders,
                    std::optional<std::uint32_t> pots) {
        // The masks are captured by value, because they are parameters of `shift` and gone by the
        // time the row runs. Target preset 2 exists, so E04 does not interfere.
        return key([=](KeyMap& k) {
            k.mode = KeyMode::shift;
            k.shift_preset = 2;
            k.shift_keys = keys;
            k.shift_faders = faders;
            k.shift_pots = pots;
        });
    };
    run_cases({
        {"all three masks 0", shift(0, 0, 0), {}, {issue("W07", "preset[0].key[0]", "shift selects no controls")}},
        {"one mask unset", shift(0, 0, std::nullopt), {}},
        {"one control", shift(0, 1, 0), {}},
    });
}

// W09 gathers what sounds on each note and channel: written keys, unwritten keys by their
// defaults, additional notes and note zones. Keys appear by their id and zones by their path. The
// rows use the default notes of the top pads: 48 for pad:1:1, 49 for pad:1:2 and 50 for pad:1:3.
TEST(ValidateKeys, W09) {
    ContinuousExtra note_zone;
    note_zone.kind = ExtraKind::zone;
    note_zone.from = 10;
    note_zone.to = 20;
    note_zone.mode = ZoneMode::note;
    note_zone.note = 48;
    run_cases({
        {"an unwritten key plays its default note on channel 10",
         [](Config& c) {
             // Four pads to a row put pad:4:1 at (4 - 1) * 4 = 12. Once its entry is gone it takes
             // its default, note 36 on channel 10, not on the global channel. Key 0 is moved to
             // that same note and channel so that they collide.
             p0(c).key.erase(p0(c).key.begin() + 12);  // pad:4:1
             key0(c, 0).note = 36;
             key0(c, 0).channel = 10;
         },
         {},
         {issue("W05", "preset[0].key", "23 of 24 keys written; the rest take their default assignment"),
          issue("W09", "preset[0]", "note 36 on channel 10 is played by pad:1:1, pad:4:1")}},
        {"no keys and no zones: no W09", [](Config& c) { p0(c).key.clear(); }, {},
         {issue("W05", "preset[0].key", "0 of 24 keys written; the rest take their default assignment")}},
        {"own note and an extra on the same note count once",
         [](Config& c) {
             // Key 0 plays note 60 twice, by itself and through its additional message, but is
             // named once. Key 1 is put on 60 as a second player.
             KeyExtra e = extra(ExtraMode::note);
             e.note = 60;
             key0(c, 0).note = 60;
             key0(c, 0).extra = {e};
             key0(c, 1).note = 60;
         },
         {},
         {issue("W09", "preset[0]", "note 60 on channel 1 is played by pad:1:1, pad:1:2")}},
        {"a note zone of a disabled fader plays too",
         [&](Config& c) {
             // Disabling the fader does not silence its zone in this check. Note 48 is also the
             // default of pad:1:1, which nobody changed, so the two are reported together.
             FaderMap f;
             f.index = 1;
             f.enabled = false;
             f.extra = {note_zone};
             p0(c).fader = {f};
         },
         {},
         {issue("W09", "preset[0]", "note 48 on channel 1 is played by pad:1:1, preset[0].fader[0].extra[0]")}},
        {"a shift key plays nothing, not even its extra notes; other modes play their extras",
         [](Config& c) {
             // Key 0 as a shift key drops out with its additional note 49. Key 2 in program mode
             // no longer plays its own 50 but does play the additional 49, and that meets the
             // default note of pad:1:2.
             KeyExtra e = extra(ExtraMode::note);
             e.note = 49;
             key0(c, 0).mode = KeyMode::shift;
             key0(c, 0).shift_preset = 2;
             key0(c, 0).extra = {e};
             key0(c, 2).mode = KeyMode::program;
             key0(c, 2).program = 1;
             key0(c, 2).extra = {e};
         },
         {issue("E20", "preset[0].key[0]", "shift cannot send extra messages")},
         {issue("W09", "preset[0]", "note 49 on channel 1 is played by pad:1:2, pad:1:3")}},
        {"ordered by channel, then note; a key whose id does not parse is passed over",
         [](Config& c) {
             key0(c, 0).note = 50;  // pad:1:3 plays 50
             // Panel positions 4 and 5 are pad:2:1 and pad:2:2. Their note 40 is lower than 50 but
             // is reported second, because the channel is compared before the note.
             key0(c, 4).channel = 2;
             key0(c, 4).note = 40;  // pad:2:1
             key0(c, 5).channel = 2;
             key0(c, 5).note = 40;  // pad:2:2
             // The bad id gives E06 and no more. The entry still counts towards the 24, so W05
             // does not appear.
             key0(c, 23).id = "ch:5";
         },
         {issue("E06", "preset[0].key[23].id", "key id `ch:5` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`")},
         {issue("W09", "preset[0]", "note 50 on channel 1 is played by pad:1:1, pad:1:3"),
          issue("W09", "preset[0]", "note 40 on channel 2 is played by pad:2:1, pad:2:2")}},
    });
}

// MIDI reserves controller numbers 120 to 127 for channel mode messages, so W11 concerns numbers
// that pass the 0 to 127 range check. The warning names the sending key, control or zone, not the
// preset.
TEST(ValidateKeys, W11) {
    ContinuousExtra cc_zone;
    cc_zone.kind = ExtraKind::zone;
    cc_zone.from = 10;
    cc_zone.to = 20;
    cc_zone.mode = ZoneMode::cc;
    cc_zone.cc = 123;
    run_cases({
        {"a key on CC 121", key([](KeyMap& k) {
             k.mode = KeyMode::cc;
             k.cc = 121;
         }),
         {},
         {issue("W11", "preset[0].key[0]",
                "CC 121 on channel 1 is a channel mode message (Reset All Controllers); a receiver acts on it whatever "
                "it is mapped to")}},
        {"a zone of a disabled pot on CC 123, sorted after a fader on CC 120",
         [&](Config& c) {
             // The pot is disabled and yet its zone is reported. The fader comes first although it
             // is added later and sits on the higher channel, so W11 is not sorted by channel as
             // W01 is.
             PotMap p;
             p.index = 1;
             p.enabled = false;
             p.extra = {cc_zone};
             p0(c).pot = {p};
             FaderMap f;
             f.index = 1;
             f.cc = 120;
             f.channel = 5;
             p0(c).fader = {f};
         },
         {},
         {issue("W11", "preset[0].fader[0]",
                "CC 120 on channel 5 is a channel mode message (All Sound Off); a receiver acts on it whatever it is "
                "mapped to"),
          issue("W11", "preset[0].pot[0].extra[0]",
                "CC 123 on channel 1 is a channel mode message (All Notes Off); a receiver acts on it whatever it is "
                "mapped to")}},
        {"two keys on CC 127 give W01 and one W11 each",
         [](Config& c) {
             // Sharing is reported once for the preset, while the channel mode warning is repeated
             // for each sender. All W01 findings stand before the W11 ones.
             for (std::size_t n : {0, 1}) {
                 key0(c, n).mode = KeyMode::cc;
                 key0(c, n).cc = 127;
             }
         },
         {},
         {issue("W01", "preset[0]", "CC 127 on channel 1 is used by preset[0].key[0], preset[0].key[1]"),
          issue("W11", "preset[0].key[0]",
                "CC 127 on channel 1 is a channel mode message (Poly On); a receiver acts on it whatever it is mapped "
                "to"),
          issue("W11", "preset[0].key[1]",
                "CC 127 on channel 1 is a channel mode message (Poly On); a receiver acts on it whatever it is mapped "
                "to")}},
    });
}

}  // namespace
}  // namespace orvane::testing
