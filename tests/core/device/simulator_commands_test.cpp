// The simulated unit's command handler: one request per command byte, and the transfer commands.
#include <gtest/gtest.h>

#include <map>

#include "core/device/simulator_fixture.hpp"
#include "core/protocol/uf2_image_builder.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"

namespace orvane::testing {
namespace {

using S = ReplyStatus;

// One request and the status a freshly built unit must answer it with. Commands that depend on an
// earlier begin or start are listed with the BadState they get when sent alone.
struct CommandCase {
    std::uint8_t cmd;
    Bytes payload;
    S status;
};

// Each request on a unit in its factory state.
const std::vector<CommandCase> kCommandTable = {
    {cmd::GET_IDENTITY, {}, S::Ok},
    {cmd::GET_CAPABILITIES, {}, S::Ok},
    {cmd::GET_STATUS, {}, S::Ok},
    {cmd::CONFIG_READ_BEGIN, {}, S::Ok},
    {cmd::CONFIG_READ_CHUNK, {0, 0, 0, 0}, S::Ok},
    {cmd::CONFIG_WRITE_BEGIN, {10, 0, 0, 0, 1, 2, 3, 4}, S::Ok},
    {cmd::CONFIG_WRITE_CHUNK, {0, 0, 0, 0, 1, 'x'}, S::BadState},
    {cmd::CONFIG_COMMIT, {}, S::BadState},
    {cmd::CONFIG_ABORT, {}, S::Ok},
    {cmd::PREVIEW_BEGIN, {10, 0, 0, 0, 1, 2, 3, 4}, S::Ok},
    {cmd::PREVIEW_CHUNK, {0, 0, 0, 0, 1, 'x'}, S::BadState},
    {cmd::PREVIEW_APPLY, {}, S::BadState},
    {cmd::PREVIEW_END, {}, S::Ok},
    {cmd::CAL_START, {0, 1}, S::Ok},
    {cmd::CAL_POLL, {}, S::BadState},
    {cmd::CAL_STOP, {}, S::BadState},
    {cmd::CAL_MARK, {0}, S::BadState},
    {cmd::ADC_CAPTURE, {0, 1}, S::UnknownCmd},
    {cmd::PRESET_SELECT, {3}, S::Ok},
    {cmd::LED_SET, {1, 0, 1, 2, 3}, S::Ok},
    {cmd::LED_PAGE, {0, 0, 1, 2, 3}, S::Ok},
    {cmd::LED_RELEASE, {}, S::Ok},
    {cmd::LED_FRAME, {1, 0, 1, 2, 3}, S::Ok},
    {cmd::LED_BRIGHTNESS, {50}, S::Ok},
    {cmd::OLED_TEXT, {0, 0, 0, 'h', 'i'}, S::Ok},
    {cmd::OLED_SOFTKEY, {0, 'O', 'K'}, S::Ok},
    {cmd::OLED_RELEASE, {}, S::Ok},
    {cmd::OLED_BITMAP, {1, 0, 0, 0xFF}, S::Ok},
    {cmd::REBOOT, {}, S::Ok},
    {cmd::CONFIRM, {0}, S::UnknownCmd},
    {cmd::FW_BEGIN, {0, 2, 0, 0, 1, 2, 3, 4}, S::Ok},
    {cmd::FW_CHUNK, {0, 0, 0, 0, 1, 'x'}, S::BadState},
    {cmd::FW_COMMIT, {}, S::BadState},
    {cmd::FW_ABORT, {}, S::Ok},
    {cmd::FW_STATUS, {}, S::Ok},
    {cmd::PING, {'E', 'V', 3}, S::Ok},
};

// Runs through all 256 byte values, so a command that starts being answered without a row in the
// table shows up as a wrong status. An unlisted byte is sent with an arbitrary three-byte payload
// and must get UnknownCmd.
TEST(SimulatorCommandTable, EveryCommandByteGetsItsStatus) {
    std::map<std::uint8_t, const CommandCase*> listed;
    // Keyed by command byte: a second row for the same command would silently replace the first,
    // so a command can have one row only.
    for (const auto& c : kCommandTable) listed[c.cmd] = &c;
    // The counter is wider than a byte, since a std::uint8_t would wrap from 255 to 0 and the loop
    // would not end.
    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
        ManualClock clock;
        // Each byte value gets its own unit and link. With a shared one, CONFIG_WRITE_BEGIN would
        // change what the later rows meet, and the sequence number checked below would not stay 1.
        DeviceLink link(simulator_new(std::string(kSimFirstSerial), clock));
        const auto cmd = static_cast<std::uint8_t>(byte);
        const auto found = listed.find(cmd);
        const Bytes payload = found == listed.end() ? Bytes{1, 2, 3} : found->second->payload;
        const S expected = found == listed.end() ? S::UnknownCmd : found->second->status;
        const auto answer = device_request_raw(link, cmd, payload);
        ASSERT_TRUE(answer.has_value()) << "command " << byte;
        EXPECT_EQ(answer->status, status_code(expected)) << "command " << byte;
        EXPECT_EQ(answer->cmd, cmd);
        EXPECT_EQ(answer->seq, 1);
        // Validation is set apart because its reply carries the line and rule of the refusal. The
        // other refusals have to come back empty.
        if (expected != S::Ok && expected != S::Validation) {
            EXPECT_TRUE(answer->payload.empty()) << "command " << byte;
        }
    }
}

class SimulatorCommands : public SimulatorTest {};

TEST_F(SimulatorCommands, PingEchoesItsPayload) {
    EXPECT_EQ(ask(cmd::PING).payload, Bytes{});
    const Bytes payload{'E', 'V', 3};
    EXPECT_EQ(ask(cmd::PING, payload).payload, payload);
}

TEST_F(SimulatorCommands, ConfigReadChunksAndEnd) {
    const std::string& text = unit->config_text;
    const Frame begin = ask(cmd::CONFIG_READ_BEGIN);
    // The begin answers with the length of the text and then its CRC-32, four bytes each.
    EXPECT_EQ(begin.payload, u32_pair(static_cast<std::uint32_t>(text.size()), protocol_crc32(text)));
    EXPECT_EQ(unit->transfer_state, DeviceState::ConfigRead);
    // A second begin during a read is accepted and gives the same answer, so a host can start over
    // without an abort.
    EXPECT_EQ(ask(cmd::CONFIG_READ_BEGIN).payload, begin.payload);

    const Frame first = ask(cmd::CONFIG_READ_CHUNK, {0, 0, 0, 0});
    const std::size_t n = std::min<std::size_t>(55, text.size());
    // Five bytes stand ahead of the text in a chunk reply, the fifth being the count. At most 55
    // bytes of text follow, which makes a full chunk 60 bytes long.
    ASSERT_EQ(first.payload.size(), 5 + n);
    EXPECT_EQ(first.payload[4], n);
    EXPECT_EQ(std::string(first.payload.begin() + 5, first.payload.end()), text.substr(0, n));

    Bytes at_end;
    put_u32(at_end, static_cast<std::uint32_t>(text.size()));
    // Asking at exactly the length of the text is how a read ends: the answer is Ok with a count
    // of 0, and the unit goes back to Idle.
    const Frame end = ask(cmd::CONFIG_READ_CHUNK, at_end);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.payload.size(), 5u);
    EXPECT_EQ(end.payload[4], 0);
    EXPECT_EQ(unit->transfer_state, DeviceState::Idle);

