/*
 * Checks how command_dispatch turns a command name and its arguments into one answer, mostly on a
 * small table of echoing commands built by test_table and at the end on the program's own table.
 * Dispatch::call sends a request whose responder fills a local Reply, and keeps in `known` whether
 * the dispatcher recognised the name. Bodies that don't throw raise a shared counter, so a test
 * can show that a refused request ran none of them. InlineApp finishes a spawned task before
 * returning and records what is sent to pages, so results can be read right after the call.
 */
#include "dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "commands/command_groups.hpp"
#include "state/app_state.hpp"

namespace orvane {
namespace {

// `resolved` is false both before an answer and after a rejection; `answered` tells the two apart.
// `text` is the raw JSON text, so tests compare spelling and key order too.
struct Reply {
    bool resolved = false;
    std::string text;
    bool answered = false;
};

class InlineApp final : public AppHandle {
public:
    // The task runs on a thread of its own but is joined at once, so it has ended when the
    // dispatcher returns. That keeps the reference to the caller's Reply valid. A caller must not
    // hold a lock that the task needs, or the join would never end.
    void spawn(std::function<void()> task) override {
        ++spawned;
        std::thread(std::move(task)).join();
    }
    void request_exit(int) override {}
    // Page, channel id and payload are joined into one string, so one comparison covers the
    // target, the content and the order of deliveries.
    void page_deliver(std::string_view page, std::uint64_t id, const Json& payload) override {
        delivered.push_back(std::string(page) + " " + std::to_string(id) + " " + payload.dump());
    }
    int spawned = 0;
    std::vector<std::string> delivered;
};

// A table shaped like the real one, with bodies that echo what they received.
CommandTable test_table(int* calls) {
    // The bodies keep the `calls` pointer, so the counter has to live as long as the table; the
    // fixture holds both.
    CommandTable t;
    // The entries after the body match its parameters by position, and the key text is what the
    // page sends: `withOsc` feeds `with_osc`. Their order also decides which failure is reported
    // first, so moving a key changes the expected rejections.
    t.add(command(RunMode::Now, "preset_save_file",
                  [calls](AppState&, std::uint8_t n, std::string path, bool with_osc) -> CommandResult {
                      ++*calls;
                      return Json::array({n, path, with_osc});
                  },
                  state_param, key<std::uint8_t>("n"), key<std::string>("path"), key<bool>("withOsc")));
    // A body with nothing to return: its success is answered as the JSON text null.
    t.add(command(RunMode::Now, "edit_pending",
                  [calls](AppState&, bool) -> std::expected<void, AppError> {
                      ++*calls;
                      return {};
                  },
                  state_param, key<bool>("pending")));
    // An optional key may be missing or null, and both reach the body as an empty optional. A
    // value of the wrong type, such as 5, is still refused.
    t.add(command(RunMode::Now, "inspect_history",
                  [calls](AppState&, std::optional<std::string> serial) -> CommandResult {
                      ++*calls;
                      return serial ? Json(*serial) : Json(nullptr);
                  },
                  state_param, key<std::optional<std::string>>("serial")));
    t.add(command(RunMode::Now, "oled_text",
                  [calls](AppState&, std::uint8_t, std::uint8_t, std::uint8_t, std::string) -> CommandResult {
                      ++*calls;
                      return Json(nullptr);
                  },
                  state_param, key<std::uint8_t>("line"), key<std::uint8_t>("col"), key<std::uint8_t>("flags"),
                  key<std::string>("text")));
    // Answers with the number of bytes; the elements are checked one by one before that, so
    // [1,2,256] fails on its last element as an invalid u8.
    t.add(command(RunMode::Now, "oled_bitmap",
                  [calls](AppState&, std::vector<std::uint8_t> frame) -> CommandResult {
                      ++*calls;
                      return Json(frame.size());
                  },
                  state_param, key<std::vector<std::uint8_t>>("frame")));
    // The 16-bit mask next to an 8-bit target shows that the range follows each parameter's type:
    // 65536 is the first mask refused, and the text says u16.
    t.add(command(RunMode::Now, "calibration_start",
                  [calls](AppState&, std::uint8_t, std::uint16_t mask) -> CommandResult {
                      ++*calls;
                      return Json(mask);
                  },
                  state_param, key<std::uint8_t>("target"), key<std::uint16_t>("mask")));
    // With state as the only parameter there is no key to look up, which is why this command
    // accepts arguments of whatever shape.
    t.add(command(RunMode::Now, "config_get", [calls](AppState&) -> CommandResult {
        ++*calls;
        Json o = Json::object();
        o["dirty"] = false;
        return o;
    }, state_param));
    // Fails with a full error record. The parameters are given as size, then max, and the detail
    // is left empty, so the test can see how both are written out.
    t.add(command(RunMode::Now, "device_select", [calls](AppState&, std::string) -> CommandResult {
        ++*calls;
        return std::unexpected(AppError{app_error::Coded{"too_large", "The settings are too large.",
                                                         {{"size", "9000"}, {"max", "8000"}}, std::nullopt}});
    }, state_param, key<std::string>("id")));
    t.add(command(RunMode::Task, "connection_get", [calls](AppState&) -> CommandResult {
        ++*calls;
        return Json("task ran");
    }, state_param));
    // Sends one message and then ends the channel, both from inside the body, so the deliveries
    // are complete before the command's own answer, the channel id.
    t.add(command(RunMode::Now, "channel_take",
                  [calls](AppState&, ProgressChannel events) -> CommandResult {
                      ++*calls;
                      events.send(Json("one"));
                      events.end();
                      return Json(events.id());
                  },
                  state_param, channel("onEvent")));
    // The byte \xFF is not valid UTF-8, and the JSON library throws when asked to write such a
    // string. A rejection that carried this text along could fail in turn.
    t.add(command(RunMode::Now, "fault_in_body", [](AppState&) -> CommandResult {
        throw std::runtime_error("no answer \xFF");
    }, state_param));
    // An int is not a std::exception, so a handler for that type alone would miss it. Escaping
    // from the task's thread, it would end the whole test program.
    t.add(command(RunMode::Task, "fault_in_task", [](AppState&) -> CommandResult {
        throw 42;
    }, state_param));
    return t;
}

class Dispatch : public ::testing::Test {
protected:
    // `with_state` false sends a null registry in place of a real one. An empty `page` is the
    // default; only the channel test names one.
    Reply call(std::string name, CommandArgs args, bool with_state = true, std::string page = {}) {
        Reply r;
        CommandRequest req{std::move(name), std::move(args), with_state ? &states : nullptr, &app,
                           CommandResponder([&r](bool ok, std::string text) {
                               r.resolved = ok;
                               r.text = std::move(text);
                               r.answered = true;
                           }),
                           std::move(page)};
        // Overwritten by each call, so it has to be checked before the next one.
        known = command_dispatch(std::move(req), table);
        return r;
    }
    AppState state;
    StateRegistry states{&state};
    InlineApp app;
    int calls = 0;
    CommandTable table = test_table(&calls);
    bool known = false;
};

// Rejections are answered as JSON strings, so the expected text goes through the same writer,
// which adds the outer quotes and escapes the inner ones.
std::string quoted(std::string s) { return Json(s).dump(); }

struct ArgCase {
    std::string command;
    std::string args;
    std::string rejection;
};

// Repeats a whole piece rather than a single char, which is needed for é: it takes two bytes in
// UTF-8 and six characters as a JSON escape.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(Dispatch, ArgumentFailuresNameTheFirstFailingKeyAndNeverCallTheBody) {
    // Keys are checked in the order the table declares them: {"n":true,"path":5} is wrong twice
    // but only `n` is named. A wrong kind of value gives "invalid type", a number outside the
    // range "invalid value", and 1.0 counts as the wrong kind although it is whole. The cut at 64
    // counts characters, not bytes: 65 times é leaves 64 of them, 128 bytes, and the ellipsis,
    // while exactly 64 characters are echoed whole.
    const ArgCase cases[] = {
        {"preset_save_file", R"({"n":1})",
         "invalid args `path` for command `preset_save_file`: command preset_save_file missing required key path"},
        {"preset_save_file", R"({"n":true,"path":5})",
         "invalid args `n` for command `preset_save_file`: invalid type: boolean `true`, expected u8"},
        {"preset_save_file", R"({"n":1.0,"path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid type: floating point `1.0`, expected u8"},
        {"preset_save_file", R"({"n":3.0,"path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid type: floating point `3.0`, expected u8"},
        {"preset_save_file", R"({"n":-1,"path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid value: integer `-1`, expected u8"},
        {"preset_save_file", R"({"n":256,"path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid value: integer `256`, expected u8"},
        {"preset_save_file", R"({"n":"1","path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid type: string \"1\", expected u8"},
        // A long value is echoed by its first 64 characters only.
        {"preset_save_file", R"({"n":")" + std::string(1u << 20, 'x') + R"(","path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid type: string \"" + std::string(64, 'x') +
             "\u2026\", expected u8"},
        {"preset_save_file", R"({"n":")" + std::string(64, 'x') + R"(","path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid type: string \"" + std::string(64, 'x') +
             "\", expected u8"},
        {"preset_save_file", R"({"n":")" + repeated("\u00e9", 65) + R"(","path":"a","withOsc":true})",
         "invalid args `n` for command `preset_save_file`: invalid type: string \"" + repeated("\xC3\xA9", 64) +
             "\u2026\", expected u8"},
        {"preset_save_file", R"({"n":1,"path":"a","with_osc":true})",
         "invalid args `withOsc` for command `preset_save_file`: command preset_save_file missing required key withOsc"},
        {"preset_save_file", R"({"n":1,"path":["a"],"withOsc":true})",
         "invalid args `path` for command `preset_save_file`: invalid type: sequence, expected a string"},
        {"preset_save_file", R"({"n":1,"path":{},"withOsc":true})",
         "invalid args `path` for command `preset_save_file`: invalid type: map, expected a string"},
        {"edit_pending", R"({"pending":1})",
         "invalid args `pending` for command `edit_pending`: invalid type: integer `1`, expected a boolean"},
        {"edit_pending", R"({"pending":null})",
         "invalid args `pending` for command `edit_pending`: invalid type: unit value, expected a boolean"},
        {"inspect_history", R"({"serial":5})",
         "invalid args `serial` for command `inspect_history`: invalid type: integer `5`, expected a string"},
        {"oled_text", R"({"line":1,"flags":0,"text":"x"})",
         "invalid args `col` for command `oled_text`: command oled_text missing required key col"},
        {"oled_text", R"({"line":300,"col":0,"flags":0,"text":"x"})",
         "invalid args `line` for command `oled_text`: invalid value: integer `300`, expected u8"},
        {"oled_bitmap", R"({"frame":7})",
         "invalid args `frame` for command `oled_bitmap`: invalid type: integer `7`, expected a sequence"},
        {"oled_bitmap", R"({"frame":[1,2,256]})",
         "invalid args `frame` for command `oled_bitmap`: invalid value: integer `256`, expected u8"},
        {"calibration_start", R"({"target":1,"mask":65536})",
         "invalid args `mask` for command `calibration_start`: invalid value: integer `65536`, expected u16"},
        {"preset_save_file", R"([1,"a",true])",
         "invalid args `n` for command `preset_save_file`: command preset_save_file missing required key n"},
        {"channel_take", R"({"onEvent":5})",
         "invalid args `onEvent` for command `channel_take`: invalid type: integer `5`, expected a string"},
        {"channel_take", R"({"onEvent":"__CHANNEL__:x"})",
         "invalid args `onEvent` for command `channel_take`: invalid value: string \"__CHANNEL__:x\", expected a channel"},
        {"channel_take", R"({})",
         "invalid args `onEvent` for command `channel_take`: command channel_take missing required key onEvent"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because one case carries an argument of a mebibyte, which would
        // flood the output on a failure.
        SCOPED_TRACE(c.command + " " + c.args.substr(0, 80));
        auto r = call(c.command, nlohmann::json::parse(c.args));
        EXPECT_TRUE(known);
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.text, quoted(c.rejection));
    }
    // One check after the loop is enough, since a body that ran in an earlier case would have left
    // the counter above 0.
    EXPECT_EQ(calls, 0);
}

TEST_F(Dispatch, UnsignedArgumentsTakeEveryIntegerSpellingOfTheirValues) {
    // The JSON library holds a parsed number without a minus sign as unsigned and one with it as
    // signed, so -0 arrives as a signed zero. Looking at the sign of the type instead of the value
    // would refuse it.
    const std::pair<CommandArgs, const char*> cases[] = {
        {nlohmann::json::parse(R"({"n":-0,"path":"a","withOsc":true})"), R"([0,"a",true])"},
        {nlohmann::json::parse(R"({"n":0,"path":"a","withOsc":true})"), R"([0,"a",true])"},
        {nlohmann::json::parse(R"({"n":255,"path":"a","withOsc":true})"), R"([255,"a",true])"},
        // Built in the program rather than read: a positive integer held signed.
        {nlohmann::json{{"n", 7}, {"path", "a"}, {"withOsc", true}}, R"([7,"a",true])"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(expected);
        auto r = call("preset_save_file", args);
        EXPECT_TRUE(r.resolved) << r.text;
        EXPECT_EQ(r.text, expected);
    }
    // Both widths get the signed zero here; the body echoes the mask, so "0" shows that the u16
    // took it.
    auto minus_zero_mask = call("calibration_start", nlohmann::json::parse(R"({"target":-0,"mask":-0})"));
    EXPECT_EQ(minus_zero_mask.text, "0");
}

TEST_F(Dispatch, ABodyThatThrowsIsRejectedAndTheNextCallStillRuns) {
    // The two names cover both ways to run a body: on the caller's thread and as a spawned task.
    for (const char* name : {"fault_in_body", "fault_in_task"}) {
        auto r = call(name, nlohmann::json::object());
        EXPECT_TRUE(known) << name;
        EXPECT_TRUE(r.answered) << name;
        EXPECT_FALSE(r.resolved) << name;
        // The answer is a fixed sentence with the command's name; nothing of what was thrown
        // appears in it.
        EXPECT_EQ(r.text, quoted(std::string("Command ") + name + " failed unexpectedly"));
        auto next = call("edit_pending", nlohmann::json::parse(R"({"pending":true})"));
        EXPECT_TRUE(next.resolved) << name;
    }
}

TEST_F(Dispatch, AChannelArgumentSendsBackToThePageThatCalled) {
    auto r = call("channel_take", nlohmann::json::parse(R"({"onEvent":"__CHANNEL__:12"})"), true, "page-a");
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.text, "12");
    // The index counts what goes through the channel, starting at 0, and the end takes a number as
    // well: the message is 0 and the end 1. The id 12 is the number after the prefix in the
    // argument.
    EXPECT_EQ(app.delivered, (std::vector<std::string>{R"(page-a 12 {"index":0,"message":"one"})",
                                                       R"(page-a 12 {"index":1,"end":true})"}));
}

TEST_F(Dispatch, ABytesPayloadFailsWhereAValueIsExpected) {
    // Raw bytes have no keys, so the first declared one, `n`, already fails, with a text of its
    // own rather than the one for a missing key.
    auto r = call("preset_save_file", std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(r.text, quoted("invalid args `n` for command `preset_save_file`: command preset_save_file expected a "
                             "value for key n but the IPC call used a bytes payload"));
    EXPECT_EQ(calls, 0);
}

TEST_F(Dispatch, CommandsWithoutKeyedArgumentsNeverLookAtArgs) {
    // An array, raw bytes and null would each fail a command with a required key; here all three
    // must give the same answer as an empty object.
    for (CommandArgs args : {CommandArgs(nlohmann::json::array({1, 2})), CommandArgs(std::vector<std::uint8_t>{9}),
                             CommandArgs(nlohmann::json(nullptr))}) {
        auto r = call("config_get", args);
        EXPECT_TRUE(r.resolved);
        EXPECT_EQ(r.text, R"({"dirty":false})");
    }
}

TEST_F(Dispatch, BodiesAnswerValuesNullAndErrorRecords) {
    // The unknown key `extra` is ignored rather than refused.
    auto ok = call("preset_save_file", nlohmann::json::parse(R"({"n":2,"path":"p.toml","withOsc":false,"extra":1})"));
    EXPECT_TRUE(ok.resolved);
    EXPECT_EQ(ok.text, R"([2,"p.toml",false])");

    auto none = call("edit_pending", nlohmann::json::parse(R"({"pending":true})"));
    EXPECT_TRUE(none.resolved);
    EXPECT_EQ(none.text, "null");

    auto optional_absent = call("inspect_history", nlohmann::json::object());
    EXPECT_EQ(optional_absent.text, "null");
    auto optional_null = call("inspect_history", nlohmann::json::parse(R"({"serial":null})"));
    EXPECT_EQ(optional_null.text, "null");

    // The answer has its keys in alphabetical order, so max comes before size although the body
    // gave size first, and the empty detail is written as null instead of being left out.
    auto failed = call("device_select", nlohmann::json::parse(R"({"id":"usb:x"})"));
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.text,
              R"({"code":"too_large","detail":null,"message":"The settings are too large.","params":{"max":"8000","size":"9000"}})");
}

TEST_F(Dispatch, UnknownNamesAreLeftToTheShell) {
    // Near misses of a real name: a capital letter, a trailing space, a dash, then names too
    // short, too long and empty. Names must match exactly, with no trimming or change of case.
    for (const char* name : {"Config_get", "config_get ", "config-get", "ab", "a_name_that_is_much_too_long_x", ""}) {
        call(name, nlohmann::json::object());
        EXPECT_FALSE(known) << name;
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(Dispatch, TaskCommandsRunOnTheRuntime) {
    auto r = call("connection_get", nlohmann::json::object());
    EXPECT_TRUE(known);
    // Exactly one spawn shows that the body went through the app handle and was not run directly.
    EXPECT_EQ(app.spawned, 1);
    EXPECT_EQ(r.text, quoted("task ran"));
}

TEST_F(Dispatch, MissingStateRejectsNamingStateAndCommand) {
    auto r = call("config_get", nlohmann::json::object(), false);
    EXPECT_FALSE(r.resolved);
    // Only the two names are looked for, so the wording around them may change without breaking
    // this test.
    EXPECT_NE(r.text.find("`state`"), std::string::npos);
    EXPECT_NE(r.text.find("`config_get`"), std::string::npos);
    EXPECT_EQ(calls, 0);
}

TEST(CommandResponder, AnswersExactlyOnceEvenWhenDropped) {
    int answers = 0;
    std::string last;
    {
        // The inner block ends the responder's life before the checks, so an extra answer from its
        // destructor would be counted. The second resolve must not replace the first, hence "1".
        CommandResponder r([&](bool, std::string text) {
            ++answers;
            last = text;
        });
        r.resolve("1");
        r.resolve("2");
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(last, "1");
    {
        // The weights tell the outcomes apart: one rejection on drop makes 1 + 10 = 11, while a
        // resolve would give 101 and two rejections 21.
        CommandResponder dropped([&](bool ok, std::string) { answers += ok ? 100 : 10; });
    }
    EXPECT_EQ(answers, 11);
}

TEST(PresetLibraryList, AnswersTheFiveTemplatesWhateverTheArguments) {
    AppState state;
    StateRegistry states{&state};
    for (CommandArgs args : {CommandArgs(nlohmann::json::object()), CommandArgs(std::vector<std::uint8_t>{1})}) {
        std::string text;
        // This request goes to the program's own table with a null app handle.
        CommandRequest req{"preset_library_list", args, &states, nullptr,
                           CommandResponder([&](bool ok, std::string t) {
                               EXPECT_TRUE(ok);
                               text = std::move(t);
                           })};
        ASSERT_TRUE(command_dispatch(std::move(req), command_table()));
        // The ordered variant keeps the keys as they stand in the text; the plain type would sort
        // them to description, id, name and hide the order checked below.
        auto list = nlohmann::ordered_json::parse(text);
        // An ASSERT, because the loop indexes five entries and must not run on a shorter list.
        ASSERT_EQ(list.size(), 5u);
        const char* ids[] = {"learn", "chromatic", "osc-only", "banks", "sequencer"};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(list[i]["id"], ids[i]);
            std::vector<std::string> keys;
            for (auto it = list[i].begin(); it != list[i].end(); ++it) keys.push_back(it.key());
            EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description"}));
        }
        EXPECT_EQ(list[1]["name"], "Chromatic pads");
    }
}

}  // namespace
}  // namespace orvane
