/*
 * Checks how the device's identity, capabilities and status answers are decoded. Helpers build
 * full-length byte answers, and the tests cut them to different lengths to see which fields are
 * then missing and when an answer counts as too short. The parse functions get the bytes directly,
 * while the read functions go through a scripted unit, which also shows what was sent and how
 * errors come back.
 */
#include "device/info.hpp"

#include <gtest/gtest.h>

#include "core/device/scripted_transport.hpp"
#include "protocol/commands.hpp"
#include "support/checked.hpp"

namespace orvane {
namespace {

using namespace testing;
using testing::error_of;

// Bytes 1 to 3, 00 0B 04, are read as version 0.11.4. Two text fields of width 16 follow the six
// leading bytes.
Bytes identity_answer() {
    Bytes a{0x02, 0x00, 0x0B, 0x04, 0x00, 0x00};
    frame_text_field_write(a, "SIM0000000000001", 16);
    frame_text_field_write(a, "KZRW-0002", 16);
    return a;
}

// Eight single bytes, two 16-bit values and three 32-bit values make 24 bytes. The flags end at
// byte 16, the firmware size 0x200000 at byte 20 and the 32-bit configuration size 0x1FF00 at byte
// 24, which is why the test cuts there.
Bytes capabilities_answer(std::uint32_t flags, std::uint16_t config16) {
    Bytes a{4, 4, 24, 24, 8, 128, 64, 2};
    put_u16(a, 4095);
    put_u16(a, config16);
    put_u32(a, flags);
    put_u32(a, 0x200000);
    put_u32(a, 0x1FF00);
    return a;
}

TEST(DeviceInfo, ReadsTheIdentity) {
    ScriptedUnit unit;
    unit.script->on(cmd::GET_IDENTITY, ok(identity_answer()));
    auto id = device_identity_read(unit.link);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, (DeviceIdentity{2, "0.11.4", 0, "SIM0000000000001", "KZRW-0002"}));
    EXPECT_TRUE(unit.script->sent[0].frame.payload.empty());
    EXPECT_EQ(unit.script->sent[0].via, Via::Short);

    Bytes cut = identity_answer();
    // One byte less is refused, while the extra byte added further down is ignored, so a longer
    // answer stays readable.
    cut.pop_back();
    auto short_id = device_identity_parse(cut);
    ASSERT_FALSE(short_id);
    EXPECT_EQ(device_error_text(short_id.error()), "the device sent a response too short for command 0x01");

    Bytes longer = identity_answer();
    longer.push_back(0xFF);
    EXPECT_TRUE(device_identity_parse(longer));
}

TEST(DeviceInfo, ReadsCapabilitiesByAnswerLength) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint16_t config16;
        std::size_t length;
        std::uint32_t config_max;
        std::uint32_t fw_max;
    };
    // With 0x67FC and 0xFFFF the size comes from the last four bytes, 0x1FF00 or 130816. If those
    // are cut off it is 0, not 65535. With flags 0 the 16-bit value 4096 is used at either length.
    const Case cases[] = {
        {"full answer, 32-bit size", 0x67FC, 0xFFFF, 24, 130816, 2097152},
        {"20 bytes, 32-bit size missing", 0x67FC, 0xFFFF, 20, 0, 2097152},
        {"16 bytes, 32-bit size missing", 0x67FC, 0xFFFF, 16, 0, 0},
        {"16-bit size form", 0, 4096, 24, 4096, 2097152},
        {"16-bit size form, 16 bytes", 0, 4096, 16, 4096, 0},
    };
    for (const Case& c : cases) {
        Bytes a = capabilities_answer(c.flags, c.config16);
        a.resize(c.length);
        auto caps = device_capabilities_parse(a);
        ASSERT_TRUE(caps) << c.name;
        EXPECT_EQ(caps->config_max_bytes, c.config_max) << c.name;
        EXPECT_EQ(caps->fw_max_bytes, c.fw_max) << c.name;
        EXPECT_EQ(caps->flags, c.flags) << c.name;
        EXPECT_EQ(caps->adc_max, 4095) << c.name;
        EXPECT_EQ(caps->keys, 24) << c.name;
        EXPECT_EQ(caps->oled_softkeys, 2) << c.name;
    }
    EXPECT_EQ(error_of(device_capabilities_parse(Bytes(15))), DeviceError::too_short(cmd::GET_CAPABILITIES));
}

TEST(DeviceInfo, FallbackCapabilities) {
    const DeviceCapabilities f = device_capabilities_fallback();
    // The configuration size is the 130816 of the full answer above.
    EXPECT_EQ(f, (DeviceCapabilities{4, 4, 24, 24, 8, 128, 64, 2, 4095, 130816, 0, 0}));
}

TEST(DeviceInfo, ReadsTheStatusByAnswerLength) {
    // State 7 and owner 9 are codes without a meaning here and must read as Idle and None. Byte 3,
    // the AA, shows up nowhere in the result.
    Bytes a{3, 7, 9, 0xAA};
    put_u32(a, 0xCBF43926);
    put_u32(a, 1234);
    put_u32(a, 60000);
    a.push_back(2);
    put_u16(a, 900);
    struct Case {
        std::size_t length;
        std::optional<std::uint8_t> usb_cc;
        std::optional<std::uint16_t> budget;
    };
    // The first 16 bytes are required. Byte 17 adds usb_cc, and the budget needs both of its
    // bytes, so at length 18 it is still absent.
    for (const Case& c : {Case{16, {}, {}}, Case{17, 2, {}}, Case{18, 2, {}}, Case{19, 2, 900}}) {
        auto s = device_status_parse(ByteView(a).first(c.length));
        ASSERT_TRUE(s);
        EXPECT_EQ(*s, (DeviceStatus{3, DeviceState::Idle, LockOwner::None, 0xCBF43926, 1234, 60000, c.usb_cc,
                                    c.budget}))
            << c.length;
    }
    EXPECT_EQ(error_of(device_status_parse(Bytes(15))), DeviceError::too_short(cmd::GET_STATUS));
}

TEST(DeviceInfo, StatusStatesAndOwners) {
    // Goes past the known codes on purpose. States 0 to 3 are kept and 4 and 5 become Idle; owners
    // 1 and 2 are kept and the others become None.
    for (std::uint8_t code = 0; code < 6; ++code) {
        Bytes a(16, 0);
        a[1] = code;
        a[2] = code;
        auto s = device_status_parse(a);
        ASSERT_TRUE(s) << int(code);
        const DeviceState state = code <= 3 ? DeviceState(code) : DeviceState::Idle;
        const LockOwner owner = (code == 1 || code == 2) ? LockOwner(code) : LockOwner::None;
        EXPECT_EQ(s->state, state);
        EXPECT_EQ(s->lock_owner, owner);
    }
    EXPECT_EQ(device_state_name(DeviceState::ConfigWrite), "ConfigWrite");
    EXPECT_EQ(device_state_name(DeviceState::Calibrating), "Calibrating");
    EXPECT_EQ(lock_owner_name(LockOwner::Msc), "Msc");
    EXPECT_EQ(lock_owner_name(LockOwner::None), "None");
}

TEST(DeviceInfo, QueryErrorsPassThrough) {
    ScriptedUnit unit;
    unit.script->on(cmd::GET_STATUS, answer(9));
    auto s = device_status_read(unit.link);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is_status(9));
}

}  // namespace
}  // namespace orvane