    Bytes past;
    put_u32(past, static_cast<std::uint32_t>(text.size() + 1));
    // One byte further is an error and not another end. The unit is already Idle here, so a chunk
    // request is judged by its offset and length, not by whether a begin came before it.
    EXPECT_EQ(ask_status(cmd::CONFIG_READ_CHUNK, past), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::CONFIG_READ_CHUNK, {0, 0, 0}), S::BadLength);
}

// 130816 bytes are accepted and 130817 are not, and an empty configuration is refused as well. The
// refusals come first because an accepted begin changes the state: they must leave the unit Idle.
TEST_F(SimulatorCommands, ConfigWriteBeginLimits) {
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(130817, 0)), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(0, 0)), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, {1, 0, 0, 0, 0, 0, 0}), S::BadLength);
    EXPECT_EQ(unit->transfer_state, DeviceState::Idle);
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(130816, 0)), S::Ok);
    EXPECT_EQ(unit->transfer_state, DeviceState::ConfigWrite);
    // The accepted begin also takes the lock. Whatever ends the write has to give it back, as the
    // commit tests check.
    EXPECT_EQ(unit->lock_owner, LockOwner::Hid);
}

TEST_F(SimulatorCommands, ConfigWriteChunksInOrderRepeatsAndGaps) {
    const Bytes data(200, 'a');
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(200, protocol_crc32(ByteView(data)))), S::Ok);
    const ByteView piece = ByteView(data).first(55);
    // The count byte must agree with the bytes that follow it: 56 against 55 here, 4 against 3
    // below. Neither chunk is stored, so offset 0 is still the next one expected.
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(0, piece, 56)), S::BadLength);
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(0, piece.first(3), 4)), S::BadLength);
    EXPECT_EQ(ask(cmd::CONFIG_WRITE_CHUNK, chunk(0, piece)).payload, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(ask(cmd::CONFIG_WRITE_CHUNK, chunk(55, piece)).payload, (Bytes{55, 0, 0, 0}));
    // Sent again: answered, nothing stored.
    const Bytes other(55, 'z');
    // The repeat carries different bytes, so that storing it would show as a 'z' at the front of
    // the buffer. It is acknowledged like the first time, which lets a host that missed a reply
    // send the chunk again.
    const Frame repeat = ask(cmd::CONFIG_WRITE_CHUNK, chunk(0, other));
    EXPECT_EQ(repeat.status, 0);
    EXPECT_EQ(repeat.payload, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(unit->write_buffer[0], 'a');
    // Two pieces of 55 bytes make 110; the repeat is not counted. The next new chunk therefore has
    // to start at 110, and 165 leaves a gap although 165 + 10 would fit into the 200 announced.
    EXPECT_EQ(unit->write_received, 110u);
    // A gap, and a chunk past the announced length.
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(165, piece.first(10))), S::OutOfRange);
    // 190 + 11 is 201, one byte more than announced.
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(190, piece.first(11))), S::OutOfRange);
}

