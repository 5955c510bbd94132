// The dialog, reveal, link and quit commands through the program's own command table. The desktop
// opener is a small script put first on PATH that notes its arguments; the dialog is the one part
// that needs a window, so the application handle answers it as the user would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>

#include "app/app_setup.hpp"
#include "app/launch.hpp"
#include "app/shell/temp_folder.hpp"
#include "commands/command_groups.hpp"
#include "commands/desktop_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "files/user_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using DialogAnswer = std::expected<std::optional<std::string>, FileDialogFailure>;

// Stands in for the running application. It hands out prepared dialog answers and keeps the dialog
// requests and exit codes for the tests to look at.
class DesktopApp final : public AppHandle {
public:
    // Runs the task on another thread but waits for its end, so a command that spawns its work has
    // finished it when spawn returns. Desktop::call relies on this to have its reply filled in.
    void spawn(std::function<void()> task) override { std::thread(std::move(task)).join(); }
    void request_exit(int code) override { exits.push_back(code); }
    DialogAnswer file_dialog(const FileDialogRequest& request) override {
        asked.push_back(request);
        // Answers are used up in the order they were pushed. A test must push one before a command
        // that shows a dialog, as front() on an empty deque is undefined.
        DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool file_dialogs_present() const override { return dialogs; }
    bool dialogs = true;
    std::deque<DialogAnswer> answers;
    std::vector<FileDialogRequest> asked;
    std::vector<int> exits;
};

// The answered flag tells a command that was refused from one that never replied, since resolved
// is false in both cases.
struct Reply {
    bool answered = false;
    bool resolved = false;
    Json value;
};

// Sends commands through the real command table against a state and application of its own. PATH
// is process-wide, so it is changed for the length of one test and put back in the destructor.
class Desktop : public ::testing::Test {
protected:
    Desktop() {
        // Copied before setenv replaces the value. PATH then holds bin_ alone, so a desktop opener
        // installed on the machine is never started, and without a script in bin_ no opener is
        // found at all.
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
        fs::create_directories(bin_);
        ::setenv("PATH", bin_.c_str(), 1);
    }
    ~Desktop() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    // Dispatches one command by name and returns what its responder was given. The responder
    // writes into the local r by reference, so it must have run before this function returns,
    // which the joining spawn sees to.
    Reply call(std::string name, Json args = Json::object()) {
        Reply r;
        // The arguments go through text because the request holds a plain nlohmann::json.
        CommandRequest req{std::move(name), nlohmann::json::parse(args.dump()), &states, &app,
                           CommandResponder([&r](bool ok, std::string text) {
                               r.answered = true;
                               r.resolved = ok;
                               r.value = Json::parse(text);
                           })};
        EXPECT_TRUE(command_dispatch(std::move(req), command_table()));
        return r;
    }

