// The preset commands through the dispatcher, on the built-in simulator: saving and loading single
// presets and preset sets with their OSC bindings, copying a preset to other units, templates.
#include "commands/preset_commands.hpp"

#include <gtest/gtest.h>

#include "app/shell/temp_folder.hpp"
#include "app/dispatch/dispatch_fixture.hpp"
#include "config/factory/factory.hpp"
#include "config/text/compact.hpp"
#include "osc/mapping/mapping_set.hpp"
#include "state/mapping_store.hpp"
#include "support/files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// A binding text of a preset file: fader 1 sending `address`, for preset `preset` (0: any preset).
std::string binding_text(const std::string& address, int preset, const std::string& source = "fader:1") {
    // The default source and trigger are those of fader_binding, so a binding read from this text
    // can take the place of one installed by a test. With `preset` 0 the line is left out
    // altogether, and the binding is read as belonging to no preset.
    std::string t = "[[binding]]\nsource = \"" + source + "\"\ntrigger = \"change\"\naddress = \"" + address + "\"\n";
    if (preset) t += "preset = " + std::to_string(preset) + "\n";
    return t;
}

std::string one_preset(const std::string& name, const std::string& bindings = "") {
    // schema_version has to come before the first table header, since in TOML a key after
    // [[preset]] would belong to that preset. The bindings follow as tables of their own.
    return "schema_version = 1\n[[preset]]\nname = \"" + name + "\"\n" + bindings;
}

// Each test starts with one simulator connected and marked as the unit being edited, and with no
// mapping installed. Tests about OSC messages call mapping_of first; the commands then work on the
// session's state, which the helpers read back as copies.
class PresetCommands : public testing::DispatchTest {
protected:
    PresetCommands() {
        auto s = state.lock();
        connect_simulator(*s);
        selection_mark(*s);
    }

    Config working() { return *state.lock()->working; }
    // The bindings are copied out of the session's engine while the lock is held, so a test can
    // compare them after the lock is gone.
    std::vector<Binding> bindings() { return session_engine_ensure(*state.lock()).set.binding; }
    // Installs a mapping of these bindings only, saved to a file in the test folder.
    void mapping_of(std::vector<Binding> list) {
        // Installing the mapping does not write the file; a file appears at `mapping_path` only
        // when a command saves the mapping. WithoutAUnitNothingIsSavedOrLoaded relies on this when
        // it checks that no osc-mapping.toml exists.
        auto s = state.lock();
        MappingSet m;
        m.binding = std::move(list);
        mapping_install_all(*s, std::move(m));
        s->mapping_path = dir.path / "osc-mapping.toml";
    }
    PresetFile file_of(const std::string& text) {
        auto read = preset_file_parse(text);
        // ASSERT_TRUE cannot be used in a function that returns a value. A text that cannot be
        // read is recorded as a failure, and an empty file is returned so that the test can go on.
        EXPECT_TRUE(read);
        return read ? read->file : PresetFile{};
    }

    TempFolder dir{"orvane-presets-"};
};

// The bindings made here differ only in address and preset. Two of them with the same preset are
// therefore alike in source and trigger, which is what lets a loaded one replace an older one.
Binding fader_binding(std::string address, std::optional<std::uint8_t> preset) {
    Binding b;
    b.source = BindingSource::fader(1);
    b.trigger = Trigger::change;
    b.address = std::move(address);
    b.preset = preset;
    return b;
}

// Shortens each binding to its address and preset, for example "/three@3", or "/any@-" when it
// names no preset. The order is kept, so comparing the tags also shows where a loaded binding was
// put.
std::vector<std::string> tags(const std::vector<Binding>& list) {
    std::vector<std::string> out;
    for (const Binding& b : list) out.push_back(b.address + "@" + (b.preset ? std::to_string(*b.preset) : "-"));
    return out;
}
using Tags = std::vector<std::string>;

// --- saving ------------------------------------------------------------------------------------

