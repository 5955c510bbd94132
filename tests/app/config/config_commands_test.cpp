// The configuration view and its edits, through the dispatcher, on the built-in simulator.
#include "commands/config_view.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/shell/temp_folder.hpp"
#include "app/dispatch/dispatch_fixture.hpp"
#include "config/factory/factory.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"
#include "support/files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::Reply;
using testing::write_file;

// A whole configuration of two presets whose second has a key in the old SHIFT mode: reading it
// gives two notices for preset 2.
constexpr const char* kShiftText =
    "schema_version = 1\n[device]\nname = \"Old\"\n"
    "[[preset]]\nname = \"One\"\n"
    "[[preset]]\nname = \"Two\"\n[[preset.key]]\nid = \"fn:2\"\nmode = \"shift\"\n[preset.key.shift]\nnote = 3\n";

// Each test starts with one simulator connected and the selection marked. The mark matters: edits
// are taken only while it names the selected unit, and EditsOfAnotherUnitAreRefused shows the same
// commands refused once a second unit is selected without it. The tests send commands by name
// through the dispatcher, then compare the answer with the session state read directly under its
// lock.
class ConfigCommands : public testing::DispatchTest {
protected:
    // The lock handle lives until the constructor ends, so it is released before a test body sends
    // its first command.
    ConfigCommands() {
        auto s = state.lock();
        connect_simulator(*s);
        selection_mark(*s);
    }

    // The working configuration as the page sends it back.
    nlohmann::json page_config() { return nlohmann::json::parse(ok("config_get")["config"].dump()); }
    // Returns a copy taken under the lock, so a `before` kept by a test does not move with later
    // edits. It dereferences the working copy without a check, so a test must not call it once the
    // unit is closed and no configuration has been set.
    Config working() { return *state.lock()->working; }

    TempFolder dir{"orvane-config-"};
};

// Flattens each issue to its rule, a space and its path, for example "H01 preset[1].key[0].mode",
// keeping the order of the report. Comparing the resulting lists therefore checks the order of the
// issues as well as their content.
std::vector<std::string> rules_of(const Json& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i["rule"].get<std::string>() + " " + i["path"].get<std::string>());
    return out;
}

// --- the view ----------------------------------------------------------------------------------

