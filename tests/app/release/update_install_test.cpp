/*
 * Checks the self-update path at three depths: reading an update list, replacing a program file on
 * disk, and a whole install through ReleasePlugin against a loopback server. In the whole runs, a
 * signed body and a list pointing at it are put on the server, then the plugin fetches the list,
 * downloads, checks signature and release name, announces "installing" and replaces the file.
 * Tests that loop over cases call SetUp again to restore the old program, while the server object
 * and its contents live on through the loop. A failed run is judged by its error text, the
 * program's bytes, the folder's entry count and the progress messages.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "release/linux_updater.hpp"
#include "release/release_plugin.hpp"
#include "release_fixture.hpp"

namespace orvane::release {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Shared by offer(), which puts the list here, and options(), which points the updater here, so
// the two cannot drift apart.
constexpr std::string_view kListPath = "/orvane/app/update.json";

// Builds a list with one platform entry. An empty url or signature is still written as a key with
// empty text, so those cases test an empty value, not an absent key. The default platform is that
// of the running machine, which lets the install tests find their own build.
std::string update_list(const std::string& version, const std::string& url, const std::string& signature,
                        const std::string& platform = linux_platform_key()) {
    nlohmann::json list = {{"version", version},
                           {"notes", "ignored"},
                           {"platforms", {{platform, {{"url", url}, {"signature", signature}}}}}};
    return list.dump();
}

// The platform is passed in as a fixed text, so the cases give the same result on whichever
// machine runs them.
TEST(UpdateList, ReadsTheOfferForThisBuild) {
    const std::string platform = "linux-x86_64";
    // Versions compare number by number: 1.10.0 is newer than 1.9.0 because 10 > 9, though as text
    // "1.1" sorts before "1.9". The last case is well-formed JSON with 100 nested arrays, so its
    // refusal comes from the depth and is reported in the same words as broken JSON.
    struct Case {
        const char* name;
        std::string text;
        std::string current;
        // "none" is a successful read that holds no offer, as for an equal or older version or
        // another platform. "fail" is an error result, for a list that cannot be used.
        enum { offer, none, fail } outcome;
        std::string detail;  // the offered version, or a part of the failure
    } cases[] = {
        {"newer patch", update_list("1.2.4", "https://h/p", "sig", platform), "1.2.3", Case::offer, "1.2.4"},
        {"newer major", update_list("2.0.0", "https://h/p", "sig", platform), "1.9.9", Case::offer, "2.0.0"},
        {"numeric, not text, order", update_list("1.10.0", "https://h/p", "sig", platform), "1.9.0", Case::offer, "1.10.0"},
        {"same version", update_list("1.2.3", "https://h/p", "sig", platform), "1.2.3", Case::none, ""},
        {"older version", update_list("1.2.2", "https://h/p", "sig", platform), "1.2.3", Case::none, ""},
        {"no build for this machine", update_list("1.2.4", "https://h/p", "sig", "linux-aarch64"), "1.2.3", Case::none, ""},
        {"not JSON", "{", "1.2.3", Case::fail, "not valid JSON"},
        {"not an object", "[1]", "1.2.3", Case::fail, "not a JSON object"},
        {"no version", R"({"platforms":{}})", "1.2.3", Case::fail, "\"version\""},
        {"version with a suffix", update_list("1.2.4-beta", "u", "s", platform), "1.2.3", Case::fail, "\"version\""},
        {"version not a text", R"({"version":124})", "1.2.3", Case::fail, "\"version\""},
        {"no platforms", R"({"version":"1.2.4"})", "1.2.3", Case::fail, "\"platforms\""},
        {"no url", update_list("1.2.4", "", "sig", platform), "1.2.3", Case::fail, "\"url\""},
        {"no signature", update_list("1.2.4", "https://h/p", "", platform), "1.2.3", Case::fail, "\"signature\""},
        {"nested too deeply", R"({"version":"1.2.4","x":)" + std::string(100, '[') + std::string(100, ']') + "}",
         "1.2.3", Case::fail, "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto r = update_list_read(c.text, c.current, platform);
        if (c.outcome == Case::fail) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_NE(r.error().find(c.detail), std::string::npos) << c.name << ": " << r.error();
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // get_if gives null when the variant holds its other alternative, so one pointer serves
        // both the offer and the no-offer cases.
        const auto* offer = std::get_if<UpdateOffer>(&*r);
        EXPECT_EQ(offer != nullptr, c.outcome == Case::offer) << c.name;
        if (offer) {
            EXPECT_EQ(offer->version, c.detail) << c.name;
            EXPECT_EQ(offer->url, "https://h/p");
            EXPECT_EQ(offer->signature, "sig");
        }
    }
}

TEST(ProgramReplace, PutsTheNewProgramInPlaceWithItsPermissions) {
    TempFolder dir("orvane-release-replace-");
    const fs::path program = dir.path / "orvane-yarro";
    test::write_file(program, "old");
    // Sets the set-user-id bit on top of 0750. The new file must come out as 0750: 04000 is
    // dropped while owner and group access carry over from the old program.
    ASSERT_EQ(::chmod(program.c_str(), 04750), 0);
    ASSERT_TRUE(program_replace(program, text_bytes("new program")));
    EXPECT_EQ(test::read_file(program), "new program");
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "permission bits kept, set-id bits dropped";
    // One entry means the program alone: no temporary or backup file may stay beside it after a
    // replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    // The parent folder "gone" does not exist, and this is reported in the same "is not writable"
    // words as a folder without write permission.
    auto missing = program_replace(dir.path / "gone" / "orvane-yarro", text_bytes("x"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("is not writable"), std::string::npos) << missing.error();

    fs::create_directory(dir.path / "folder");
    auto folder = program_replace(dir.path / "folder", text_bytes("x"));
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("not a regular file"), std::string::npos) << folder.error();
    // The two entries are the program and the empty folder, so the refused replacement left no
    // partly written file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

// Replacing needs write permission on the folder and not just on the file, so an updater running
// without it must report the system's reason and keep the old program.
TEST(ProgramReplace, RefusesAFolderItMayNotWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    TempFolder dir("orvane-release-locked-");
    const fs::path program = dir.path / "orvane-yarro";
    test::write_file(program, "old");
    // 0555 still allows listing and entering the folder but not creating entries in it. The
    // program's own mode is left alone, so the refusal comes from the folder.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
    // The result is kept and the folder made writable again before any assertion, because a failed
    // ASSERT returns at once and the folder's contents could then not be removed.
    auto r = program_replace(program, text_bytes("new"));
    ::chmod(dir.path.c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("is not writable: Permission denied"), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(program), "old");
}

// The whole update against the loopback release server, installing into a temporary folder.
class UpdateInstallTest : public ::testing::Test {
protected:
    // The keys are made once for the suite and shared by its tests. Installs trust the maker's key
    // unless a test passes another, so a signature by the stranger is well formed but must be
    // refused.
    static void SetUpTestSuite() {
        maker = new test::MinisignKey("maker");
        stranger = new test::MinisignKey("stranger");
    }
    static void TearDownTestSuite() {
        delete maker;
        delete stranger;
    }

    // Also called by hand between cases. It restores the old bytes and mode but resets neither the
    // server nor the messages; install() clears the messages itself.
    void SetUp() override {
        test::write_file(program(), kOld);
        ASSERT_EQ(::chmod(program().c_str(), 0755), 0);
    }

    // The program has a folder to itself, so counting that folder's entries reveals leftovers
    // without other test files getting in the way.
    fs::path program() const { return dir.path / "install" / "orvane-yarro"; }

    // A working setup that tests then spoil one option at a time. The running version 1.2.3 makes
    // an offer of 1.2.4 an update, and plain HTTP is allowed because the loopback server is
    // reached that way.
    LinuxUpdaterOptions options() const {
        LinuxUpdaterOptions o;
        o.endpoints = {server.url(std::string(kListPath))};
        o.current_version = "1.2.3";
        o.program = program();
        o.allow_plain_http = true;
        return o;
    }

    // The plugin builds its updater through this callback, handing it the key. The options are
    // captured by copy, so the callback does not depend on the parameter still existing when the
    // plugin calls it.
    ReleasePlugin plugin(const std::string& key, LinuxUpdaterOptions o) const {
        return ReleasePlugin(key, [o](std::string_view k) { return linux_updater_build(k, o); });
    }

    // Runs update_install for `version`, keeping every progress message.
    std::expected<void, std::string> install(const std::string& version, LinuxUpdaterOptions o) {
        return install(version, maker->release_key(), std::move(o));
    }
    std::expected<void, std::string> install(const std::string& version, const std::string& key,
                                             LinuxUpdaterOptions o) {
        // Clearing first makes the collected messages belong to this run alone, which matters
        // where a test installs several times and checks whether a download began.
        messages.clear();
        return plugin(key, std::move(o)).update_install(version, [&](const ordered_json& m) { messages.push_back(m); });
    }
    std::expected<void, std::string> install(const std::string& version) { return install(version, options()); }

    // Offers `body` as `version`, signed with `comment` by `by`.
    void offer(const std::string& version, const std::string& body, const std::string& comment,
               const test::MinisignKey& by, bool chunked = false) {
        // A chunked answer carries no total length, so the updater learns the size only by
        // receiving the body.
        if (chunked) server.put_chunked("/dl/program", body, 4096);
        else server.put("/dl/program", body);
        // The signature is made over the body given here, together with the comment. A test that
        // later puts other bytes at /dl/program therefore gets a mismatch, while one that only
        // redirects to the same bytes does not.
        server.put(std::string(kListPath), update_list(version, server.url("/dl/program"), by.sign(body, comment)));
    }
    // The signed comment holds tab-separated fields. The file field ties the signed bytes to a
    // release name, which the updater compares with the offered version, so a valid signature for
    // one release cannot pass for another.
    static std::string release_comment(const std::string& file) { return "timestamp:1700000000\tfile:" + file; }

    // Holds for runs that fail before the replacement starts: old bytes intact, no second file in
    // the folder, and no "installing" message. A run that fails during the replacement has already
    // sent that message and must be checked separately.
    void expect_nothing_put_in_place(const char* name) {
        EXPECT_EQ(test::read_file(program()), kOld) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(program().parent_path()), fs::directory_iterator()), 1) << name;
        for (const auto& m : messages) EXPECT_NE(m["event"], "installing") << name;
    }

    static constexpr std::string_view kOld = "old program";
    static test::MinisignKey* maker;
    static test::MinisignKey* stranger;
    TempFolder dir{"orvane-release-install-"};
    // Its initializer creates the install folder while the fixture is constructed, before SetUp
    // writes the program there. It must stay below dir, since members are initialized in order of
    // declaration.
    bool made = fs::create_directories(dir.path / "install");
    test::ReleaseServer server;
    std::vector<ordered_json> messages;
};
test::MinisignKey* UpdateInstallTest::maker = nullptr;
test::MinisignKey* UpdateInstallTest::stranger = nullptr;

// Byte i is (31 * i + 7) mod 256, giving 7, 38, 69 and so on. The pattern runs through all 256
// values, with a zero at i = 231, so longer bodies would expose code that treats the download as
// text.
std::string program_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

TEST_F(UpdateInstallTest, SignedUpdateIsPutInPlaceWithProgress) {
    const std::string body = program_bytes(300000);
    for (bool chunked : {false, true}) {
        // The first pass leaves the new body in place. Without restoring the old program, the
        // second pass would find the expected bytes even if it had installed nothing.
        SetUp();
        offer("1.2.4", body, release_comment("ORVANE-Yarro-1.2.4-linux-x86_64"), *maker, chunked);
        auto r = install("1.2.4");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::read_file(program()), body);
        struct stat st {};
        ASSERT_EQ(::stat(program().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);

        // At least one progress message and the closing "installing" are needed; with fewer, the
        // loop below would have nothing to check.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages.back().dump(), R"({"event":"installing"})");
        std::uint64_t last = 0;
        // The bound i + 1 < size leaves out the last message, checked above. As last starts at 0,
        // the first progress message must already report some bytes, and each later one more than
        // the one before.
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
            const auto& m = messages[i];
            ASSERT_EQ(m["event"], "progress") << m.dump();
            // ordered_json keeps keys in the order they were added, so this checks that "event" is
            // written first.
            EXPECT_EQ(m.begin().key(), "event");
            EXPECT_GT(m["received"].get<std::uint64_t>(), last) << "received only grows";
            last = m["received"].get<std::uint64_t>();
            if (chunked) EXPECT_TRUE(m["total"].is_null()) << "no length announced: " << m.dump();
            else EXPECT_EQ(m["total"], body.size());
        }
        // The final progress message must account for the whole body, so a page showing progress
        // reaches 300000 of 300000 before the install begins.
        EXPECT_EQ(last, body.size());
    }
}

TEST_F(UpdateInstallTest, FailuresPutNothingInPlace) {
    const std::string body = program_bytes(5000);
    const std::string good = release_comment("ORVANE-Yarro-1.2.4-linux-x86_64");
    // Each case must end with one exact error text. In the "longer version" case, 1.2.4 is a
    // prefix of 1.2.40, so a check that merely looked for the offered version at that place would
    // wrongly accept the file.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string version;
        std::string text;
        bool downloaded;  // progress messages were sent
    } cases[] = {
        {"another version offered", [&] { offer("1.2.5", body, release_comment("ORVANE-Yarro-1.2.5-x"), *maker); },
         "1.2.4", "The update list offers 1.2.5 instead of 1.2.4.", false},
        {"longer version in the file name", [&] { offer("1.2.4", body, release_comment("ORVANE-Yarro-1.2.40-x"), *maker); },
         "1.2.4", "The download is not the release it was offered as.", true},
        {"no file in the trusted comment", [&] { offer("1.2.4", body, "timestamp:1700000000", *maker); }, "1.2.4",
         "The download is not the release it was offered as.", true},
        {"signed by another key", [&] { offer("1.2.4", body, good, *stranger); }, "1.2.4",
         "The download is not signed by brisel-ware.", true},
        {"download changed after signing",
         [&] {
             // The list keeps the signature for 5000 bytes while the server now sends 5001. The
             // change shows up only after the download, hence the progress messages expected for
             // this case.
             offer("1.2.4", body, good, *maker);
             server.put("/dl/program", body + "x");
         },
         "1.2.4", "The download is not signed by brisel-ware.", true},
        {"list names the running version", [&] { offer("1.2.3", body, release_comment("ORVANE-Yarro-1.2.3-x"), *maker); },
         "1.2.3", "No update is available.", false},
        {"list missing", [&] { server.status(std::string(kListPath), 404); }, "1.2.4",
         "The update list could not be read: the server answered HTTP 404", false},
        {"list says nothing new", [&] { server.status(std::string(kListPath), 204); }, "1.2.4",
         "No update is available.", false},
        {"list broken", [&] { server.put(std::string(kListPath), "{\"version\":"); }, "1.2.4",
         "The update list could not be read: the update list is not valid JSON", false},
        {"download missing",
         [&] {
             // The list must be good here so that the run gets past it; the status then replaces
             // the body at the download path alone.
             offer("1.2.4", body, good, *maker);
             server.status("/dl/program", 404);
         },
         "1.2.4", "The download did not finish: the server answered HTTP 404", false},
        {"download server error",
         [&] {
             offer("1.2.4", body, good, *maker);
             server.status("/dl/program", 500);
         },
         "1.2.4", "The download did not finish: the server answered HTTP 500", false},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange();
        auto r = install(c.version);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
        // Tells the stages apart: a refused list or an HTTP error sends no progress, while
        // signature and release name are checked on bytes already received.
        EXPECT_EQ(!messages.empty(), c.downloaded) << c.name;
        expect_nothing_put_in_place(c.name);
    }
}

TEST_F(UpdateInstallTest, DownloadsAreBounded) {
    const std::string body = program_bytes(5000);
    const std::string good = release_comment("ORVANE-Yarro-1.2.4-linux-x86_64");
    struct Case {
        const char* name;
        // With an announced length the excess is known from the headers; with a chunked body it
        // shows only by counting. Both must give the same message.
        bool chunked;
        std::string prefix;
    } cases[] = {
        {"announced length over the cap", false, "The download did not finish: the file is larger than 4096 bytes"},
        {"unannounced length over the cap", true, "The download did not finish: the file is larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SetUp();
        offer("1.2.4", body, good, *maker, c.chunked);
        auto o = options();
        // The 5000-byte body is correctly signed and exceeds this cap by 904 bytes, so size is the
        // one reason to refuse it.
        o.max_download_bytes = 4096;
        auto r = install("1.2.4", o);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.prefix) << c.name;
        expect_nothing_put_in_place(c.name);
    }

    SetUp();
    // 70000 spaces and "{}" make 70002 bytes, above the list's own limit of 65536. Leading spaces
    // are valid JSON, so the error must come from the size and not from parsing.
    server.put(std::string(kListPath), std::string(70000, ' ') + "{}");
    auto list = install("1.2.4");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "The update list could not be read: the file is larger than 65536 bytes");
}

TEST_F(UpdateInstallTest, RedirectsAreFollowedWithinLimits) {
    const std::string body = program_bytes(5000);
    const std::string good = release_comment("ORVANE-Yarro-1.2.4-linux-x86_64");

    offer("1.2.4", body, good, *maker);
    // Replaces the list that offer() stored with one naming the redirecting path. The signature
    // still fits because the redirect ends at the same body.
    server.put(std::string(kListPath), update_list("1.2.4", server.url("/dl/moved"), maker->sign(body, good)));
    server.redirect("/dl/moved", server.url("/dl/program"));
    auto moved = install("1.2.4");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(test::read_file(program()), body);

    SetUp();
    server.put(std::string(kListPath), update_list("1.2.4", server.url("/dl/loop"), maker->sign(body, good)));
    server.redirect("/dl/loop", server.url("/dl/loop"));
    auto loop = install("1.2.4");
    ASSERT_FALSE(loop);
    // Just the start is compared, since the rest is the reason given for the failed transfer.
    EXPECT_TRUE(loop.error().starts_with("The download did not finish: ")) << loop.error();
    expect_nothing_put_in_place("redirect loop");

    // Only the web's own schemes: a redirect to a local file is not followed.
    SetUp();
    test::write_file(dir.path / "local", body);
    server.redirect("/dl/program", "file://" + (dir.path / "local").string());
    auto local = install("1.2.4");
    ASSERT_FALSE(local);
    EXPECT_TRUE(local.error().starts_with("The download did not finish: ")) << local.error();
    expect_nothing_put_in_place("redirect to a file");
}

TEST_F(UpdateInstallTest, PlainHttpOnlyWhereAllowed) {
    const std::string body = program_bytes(100);
    offer("1.2.4", body, release_comment("ORVANE-Yarro-1.2.4-x"), *maker);
    auto o = options();
    // The offer itself is good, so this switch alone makes the run fail. It fails at the list, the
    // first address fetched, before any download.
    o.allow_plain_http = false;
    auto r = install("1.2.4", o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The update list could not be read: ")) << r.error();
    expect_nothing_put_in_place("plain http");
}

TEST_F(UpdateInstallTest, UnwritableInstallFolderFailsAfterTheChecks) {
    const std::string body = program_bytes(100);
    offer("1.2.4", body, release_comment("ORVANE-Yarro-1.2.4-x"), *maker);
    auto o = options();
    // The folder does not exist, which lets the list, download and signature succeed and leaves
    // the replacement as the step that fails.
    o.program = dir.path / "nowhere" / "orvane-yarro";
    auto r = install("1.2.4", o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The update could not be put in place: the folder ")) << r.error();
    EXPECT_NE(r.error().find("is not writable"), std::string::npos) << r.error();
    ASSERT_FALSE(messages.empty());
    // "installing" is sent before the file is touched, so it is the last message even though the
    // replacement then fails. It does not mean the update succeeded.
    EXPECT_EQ(messages.back().dump(), R"({"event":"installing"})");
    // The updater must not create a missing install folder on its own.
    EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
}

TEST_F(UpdateInstallTest, KeyAndUpdaterAreNeeded) {
    // A key of nothing but spaces counts as no key: the plugin answers that it cannot update,
    // although the options are complete.
    auto blank = install("1.2.4", "  ", options());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "This Yarro cannot update itself.");

    struct Case {
        const char* name;
        // Each change spoils one option of a working set, so the error can be traced to it. "1.2"
        // fails because a version needs three numbers.
        std::function<void(LinuxUpdaterOptions&)> change;
        std::string text;
    } cases[] = {
        {"no endpoint", [](auto& o) { o.endpoints.clear(); }, "The updater has no update address."},
        {"no version", [](auto& o) { o.current_version = "1.2"; }, "The updater cannot read the running version 1.2."},
        {"no program", [](auto& o) { o.program.clear(); }, "The updater cannot find the running program."},
    };
    for (const auto& c : cases) {
        auto o = options();
        c.change(o);
        auto r = install("1.2.4", o);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
        expect_nothing_put_in_place(c.name);
    }
}

TEST_F(UpdateInstallTest, FirstAnsweringEndpointWins) {
    const std::string body = program_bytes(100);
    offer("1.2.4", body, release_comment("ORVANE-Yarro-1.2.4-x"), *maker);
    auto o = options();
    // The server was given nothing at this path, and it is placed first so that it is tried before
    // the good address. One failing endpoint must not end the update.
    o.endpoints.insert(o.endpoints.begin(), server.url("/missing.json"));
    auto r = install("1.2.4", o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(program()), body);
}

TEST_F(UpdateInstallTest, AProgressSinkThatThrowsDoesNotStopTheUpdate) {
    const std::string body = program_bytes(100);
    offer("1.2.4", body, release_comment("ORVANE-Yarro-1.2.4-x"), *maker);
    // Calls the plugin directly because install() brings its own collecting sink. This one throws
    // at each message, and the update must still finish and replace the program.
    auto r = plugin(maker->release_key(), options()).update_install("1.2.4", [](const ordered_json&) {
        throw std::runtime_error("the page is gone");
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(program()), body);
}

bool network_library_loaded() {
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"}) {
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does
        // not load it. A successful call adds a reference, which dlclose gives back.
        if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(lib);
            return true;
        }
    }
    return false;
}

// The network library, and the libraries it brings, are not part of the program until an update
// is fetched. Run in a fresh process, which holds only what it loaded at start.
TEST_F(UpdateInstallTest, TheNetworkLibraryLoadsWhenAnUpdateIsFetched) {
    // The threadsafe style starts the test binary again for the child instead of just forking, so
    // a library loaded by an earlier test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child looks three times: at start, after building the updater and after an install. It
    // exits with 0 only for absent, absent, present with both steps successful; otherwise the
    // printed line shows which part differed.
    EXPECT_EXIT(
        {
            const bool at_start = network_library_loaded();
            const bool built = linux_updater_build(maker->release_key(), options()).has_value();
            const bool after_build = network_library_loaded();
            offer("1.2.4", program_bytes(100), release_comment("ORVANE-Yarro-1.2.4-x"), *maker);
            const bool installed = install("1.2.4").has_value();
            const bool after_fetch = network_library_loaded();
            std::fprintf(stderr, "loaded at start %d, after the updater was built %d, after an update %d (built %d, installed %d)\n",
                         at_start, after_build, after_fetch, built, installed);
            std::_Exit(!at_start && !after_build && after_fetch && built && installed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::release
