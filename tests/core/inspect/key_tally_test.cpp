// The run and its key test: expected keys, key names of event indexes, the tally of one batch
// after another, and the view of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "inspect/run.hpp"

namespace orvane {
namespace {

// Builds the one event type the tally looks at. The aliases below fix kind 2, the kind that counts
// as a key, while the tests call this directly with other kinds to show they are passed over.
DeviceEvent moved(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
    events::ControlMoved m;
    m.kind = kind;
    m.index = index;
    m.value = value;
    return m;
}
// The value carries the key's state: zero is a release and anything else a press, so press() sends
// 1 and one table row below sends 127.
DeviceEvent key(std::uint8_t index, std::uint16_t value) { return moved(2, index, value); }
DeviceEvent press(std::uint8_t index) { return key(index, 1); }
DeviceEvent release(std::uint8_t index) { return key(index, 0); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The 24 fixed keys are 16 pads, 4 fn and 4 ch; softkeys add to that, so 2 of them give 26. A full
// scale of 0 yields the same limits as 4095. The other limits are whole-number fractions of full
// scale: for 1023, a quarter is 255, a 64th 15, a half 511 and a 16th 63.
TEST(InspectionRun, ExpectedKeysAndLimits) {
    struct Case {
        std::uint16_t full_scale;
        std::uint8_t softkeys;
        std::size_t expected_count;
        InspectionLimits limits;
    };
    const Case cases[] = {
        {0, 0, 24, {4095, 1023, 63, 2047, 255, 255}},
        {4095, 2, 26, {4095, 1023, 63, 2047, 255, 255}},
        {1023, 1, 25, {1023, 255, 15, 511, 63, 63}},
        {65535, 0, 24, {65535, 16383, 1023, 32767, 4095, 4095}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full_scale);
        const InspectionRun run = inspection_run_new(c.full_scale, c.softkeys);
        EXPECT_EQ(run.expected.size(), c.expected_count);
        EXPECT_EQ(run.limits, c.limits);
        EXPECT_TRUE(run.tally.empty());
        EXPECT_TRUE(run.traces.empty());
        EXPECT_FALSE(run.controls_open);
    }
    // Expected keys stand in event index order, pads row by row, so position 4 starts the second
    // pad row and softkeys come last.
    const InspectionRun two = inspection_run_new(4095, 2);
    EXPECT_EQ(two.expected.front(), "pad:1:1");
    EXPECT_EQ(two.expected[3], "pad:1:4");
    EXPECT_EQ(two.expected[4], "pad:2:1");
    EXPECT_EQ(two.expected[16], "fn:1");
    EXPECT_EQ(two.expected[23], "ch:4");
    EXPECT_EQ(two.expected[24], "softkey:1");
    EXPECT_EQ(two.expected[25], "softkey:2");
}

// Naming needs no run and does not stop at the softkeys a device has: index 255 becomes 255 - 24 +
// 1 = 232. For pads, index 5 is row 5 / 4 + 1 = 2 and column 5 % 4 + 1 = 2.
TEST(InspectionRun, KeyNamesOfEventIndexes) {
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {0, "pad:1:1"}, {5, "pad:2:2"}, {15, "pad:4:4"}, {16, "fn:1"}, {19, "fn:4"},
        {20, "ch:1"},   {23, "ch:4"},   {24, "softkey:1"}, {25, "softkey:2"}, {255, "softkey:232"},
    };
    for (const auto& [index, name] : cases) {
        auto got = inspection_key_name(index);
        // The cast prints the index as a number, since a std::uint8_t would be streamed as a
        // character.
        ASSERT_TRUE(got) << int(index);
        EXPECT_EQ(*got, name);
    }
    // The collected names leave softkeys out, as their number depends on the device.
    EXPECT_EQ(inspect_key_names_collect().size(), 24u);
}

TEST(InspectionRun, TallyOfBatches) {
    struct Case {
        std::string_view name;
        std::vector<std::vector<DeviceEvent>> batches;
        // Field order is presses, releases, chatter, down.
        KeyTallyEntry entry;
        bool done, missing, chatter, held;
    };
    // Batch borders matter for chatter: two presses within one batch set it, two in separate
    // batches do not, but a third press does even when each has its own batch. A key is done after
    // at least one press and one release, whatever its chatter or present state, so press,
    // release, press is done, chattering and held at once. A release alone leaves it missing.
    const Case cases[] = {
        {"pressed and released once", {{press(0), release(0)}}, {1, 1, false, false}, true, false, false, false},
        {"pressed and still down", {{press(0)}}, {1, 0, false, true}, false, true, false, true},
        {"two presses in one batch", {{press(0), release(0), press(0)}}, {2, 1, true, true}, true, false, true, true},
        {"two presses in separate batches", {{press(0), release(0)}, {press(0), release(0)}}, {2, 2, false, false},
         true, false, false, false},
        {"third press in separate batches", {{press(0), release(0)}, {press(0), release(0)}, {press(0), release(0)}},
         {3, 3, true, false}, true, false, true, false},
        {"only a release", {{release(0)}}, {0, 1, false, false}, false, true, false, false},
        {"any non-zero value presses", {{key(0, 127)}, {key(0, 0)}}, {1, 1, false, false}, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectionRun run = inspection_run_new(4095, 0);
        // One call per batch; joining the batches would turn the separate presses into chatter.
        for (const auto& batch : c.batches) inspection_key_tally_update(run, batch);
        ASSERT_TRUE(run.tally.contains("pad:1:1"));
        EXPECT_EQ(run.tally.at("pad:1:1"), c.entry);
        const KeyTallyView view = inspection_key_tally_view(run);
        EXPECT_EQ(contains(view.done, "pad:1:1"), c.done);
        EXPECT_EQ(contains(view.missing, "pad:1:1"), c.missing);
        EXPECT_EQ(contains(view.chatter, "pad:1:1"), c.chatter);
        EXPECT_EQ(contains(view.held, "pad:1:1"), c.held);
        // Only one of the 24 expected keys is ever touched, so even the rows where it is done stay
        // incomplete.
        EXPECT_FALSE(view.complete);
    }
}

TEST(InspectionRun, OtherEventsAreNotCounted) {
    InspectionRun run = inspection_run_new(4095, 0);
    // The kind 3 event has index 0 and value 1, just like a press of pad:1:1, so only its kind
    // keeps it out. The tally must stay empty, without even a zero entry.
    const std::vector<DeviceEvent> batch = {moved(0, 0, 1000), moved(1, 2, 5), moved(3, 0, 1), events::PresetChanged{2},
                                            events::ConfigChanged{}};
    inspection_key_tally_update(run, batch);
    EXPECT_TRUE(run.tally.empty());
}

TEST(InspectionRun, KeysOutsideTheExpectedListAreTalliedButNeverDoneOrMissing) {
    InspectionRun run = inspection_run_new(4095, 2);
    // With two softkeys the last expected index is 25; 27 names softkey:4. Its presses still show
    // up as chatter and held, while done and missing draw on the expected list alone, so all 26
    // keys remain missing.
    inspection_key_tally_update(run, std::vector<DeviceEvent>{press(27), press(27)});
    const KeyTallyView view = inspection_key_tally_view(run);
    ASSERT_TRUE(run.tally.contains("softkey:4"));
    EXPECT_EQ(view.chatter, std::vector<std::string>{"softkey:4"});
    EXPECT_EQ(view.held, std::vector<std::string>{"softkey:4"});
    EXPECT_FALSE(contains(view.done, "softkey:4"));
    EXPECT_FALSE(contains(view.missing, "softkey:4"));
    EXPECT_EQ(view.missing.size(), 26u);
}

TEST(InspectionRun, CompleteOnceEveryKeyAnsweredEvenWithChatter) {
    InspectionRun run = inspection_run_new(4095, 2);
    std::vector<DeviceEvent> batch;
    for (std::uint8_t i = 0; i < 26; ++i) {
        batch.push_back(press(i));
        batch.push_back(release(i));
    }
    batch.push_back(press(3));  // a bounce on pad:1:4
    batch.push_back(release(3));
    // The batch holds 54 events, 52 from the loop and 2 added. Cutting off the last three leaves
    // 51, ending with the press of index 25; its release opens the second part.
    inspection_key_tally_update(run, std::vector<DeviceEvent>(batch.begin(), batch.end() - 3));
    EXPECT_FALSE(inspection_key_tally_view(run).complete);  // softkey:2 not yet released
    inspection_key_tally_update(run, std::vector<DeviceEvent>(batch.end() - 3, batch.end()));
    const KeyTallyView view = inspection_key_tally_view(run);
    EXPECT_TRUE(view.complete);
    EXPECT_TRUE(view.missing.empty());
    EXPECT_EQ(view.done.size(), 26u);
    // Comparing whole lists also pins the order: done follows the expected list, not the byte
    // order of the names.
    EXPECT_EQ(view.done, run.expected);
}

TEST(InspectionRun, ViewAndResultListKeysInByteOrderOfTheirNames) {
    InspectionRun run = inspection_run_new(4095, 1);
    // Keys arrive from the highest index down, so the sorted lists checked below cannot come from
    // arrival order.
    inspection_key_tally_update(run, std::vector<DeviceEvent>{press(24), release(24), press(20), press(16),
                                                              release(16), press(0), press(0), release(0)});
    const KeyTallyView view = inspection_key_tally_view(run);
    EXPECT_EQ(view.held, std::vector<std::string>{"ch:1"});
    EXPECT_EQ(view.chatter, std::vector<std::string>{"pad:1:1"});
    const KeyResult result = inspection_key_result(run);
    EXPECT_EQ(result.pressed, (std::vector<std::string>{"ch:1", "fn:1", "pad:1:1", "softkey:1"}));
    EXPECT_EQ(result.released, (std::vector<std::string>{"fn:1", "pad:1:1", "softkey:1"}));
    EXPECT_EQ(result.chatter, std::vector<std::string>{"pad:1:1"});
    // Of 25 expected keys three are done; ch:1 was pressed but not released, so it counts as
    // missing although it is listed under pressed.
    EXPECT_EQ(result.missing.size(), 25u - 3u);
    // Missing keeps the expected order: sorted by bytes, ch:1 would come first.
    EXPECT_EQ(result.missing.front(), "pad:1:2");
}

TEST(InspectionRun, ViewJsonForm) {
    InspectionRun run = inspection_run_new(4095, 0);
    inspection_key_tally_update(run, std::vector<DeviceEvent>{press(16), press(0), release(0)});
    const std::string text = forms::to_json_text(inspection_key_tally_view(run));
    // Searching for a fragment leaves the done and missing lists out of the check. The entries
    // come out by name, fn:1 before pad:1:1.
    EXPECT_NE(text.find(R"("tally":{"fn:1":{"presses":1,"releases":0,"chatter":false,"down":true},)"
                        R"("pad:1:1":{"presses":1,"releases":1,"chatter":false,"down":false}})"),
              std::string::npos)
        << text;
    // Empty lists are written as [] rather than dropped, and complete closes the object.
    EXPECT_TRUE(text.ends_with(R"("chatter":[],"held":["fn:1"],"complete":false})")) << text;
    EXPECT_EQ(forms::to_json_text(run.limits),
              R"({"adc_max":4095,"jump":1023,"jitter":63,"travel":2047,"edge":255,"detent":255})");
}

}  // namespace
}  // namespace orvane