TEST_F(ConfigCommands, TheViewShowsWhatDiffersFromTheUnit) {
    const Json first = ok("config_get");
    // The names are gathered in the order the answer holds them. The expected list is not
    // alphabetical, so it matches only because `Json` keeps members as they were inserted; a plain
    // nlohmann::json would sort them by name.
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "toml", "report", "dirty", "changed_presets", "changed_global",
                                              "changed_usb", "osc", "revision"}));
    EXPECT_EQ(first["dirty"], false);
    // Compared as text rather than by member, so the order of the members and the explicit nulls
    // are pinned too.
    EXPECT_EQ(first["osc"].dump(),
              R"({"running":false,"port":null,"error":null,"mismatched":[],"receive_blocked":null,"receive_error":null,"targets":[]})");
    // The view's text must be the compact form of the working copy, built here independently from
    // the state.
    auto compact = config_to_compact_toml_text(working());
    ASSERT_TRUE(compact);
    EXPECT_EQ(first["toml"], *compact);

    // One edit of the page's configuration and what the view must then report. `presets` holds
    // numbers counted from 1, while the edits index from 0: a change to c["preset"][2] is reported
    // as 3.
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        bool dirty;
        std::vector<int> presets;
        bool global;
        bool usb = false;  // writing restarts the unit
    };
    // Three rows need care. Removing the last of the eight presets reports preset 8, so a slot
    // missing on one side counts as changed. The USB name, keyboard and layout rows set both
    // `global` and `usb`. Switching off the USB drive alone is a global change that must not claim
    // a restart.
    const Case cases[] = {
        {"nothing", [](nlohmann::json&) {}, false, {}, false},
        {"name of preset 3", [](nlohmann::json& c) { c["preset"][2]["name"] = "Renamed"; }, true, {3}, false},
        {"device channel", [](nlohmann::json& c) { c["device"]["midi_channel"] = 9; }, true, {}, true},
        {"presets 1 and 8 and the lights",
         [](nlohmann::json& c) {
             c["preset"][0]["name"] = "A";
             c["preset"][7]["name"] = "H";
             c["led"]["idle_brightness"] = 3;
         },
         true, {1, 8}, true},
        {"a preset removed", [](nlohmann::json& c) { c["preset"].erase(c["preset"].size() - 1); }, true, {8}, false},
        {"MIDI port name", [](nlohmann::json& c) { c["usb"]["name"] = "ORVANE Stage"; }, true, {}, true, true},
        {"USB keyboard", [](nlohmann::json& c) { c["usb"]["keyboard_enabled"] = true; }, true, {}, true, true},
        {"keyboard layout", [](nlohmann::json& c) { c["usb"]["keyboard_layout"] = "jis"; }, true, {}, true, true},
        {"USB drive only", [](nlohmann::json& c) { c["usb"]["msc_enabled"] = false; }, true, {}, true, false},
    };
    // Each case edits a fresh copy of this configuration. As config_set replaces the whole working
    // copy, the edit of one row is gone when the next is sent, and the changes do not add up.
    const nlohmann::json original = page_config();
    for (const auto& c : cases) {
        nlohmann::json edited = original;
        c.edit(edited);
        // No `base` is sent, so the copy is taken whatever the current revision is, and the cases
        // need not follow it from row to row.
        const Json v = ok("config_set", {{"config", edited}});
        EXPECT_EQ(v["dirty"], c.dirty) << c.name;
        EXPECT_EQ(v["changed_presets"].get<std::vector<int>>(), c.presets) << c.name;
        EXPECT_EQ(v["changed_global"], c.global) << c.name;
        EXPECT_EQ(v["changed_usb"], c.usb) << c.name;
        // The answer is dumped and parsed into the plain JSON type, as page_config does. Both
        // sides then sort their members by name, and the comparison is about content rather than
        // member order.
        EXPECT_EQ(nlohmann::json::parse(v["config"].dump()), edited) << c.name;
    }
}