TEST_F(PresetCommands, SavedTextHoldsTheClampedSlotAndItsBindings) {
    const Config w = working();
    ASSERT_EQ(w.preset.size(), 8u);
    struct Case {
        int n;
        std::size_t slot;
    };
    // Numbers outside 1 to 8 are brought to the nearest slot instead of being refused: 0 gives the
    // first preset, at index 0, and both 9 and 200 give the last, at index 7.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{3, 2}, Case{8, 7}, Case{9, 7}, Case{200, 7}}) {
        const PresetFile f = file_of(ok("preset_save_text", {{"n", c.n}, {"withOsc", true}}).get<std::string>());
        ASSERT_EQ(f.preset.size(), 1u) << c.n;
        EXPECT_EQ(f.preset[0], w.preset[c.slot]) << c.n;
        EXPECT_TRUE(f.binding.empty()) << c.n;  // no mapping engine yet: no bindings
    }
    const std::string quiet = ok("preset_save_text", {{"n", 4}, {"withOsc", true}}).get<std::string>();
    EXPECT_EQ(quiet.find("[[binding]]"), std::string::npos);

    // Saving preset 3 takes its own binding and the one that names no preset, and leaves out that
    // of preset 4. The order of the mapping is kept.
    mapping_of({fader_binding("/three", 3), fader_binding("/any", std::nullopt), fader_binding("/four", 4)});
    const PresetFile three = file_of(ok("preset_save_text", {{"n", 3}, {"withOsc", true}}).get<std::string>());
    EXPECT_EQ(tags(three.binding), (Tags{"/three@3", "/any@-"}));
    const PresetFile without = file_of(ok("preset_save_text", {{"n", 3}, {"withOsc", false}}).get<std::string>());
    EXPECT_TRUE(without.binding.empty());
}

TEST_F(PresetCommands, SavingAPresetFileWritesWhereTheUserChose) {
    mapping_of({fader_binding("/five", 5)});
    const fs::path target = choose(dir.path / "five.toml", FileAccess::Save);
    ok("preset_save_file", {{"n", 5}, {"path", target.string()}, {"withOsc", true}});
    // The file and the text command must give the same bytes for the same preset and options.
    EXPECT_EQ(read_file(target), ok("preset_save_text", {{"n", 5}, {"withOsc", true}}).get<std::string>());
    // No partial file may be left beside the target once the save has answered.
    EXPECT_FALSE(fs::exists(dir.path / "five.toml.partial"));

    // The choice of five.toml does not extend to another name in the same folder. The x.txt below
    // was not chosen either, but its type is refused first.
    EXPECT_EQ(refused("preset_save_file", {{"n", 5}, {"path", (dir.path / "x.toml").string()}, {"withOsc", true}})["code"],
              "file_not_chosen");
    EXPECT_EQ(refused("preset_save_file", {{"n", 5}, {"path", (dir.path / "x.txt").string()}, {"withOsc", true}})["code"],
              "file_type");
    EXPECT_FALSE(fs::exists(dir.path / "x.toml"));
}

TEST_F(PresetCommands, AllPresetsAsPresetsFileOrWholeConfiguration) {
    mapping_of({fader_binding("/two", 2), fader_binding("/any", std::nullopt)});
    const fs::path presets = choose(dir.path / "all.toml", FileAccess::Save);
    ok("presets_save_file", {{"path", presets.string()}, {"withDevice", false}, {"withOsc", true}});
    const PresetFile all = file_of(read_file(presets));
    EXPECT_EQ(all.preset, working().preset);
    EXPECT_EQ(tags(all.binding), (Tags{"/two@2", "/any@-"}));

    auto compact = config_to_compact_toml_text(working());
    ASSERT_TRUE(compact);
    // A whole configuration has no place for the bindings, so `withOsc` makes no difference: both
    // rounds write the same compact text. The second round also shows that an existing file is
    // overwritten.
    for (bool with_osc : {false, true}) {
        const fs::path whole = choose(dir.path / "whole.toml", FileAccess::Save);
        ok("presets_save_file", {{"path", whole.string()}, {"withDevice", true}, {"withOsc", with_osc}});
        EXPECT_EQ(read_file(whole), *compact) << with_osc;
    }
}

