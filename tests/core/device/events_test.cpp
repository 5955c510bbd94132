/*
 * Checks how device event payloads become typed events and how those events are written as JSON.
 * The first payload byte selects the event type and the rest fill its fields. Truncated payloads
 * still decode, with defaults for what is absent, and the two directions are tested separately.
 */
#include "device/events.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using events::ControlMoved;

TEST(DeviceEvents, DecodesEachType) {
    struct Case {
        Bytes payload;
        DeviceEvent expected;
    };
    // Numbers are little-endian: FF 3F is 0x3FFF, 16383. A lone low byte is not used, so `3, 2, 5,
    // 1` gives value 0. A full scale of 127 or 16383 is kept, but 00 04, which is 1024, becomes
    // empty, as do channels 0 and 17. A preset event without its number means preset 1, and
    // surplus bytes are ignored.
    const Case cases[] = {
        {{}, events::Unknown{0}},
        {{0}, events::Unknown{0}},
        {{9}, events::Unknown{9}},
        {{1, 5}, events::ConfigChanged{}},
        {{2}, events::PresetChanged{1}},
        {{2, 5}, events::PresetChanged{5}},
        {{3, 0, 2, 0x10, 0x00}, ControlMoved{0, 2, 16, {}, {}, 0}},
        {{3, 1, 0, 0xFF, 0x3F, 0xFF, 0x3F, 10, 1}, ControlMoved{1, 0, 16383, 16383, 10, 1}},
        {{3, 1, 0, 0xFF, 0x3F, 0x00, 0x04, 10, 1}, ControlMoved{1, 0, 16383, {}, 10, 1}},
        {{3, 1, 0, 0x7F, 0x00, 0x7F, 0x00, 0, 1}, ControlMoved{1, 0, 127, 127, {}, 1}},
        {{3, 1, 0, 0x7F, 0x00, 0x7F, 0x00, 17}, ControlMoved{1, 0, 127, 127, {}, 0}},
        {{3, 2, 5, 0x01}, ControlMoved{2, 5, 0, {}, {}, 0}},
        {{3}, ControlMoved{}},
        {{4}, events::Panic{}},
        {{5}, events::Reenumerating{}},
        {{6}, events::PreviewEnded{0}},
        {{6, 3}, events::PreviewEnded{3}},
        {{7}, events::Confirm{0, 0}},
        {{7, 2, 9}, events::Confirm{2, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_event_decode(c.payload), c.expected) << ::testing::PrintToString(c.payload);
    }
}

// Comparing dumped text pins the field order as well as the values. An empty full scale or channel
// is written as null, not left out.
TEST(DeviceEvents, JsonIsTaggedByEventWithFieldsInOrder) {
    EXPECT_EQ(device_event_to_json(events::PresetChanged{5}).dump(), R"({"event":"preset_changed","preset":5})");
    EXPECT_EQ(device_event_to_json(ControlMoved{0, 2, 16, {}, {}, 0}).dump(),
              R"({"event":"control_moved","kind":0,"index":2,"value":16,"full_scale":null,"channel":null,"flags":0})");
    EXPECT_EQ(device_event_to_json(ControlMoved{1, 3, 200, 16383, 10, 2}).dump(),
              R"({"event":"control_moved","kind":1,"index":3,"value":200,"full_scale":16383,"channel":10,"flags":2})");
    EXPECT_EQ(device_event_to_json(events::ConfigChanged{}).dump(), R"({"event":"config_changed"})");
    EXPECT_EQ(device_event_to_json(events::Panic{}).dump(), R"({"event":"panic"})");
    EXPECT_EQ(device_event_to_json(events::Reenumerating{}).dump(), R"({"event":"reenumerating"})");
    EXPECT_EQ(device_event_to_json(events::PreviewEnded{1}).dump(), R"({"event":"preview_ended","reason":1})");
    EXPECT_EQ(device_event_to_json(events::Confirm{2, 7}).dump(), R"({"event":"confirm","state":2,"action":7})");
    EXPECT_EQ(device_event_to_json(events::Unknown{9}).dump(), R"({"event":"unknown","event_type":9})");
}

}  // namespace
}  // namespace orvane