TEST_F(ConfigCommands, WithoutAStoredCopyEverythingCountsAsChanged) {
    {
        // The mark made by the fixture is cleared along with the unit, so that the config_set
        // below meets neither a unit nor an owner. The block also gives the lock back before the
        // first command.
        auto s = state.lock();
        device_close(*s);
        s->edit_owner_id.reset();
    }
    EXPECT_EQ(refusal("config_get"), "not_connected");

    // With no unit and no owner, setting a configuration creates the working copy.
    nlohmann::json config = nlohmann::json::parse(forms::to_json(config_factory_default_build()).dump());
    // With no stored copy there is nothing to compare against, so all eight presets and the global
    // part are reported as changed, even though the configuration sent is the plain factory
    // default.
    const Json v = ok("config_set", {{"config", config}});
    EXPECT_EQ(v["dirty"], true);
    EXPECT_EQ(v["changed_presets"].get<std::vector<int>>(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(v["changed_global"], true);
    // What the unit presents is unknown: no restart is claimed.
    EXPECT_EQ(v["changed_usb"], false);
    // The same command was refused as not_connected a moment ago. It now answers because
    // config_set left a working copy behind, although there is still no unit.
    EXPECT_EQ(ok("config_get"), v);
}

// The expected limit is the unit's capacity less 1024 bytes. With a capacity of length + 1024 the
// text just fits; with length + 1023 the room is length - 1 and the H02 error appears. A capacity
// of 1000 is smaller than the reserve and must still give the error, which an unsigned 1000 - 1024
// would hide by wrapping to a huge number. Zero is treated like unknown limits and gives none.
TEST_F(ConfigCommands, TheSizeJudgementKeepsRoomOnTheUnit) {
    // The size in bytes of the text that is judged. Nothing edits the configuration in this test,
    // so the value holds for each case.
    const std::size_t length = ok("config_get")["toml"].get<std::string>().size();
    struct Case {
        const char* name;
        std::optional<std::uint32_t> capacity;  // none: the unit's limits are unknown
        bool notice;
    };
    const Case cases[] = {
        {"exactly the room", static_cast<std::uint32_t>(length + 1024), false},
        {"one byte over", static_cast<std::uint32_t>(length + 1023), true},
        {"a capacity under the reserve", 1000, true},
        {"a capacity of zero", 0, false},
        {"unknown limits", std::nullopt, false},
    };
    for (const auto& c : cases) {
        {
            auto s = state.lock();
            if (c.capacity) {
                // A capacity can be set only on existing capabilities, so the fallback ones are
                // put in place first when the unit has none. The row with unknown limits drops
                // them altogether.
                if (!s->caps) s->caps = device_capabilities_fallback();
                s->caps->config_max_bytes = *c.capacity;
            } else {
                s->caps.reset();
            }
        }
        const Json errors = ok("config_get")["report"]["errors"];
        // The size error is looked for at the end of the error list, after whatever else the
        // report found. The check for an empty list must come first, since back() on an empty
        // array is undefined.
        const bool has = !errors.empty() && errors.back()["rule"] == "H02";
        EXPECT_EQ(has, c.notice) << c.name;
        if (has) {
            EXPECT_EQ(errors.back()["path"], "") << c.name;
        }
    }
}

// --- edits and loads ---------------------------------------------------------------------------

TEST_F(ConfigCommands, NoticesOfAReadTextFollowTheWarningsAndStay) {
    const Json v = ok("config_set_toml", {{"toml", kShiftText}});
    const auto warnings = rules_of(v["report"]["warnings"]);
    // Stops the test here when there are fewer than two warnings; otherwise end() - 2 below would
    // point before the start of the vector.
    ASSERT_GE(warnings.size(), 2u);
    // Only the tail is compared, since other warnings may come before the notices. The preset
    // named "Two" is the second in the text and so has index 1 in the paths.
    EXPECT_EQ(std::vector<std::string>(warnings.end() - 2, warnings.end()),
              (std::vector<std::string>{"H01 preset[1].key[0].mode", "H01 preset[1].key[0].shift"}));
    EXPECT_EQ(v["dirty"], true);

    // Sending the same configuration back as JSON involves no reading of a text, so the two
    // notices can be in this report only if the session kept them from the earlier read.
    const Json after = ok("config_set", {{"config", nlohmann::json::parse(v["config"].dump())}});
    EXPECT_EQ(after["report"], v["report"]);
    EXPECT_EQ(state.lock()->notices.size(), 2u);

    // A text that cannot be read changes nothing.
    EXPECT_EQ(refusal("config_set_toml", {{"toml", "schema_version = 1\n[device\n"}}), "toml_syntax");
    EXPECT_EQ(refusal("config_set_toml", {{"toml", "schema_version = 2\n"}}), "file_newer");
    EXPECT_EQ(ok("config_get"), after);
}

TEST_F(ConfigCommands, LoadsKeepTheUnitsCalibration) {
    CalibrationSection stored_calibration;
    stored_calibration.fader.push_back(FaderCalibration{1, 100, 3900, 6});
    // The calibration is put into the stored copy and not into the working one. Finding it in the
    // working copy after a load therefore proves that the load took it from what the unit holds.
    state.lock()->stored->calibration = stored_calibration;
    const std::string text =
        "schema_version = 1\n[[calibration.fader]]\nindex = 1\nraw_min = 5\nraw_max = 4000\n"
        "[[calibration.pot]]\nindex = 2\nraw_min = 7\nraw_max = 4001\n";

    struct Case {
        const char* command;
        nlohmann::json args;
        bool keeps_unit_calibration;
    };
    // The text brings a fader with other limits and a pot that the unit's calibration lacks. Loads
    // must drop both, so the whole section is compared with the stored one. The editor's
    // config_set_toml is the exception: its own calibration is taken, with raw_min 5 and one pot.
    const Case cases[] = {
        {"config_load_text", {{"toml", text}}, true},
        {"config_factory_default", nlohmann::json::object(), true},
        {"config_set_toml", {{"toml", text}}, false},
    };
    for (const auto& c : cases) {
        ok(c.command, c.args);
        const Config w = working();
        if (c.keeps_unit_calibration) {
            EXPECT_EQ(w.calibration, stored_calibration) << c.command;
        } else {
            ASSERT_EQ(w.calibration.fader.size(), 1u) << c.command;
            EXPECT_EQ(w.calibration.fader[0].raw_min, 5) << c.command;
            EXPECT_EQ(w.calibration.pot.size(), 1u) << c.command;
        }
    }
    // Expected result of the last command: the factory default in every field except the
    // calibration. Comparing whole configurations would show any other value left over from the
    // text set just before.
    Config factory = config_factory_default_build();
    factory.calibration = stored_calibration;
    ok("config_factory_default");
    EXPECT_EQ(working(), factory);
    EXPECT_TRUE(state.lock()->notices.empty());
}

TEST_F(ConfigCommands, PresetFilesAreRefusedWhereAWholeConfigurationIsLoaded) {
    const Config before = working();
    struct Case {
        const char* name;
        const char* text;
        const char* code;  // empty: read as a whole configuration
        const char* count;
    };
    // What decides is the content beside the presets. A single preset, or presets together with
    // bindings, makes a preset file; three presets with nothing else pass as a whole
    // configuration. The third row shows that a byte order mark and a missing schema_version do
    // not prevent the recognition. The row that loads has to stay last, because it replaces the
    // working copy that the refused rows compare with `before`.
    const Case cases[] = {
        {"one preset", "schema_version = 1\n[[preset]]\nname = \"P\"\n", "settings_is_preset", "1"},
        {"presets with bindings",
         "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset]]\nname = \"B\"\n[[binding]]\naddress = \"/a\"\n",
         "settings_is_presets", "2"},
        {"one preset with a binding", "\xEF\xBB\xBF[[preset]]\nname = \"A\"\n[[binding]]\naddress = \"/a\"\n",
         "settings_is_preset", "1"},
        {"three presets and nothing else",
         "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset]]\nname = \"B\"\n[[preset]]\nname = \"C\"\n", "", ""},
    };
    for (const auto& c : cases) {
        Reply r = call("config_load_text", {{"toml", c.text}});
        // An empty `code` marks the row that must load: its first character is then the
        // terminating NUL.
        if (*c.code == '\0') {
            ASSERT_TRUE(r.resolved) << c.name << ": " << r.value.dump();
            EXPECT_EQ(working().preset.size(), 3u) << c.name;
            continue;
        }
        ASSERT_FALSE(r.resolved) << c.name;
        EXPECT_EQ(r.value["code"], c.code) << c.name;
        // The count travels as text, "1" or "2", not as a JSON number.
        EXPECT_EQ(r.value["params"], (Json{{"count", c.count}})) << c.name;
        EXPECT_EQ(working(), before) << c.name;
    }
    const Reply preset = call("config_load_text", {{"toml", cases[0].text}});
    EXPECT_EQ(preset.value["message"], "This is a preset file. Load it with Preset, under Files.");
}

// The unit cannot keep a NUL: one in any text is refused on every route as a whole text refuses it,
// naming the field, before anything changes.
TEST_F(ConfigCommands, ANulInAnyTextIsRefusedOnEveryRoute) {
    const Config before = working();
    // Built by length, because a string made from the literal "\0" would end at that character and
    // be empty.
    const std::string nul(1, '\0');
    // Takes a fresh copy of the page's configuration for each row, so that a row carries just its
    // own NUL and the path in the refusal can only come from that one.
    auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json c = page_config();
        edit(c);
        return c;
    };
    const fs::path presets = choose(dir.path / "presets.toml", FileAccess::Open);
    write_file(presets, "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset]]\nname = \"B\\u0000\"\n");
    struct Case {
        const char* name;
        std::string command;
        Json args;
        std::string path;
    };
    const Case cases[] = {
        {"whole text", "config_load_text", {{"toml", "schema_version = 1\n[device]\nname = \"a\\u0000\"\n"}}, "device.name"},
        {"whole text of the editor", "config_set_toml", {{"toml", "schema_version = 1\n[osc]\nhost = \"h\\u0000\"\n"}},
         "osc.host"},
        {"preset text", "preset_load_text",
         {{"n", 1}, {"text", "schema_version = 1\n[[preset]]\nname = \"P\\u0000\"\n"}, {"name", "p"}}, "preset[0].name"},
        {"presets file", "presets_load_file", {{"path", presets.string()}}, "preset[1].name"},
        {"preset name from the page", "config_set",
         {{"config", edited([&](nlohmann::json& c) { c["preset"][0]["name"] = "P" + nul; })}}, "preset[0].name"},
        {"OSC host from the page", "config_set",
         {{"config", edited([&](nlohmann::json& c) { c["osc"]["host"] = nul + "host"; })}}, "osc.host"},
        {"keystroke of a key not in keyboard mode", "config_set",
         {{"config", edited([&](nlohmann::json& c) { c["preset"][0]["key"][2]["keystroke"] = "ctrl+" + nul; })}},
         "preset[0].key[2].keystroke"},
    };
    for (const auto& c : cases) {
        const Json r = refused(c.command, c.args);
        EXPECT_EQ(r["code"], "toml_unreadable") << c.name;
        // Settings the page sent are no file.
        const bool sent = c.command == "config_set" || c.command == "config_set_toml";
        EXPECT_EQ(r["message"], sent ? "These settings hold a text Yarro cannot keep."
                                     : "The file could not be read as settings.")
            << c.name;
        // The detail ends with the path of the field, its indexes counted from 0: a NUL in the
        // second preset of the presets file is reported as preset[1].name.
        EXPECT_EQ(r["detail"], "a string holds a NUL (\\u0000), which the device cannot keep (E02)\nin `" + c.path + "`")
            << c.name;
        EXPECT_EQ(working(), before) << c.name;
    }
}

// The editor's whole text is no file either: one too large to read is refused in the same words,
// while a mistake at a line keeps its place.
TEST_F(ConfigCommands, TheEditorsTextTooLargeIsRefusedAsSettingsSent) {
    const Config before = working();
    std::string big = "schema_version = 1\n[device]\nname = \"a\"\n#";
    // The filler is 4,194,305 bytes long and stands behind a `#`, so it is a TOML comment and the
    // text is otherwise well formed. Its size is the only thing left to refuse.
    big.append((4u << 20) + 1, 'x');
    const Json r = refused("config_set_toml", {{"toml", big}});
    EXPECT_EQ(r["code"], "toml_unreadable");
    EXPECT_EQ(r["message"], "These settings hold a text Yarro cannot keep.");
    EXPECT_EQ(working(), before);

    const Json bad = refused("config_set_toml", {{"toml", "schema_version = 1\n[device\n"}});
    EXPECT_EQ(bad["code"], "toml_syntax");
    EXPECT_EQ(working(), before);
}

TEST_F(ConfigCommands, LoadingAFileNeedsTheOpenDialog) {
    const fs::path whole = dir.path / "whole.toml";
    // The extension is in capitals on purpose: the file gets past the type check below and is
    // refused for its content instead.
    const fs::path preset = dir.path / "preset.TOML";
    // A whole configuration in UTF-16 big-endian with its mark.
    std::string wide = "\xFE\xFF";
    // Puts a zero byte before each character, which is UTF-16 big-endian only for ASCII text such
    // as this.
    for (char ch : std::string("schema_version = 1\n[device]\nname = \"Wide\"\n")) {
        wide.push_back('\0');
        wide.push_back(ch);
    }
    write_file(whole, wide);
    write_file(preset, "schema_version = 1\n[[preset]]\nname = \"P\"\n");
    const Config before = working();

    EXPECT_EQ(refusal("config_load_file", {{"path", whole.string()}}), "file_not_chosen");
    // This path was neither chosen nor written, yet the answer is about its type: the extension is
    // checked before the choice and before the disk is touched.
    EXPECT_EQ(refusal("config_load_file", {{"path", (dir.path / "notes.txt").string()}}), "file_type");
    choose(preset, FileAccess::Open);
    EXPECT_EQ(refusal("config_load_file", {{"path", preset.string()}}), "settings_is_preset");
    EXPECT_EQ(working(), before);

    // A choice made in the save dialog does not permit reading. The same path is accepted only
    // after it is chosen for opening.
    choose(whole, FileAccess::Save);
    EXPECT_EQ(refusal("config_load_file", {{"path", whole.string()}}), "file_not_chosen");
    choose(whole, FileAccess::Open);
    const Json v = ok("config_load_file", {{"path", whole.string()}});
    EXPECT_EQ(v["config"]["device"]["name"], "Wide");
    EXPECT_EQ(v["dirty"], true);

    // The path remains chosen after a load, so the missing file is what this second attempt
    // reports.
    fs::remove(whole);
    EXPECT_EQ(refusal("config_load_file", {{"path", whole.string()}}), "file_missing");
}

TEST_F(ConfigCommands, SavingNeedsTheSaveDialog) {
    const fs::path target = dir.path / "saved" / "live.toml";
    EXPECT_EQ(refusal("config_save_file", {{"path", (dir.path / "live.txt").string()}}), "file_type");
    EXPECT_EQ(refusal("config_save_file", {{"path", target.string()}}), "file_not_chosen");
    // The reverse of the rule for loading: a path chosen for opening may not be written.
    choose(target, FileAccess::Open);
    EXPECT_EQ(refusal("config_save_file", {{"path", target.string()}}), "file_not_chosen");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir.path / "live.txt"));

    choose(target, FileAccess::Save);
    const Reply saved = call("config_save_file", {{"path", target.string()}});
    ASSERT_TRUE(saved.resolved) << saved.value.dump();
    EXPECT_TRUE(saved.value.is_null());
    // The saved file holds exactly the text the view shows, byte for byte.
    EXPECT_EQ(read_file(target), ok("config_get")["toml"].get<std::string>());
    // A successful save also records the path among the written files, which is what the reveal
    // check consults.
    EXPECT_TRUE(reveal_path_check(state.lock()->written_files, target));

    // The target is still chosen for saving here, so the refusal comes from the missing unit
    // alone.
    device_close(*state.lock());
    EXPECT_EQ(refusal("config_save_file", {{"path", target.string()}}), "not_connected");
}

