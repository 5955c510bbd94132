/*
 * Exercises the device transfers for writing the configuration, reading it back and uploading a
 * preview, with a scripted unit in place of hardware. A test first queues the answers the unit
 * will give, then starts a transfer and steps it until it yields a result or an error. The frames
 * recorded by the script are then compared byte by byte with the expected ones. The write steps
 * also take the unit's clock, since polling for a confirmation depends on time. Small helpers
 * build payloads and run a transfer to its end, so that a test holds little beyond its script and
 * its expectations.
 */
#include "device/transfer.hpp"

#include <gtest/gtest.h>

#include "core/device/scripted_transport.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"

namespace orvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Expected payloads get their 32-bit fields from the same put_u32 helper, so lengths, offsets and
// checksums are spelled as values instead of four separate bytes.
Bytes u32le(std::uint32_t v) {
    Bytes b;
    put_u32(b, v);
    return b;
}

// Joins the fields of a payload in order. A bare {55} in the list becomes a Bytes with the single
// value 55, which is how count bytes are written here, while Bytes(55, 'k') is 55 copies of 'k'.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds the six-byte answer to a CONFIRM poll: the state comes first, the result of the commit
// fifth and the re-enumeration flag last. The defaults describe a commit that succeeded and needs
// no re-enumeration.
Bytes confirm_answer(std::uint8_t state, std::uint8_t result = 0, std::uint8_t reenum = 0) {
    return {state, 1, 0x10, 0x27, result, reenum};
}

// A write step has three outcomes: an error, an empty optional while work remains, and a bool once
// finished. This is true just for the middle one, so a failed step does not pass as a running one.
bool still_running(const std::expected<std::optional<bool>, DeviceError>& step) { return step && !*step; }

// Runs the write to its end, at most `limit` steps; the caller's short pause between steps is
// left out: the step itself paces the polls.
std::expected<bool, DeviceError> write_all(ScriptedUnit& unit, ConfigWriteTransfer& t, int limit = 1000) {
    for (int i = 0; i < limit; ++i) {
        auto step = config_write_step(unit.link, t, unit.clock);
        if (!step) return std::unexpected(step.error());
        // The test is whether the optional holds a value, not what the value is, so a write that
        // finishes with false also ends the loop. The double dereference then unwraps the expected
        // and the optional.
        if (*step) return **step;
    }
    ADD_FAILURE() << "write did not finish";
    return false;
}

// The two sizes sit on either side of a chunk boundary: 110 bytes fill exactly two chunks, and 111
// need a third one that carries a single byte.
TEST(ConfigWrite, SendsChunksOf55ThenCommits) {
    for (std::size_t size : {110u, 111u}) {
        ScriptedUnit unit;
        const std::string text(size, 'k');
        unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok());
        // Division rounded up: (110 + 54) / 55 is 2 and (111 + 54) / 55 is 3.
        const std::size_t chunks = (size + 54) / 55;
        for (std::size_t i = 0; i < chunks; ++i) unit.script->on(cmd::CONFIG_WRITE_CHUNK, ok());
        unit.script->on(cmd::CONFIG_COMMIT, ok({1}));

        auto t = config_write_begin(unit.link, text);
        ASSERT_TRUE(t);
        auto stored = write_all(unit, *t);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(*stored);

        const auto& sent = unit.script->sent;
        // One begin and one commit frame surround the chunks, hence the two extra.
        ASSERT_EQ(sent.size(), chunks + 2);
        EXPECT_EQ(sent[0].frame.payload, concat({u32le(std::uint32_t(size)), u32le(protocol_crc32(text))}));
        EXPECT_EQ(sent[0].via, Via::Long);
        // A chunk payload is the offset into the text, a count byte and then the data, so the
        // second chunk starts at offset 55.
        EXPECT_EQ(sent[1].frame.payload, concat({u32le(0), {55}, Bytes(55, 'k')}));
        EXPECT_EQ(sent[2].frame.payload, concat({u32le(55), {55}, Bytes(55, 'k')}));
        if (size == 111) {
            EXPECT_EQ(sent[3].frame.payload, concat({u32le(110), {1}, {'k'}}));
        }
        EXPECT_EQ(sent.back().frame.cmd, cmd::CONFIG_COMMIT);
        EXPECT_EQ(sent.back().via, Via::Long);
        // Begin and commit were checked above as Long; the bounds leave out the first and last
        // frame, so this covers the chunks alone.
        for (std::size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].via, Via::Short);
    }
}