    // The opener that notes its arguments, one per line, in opener.log.
    void opener_install() {
        // The script writes to a .part file and then renames it, so opener.log appears with its
        // full content and a waiting test cannot read half of it. mv is called by its full path
        // because PATH holds nothing but bin_.
        const fs::path script = bin_ / kDesktopOpener;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log_.string() << ".part' && /bin/mv '"
                              << log_.string() << ".part' '" << log_.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    // What the opener was started with; waits for it, since nothing waits for the opener itself.
    std::string opener_args() {
        // Looks up to 200 times with 25 ms between, about 5 seconds in all. If the log never
        // comes, the text is empty and the caller's comparison fails.
        for (int i = 0; i < 200 && !fs::exists(log_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(log_);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // Removed so that the next call waits for its own opener and does not read this one's
        // arguments.
        fs::remove(log_);
        return text;
    }

    // Declared ahead of bin_ and log_, which are built from its path.
    TempFolder temp{"orvane-desktop-"};
    fs::path bin_ = temp.path / "bin";
    fs::path log_ = temp.path / "opener.log";
    std::string saved_path_;
    AppState state;
    StateRegistry states{&state};
    DesktopApp app;
};

// Runs each dialog outcome through its command and checks both the reply and what the state
// remembers. An accepted path is entered for the use it was picked for, open or save; a cancelled
// dialog resolves with null, and a refused or failed one enters nothing.
TEST_F(Desktop, PickedFilesBecomeChosenForTheirUse) {
    struct Case {
        const char* name;
        const char* command;
        Json args;
        DialogAnswer answer;
        Json result;         // the answer when resolved
        const char* code;    // the error code when refused
        std::optional<FileAccess> chosen_as;
    };
    const std::string dir = temp.path.string();
    // The rows' order matters, as the checks at the end look at requests 0 and 3 by index. A save
    // name without an ending gets .toml, so "Live set" becomes "Live set.toml", while b.JSON is
    // kept as typed: its ending is accepted whatever the case.
    const std::vector<Case> cases{
        {"open accepted", "file_pick_open", {{"title", "Open a configuration"}}, std::optional(dir + "/a.toml"),
         Json(dir + "/a.toml"), nullptr, FileAccess::Open},
        {"open cancelled", "file_pick_open", {{"title", "Open"}}, std::optional<std::string>(), Json(nullptr), nullptr,
         std::nullopt},
        {"open of another kind", "file_pick_open", {{"title", "Open"}}, std::optional(dir + "/a.uf2"), {}, "file_type",
         std::nullopt},
        {"save gets .toml", "file_pick_save", {{"title", "Save"}, {"name", "Live set"}}, std::optional(dir + "/Live set"),
         Json(dir + "/Live set.toml"), nullptr, FileAccess::Save},
        {"save as json", "file_pick_save", {{"title", "Save"}, {"name", "x"}}, std::optional(dir + "/b.JSON"),
         Json(dir + "/b.JSON"), nullptr, FileAccess::Save},
        {"answer is no path", "file_pick_open", {{"title", "Open"}},
         std::unexpected(FileDialogFailure{false, "the name is not text"}), {}, "file_not_chosen", std::nullopt},
        {"no dialog here", "file_pick_save", {{"title", "Save"}, {"name", "x"}},
         std::unexpected(FileDialogFailure{true, "no file dialog can be shown here"}), {}, "failed", std::nullopt},
    };
    for (const auto& c : cases) {
        // One answer per row, taken by the one dialog that the row's command shows.
        app.answers.push_back(c.answer);
        const Reply r = call(c.command, c.args);
        ASSERT_TRUE(r.answered) << c.name;
        if (c.code) {
            EXPECT_FALSE(r.resolved) << c.name;
            EXPECT_EQ(r.value.value("code", ""), c.code) << c.name << ": " << r.value.dump();
            if (std::string(c.code) == "file_not_chosen") {
                EXPECT_EQ(r.value["message"], "Choose the file again.");
                EXPECT_EQ(r.value["detail"], "the name is not text");
            }
        } else {
            EXPECT_TRUE(r.resolved) << c.name << ": " << r.value.dump();
            EXPECT_EQ(r.value, c.result) << c.name;
        }
        if (c.chosen_as) {
            auto s = state.lock();
            // Looked up by the path in the reply, which for a save may have gained an ending that
            // the dialog's answer lacked.
            const auto it = s->chosen_files.find(fs::path(c.result.get<std::string>()));
            ASSERT_NE(it, s->chosen_files.end()) << c.name;
            EXPECT_TRUE(it->second.contains(*c.chosen_as)) << c.name;
        }
    }
    // What the dialogs were asked to show.
    ASSERT_EQ(app.asked.size(), cases.size());
    EXPECT_FALSE(app.asked[0].save);
    EXPECT_EQ(app.asked[0].title, "Open a configuration");
    EXPECT_EQ(app.asked[0].filter_name, "TOML");
    EXPECT_EQ(app.asked[0].extensions, std::vector<std::string>{"toml"});
    EXPECT_TRUE(app.asked[3].save);
    // The ending is already part of the name proposed in the dialog, not just added to the answer.
    EXPECT_EQ(app.asked[3].name, "Live set.toml");
    // Only the accepted paths were entered.
    EXPECT_EQ(state.lock()->chosen_files.size(), 3u);
}

TEST_F(Desktop, FileAccessTellsThePageWhetherDialogsCanBeShown) {
    for (const bool dialogs : {true, false}) {
        app.dialogs = dialogs;
        const Reply r = call("file_access_get");
        ASSERT_TRUE(r.resolved) << r.value.dump();
        // The limit is 4 * 1024 * 1024 = 4194304 bytes and is the same whether or not dialogs can
        // be shown.
        EXPECT_EQ(r.value, Json::parse(std::string(R"({"dialogs":)") + (dialogs ? "true" : "false") +
                                       R"(,"max_bytes":4194304})"));
    }
    EXPECT_TRUE(app.asked.empty()) << "no dialog is shown to find out";
}

TEST_F(Desktop, APathChosenForSavingIsNotReadable) {
    app.answers.push_back(std::optional((temp.path / "c.toml").string()));
    ASSERT_TRUE(call("file_pick_save", {{"title", "Save"}, {"name", "c"}}).resolved);
    // Written by the test directly, so the file exists and the refusal below comes from how it was
    // chosen, not from a missing file.
    std::ofstream(temp.path / "c.toml") << "schema_version = 1\n";
    const Reply r = call("text_file_read", {{"path", (temp.path / "c.toml").string()}});
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.value.value("code", ""), "file_not_chosen");
}

// Follows one path through its stages: chosen but not written is refused, written is shown,
// deleted is reported as missing. Last comes a start that fails because there is no opener.
TEST_F(Desktop, RevealOpensTheFolderOfAWrittenFileOnly) {
    opener_install();
    // Spaces in both the folder and the file name show that the path reaches the opener as one
    // argument, without a shell splitting it.
    const fs::path target = temp.path / "out dir" / "my set.toml";
    fs::create_directories(target.parent_path());
    app.answers.push_back(std::optional(target.string()));
    ASSERT_TRUE(call("file_pick_save", {{"title", "Save"}, {"name", "my set"}}).resolved);

    Reply r = call("reveal_path", {{"path", target.string()}});
    EXPECT_EQ(r.value.value("code", ""), "reveal_refused") << "chosen but not written yet";

    ASSERT_TRUE(call("text_file_write", {{"path", target.string()}, {"text", "schema_version = 1\n"}}).resolved);
    r = call("reveal_path", {{"path", target.string()}});
    ASSERT_TRUE(r.resolved) << r.value.dump();
    EXPECT_EQ(r.value, Json(nullptr));
    EXPECT_EQ(opener_args(), target.parent_path().string() + "\n");  // one argument, spaces and all

    // The path still counts as written by the program, so the answer is file_missing and not
    // reveal_refused.
    fs::remove(target);
    r = call("reveal_path", {{"path", target.string()}});
    EXPECT_EQ(r.value.value("code", ""), "file_missing");

    // A file the program wrote, but no file manager to start.
    std::ofstream(target) << "x";
    // With the script gone, PATH leads to no opener, and the start fails with error 2, which the
    // reply passes on as its detail.
    fs::remove(bin_ / kDesktopOpener);
    r = call("reveal_path", {{"path", target.string()}});
    ASSERT_FALSE(r.resolved);
    EXPECT_EQ(r.value["code"], "reveal_failed");
    EXPECT_EQ(r.value["message"], "The folder could not be shown.");
    EXPECT_EQ(r.value["detail"], "No such file or directory (os error 2)");
    EXPECT_EQ(r.value["params"], Json::object());
}

TEST_F(Desktop, LinksOpenTheMakersPages) {
    opener_install();
    const std::pair<const char*, std::string_view> links[] = {
        {"open_manual", kManualUrl},
        {"open_community", kCommunityUrl},
        {"open_product", kProductUrl},
        {"open_download", kDownloadUrl},
    };
    for (const auto& [command, url] : links) {
        EXPECT_TRUE(url.starts_with("https://")) << command;
        // Arguments from the page change nothing: the address is the program's own.
        const Reply r = call(command, {{"url", "file:///etc/passwd"}});
        ASSERT_TRUE(r.resolved) << command << ": " << r.value.dump();
        // opener_args also removes the log, so each of the links is compared with its own start of
        // the opener.
        EXPECT_EQ(opener_args(), std::string(url) + "\n") << command;
    }
    fs::remove(bin_ / kDesktopOpener);
    const Reply r = call("open_manual");
    ASSERT_FALSE(r.resolved);
    EXPECT_EQ(r.value["code"], "browser_failed");
    EXPECT_EQ(r.value["message"], "The browser could not be opened.");
    // The address goes back with the error, so the page can still show it to the user.
    EXPECT_EQ(r.value["params"], (Json{{"url", std::string(kManualUrl)}}));
    EXPECT_EQ(r.value["detail"], "No such file or directory (os error 2)");
}

// Leaves a descriptor open under a known number while a link is opened, and lets the opener itself
// say whether it can see it.
TEST_F(Desktop, TheOpenerInheritsNoneOfTheProgramsFiles) {
    const fs::path script = bin_ / kDesktopOpener;
    // $$ is the script's own process id, so it looks through its own open descriptors for the
    // number that dup2 uses below.
    std::ofstream(script) << "#!/bin/sh\nif [ -e /proc/$$/fd/57 ]; then r=inherited; else r=closed; fi\n"
                          << "echo $r > '" << log_.string() << ".part' && /bin/mv '" << log_.string() << ".part' '"
                          << log_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const int fd = ::open(script.c_str(), O_RDONLY);  // no close-on-exec, as some libraries leave theirs
    ASSERT_GE(fd, 0);
    // dup2 clears close-on-exec on the copy, so 57 would pass to a started program unless the code
    // that starts it closes it. It must stay open until the command has returned.
    ASSERT_EQ(::dup2(fd, 57), 57);
    ::close(fd);
    const Reply r = call("open_community");
    ::close(57);
    ASSERT_TRUE(r.resolved) << r.value.dump();
    EXPECT_EQ(opener_args(), "closed\n");
}

// Here the opener is found and is executable, but its interpreter does not exist, so the failure
// shows up only when the system tries to run it. It must still reach the caller as an error
// instead of passing for a successful start.
TEST_F(Desktop, OpenerThatCannotRunIsAFailure) {
    const fs::path script = bin_ / kDesktopOpener;
    std::ofstream(script) << "#!/no/such/interpreter\n";
    fs::permissions(script, fs::perms::owner_all);
    const Reply r = call("open_product");
    ASSERT_FALSE(r.resolved);
    EXPECT_EQ(r.value["code"], "browser_failed");
}

// Takes the close guard through both of the user's answers. Cancelling leaves the pending edits
// and the guard as they were; confirming sets quit_allowed and asks the application to exit with
// code 0.
TEST_F(Desktop, QuitCancelledAsksAgainAndQuitConfirmedExits) {
    state.lock()->edits_pending = true;
    ASSERT_TRUE(quit_guard_pending(state));

    Reply r = call("quit_cancelled");
    ASSERT_TRUE(r.resolved);
    EXPECT_EQ(r.value, Json(nullptr));
    EXPECT_TRUE(quit_guard_pending(state)) << "the next close is refused again";
    EXPECT_TRUE(app.exits.empty());

    r = call("quit_confirmed");
    ASSERT_TRUE(r.resolved);
    EXPECT_EQ(r.value, Json(nullptr));
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_TRUE(state.lock()->quit_allowed);
    // edits_pending is still true at this point: the guard gives way because of quit_allowed, not
    // because the edits were dropped.
    EXPECT_FALSE(quit_guard_pending(state)) << "closing goes through after the user confirmed";
}

}  // namespace
}  // namespace orvane