// --- two pages on one working copy ------------------------------------------------------------

// A copy sent with the revision it was made on is taken only while that is still the working copy's
// revision; each answer names the revision of what it holds, and config_revision the current one.
TEST_F(ConfigCommands, ACopyMadeOnAnOlderRevisionIsRefused) {
    const Json first = ok("config_get");
    const std::string r0 = first["revision"].get<std::string>();
    EXPECT_EQ(r0.size(), 16u);
    EXPECT_EQ(ok("config_revision")["revision"], r0);
    const std::string selected = *state.lock()->selected_id;
    EXPECT_EQ(ok("config_revision")["id"], selected);
    // The unit's stored copy is the working copy, unedited.
    EXPECT_EQ(ok("config_revision")["written"], r0);

    // Page A renames preset 1 on r0: taken.
    nlohmann::json a = page_config();
    a["preset"][0]["name"] = "From A";
    const Json after_a = ok("config_set", {{"config", a}, {"base", r0}});
    const std::string r1 = after_a["revision"].get<std::string>();
    EXPECT_NE(r1, r0);
    EXPECT_EQ(ok("config_revision")["revision"], r1);
    // The edit changed the working copy but nothing was written to the unit, so `written` still
    // names the first revision while `revision` has moved on.
    EXPECT_EQ(ok("config_revision")["written"], r0);
    EXPECT_EQ(ok("config_get")["revision"], r1);

    struct Case {
        const char* name;
        std::function<nlohmann::json()> base;  // the base sent; null sends none
        bool taken;
    };
    const Case cases[] = {
        // Page B, open since r0, renames preset 2 on its old copy: refused, nothing changed.
        {"an older revision", [&] { return nlohmann::json(r0); }, false},
        {"an unknown revision", [] { return nlohmann::json("0000000000000000"); }, false},
        {"an empty revision", [] { return nlohmann::json(""); }, false},
        // Without a base the copy replaces the working copy as before (the files' and tools' path).
        {"no revision", [] { return nlohmann::json(nullptr); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Puts both names back to what page A left, since a taken case overwrites them. The
            // edit goes straight into the state, past config_set, so the current revision is read
            // only after it.
            auto s = state.lock();
            s->working->preset[0].name = "From A";
            s->working->preset[1].name = first["config"]["preset"][1]["name"].get<std::string>();
        }
        const Config before = working();
        const std::string current = ok("config_revision")["revision"].get<std::string>();
        nlohmann::json b = nlohmann::json::parse(first["config"].dump());
        b["preset"][1]["name"] = "From B";
        nlohmann::json args = {{"config", b}};
        if (!c.base().is_null()) args["base"] = c.base();
        // The copy `b` comes from the first view, so it holds the old name of preset 1 as well as
        // the new name of preset 2. Taken without a base, it also undoes page A's rename; that is
        // the loss a base prevents.
        if (c.taken) {
            const Json v = ok("config_set", args);
            EXPECT_EQ(v["config"]["preset"][1]["name"], "From B");
            EXPECT_NE(v["revision"], current);
        } else {
            EXPECT_EQ(refusal("config_set", args), "config_outdated");
            EXPECT_EQ(working(), before);
            EXPECT_EQ(ok("config_revision")["revision"], current);
        }
    }

    // B merges its change onto the current copy and sends it on the current revision: both names stay.
    {
        // The last case was taken and left page B's old copy in place. Page A's state is restored
        // so that the merge below starts with "From A" in it.
        auto s = state.lock();
        s->working->preset[0].name = "From A";
        s->working->preset[1].name = first["config"]["preset"][1]["name"].get<std::string>();
    }
    const Json now = ok("config_get");
    nlohmann::json merged = nlohmann::json::parse(now["config"].dump());
    merged["preset"][1]["name"] = "From B";
    const Json after_b = ok("config_set", {{"config", merged}, {"base", now["revision"].get<std::string>()}});
    EXPECT_EQ(after_b["config"]["preset"][0]["name"], "From A");
    EXPECT_EQ(after_b["config"]["preset"][1]["name"], "From B");
    // The revision follows the content: the same copy again keeps it.
    const std::string rb = after_b["revision"].get<std::string>();
    // The base is the current revision and the content is unchanged, so the copy is taken and the
    // answer carries the same revision again.
    EXPECT_EQ(ok("config_set", {{"config", merged}, {"base", rb}})["revision"], rb);
    // A revision that is not text is refused as an argument.
    EXPECT_FALSE(call("config_set", {{"config", merged}, {"base", 7}}).resolved);
}

TEST_F(ConfigCommands, EditsOfAnotherUnitAreRefused) {
    {
        auto s = state.lock();
        connect_simulator(*s);  // a second unit, selected without the page's mark
    }
    const Config before = working();
    const nlohmann::json config = page_config();
    // These arguments are all acceptable in themselves, so the refusals come from the selection
    // alone. Reading the view is not an edit and still works afterwards.
    for (const auto& [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"config_set", {{"config", config}}},
             {"config_set_toml", {{"toml", kShiftText}}},
             {"config_load_text", {{"toml", kShiftText}}},
             {"config_factory_default", nlohmann::json::object()}}) {
        EXPECT_EQ(refusal(name, args), "selection_moved") << name;
        EXPECT_EQ(working(), before) << name;
    }
    EXPECT_TRUE(call("config_get").resolved);
}