// The commit answer's payload decides the value returned: {1} in the previous test gives true,
// while an answer without payload is still a success and gives false.
TEST(ConfigWrite, CommitWithEmptyAnswerStoresWithoutReenumeration) {
    ScriptedUnit unit;
    unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok()).on(cmd::CONFIG_WRITE_CHUNK, ok()).on(cmd::CONFIG_COMMIT, ok());
    auto t = config_write_begin(unit.link, "a = 1");
    ASSERT_TRUE(t);
    auto stored = write_all(unit, *t);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
}

// A commit answered with status 10 leaves the write pending, and later steps poll with CONFIRM.
// State 1 keeps it waiting, and state 2 with result 0 finishes it and passes on the re-enumeration
// flag.
TEST(ConfigWrite, ConfirmationAskedThenGiven) {
    ScriptedUnit unit;
    unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok())
        .on(cmd::CONFIG_WRITE_CHUNK, ok())
        .on(cmd::CONFIG_COMMIT, answer(10))
        .on(cmd::CONFIRM, ok(confirm_answer(1)))
        .on(cmd::CONFIRM, ok(confirm_answer(1)))
        .on(cmd::CONFIRM, ok(confirm_answer(2, 0, 1)));
    auto t = config_write_begin(unit.link, "schema_version = 1\n");
    ASSERT_TRUE(t);
    ASSERT_TRUE(still_running(config_write_step(unit.link, *t, unit.clock)));  // chunk
    // Read before the commit step, so the comparison below shows that the wait for the first poll
    // counts from the commit, although no CONFIRM has been sent yet.
    const auto committed_at = unit.clock.now();
    ASSERT_TRUE(still_running(config_write_step(unit.link, *t, unit.clock)));  // commit: pending
    EXPECT_EQ(t->last_poll, committed_at);

    // 30 ms after the last poll a step sends nothing.
    unit.clock.advance(30ms);
    const std::size_t before = unit.script->sent.size();
    ASSERT_TRUE(still_running(config_write_step(unit.link, *t, unit.clock)));
    EXPECT_EQ(unit.script->sent.size(), before);

    std::vector<TimePoint> polls;
    std::optional<bool> result;
    // Nothing in this loop advances the clock, so time has to pass within the steps. A poll is
    // recognised by the growth of the sent list, and its time is taken after the step returns.
    while (!result) {
        const std::size_t n = unit.script->sent.size();
        auto step = config_write_step(unit.link, *t, unit.clock);
        ASSERT_TRUE(step);
        if (unit.script->sent.size() > n) polls.push_back(unit.clock.now());
        result = *step;
    }
    EXPECT_TRUE(*result);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_GE(polls[0] - committed_at, 100ms);
    EXPECT_GE(polls[1] - polls[0], 100ms);
    EXPECT_LT(polls[1] - polls[0], 120ms);
    EXPECT_EQ(unit.script->sent.back().frame.payload, Bytes{0});
    // The poll time doubles as the mark of a pending confirmation, so it must be empty again once
    // the write has finished.
    EXPECT_FALSE(t->last_poll);
}

// Every case ends the write with an error. States other than approval map to fixed texts, whereas
// an approval with a non-zero result is reported as a refusal of the commit, command 0x14, not of
// the CONFIRM poll that delivered it.
TEST(ConfigWrite, ConfirmationOutcomes) {
    struct Case {
        const char* name;
        Bytes confirm;
        std::string text;
    };
    const Case cases[] = {
        {"cancelled", confirm_answer(3), "Cancelled on ORVANE"},
        {"timed out on the unit", confirm_answer(4), "No answer on ORVANE within 30 s"},
        {"withdrawn", confirm_answer(5), "The question on ORVANE was withdrawn"},
        {"unknown state", confirm_answer(0), "Not confirmed on ORVANE"},
        {"approved but refused by validation", confirm_answer(2, 6),
         "the device answered command 0x14 with Validation: the configuration failed validation on the device"},
        {"approved but an unknown result", confirm_answer(2, 40),
         "the device answered command 0x14 with FlashError: the device could not write flash"},
    };
    for (const Case& c : cases) {
        ScriptedUnit unit;
        unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok())
            .on(cmd::CONFIG_WRITE_CHUNK, ok())
            .on(cmd::CONFIG_COMMIT, answer(10))
            .on(cmd::CONFIRM, ok(c.confirm));
        auto t = config_write_begin(unit.link, "x");
        ASSERT_TRUE(t) << c.name;
        auto r = write_all(unit, *t);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(device_error_text(r.error()), c.text) << c.name;
        // A refused confirmation ends the write without an abort.
        EXPECT_NE(unit.script->sent.back().frame.cmd, cmd::CONFIG_ABORT) << c.name;
    }
    ScriptedUnit unit;
    unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok())
        .on(cmd::CONFIG_WRITE_CHUNK, ok())
        .on(cmd::CONFIG_COMMIT, answer(10))
        .on(cmd::CONFIRM, ok(confirm_answer(2, 40)));
    auto t = config_write_begin(unit.link, "x");
    ASSERT_TRUE(t);
    auto r = write_all(unit, *t);
    ASSERT_FALSE(r);
    // The result byte 40 is not carried into the error: it is replaced by status 8. Comparing the
    // whole error pins that number, which the text in the table does not show.
    EXPECT_EQ(r.error(), DeviceError::status_error("the device could not write flash", 8, 0x14));
}

