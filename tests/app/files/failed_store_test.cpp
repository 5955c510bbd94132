// Commands that store a change in a file, through the dispatcher, when the file cannot be written:
// the data folder is a regular file, which refuses every write (also to root). The program then
// shows what it showed before.
#include <gtest/gtest.h>

#include <functional>

#include "app/dispatch/dispatch_fixture.hpp"
#include "app/shell/temp_folder.hpp"
#include "support/files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

class FailedStore : public testing::DispatchTest {
protected:
    FailedStore() {
        write_file(blocker, "not a folder");
        auto s = state.lock();
        connect_simulator(*s);
        selection_mark(*s);
        serial = *s->serial;
        s->devices_path = blocker / "devices.toml";
        s->mapping_path = blocker / "osc-mapping.toml";
    }

    TempFolder dir{"orvane-store-"};
    const fs::path blocker = dir.path / "data";
    std::string serial;
};

TEST_F(FailedStore, AChangeThatIsNotStoredIsNotShown) {
    const fs::path mine = choose(dir.path / "mine.toml", FileAccess::Open);
    write_file(mine, "schema_version = 1\n[output]\nrate_hz = 22\n");
    auto names = [&] { return ok("devices_list")[0]["name"]; };
    auto mapping = [&] { return ok("mapping_get")["mapping"]; };
    nlohmann::json edited = nlohmann::json::parse(mapping().dump());
    edited["output"]["rate_hz"] = 33;
    struct Case {
        const char* command;
        Json args;
        std::function<Json()> shown;
    };
    const Case cases[] = {
        {"device_rename", {{"serial", serial}, {"name", "Desk"}}, names},
        {"mapping_set", {{"mapping", edited}}, mapping},
        {"mapping_set_toml", {{"toml", "schema_version = 1\n[output]\nrate_hz = 44\n"}}, mapping},
        {"mapping_load_file", {{"path", mine.string()}}, mapping},
    };
    for (const auto& c : cases) {
        const Json before = c.shown();
        const Json r = refused(c.command, c.args);
        EXPECT_TRUE(r.contains("code")) << c.command << ": " << r.dump();
        EXPECT_EQ(c.shown(), before) << c.command;
    }
}

}  // namespace
}  // namespace orvane