// Arguments of the wrong shape are answered with a plain string, unlike the refusals elsewhere in
// these tests, which are objects with a code. Only the start of the string is compared, as the
// rest may hold the JSON reader's own wording.
TEST_F(ConfigCommands, ArgumentsAreReadStrictly) {
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* starts;
    };
    const Case cases[] = {
        {"edit_pending", {{"pending", 1}}, "invalid args `pending` for command `edit_pending`: invalid type: integer `1`"},
        {"config_set", {{"config", 3}}, "invalid args `config` for command `config_set`: "},
        {"config_set", nlohmann::json::object(), "invalid args `config` for command `config_set`: command config_set missing required key config"},
        {"config_save_file", {{"path", nullptr}}, "invalid args `path` for command `config_save_file`"},
        {"config_load_text", {{"text", "x"}}, "invalid args `toml` for command `config_load_text`"},
    };
    for (const auto& c : cases) {
        Reply r = call(c.name, c.args);
        ASSERT_FALSE(r.resolved) << c.name;
        ASSERT_TRUE(r.value.is_string()) << c.name << ": " << r.value.dump();
        EXPECT_TRUE(r.value.get<std::string>().starts_with(c.starts)) << r.value.get<std::string>();
    }
    // The refused call with the number 1 must not have been taken as true; the flag is still at
    // its initial value.
    EXPECT_FALSE(state.lock()->edits_pending);
    EXPECT_TRUE(call("edit_pending", {{"pending", true}}).value.is_null());
    EXPECT_TRUE(state.lock()->edits_pending);
    call("edit_pending", {{"pending", false}});
    EXPECT_FALSE(state.lock()->edits_pending);
}