// An error from a poll is returned to the caller but does not end the transfer. The same object
// can be stepped again, and the third poll here completes the write.
TEST(ConfigWrite, ConfirmationPollErrorLeavesTheWriteWaiting) {
    ScriptedUnit unit;
    unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok())
        .on(cmd::CONFIG_WRITE_CHUNK, ok())
        .on(cmd::CONFIG_COMMIT, answer(10))
        .on(cmd::CONFIRM, fail(DeviceError::timeout()))
        .on(cmd::CONFIRM, ok({1, 0, 0, 0, 0}))
        .on(cmd::CONFIRM, ok(confirm_answer(2)));
    auto t = config_write_begin(unit.link, "x");
    ASSERT_TRUE(t);
    ASSERT_TRUE(config_write_step(unit.link, *t, unit.clock));
    ASSERT_TRUE(config_write_step(unit.link, *t, unit.clock));
    // Makes the next poll due, so that the single step below has to send it; too early a step
    // would send nothing and report no error.
    unit.clock.advance(100ms);
    auto timed_out = config_write_step(unit.link, *t, unit.clock);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), DeviceError::timeout());
    EXPECT_TRUE(t->last_poll);
    unit.clock.advance(100ms);
    // The scripted answer has five bytes, one fewer than a full confirmation answer, and must be
    // rejected although its state byte is valid.
    auto short_answer = config_write_step(unit.link, *t, unit.clock);
    ASSERT_FALSE(short_answer);
    EXPECT_EQ(short_answer.error(), DeviceError::too_short(cmd::CONFIRM));
    unit.clock.advance(100ms);
    auto approved = config_write_step(unit.link, *t, unit.clock);
    ASSERT_TRUE(approved);
    // Comparing with an optional that holds false tells a finished write without re-enumeration
    // from an empty optional, which would mean it is still waiting.
    EXPECT_EQ(*approved, std::optional<bool>(false));
}

// When begin itself is refused, the caller gets no transfer object, and the unit has nothing under
// way to abort.
TEST(ConfigWrite, RefusedBeginSendsNoAbort) {
    ScriptedUnit unit;
    unit.script->on(cmd::CONFIG_WRITE_BEGIN, answer(5));
    auto t = config_write_begin(unit.link, "x");
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().is_status(5));
    EXPECT_EQ(unit.script->commands(), (std::vector<std::uint8_t>{cmd::CONFIG_WRITE_BEGIN}));
}