TEST_F(SimulatorCommands, CommitWithWrongCrcEndsTheWrite) {
    const Bytes data(20, 'a');
    // Flipping one bit of the right checksum guarantees a mismatch, whatever the data is.
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(20, protocol_crc32(ByteView(data)) ^ 1)), S::Ok);
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(0, data)), S::Ok);
    // A copy, not a reference: it must keep the old text for the comparison after the commit.
    const std::string before = unit->config_text;
    EXPECT_EQ(ask_status(cmd::CONFIG_COMMIT), S::CrcMismatch);
    // The failed commit has dropped the whole transfer. The host cannot resend chunks to repair it
    // and has to begin again.
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(0, data)), S::BadState);
    EXPECT_EQ(unit->lock_owner, LockOwner::None);
    EXPECT_EQ(unit->config_text, before);
}

TEST_F(SimulatorCommands, CommitOfBytesThatAreNotTextIsRefusedWithE02) {
    // The byte 0xFF cannot occur in UTF-8. The checksum announced below is the right one for these
    // bytes, so the commit gets past the CRC and fails on the text itself.
    const Bytes data{'a', 0xFF, 'b'};
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(3, protocol_crc32(ByteView(data)))), S::Ok);
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(0, data)), S::Ok);
    const Frame answer = ask(cmd::CONFIG_COMMIT);
    EXPECT_EQ(answer.status, status_code(S::Validation));
    // The refusal payload starts with a two-byte line, 0 here because no line can be named,
    // followed by the rule code in ASCII and a zero byte.
    EXPECT_EQ(answer.payload, (Bytes{0, 0, 'E', '0', '2', 0}));
}