// The view's answer is written as text directly; it must stay, byte for byte, the dump of the view's
// JSON value (and the same refusal when a text in it is not UTF-8), whatever the configuration.
TEST_F(ConfigCommands, TheAnswerTextIsTheDumpOfTheView) {
    // The answer as the page receives it: resolved or not, and its text.
    auto answer = [&](const std::string& name, nlohmann::json args) {
        // The responder writes into this local by reference, so the answer has to arrive before
        // command_dispatch returns. If it did not, the placeholder text would be compared and the
        // test would fail.
        std::pair<bool, std::string> out{false, "(unanswered)"};
        CommandRequest req{name, std::move(args), &states, nullptr, CommandResponder([&](bool ok, std::string text) {
                               out = {ok, std::move(text)};
                           })};
        EXPECT_TRUE(command_dispatch(std::move(req), command_table()));
        return out;
    };
    // The same view made into a JSON value and dumped, as answers were written before.
    auto dumped_view = [&]() -> std::pair<bool, std::string> {
        auto view = config_state_build(*state.lock());
        if (!view) return {false, "(no view)"};
        try {
            return {true, config_state_to_json(*view).dump()};
        } catch (const nlohmann::json::exception& e) {
            // A text that is not UTF-8 makes dump() throw. The expected refusal is then the
            // exception's message, itself written as a JSON string.
            return {false, json_text(Json(std::string("JSON error: ") + e.what()))};
        }
    };

    std::vector<std::pair<std::string, Config>> configs;
    for (const char* file : {"full.toml", "config.toml", "controls.toml", "keys.toml"}) {
        auto read = config_from_toml_text(read_file(fs::path(ORVANE_FIXTURES "/config") / file));
        ASSERT_TRUE(read) << file;
        configs.emplace_back(file, read->config);
    }
    Config broken = configs.front().second;
    // The byte 0xFF never occurs in valid UTF-8, so this name can be held in a configuration but
    // not be dumped as JSON.
    broken.preset[0].name = "Bad \xFF name";
    configs.emplace_back("a preset name that is not UTF-8", broken);

    for (const auto& [name, config] : configs) {
        SCOPED_TRACE(name);
        {
            auto s = state.lock();
            s->working = config;
            // The notice contains a quote and a line break, so every configuration also exercises
            // the escaping in the directly written text.
            s->notices = {ValidationIssue{"W01", "preset[0]", "quote \" and\nnew line"}};
        }
        const auto expected = dumped_view();
        EXPECT_EQ(answer("config_get", nlohmann::json::object()), expected);
        // config_set answers with the same view of what it set.
        nlohmann::json args = nlohmann::json::object();
        // With the default error handler this dump would throw for the broken name. The replacing
        // handler swaps the bad byte for U+FFFD, which makes it a different configuration, so the
        // comparison below leaves that case out.
        args["config"] = nlohmann::json::parse(forms::to_json(config).dump(-1, ' ', false, Json::error_handler_t::replace));
        if (name != "a preset name that is not UTF-8") {
            EXPECT_EQ(answer("config_set", args), expected);
        }
    }
    // The last one could not be written at all: the refusal names the byte, as the dump did.
    EXPECT_FALSE(dumped_view().first);
    EXPECT_NE(dumped_view().second.find("invalid UTF-8 byte"), std::string::npos) << dumped_view().second;
}

}  // namespace
}  // namespace orvane