TEST(ConfigWrite, FailedChunkOrCommitIsFollowedByAnAbortWithLengthAndCrc) {
    const std::string text(60, 'z');
    // The abort repeats the length and checksum that begin announced. The 60 bytes go out as
    // chunks of 55 and 5, which is why both scripts below hold two chunk answers.
    const Bytes abort_payload = concat({u32le(60), u32le(protocol_crc32(text))});
    {
        ScriptedUnit unit;
        unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok())
            .on(cmd::CONFIG_WRITE_CHUNK, ok())
            .on(cmd::CONFIG_WRITE_CHUNK, answer(4))
            .on(cmd::CONFIG_ABORT, answer(3));  // the abort's own result is ignored
        auto t = config_write_begin(unit.link, text);
        ASSERT_TRUE(t);
        auto r = write_all(unit, *t);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_status(4));
        EXPECT_EQ(r.error().cmd, cmd::CONFIG_WRITE_CHUNK);
        EXPECT_EQ(unit.script->sent.back().frame.payload, abort_payload);
    }
    {
        // The commit refusal carries details in its payload: the 3 shows up as the line and the
        // characters E04 as the rule. The abort then times out, and the caller must still receive
        // the commit's error.
        ScriptedUnit unit;
        unit.script->on(cmd::CONFIG_WRITE_BEGIN, ok())
            .on(cmd::CONFIG_WRITE_CHUNK, ok())
            .on(cmd::CONFIG_WRITE_CHUNK, ok())
            .on(cmd::CONFIG_COMMIT, answer(6, {3, 0, 'E', '0', '4', 0}))
            .on(cmd::CONFIG_ABORT, fail(DeviceError::timeout()));
        auto t = config_write_begin(unit.link, text);
        ASSERT_TRUE(t);
        auto r = write_all(unit, *t);
        ASSERT_FALSE(r);
        EXPECT_EQ(device_error_text(r.error()),
                  "the device answered command 0x14 with Validation: the configuration failed validation on the "
                  "device (line 3, rule E04)");
        EXPECT_EQ(unit.script->sent.back().frame.cmd, cmd::CONFIG_ABORT);
        EXPECT_EQ(unit.script->sent.back().frame.payload, abort_payload);
    }
}

// A unit holding `stored` that sends it in chunks of `per_chunk` bytes, with `extra` bytes more.
void script_read(Script& s, std::string_view stored, std::uint32_t announced_crc, std::size_t per_chunk,
                 std::size_t extra = 0) {
    // The announced length excludes the extra bytes, so the reader has to cut them off itself. The
    // checksum is a parameter so that a test can announce a wrong one.
    s.on(cmd::CONFIG_READ_BEGIN, ok(concat({u32le(std::uint32_t(stored.size())), u32le(announced_crc)})));
    std::string data = std::string(stored) + std::string(extra, '#');
    for (std::size_t at = 0; at < stored.size(); at += per_chunk) {
        const std::size_t n = std::min(per_chunk, data.size() - at);
        // The last chunk takes everything that is left, extra bytes included. With 12 stored
        // bytes, 10 extra and chunks of 55, the one chunk announces and carries 22 bytes. The
        // count is a single byte, so this sum must stay at or below 255.
        const std::size_t send = at + per_chunk >= stored.size() ? data.size() - at : n;
        s.on(cmd::CONFIG_READ_CHUNK,
             ok(concat({u32le(std::uint32_t(at)), {std::uint8_t(send)}, bytes_of(data.substr(at, send))})));
    }
}

// Reads in the required order: begin, chunks until one call reports the end, then finish, which
// takes over the transfer. The checksum and UTF-8 failures come out through the same return value
// as the chunk errors.
std::expected<std::string, DeviceError> read_all(ScriptedUnit& unit) {
    auto t = config_read_begin(unit.link);
    if (!t) return std::unexpected(t.error());
    for (;;) {
        auto done = config_read_chunk(unit.link, *t);
        if (!done) return std::unexpected(done.error());
        if (*done) break;
    }
    return config_read_finish(std::move(*t));
}

TEST(ConfigRead, ReadsTheWholeText) {
    ScriptedUnit unit;
    const std::string stored = "schema_version = 1\n[device]\nname = \"Desk \xC3\xA9\"\n" + std::string(100, 'x');
    script_read(*unit.script, stored, protocol_crc32(stored), 55);
    auto text = read_all(unit);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, stored);
    EXPECT_EQ(unit.script->sent[0].via, Via::Long);
    // The third frame is the second chunk request, and its payload is just the offset 55: the
    // reader asks for the position following the bytes it already has.
    EXPECT_EQ(unit.script->sent[2].frame.payload, u32le(55));
}

// With a length of 0 the first chunk call must report the end without sending anything, which
// leaves begin as the sole frame.
TEST(ConfigRead, EmptyTextNeedsNoChunk) {
    ScriptedUnit unit;
    script_read(*unit.script, "", 0, 55);
    auto text = read_all(unit);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    EXPECT_EQ(unit.script->sent.size(), 1u);
}

TEST(ConfigRead, BytesBeyondTheAnnouncedLengthAreDropped) {
    ScriptedUnit unit;
    const std::string stored = "a = 1\nb = 2\n";
    script_read(*unit.script, stored, protocol_crc32(stored), 55, 10);
    EXPECT_EQ(read_all(unit), stored);
}

