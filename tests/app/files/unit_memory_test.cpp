/*
 * Checks what the program remembers about units between starts: the serial of the last selected
 * one and the names given to them. The first two tests handle the text alone, without files. The
 * fixture tests point both paths into a temporary `data` folder, call the functions on the locked
 * state and compare its fields with the bytes on disk. A serial travels from selected_id and
 * serial to last_selected_serial and the session file; a name travels from device_name_store to
 * device_names and the devices file. A damaged session file yields nothing, while a damaged names
 * file still yields the entries that read.
 */
#include "files/unit_memory.hpp"

#include <gtest/gtest.h>

#include "files_fixture.hpp"
#include "state/sessions.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;

TEST(SessionText, ReadsOnlyAStringSerial) {
    struct Case {
        const char* name;
        const char* text;
        // nullopt means the text was refused as a whole; an empty Session means it was read and
        // held no serial.
        std::optional<Session> session;
    };
    const Case cases[] = {
        {"a serial", "last_selected_serial = \"E66138528361A232\"\n", Session{"E66138528361A232"}},
        {"nothing remembered", "", Session{}},
        {"other keys are ignored", "other = 3\nlast_selected_serial = \"A\"\n", Session{"A"}},
        {"a number", "last_selected_serial = 5\n", std::nullopt},
        {"given twice", "last_selected_serial = \"A\"\nlast_selected_serial = \"B\"\n", std::nullopt},
        {"not TOML", "last_selected_serial = \n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session_text_parse(c.text), c.session) << c.name;
    EXPECT_EQ(session_text(Session{"E661"}), "last_selected_serial = \"E661\"\n");
    // Quote and backslash must be escaped on writing. An unescaped quote would end the string
    // early and the serial would not come back.
    EXPECT_EQ(session_text_parse(session_text(Session{"quo\"te\\"})), Session{"quo\"te\\"});
}

TEST(DevicesText, EveryNameThatReads) {
    const std::map<std::string, std::string> names = {
        {"B2", "Stage \"left\""}, {"A1", "Desk"}, {"odd serial", "Back\\slash"}};
    // The map sorts by serial, so A1 is written before B2 although B2 is listed first. A space is
    // not allowed in a bare TOML key, hence the quotes around "odd serial".
    const std::string text = devices_text(names);
    EXPECT_EQ(text, "A1 = \"Desk\"\nB2 = \"Stage \\\"left\\\"\"\n\"odd serial\" = \"Back\\\\slash\"\n");
    const DeviceNamesRead read = devices_text_read(text);
    EXPECT_EQ(read.names, names);
    EXPECT_TRUE(read.whole);
    // Empty text counts as completely read, so a file without names is not mistaken for a damaged
    // one.
    EXPECT_TRUE(devices_text_read("").whole);
}

struct UnitMemory : testing::FilesTest {
    UnitMemory() {
        auto s = state.lock();
        s->session_path = dir.path / "data" / "yarro-session.toml";
        s->devices_path = dir.path / "data" / "devices.toml";
    }
    // Sets the two fields that the remembering functions go by. It takes no lock itself: the
    // caller passes the state it has already locked.
    void select(AppStateInner& s, const char* id, std::optional<std::string> serial) {
        s.selected_id = id;
        s.serial = std::move(serial);
    }
    AppState state;
};

TEST_F(UnitMemory, TheFirstUsbUnitIsRememberedOnce) {
    auto s = state.lock();
    // A simulated unit has a serial too, but its id does not begin with "usb:". It must not use up
    // the place of the first real unit.
    select(*s, "sim:1", "SIM0000000000001");
    session_serial_remember_first(*s);
    EXPECT_FALSE(s->last_selected_serial);
    EXPECT_FALSE(fs::exists(*s->session_path));

    select(*s, "usb:/dev/hidraw0", "AAA");
    session_serial_remember_first(*s);
    EXPECT_EQ(s->last_selected_serial, "AAA");
    EXPECT_EQ(session_file_load(*s->session_path), Session{"AAA"});

    select(*s, "usb:/dev/hidraw1", "BBB");
    session_serial_remember_first(*s);  // never replaces
    EXPECT_EQ(s->last_selected_serial, "AAA");
    session_serial_remember(*s);  // the user chose it
    EXPECT_EQ(s->last_selected_serial, "BBB");
    EXPECT_EQ(session_file_load(*s->session_path), Session{"BBB"});
    // The new serial replaces the old line. Appending it would give the key twice, which
    // session_text_parse refuses.
    EXPECT_EQ(read_bytes(*s->session_path), "last_selected_serial = \"BBB\"\n");
}

TEST_F(UnitMemory, OnlyUsbUnitsWithASerialAreRemembered) {
    struct Case {
        const char* id;
        std::optional<std::string> serial;
    };
    // The prefix has to stand at the very start: "stale:usb:" contains "usb:" and still does not
    // count. An empty serial is treated like a missing one.
    const Case cases[] = {{"sim:1", "SIM0000000000001"}, {"socket:127.0.0.1:5000", "SOCK"}, {"virtual", "VIRT"},
                          {"stale:usb:/dev/hidraw0", "OLD"}, {"usb:/dev/hidraw0", ""}, {"usb:/dev/hidraw0", std::nullopt}};
    for (const auto& c : cases) {
        auto s = state.lock();
        select(*s, c.id, c.serial);
        session_serial_remember(*s);
        EXPECT_FALSE(s->last_selected_serial) << c.id;
    }
    // The path is spelled out because the lock guard, and with it session_path, belongs to the
    // loop body.
    EXPECT_FALSE(fs::exists(dir.path / "data" / "yarro-session.toml"));
}

TEST_F(UnitMemory, AUnitThatLeftHoldsOffTheFirstRemembering) {
    auto s = state.lock();
    s->watch_gone_serial = "GONE";
    select(*s, "usb:/dev/hidraw0", "AAA");
    // Nothing is remembered yet and the unit qualifies, so watch_gone_serial alone holds this call
    // back. The explicit call below ignores it, clears it and stores the serial.
    session_serial_remember_first(*s);
    EXPECT_FALSE(s->last_selected_serial);
    session_serial_remember(*s);
    EXPECT_FALSE(s->watch_gone_serial);
    EXPECT_EQ(s->last_selected_serial, "AAA");
}

TEST_F(UnitMemory, ABadSessionFileCountsAsEmpty) {
    const fs::path file = dir.path / "data" / "yarro-session.toml";
    write_bytes(file, "last_selected_serial = 12\n");
    EXPECT_FALSE(session_file_load(file));
    // A lone E9 byte is not valid UTF-8, so the file is refused although its TOML structure is
    // fine.
    write_bytes(file, "last_selected_serial = \"caf\xE9\"\n");
    EXPECT_FALSE(session_file_load(file));
    EXPECT_FALSE(session_file_load(dir.path / "none.toml"));
}

TEST_F(UnitMemory, RenamingTrimsStoresInOrderAndRemoves) {
    auto s = state.lock();
    ASSERT_TRUE(device_name_store(*s, "BBB", "  Stage left \t"));
    // The three bytes are one character, U+3000. Trimming must know white space beyond ASCII and
    // remove the whole character.
    ASSERT_TRUE(device_name_store(*s, "AAA", "Desk\xE3\x80\x80"));  // ideographic space
    EXPECT_EQ(s->device_names, (std::map<std::string, std::string>{{"AAA", "Desk"}, {"BBB", "Stage left"}}));
    EXPECT_EQ(read_bytes(*s->devices_path), "AAA = \"Desk\"\nBBB = \"Stage left\"\n");

    // A name that trims to nothing deletes the entry instead of storing an empty name.
    ASSERT_TRUE(device_name_store(*s, "BBB", "   "));
    ASSERT_TRUE(device_name_store(*s, "CCC", ""));  // removing a missing entry is no error
    EXPECT_EQ(read_bytes(*s->devices_path), "AAA = \"Desk\"\n");
    // No temporary file and no ".broken" copy is left beside the names file.
    EXPECT_EQ(names_in(dir.path / "data"), std::vector<std::string>{"devices.toml"});

    // Loading at the next start gives the same names back.
    s->device_names.clear();
    devices_file_load(*s);
    EXPECT_EQ(s->device_names, (std::map<std::string, std::string>{{"AAA", "Desk"}}));
}

// Puts the mark FF FE first and a zero byte after each character: "A" becomes FF FE 41 00. This is
// right for ASCII only, where one byte is one character.
std::string utf16le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A names file that is only partly readable keeps every name that reads; the file goes aside as
// ".broken" before anything writes it, and the user is told once.
TEST_F(UnitMemory, APartlyBrokenNamesFileKeepsWhatReads) {
    using Names = std::map<std::string, std::string>;
    const Names desk = {{"SIM0000000000001", "Desk"}};
    const std::string first = "SIM0000000000001 = \"Desk\"\n";
    struct Case {
        const char* name;
        std::string bytes;
        Names names;
        bool whole;
    };
    // In the damaged cases that begin with `first`, only the entry after it is lost. The garbage
    // needs its explicit length of 9, because its leading zero byte would otherwise end the string
    // at once.
    const Case cases[] = {
        {"a value that is not a string", first + "SIM0000000000002 = 5\n", desk, false},
        {"a table", first + "[SIM0000000000002]\nname = \"Stage\"\n", desk, false},
        {"half written", first + "SIM0000000000002 = \"Sta", desk, false},
        {"not UTF-8", first + "SIM0000000000002 = \"caf\xE9\"\n", desk, false},
        {"deeply nested", first + "SIM0000000000002 = " + std::string(300, '[') + std::string(300, ']') + "\n", desk, false},
        {"garbage", std::string("\x00\x01{{ = =\n", 9), {}, false},
        {"UTF-16 with its mark", utf16le("A = \"D\"\n"), {{"A", "D"}}, true},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir.path / "data";
        // The cases share one state, so files, names, flag and pending notices are reset.
        // Otherwise leftovers of one case could pass for results of the next.
        fs::remove_all(folder);
        auto s = state.lock();
        write_bytes(*s->devices_path, c.bytes);
        s->device_names.clear();
        s->devices_broken = false;
        (void)s->watch_notices.take("", s->clock->now());
        devices_file_load(*s);
        EXPECT_EQ(s->device_names, c.names) << c.name;
        const auto notices = s->watch_notices.take("", s->clock->now());
        if (c.whole) {
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"devices.toml"}) << c.name;
            EXPECT_TRUE(notices.empty()) << c.name;
            continue;
        }
        const fs::path kept = folder / "devices.toml.broken";
        // The load itself has already moved the file, byte for byte, so the unreadable part is not
        // lost when a rename writes a new devices.toml.
        EXPECT_EQ(read_bytes(kept), c.bytes) << c.name;
        ASSERT_EQ(notices.size(), 1u) << c.name;
        EXPECT_EQ(notices[0].kind, "names_broken") << c.name;
        EXPECT_EQ(notices[0].name, "devices.toml.broken") << c.name;
        // The names that read are there for the next start; a rename adds to them.
        ASSERT_TRUE(device_name_store(*s, "SIM0000000000003", "Bench")) << c.name;
        Names after = c.names;
        after["SIM0000000000003"] = "Bench";
        EXPECT_EQ(devices_text_read(read_bytes(*s->devices_path)).names, after) << c.name;
        EXPECT_EQ(read_bytes(kept), c.bytes) << c.name;
        EXPECT_TRUE(s->watch_notices.take("", s->clock->now()).empty()) << c.name;
    }
}

TEST_F(UnitMemory, NamesFileFailures) {
    auto s = state.lock();
    // The name is not shown when the file cannot be written.
    fs::create_directories(*s->devices_path);
    auto r = device_name_store(*s, "AAA", "Desk");
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::code_of(r.error()), "file_is_folder");
    // A failed write leaves the map unchanged; otherwise the name would show now and be gone at
    // the next start.
    EXPECT_FALSE(s->device_names.contains("AAA"));

    // Without a data folder the rename succeeds without a file.
    s->devices_path.reset();
    // With no path set, the name lives in memory alone.
    EXPECT_TRUE(device_name_store(*s, "AAA", "Other"));
    EXPECT_EQ(s->device_names.at("AAA"), "Other");
}

}  // namespace
}  // namespace orvane