// A read chunk at the end of the text sets the unit to Idle whatever transfer was running. A host
// that reads in the middle of its own write loses that write, and its next chunk gets BadState.
TEST_F(SimulatorCommands, ReadChunkAtTheEndEndsAWriteUnderWay) {
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(10, 0)), S::Ok);
    Bytes at_end;
    put_u32(at_end, static_cast<std::uint32_t>(unit->config_text.size()));
    EXPECT_EQ(ask_status(cmd::CONFIG_READ_CHUNK, at_end), S::Ok);
    EXPECT_EQ(unit->transfer_state, DeviceState::Idle);
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_CHUNK, chunk(0, Bytes{'x'})), S::BadState);
}

TEST_F(SimulatorCommands, PreviewBeginNeedsABaseForKeptParts) {
    Bytes with_prefix = u32_pair(20, 0);
    // The third number is the count of leading bytes to keep from the last preview. A new unit has
    // no last preview, so keeping 10 is refused although 10 fits into 20.
    put_u32(with_prefix, 10);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, with_prefix), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(0, 0)), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(0x18001, 0)), S::OutOfRange);  // 98,305 bytes
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(0x18000, 0)), S::Ok);          // 98,304: the most
    ASSERT_TRUE(unit->preview_upload.has_value());
    EXPECT_EQ(unit->preview_upload->total, 0x18000u);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, {1, 0, 0}), S::BadLength);
    // A begin while an upload is open is accepted and does not need a PREVIEW_END first.
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(20, 0)), S::Ok);
    EXPECT_TRUE(unit->preview_upload.has_value());
}

// The base is taken out by every PREVIEW_BEGIN that gets as far as its prefix and suffix, even one
// refused for them: the host then starts over with a whole upload.
TEST_F(SimulatorCommands, PreviewBeginRefusedForItsKeptPartsUsesUpTheBase) {
    // Set directly to stand for an earlier upload, which would otherwise have to be sent and
    // applied first.
    unit->last_preview = Bytes(20, 'q');
    Bytes too_much = u32_pair(20, 0);
    put_u32(too_much, 15);
    // Prefix and suffix together may not exceed the total: 15 + 10 is 25, more than the 20 bytes
    // announced.
    put_u32(too_much, 10);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, too_much), S::OutOfRange);
    EXPECT_FALSE(unit->last_preview.has_value());
    EXPECT_FALSE(unit->preview_upload.has_value());
    Bytes fits_the_old_base = u32_pair(20, 0);
    put_u32(fits_the_old_base, 10);
    put_u32(fits_the_old_base, 10);
    // 10 + 10 would have fitted the 20-byte base exactly. It is refused only because the request
    // before it took the base away.
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, fits_the_old_base), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(20, 0)), S::Ok);
}

TEST_F(SimulatorCommands, PreviewApplyWithWrongCrcLosesTheBase) {
    unit->last_preview = Bytes(20, 'q');
    // Prefix 10 and suffix 10 cover all 20 bytes, so nothing is left to send. The upload is
    // complete as soon as it begins, its buffer filled from the base and its next offset equal to
    // its end.
    Bytes begin = u32_pair(20, 12345);
    put_u32(begin, 10);
    put_u32(begin, 10);
    ASSERT_EQ(ask_status(cmd::PREVIEW_BEGIN, begin), S::Ok);
    ASSERT_TRUE(unit->preview_upload);
    EXPECT_EQ(unit->preview_upload->buffer, Bytes(20, 'q'));
    EXPECT_EQ(unit->preview_upload->next, unit->preview_upload->end);
    EXPECT_EQ(ask_status(cmd::PREVIEW_APPLY), S::CrcMismatch);
    EXPECT_FALSE(unit->preview_upload.has_value());
    // The begin moved the base into the upload, and a wrong checksum does not put it back, since
    // those bytes may not be what the host holds. A text that arrives intact but breaks a rule
    // does stay the base.
    EXPECT_FALSE(unit->last_preview.has_value());
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, begin), S::OutOfRange);
}