TEST_F(PresetCommands, WithoutAUnitNothingIsSavedOrLoaded) {
    {
        auto s = state.lock();
        device_close(*s);
        s->edit_owner_id.reset();
    }
    // Installed after the unit is closed, so there are bindings that a load could wrongly replace.
    // Each text below brings a binding for preset 2, which would show up as "/new" if the mapping
    // were touched before the refusal.
    mapping_of({fader_binding("/old", 3)});
    EXPECT_EQ(refused("preset_save_text", {{"n", 1}, {"withOsc", false}})["code"], "not_connected");
    EXPECT_EQ(refused("preset_apply_all", {{"n", 1}})["code"], "not_connected");
    // Loads answer before changing anything: the mapping keeps its bindings and nothing is saved.
    EXPECT_EQ(refused("preset_load_text", {{"n", 3}, {"text", one_preset("P", binding_text("/new", 2))}, {"name", "p"}})["code"],
              "not_connected");
    EXPECT_EQ(refused("preset_library_load", {{"n", 3}, {"id", "learn"}})["code"], "not_connected");
    const fs::path file = dir.path / "all.toml";
    write_file(file, one_preset("P", binding_text("/new", 2)));
    choose(file, FileAccess::Open);
    EXPECT_EQ(refused("presets_load_file", {{"path", file.string()}})["code"], "not_connected");
    EXPECT_EQ(tags(bindings()), (Tags{"/old@3"}));
    EXPECT_FALSE(fs::exists(dir.path / "osc-mapping.toml"));
    // None of the refused loads may have created a working copy either, in contrast to config_set,
    // which does so without a unit.
    EXPECT_FALSE(state.lock()->working);
}

// --- loading one preset ------------------------------------------------------------------------

TEST_F(PresetCommands, LoadedPresetTakesTheSlot) {
    const Config before = working();
    // Loading brings the number into range as saving does, so 0 means the first slot and 250 below
    // means the last. The byte order mark in front of the text is accepted.
    const Json v = ok("preset_load_text", {{"n", 0}, {"text", "\xEF\xBB\xBF" + one_preset("Loaded")}, {"name", "mine"}});
    EXPECT_EQ(v["config"]["preset"][0]["name"], "Loaded");
    EXPECT_EQ(working().preset[0].name, "Loaded");
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(working().preset[i], before.preset[i]) << i;
    ok("preset_load_text", {{"n", 250}, {"text", one_preset("Last")}, {"name", "mine"}});
    EXPECT_EQ(working().preset[7].name, "Last");
}

TEST_F(PresetCommands, LoadRefusals) {
    const Config before = working();
    const Json whole = refused("preset_load_text", {{"n", 1}, {"text", "schema_version = 1\n[device]\nname = \"X\"\n"}, {"name", "w"}});
    EXPECT_EQ(whole["code"], "preset_file_whole");
    EXPECT_EQ(whole["message"], "This is a file of the whole configuration. Load it under Whole configuration.");

    const std::string three = "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset]]\nname = \"B\"\n[[preset]]\nname = \"C\"\n";
    // Two of the wordings depend on the arguments: `params` carries the count as text, and the
    // detail starts with the `name` sent along with the text.
    const Json many = refused("preset_load_text", {{"n", 1}, {"text", three}, {"name", "show.toml"}});
    EXPECT_EQ(many["code"], "preset_file_many");
    EXPECT_EQ(many["message"], "This file holds 3 presets; load it with All presets.");
    EXPECT_EQ(many["params"]["count"], "3");
    EXPECT_EQ(many["detail"], "show.toml holds 3 presets; a preset file holds one");

    EXPECT_EQ(refused("preset_load_text", {{"n", 1}, {"text", "schema_version = [\n"}, {"name", "x"}})["code"], "toml_syntax");
    // Without schema_version the text is valid TOML but incomplete, so the code differs from that
    // of the broken text before it.
    EXPECT_EQ(refused("preset_load_text", {{"n", 1}, {"text", "[[preset]]\nname = \"A\"\n"}, {"name", "x"}})["code"],
              "toml_missing");
    EXPECT_EQ(refused("preset_library_load", {{"n", 1}, {"id", "nope"}})["message"],
              "no starting point called `nope`");
    // A single comparison at the end covers all the refusals above, since none of them may change
    // the configuration.
    EXPECT_EQ(working(), before);
}