TEST(ConfigRead, Failures) {
    // The literal is split because a hex escape takes in all hex digits that follow, and d, e and
    // f are hex digits. The bad byte lands at index 3, and its case announces the correct checksum
    // so that the UTF-8 check is what fails.
    const std::string stored = "abc\xFF" "def";
    struct Case {
        const char* name;
        std::function<void(Script&)> setup;
        std::string text;
    };
    const Case cases[] = {
        {"begin answer too short", [](Script& s) { s.on(cmd::CONFIG_READ_BEGIN, ok(Bytes(7))); },
         "the device sent a response too short for command 0x10"},
        {"chunk answer of 4 bytes",
         [](Script& s) {
             // A chunk answer starts with a four-byte offset and a count byte, so four bytes are
             // one short of the smallest header.
             s.on(cmd::CONFIG_READ_BEGIN, ok(concat({u32le(5), u32le(0)}))).on(cmd::CONFIG_READ_CHUNK, ok(u32le(0)));
         },
         "the device sent a response too short for command 0x11"},
        {"chunk shorter than its count",
         [](Script& s) {
             // The count says 3 but two bytes follow; the answer must be rejected, not read past
             // its end.
             s.on(cmd::CONFIG_READ_BEGIN, ok(concat({u32le(5), u32le(0)})))
                 .on(cmd::CONFIG_READ_CHUNK, ok(concat({u32le(0), {3}, {'a', 'b'}})));
         },
         "the device sent a response too short for command 0x11"},
        {"unit stops early",
         [](Script& s) {
             // A count of 0 with 5 bytes still due makes no progress. It has to be an error, since
             // read_all loops without a step limit.
             s.on(cmd::CONFIG_READ_BEGIN, ok(concat({u32le(5), u32le(0)})))
                 .on(cmd::CONFIG_READ_CHUNK, ok(concat({u32le(0), {0}})));
         },
         "the device stopped sending before the end of the file"},
        {"checksum differs", [](Script& s) { script_read(s, "a = 1", 1234, 55); },
         "config.toml changed while it was being read; read it again"},
        {"not UTF-8", [&](Script& s) { script_read(s, stored, protocol_crc32(stored), 55); },
         "invalid utf-8 sequence of 1 bytes from index 3"},
    };
    for (const Case& c : cases) {
        ScriptedUnit unit;
        c.setup(*unit.script);
        auto r = read_all(unit);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(device_error_text(r.error()), c.text) << c.name;
    }
}

// The prefix is matched first and the suffix may not overlap it: going from "aaaa" to "aa" the
// prefix uses up both new characters, so the suffix is 0. Note that the builder takes the new text
// before the old one.
TEST(Preview, DiffKeepsEqualPrefixAndSuffix) {
    struct Case {
        std::string_view old_text, new_text;
        std::size_t prefix, suffix;
    };
    const Case cases[] = {
        {"abcdef", "abXYef", 2, 2}, {"aaaa", "aa", 2, 0}, {"abc", "abc", 3, 0},
        {"xyz", "abc", 0, 0},       {"", "abc", 0, 0},    {"ab", "aXb", 1, 1},
    };
    for (const Case& c : cases) {
        auto u = preview_diff_build(c.new_text, c.old_text, false, 0);
        EXPECT_EQ(u.same_prefix, c.prefix) << c.old_text << " -> " << c.new_text;
        EXPECT_EQ(u.same_suffix, c.suffix) << c.old_text << " -> " << c.new_text;
        EXPECT_FALSE(u.begun);
        EXPECT_FALSE(u.applied);
    }
    auto fresh = preview_diff_build("abc", std::nullopt, true, 3);
    EXPECT_EQ(fresh.same_prefix + fresh.same_suffix, 0u);
}

// Steps the upload until it reports the end. The bound of 100 steps turns an upload that never
// finishes into a test failure instead of a hang.
std::expected<void, DeviceError> upload(ScriptedUnit& unit, PreviewUpload& u) {
    for (int i = 0; i < 100; ++i) {
        auto step = preview_upload_step(unit.link, u);
        if (!step) return std::unexpected(step.error());
        if (*step) return {};
    }
    ADD_FAILURE() << "upload did not finish";
    return {};
}