TEST_F(SimulatorCommands, PreviewChunkChecks) {
    ASSERT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(20, 0)), S::Ok);
    const Bytes data(10, 'x');
    EXPECT_EQ(ask_status(cmd::PREVIEW_CHUNK, {0, 0, 0, 0}), S::BadLength);
    EXPECT_EQ(ask_status(cmd::PREVIEW_CHUNK, chunk(5, data)), S::OutOfRange);   // a gap
    // The count says 11 but 10 bytes follow. A preview chunk answers this with OutOfRange, where a
    // configuration chunk answers BadLength.
    EXPECT_EQ(ask_status(cmd::PREVIEW_CHUNK, chunk(0, data, 11)), S::OutOfRange);
    EXPECT_EQ(ask(cmd::PREVIEW_CHUNK, chunk(0, data)).payload, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(ask_status(cmd::PREVIEW_CHUNK, chunk(15, data)), S::OutOfRange);  // past the end
    ASSERT_TRUE(unit->preview_upload);
    // Only the one accepted chunk has moved the next offset; the refused ones left it alone.
    EXPECT_EQ(unit->preview_upload->next, 10u);
}

// A configuration write and a calibration capture each keep the other out, and both block previews
// and firmware. Firmware is refused with Busy, the others with BadState.
TEST_F(SimulatorCommands, PreviewRefusedWhileAWriteOrACaptureIsUnderWay) {
    ASSERT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(10, 0)), S::Ok);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(20, 0)), S::BadState);
    EXPECT_EQ(ask_status(cmd::FW_BEGIN, u32_pair(512, 0)), S::Busy);
    EXPECT_EQ(ask_status(cmd::CAL_START, {0, 1}), S::BadState);
    ASSERT_EQ(ask_status(cmd::CONFIG_ABORT), S::Ok);
    ASSERT_EQ(ask_status(cmd::CAL_START, {0, 1}), S::Ok);
    EXPECT_EQ(ask_status(cmd::PREVIEW_BEGIN, u32_pair(20, 0)), S::BadState);
    EXPECT_EQ(ask_status(cmd::CONFIG_WRITE_BEGIN, u32_pair(10, 0)), S::BadState);
    EXPECT_EQ(ask_status(cmd::FW_BEGIN, u32_pair(512, 0)), S::Busy);
    // A read answers but does not enter the read state.
    EXPECT_EQ(ask_status(cmd::CONFIG_READ_BEGIN), S::Ok);
    // Elsewhere CONFIG_READ_BEGIN moves the unit to ConfigRead. During a capture the state stays
    // Idle.
    EXPECT_EQ(unit->transfer_state, DeviceState::Idle);
}

TEST_F(SimulatorCommands, PreviewEndQueuesAnEventOnlyWhenOneIsShown) {
    EXPECT_EQ(ask_status(cmd::PREVIEW_END), S::Ok);
    EXPECT_FALSE(link.transport->transport_next_event().has_value());
    unit->preview_text = "x";
    EXPECT_EQ(ask_status(cmd::PREVIEW_END), S::Ok);
    const auto event = link.transport->transport_next_event();
    ASSERT_TRUE(event.has_value());
    // Event 6 tells that the preview is gone. Its second byte is 0 after PREVIEW_END and 3 when a
    // commit replaced the preview.
    EXPECT_EQ(event->payload, (Bytes{6, 0}));
    EXPECT_EQ(event->cmd, cmd::EVENT);
    EXPECT_EQ(event->seq, kEventSeq);
}