TEST_F(PresetCommands, SelectionMovedChangesNothing) {
    {
        auto s = state.lock();
        // An id other than the selected unit's stands in the mark, which is how it looks when the
        // selection moved after the page was drawn.
        s->edit_owner_id = "sim:999";
    }
    mapping_of({});
    // The binding in this text names no preset, so a load would take it over into any slot. The
    // empty list afterwards shows that the refusal comes before the mapping is changed.
    EXPECT_EQ(refused("preset_load_text", {{"n", 2}, {"text", one_preset("P", binding_text("/x", 0))}, {"name", "p"}})["code"],
              "selection_moved");
    EXPECT_TRUE(bindings().empty());
}

TEST_F(PresetCommands, BindingsOfOtherPresetsAreKeptBackWithANotice) {
    mapping_of({fader_binding("/old-3", 3), fader_binding("/old-any", std::nullopt), fader_binding("/old-2", 2)});
    // The file's bindings name two different presets, 2 and 5, so they cannot all be meant for the
    // one preset being loaded. Two for preset 2 and one for preset 5 are held back, which gives
    // the 3 in the notice, and only "/any" is loaded.
    const std::string text = one_preset("Mixed", binding_text("/two", 2) + binding_text("/five", 5) +
                                                     binding_text("/any", 0) + binding_text("/two-b", 2, "pot:1"));
    ok("preset_load_text", {{"n", 3}, {"text", text}, {"name", "mixed.toml"}});
    // The likeness that matters for replacing is not the address: "/old-any" gives way to "/any",
    // which has the same source and trigger and also names no preset. The binding already there
    // for slot 3 stays, because nothing loaded is for preset 3.
    EXPECT_EQ(working().preset[2].name, "Mixed");
    // Only the binding that names no preset is loaded; it replaces its like and moves to the end.
    EXPECT_EQ(tags(bindings()), (Tags{"/old-3@3", "/old-2@2", "/any@-"}));
    EXPECT_EQ(state.lock()->mapping_notice,
              "3 OSC messages in the file were kept for other presets and were not loaded");
    // Every session's engine has it, and the file holds it.
    auto saved = mapping_from_toml(read_file(dir.path / "osc-mapping.toml"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(tags(saved->binding), (Tags{"/old-3@3", "/old-2@2", "/any@-"}));
}

// Here the bindings in the file name a single preset, so they are taken to belong to the preset it
// holds and follow it: "/two" was for 2 and becomes one for 3. It replaces "/old-3", while
// "/old-2" keeps its place, as the number 2 in the file does not refer to slot 2 of the unit.
TEST_F(PresetCommands, BindingsOfOnePresetMoveToTheSlot) {
    mapping_of({fader_binding("/old-3", 3), fader_binding("/old-2", 2)});
    ok("preset_load_text", {{"n", 3}, {"text", one_preset("Moved", binding_text("/two", 2))}, {"name", "p"}});
    EXPECT_EQ(tags(bindings()), (Tags{"/old-2@2", "/two@3"}));
    EXPECT_FALSE(state.lock()->mapping_notice);
}

TEST_F(PresetCommands, AnUnsavableMappingStillLoadsAndSaysSo) {
    mapping_of({});
    // A regular file stands where the mapping's folder should be, so no file can be created below
    // it and saving fails on every platform.
    write_file(dir.path / "blocker", "x");
    state.lock()->mapping_path = dir.path / "blocker" / "osc-mapping.toml";
    ok("preset_load_text", {{"n", 1}, {"text", one_preset("P", binding_text("/x", 1))}, {"name", "p"}});
    EXPECT_EQ(tags(bindings()), (Tags{"/x@1"}));
    // The failed save does not turn the load into a refusal: the binding is in use and the notice
    // reports the rest. Only the start is compared, as the reason that follows may depend on the
    // system.
    const auto notice = state.lock()->mapping_notice;
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->starts_with("The OSC messages were loaded but could not be saved. ")) << *notice;
}

TEST_F(PresetCommands, PresetNoticesMoveWithThePreset) {
    const std::string shifted = "schema_version = 1\n[[preset]]\nname = \"S\"\n[[preset.key]]\nid = \"fn:2\"\n"
                                "mode = \"shift\"\n[preset.key.shift]\nnote = 3\n";
    // Paths count from 0, so preset[4] is slot 5, the one about to be loaded. Its old notice has
    // to go with the preset it was about, while that of preset[1] stays.
    state.lock()->notices = {{"H01", "preset[4].key[0].mode", "old"}, {"H01", "preset[1].key[0].mode", "other"}};
    ok("preset_load_text", {{"n", 5}, {"text", shifted}, {"name", "s"}});
    std::vector<std::string> paths;
    for (const auto& n : state.lock()->notices) paths.push_back(n.path);
    // The file's two notices were about its first and only preset. They are renumbered from
    // preset[0] to preset[4] and come after the notice that was kept.
    EXPECT_EQ(paths, (std::vector<std::string>{"preset[1].key[0].mode", "preset[4].key[0].mode", "preset[4].key[0].shift"}));
}

TEST_F(PresetCommands, LoadingFromAFileNamesItInMessages) {
    const fs::path file = dir.path / "three.toml";
    write_file(file, "schema_version = 1\n[[preset]]\n[[preset]]\n[[preset]]\n");
    EXPECT_EQ(refused("preset_load_file", {{"n", 1}, {"path", file.string()}})["code"], "file_not_chosen");
    choose(file, FileAccess::Open);
    // For a file the detail names the full path, where a loaded text has the name sent with it.
    EXPECT_EQ(refused("preset_load_file", {{"n", 1}, {"path", file.string()}})["detail"],
              file.string() + " holds 3 presets; a preset file holds one");
    // The choice belongs to the path and not to the content, so the rewritten file loads without
    // being chosen again.
    write_file(file, one_preset("FromFile"));
    ok("preset_load_file", {{"n", 2}, {"path", file.string()}});
    EXPECT_EQ(working().preset[1].name, "FromFile");
}

// --- loading all presets -----------------------------------------------------------------------

TEST_F(PresetCommands, PresetsFileFillsTheFirstSlots) {
    const Config before = working();
    mapping_of({fader_binding("/old", 2)});
    const fs::path file = choose(dir.path / "three.toml", FileAccess::Open);
    // Unlike the load of a single preset, this one keeps the numbers in the bindings. "/new"
    // replaces the old binding of preset 2, and "/six" is loaded although the file brings only
    // three presets.
    write_file(file, "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset]]\nname = \"B\"\n[[preset]]\nname = \"C\"\n" +
                         binding_text("/new", 2) + binding_text("/six", 6));
    ok("presets_load_file", {{"path", file.string()}});
    const Config w = working();
    EXPECT_EQ(w.preset[0].name, "A");
    EXPECT_EQ(w.preset[2].name, "C");
    for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(w.preset[i], before.preset[i]) << i;
    EXPECT_EQ(tags(bindings()), (Tags{"/new@2", "/six@6"}));

    std::string nine = "schema_version = 1\n";
    for (int i = 0; i < 9; ++i) nine += "[[preset]]\n";
    write_file(file, nine);
    const Json refusal = refused("presets_load_file", {{"path", file.string()}});
    EXPECT_EQ(refusal["code"], "presets_file_count");
    EXPECT_EQ(refusal["params"]["count"], "9");
    EXPECT_EQ(refusal["params"]["max"], "8");
    EXPECT_EQ(refusal["message"], "This file holds 9 presets; Yarro loads 1 to 8.");
    // A file with no presets is refused in the same way as one with nine, with a count of "0", so
    // a load never succeeds without filling a slot.
    write_file(file, "schema_version = 1\n");
    EXPECT_EQ(refused("presets_load_file", {{"path", file.string()}})["params"]["count"], "0");
    EXPECT_EQ(working(), w);
}

// Of a whole configuration only the presets are used here. The device name stays that of the unit,
// and as such a file carries no bindings, the mapping is left alone too.
TEST_F(PresetCommands, WholeConfigurationGivesItsPresetsOnly) {
    mapping_of({fader_binding("/kept", 1)});
    Config other = config_factory_default_build();
    other.device.name = "Elsewhere";
    other.preset[6].name = "Seventh";
    auto text = config_to_compact_toml_text(other);
    ASSERT_TRUE(text);
    const fs::path file = choose(dir.path / "config.toml", FileAccess::Open);
    write_file(file, *text);
    const std::string device_before = working().device.name;
    ok("presets_load_file", {{"path", file.string()}});
    EXPECT_EQ(working().preset, other.preset);
    EXPECT_EQ(working().device.name, device_before);
    EXPECT_EQ(tags(bindings()), (Tags{"/kept@1"}));

    // A whole configuration that cannot be read is refused with the reader's failure.
    write_file(file, "schema_version = 1\n[device]\nname = 5\n");
    EXPECT_EQ(refused("presets_load_file", {{"path", file.string()}})["code"], "toml_wrong_value");
    EXPECT_EQ(working().preset, other.preset);
}

// --- checking a file before it is loaded --------------------------------------------------------

// The check answers what the load answers about the file, given as text or by its chosen path, and
// changes nothing; the load then does what the check promised.
TEST_F(PresetCommands, LoadCheckAnswersAsTheLoadWithoutLoading) {
    const std::string whole = "schema_version = 1\n[device]\nname = \"X\"\n";
    const std::string three = "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset]]\nname = \"B\"\n[[preset]]\nname = \"C\"\n";
    std::string nine = "schema_version = 1\n";
    for (int i = 0; i < 9; ++i) nine += "[[preset]]\n";
    const std::string broken = "schema_version = [\n";
    struct Case {
        std::string kind;
        std::string text;
        std::string code;  // empty: it loads
    };
    // The same text can be right for one kind and wrong for another. Three presets are too many
    // for a single preset but fine for the other two kinds; a configuration with only a device
    // section loads as a whole but has no presets to offer.
    const std::vector<Case> cases = {
        {"preset", one_preset("One"), ""},
        {"preset", whole, "preset_file_whole"},
        {"preset", three, "preset_file_many"},
        {"preset", broken, "toml_syntax"},
        {"presets", three, ""},
        {"presets", whole, "presets_file_count"},
        {"presets", nine, "presets_file_count"},
        {"presets", broken, "toml_syntax"},
        {"configuration", whole, ""},
        {"configuration", one_preset("One"), "settings_is_preset"},
        {"configuration", three, ""},
        {"configuration", broken, "toml_syntax"},
    };
    const fs::path file = choose(dir.path / "checked.toml", FileAccess::Open);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + ": " + c.text);
        write_file(file, c.text);
        // Taken anew in each round, since the load at the end of a round changes the working copy
        // whenever it succeeds.
        const Config before = working();
        // The check is made both ways: first with the text itself, where the path is a bare name
        // that was never chosen, then with a null text, which makes the command read the chosen
        // file.
        for (const Json& args : {Json{{"kind", c.kind}, {"path", "checked.toml"}, {"text", c.text}},
                                 Json{{"kind", c.kind}, {"path", file.string()}, {"text", nullptr}}}) {
            const Reply r = call("load_check", args);
            EXPECT_EQ(r.resolved, c.code.empty()) << r.value.dump();
            if (!c.code.empty()) {
                EXPECT_EQ(testing::refusal_code(r.value), c.code);
            }
            EXPECT_EQ(working(), before);
        }
        // The load answers the same.
        const Reply load = c.kind == "preset"    ? call("preset_load_text", {{"n", 2}, {"text", c.text}, {"name", "checked.toml"}})
                           : c.kind == "presets" ? call("presets_load_file", {{"path", file.string()}})
                                                 : call("config_load_text", {{"toml", c.text}});
        EXPECT_EQ(load.resolved, c.code.empty()) << load.value.dump();
        if (!c.code.empty()) {
            EXPECT_EQ(testing::refusal_code(load.value), c.code);
        }
    }
    // A file the user did not choose is refused as the load refuses it; an unknown kind is refused.
    EXPECT_EQ(refusal("load_check", {{"kind", "preset"}, {"path", (dir.path / "other.toml").string()}, {"text", nullptr}}),
              "file_not_chosen");
    EXPECT_EQ(refused("load_check", {{"kind", "mapping"}, {"path", nullptr}, {"text", "x"}})["message"],
              "no file kind called `mapping`");
    // The message of a file of several presets names it as the load does.
    write_file(file, three);
    EXPECT_EQ(refused("load_check", {{"kind", "preset"}, {"path", file.string()}, {"text", nullptr}})["detail"],
              file.string() + " holds 3 presets; a preset file holds one");
}