TEST(Preview, UploadsOnlyTheChangedMiddle) {
    ScriptedUnit unit;
    unit.script->on(cmd::PREVIEW_BEGIN, ok())
        .on(cmd::PREVIEW_CHUNK, ok())
        .on(cmd::PREVIEW_APPLY, ok(concat({u32le(10), u32le(2000), u32le(30), {0xEE}})));
    auto u = preview_diff_build("abXYef", std::string_view("abcdef"), true, 4);
    ASSERT_TRUE(upload(unit, u));
    const auto& sent = unit.script->sent;
    ASSERT_EQ(sent.size(), 3u);
    // Length and checksum describe the whole new text, not the part sent; the two trailing fields
    // are the reused prefix and suffix. The chunk offset below also counts within the whole text,
    // so it starts at 2.
    EXPECT_EQ(sent[0].frame.payload, concat({u32le(6), u32le(protocol_crc32("abXYef")), u32le(2), u32le(2)}));
    EXPECT_EQ(sent[1].frame.payload, concat({u32le(2), {2}, {'X', 'Y'}}));
    EXPECT_EQ(sent[2].frame.payload, Bytes{4});
    EXPECT_EQ(preview_upload_sent_bytes(u), 2u);
    // Three 32-bit values make up the timing, and the further byte 0xEE in the answer must be
    // ignored.
    EXPECT_EQ(unit.link.preview_apply_timing, (PreviewApplyTiming{10, 2000, 30}));
}

// Without an old text, begin shrinks to length and checksum, 8 bytes. The 120 characters go out as
// 55, 55 and 10. An apply answer of 11 bytes is one short of the three timing values, so the
// timing stays unset, yet the upload succeeds.
TEST(Preview, FullUploadWithoutPresetAndShortTimings) {
    ScriptedUnit unit;
    const std::string text(120, 't');
    unit.script->on(cmd::PREVIEW_BEGIN, ok())
        .on(cmd::PREVIEW_CHUNK, ok())
        .on(cmd::PREVIEW_CHUNK, ok())
        .on(cmd::PREVIEW_CHUNK, ok())
        .on(cmd::PREVIEW_APPLY, ok(Bytes(11)));
    auto u = preview_diff_build(text, std::nullopt, false, 0);
    ASSERT_TRUE(upload(unit, u));
    EXPECT_EQ(unit.script->sent[0].frame.payload.size(), 8u);
    EXPECT_EQ(unit.script->sent[3].frame.payload, concat({u32le(110), {10}, Bytes(10, 't')}));
    EXPECT_TRUE(unit.script->sent[4].frame.payload.empty());
    EXPECT_FALSE(unit.link.preview_apply_timing);
    EXPECT_EQ(preview_upload_sent_bytes(u), 120u);
}

// A status refusal while parts are reused is handled inside the steps: upload sees no error, and a
// second begin without prefix and suffix follows. The sent count ends at 6, the full text alone,
// without the 2 bytes of the refused chunk.
TEST(Preview, RefusalWithReusedPartsRestartsAsAFullUpload) {
    ScriptedUnit unit;
    unit.script->on(cmd::PREVIEW_BEGIN, ok())
        .on(cmd::PREVIEW_CHUNK, answer(3))
        .on(cmd::PREVIEW_BEGIN, ok())
        .on(cmd::PREVIEW_CHUNK, ok())
        .on(cmd::PREVIEW_APPLY, ok());
    auto u = preview_diff_build("abXYef", std::string_view("abcdef"), false, 0);
    ASSERT_TRUE(upload(unit, u));
    EXPECT_EQ(unit.script->sent[2].frame.payload.size(), 8u);
    EXPECT_EQ(unit.script->sent[3].frame.payload, concat({u32le(0), {6}, bytes_of("abXYef")}));
    EXPECT_EQ(preview_upload_sent_bytes(u), 6u);
}

// A restart needs both a status answer and reused parts. The first block has the status but no old
// text; the second shares a prefix and a suffix of 2 but fails with a timeout.
TEST(Preview, OtherFailuresEndTheUpload) {
    {
        ScriptedUnit unit;  // a full upload is not restarted
        unit.script->on(cmd::PREVIEW_BEGIN, answer(2));
        auto u = preview_diff_build("abc", std::nullopt, false, 0);
        auto r = upload(unit, u);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_status(2));
    }
    {
        ScriptedUnit unit;  // a failure that is not a status is not a reason to resend everything
        unit.script->on(cmd::PREVIEW_BEGIN, fail(DeviceError::timeout()));
        auto u = preview_diff_build("abXYef", std::string_view("abcdef"), false, 0);
        auto r = upload(unit, u);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DeviceError::timeout());
    }
}

}  // namespace
}  // namespace orvane