TEST_F(SimulatorCommands, FirmwareTransferChecks) {
    // The status is one byte for an open upload, then the bytes received and the total, four bytes
    // each. Without an upload all nine are zero.
    EXPECT_EQ(ask(cmd::FW_STATUS).payload, Bytes(9, 0));
    EXPECT_EQ(ask_status(cmd::FW_BEGIN, u32_pair(0x200001, 0)), S::OutOfRange);
    EXPECT_EQ(ask_status(cmd::FW_BEGIN, u32_pair(0, 0)), S::OutOfRange);
    const Bytes image = uf2_firmware_image(256);
    ASSERT_EQ(image.size(), 512u);
    const Frame begin = ask(cmd::FW_BEGIN, u32_pair(512, protocol_crc32(ByteView(image))));
    // The reply names the chunk size the host is to use.
    EXPECT_EQ(begin.payload, Bytes{55});
    EXPECT_EQ(ask_status(cmd::FW_CHUNK, {0, 0, 0, 0}), S::BadLength);
    EXPECT_EQ(ask_status(cmd::FW_CHUNK, chunk(500, ByteView(image).first(13))), S::OutOfRange);
    // The same chunk twice counts twice: the commit finds the sum wrong.
    for (std::size_t at = 0; at < image.size(); at += 55) {
        const auto piece = ByteView(image).subspan(at, std::min<std::size_t>(55, image.size() - at));
        ASSERT_EQ(ask_status(cmd::FW_CHUNK, chunk(static_cast<std::uint32_t>(at), piece)), S::Ok);
        if (at == 0) {
            ASSERT_EQ(ask_status(cmd::FW_CHUNK, chunk(0, piece)), S::Ok);
        }
    }
    Bytes status_payload{1};
    // 512 + 55 = 567: firmware chunks are added up without recognising a repeat, unlike
    // configuration chunks, so the count can pass the total.
    put_u32(status_payload, 567);
    put_u32(status_payload, 512);
    EXPECT_EQ(ask(cmd::FW_STATUS).payload, status_payload);
    EXPECT_EQ(ask_status(cmd::FW_COMMIT), S::CrcMismatch);
    // The failed commit has closed the upload, so a second one finds nothing to commit.
    EXPECT_EQ(ask_status(cmd::FW_COMMIT), S::BadState);
    EXPECT_EQ(unit->firmware_version.patch, 4);
}

TEST_F(SimulatorCommands, FirmwareImageThatIsNotUf2IsRefusedWithF01) {
    Bytes image = uf2_firmware_image(512);
    ASSERT_EQ(image.size(), 1024u);
    // The damage is done before the checksum is taken below. The CRC therefore matches, and the
    // commit gets as far as checking the UF2 blocks.
    image[512 + 508] ^= 0xFF;  // second block without its end magic number
    ASSERT_EQ(ask_status(cmd::FW_BEGIN, u32_pair(1024, protocol_crc32(ByteView(image)))), S::Ok);
    for (std::size_t at = 0; at < image.size(); at += 55) {
        const auto piece = ByteView(image).subspan(at, std::min<std::size_t>(55, image.size() - at));
        ASSERT_EQ(ask_status(cmd::FW_CHUNK, chunk(static_cast<std::uint32_t>(at), piece)), S::Ok);
    }
    const Frame answer = ask(cmd::FW_COMMIT);
    EXPECT_EQ(answer.status, status_code(S::Validation));
    EXPECT_EQ(answer.payload, (Bytes{0, 0, 'F', '0', '1', 0}));
    EXPECT_EQ(unit->firmware_version.patch, 4);
    EXPECT_FALSE(unit->firmware_upload.has_value());
}

}  // namespace
}  // namespace orvane::testing