// --- copies and templates ----------------------------------------------------------------------

TEST_F(PresetCommands, ApplyAllCopiesThePresetToTheOtherUnits) {
    // With no other unit to copy to, the command succeeds and answers 0. The answer is the number
    // of units that received the preset.
    EXPECT_EQ(ok("preset_apply_all", {{"n", 2}}), Json(0));
    {
        auto s = state.lock();
        connect_simulator(*s);  // the first simulator is parked
        // The second simulator is now the selected one, and without a new mark the command would
        // be refused as selection_moved.
        selection_mark(*s);
        s->working->preset[1].name = "Shared";
        // Only the notice of the copied preset may travel with it. The one for preset[2] concerns
        // a preset that the other unit does not receive.
        s->notices = {{"H01", "preset[1].key[0].mode", "moved"}, {"H01", "preset[2].key[0].mode", "not copied"}};
        ASSERT_EQ(s->parked.size(), 1u);
        s->parked[0].working.preset.resize(3);  // a short list is completed first
    }
    EXPECT_EQ(ok("preset_apply_all", {{"n", 2}}), Json(1));
    // The lock is held from here to the end of the test, so the checks see one state and no
    // command is sent after this point.
    auto s = state.lock();
    EXPECT_EQ(s->parked[0].working.preset.size(), 8u);
    EXPECT_EQ(s->parked[0].working.preset[1].name, "Shared");
    ASSERT_EQ(s->parked[0].notices.size(), 1u);
    EXPECT_EQ(s->parked[0].notices[0].path, "preset[1].key[0].mode");
    EXPECT_EQ(s->working->preset[1].name, "Shared");
}

TEST_F(PresetCommands, TemplateIntoASlot) {
    // Slot 6 is index 5. The name is checked both in the answer and in the session, which shows
    // that the template went into the working copy.
    const Json v = ok("preset_library_load", {{"n", 6}, {"id", "chromatic"}});
    EXPECT_EQ(v["config"]["preset"][5]["name"], "Chromatic");
    EXPECT_EQ(working().preset[5].name, "Chromatic");
    const Json list = ok("preset_library_list", nlohmann::json::object());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]["id"], "learn");
}

}  // namespace
}  // namespace orvane
