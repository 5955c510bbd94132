/*
 * Checks how validation notices are sorted out by the preset index written in their path text. One
 * mixed list feeds nearly every step, and the functions that change a list work on copies of it,
 * so no step sees what an earlier one did. The paths left over are compared in order.
 */
#include "commands/preset_notices.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Notices paths(std::initializer_list<const char*> list) {
    Notices out;
    for (const char* p : list) out.push_back(ValidationIssue{"H01", p, std::string("about ") + p});
    return out;
}

std::vector<std::string> paths_of(const Notices& notices) {
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(n.path);
    return out;
}

// Indexes 2 and 12 share a digit, as do 1 and 12, so a match on digits alone instead of the whole
// bracketed index would pick wrong entries.
const Notices kMixed = paths({"preset[0].key[1].mode", "preset[2].key[0].shift", "device.name", "preset[2].name",
                              "preset[12].name", "preset[1]", "preset[7].key[3].led.shift_idle"});

TEST(PresetNotices, TravelWithTheirPreset) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(paths_of(issues_for_preset_collect(kMixed, 2)), (Strings{"preset[2].key[0].shift", "preset[2].name"}));
    EXPECT_EQ(paths_of(issues_for_preset_collect(kMixed, 1)), Strings{});  // "preset[1]" has no dot after it
    EXPECT_EQ(paths_of(issues_for_preset_collect(kMixed, 12)), Strings{"preset[12].name"});

    Notices dropped = kMixed;
    notices_drop_preset(dropped, 2);
    EXPECT_EQ(paths_of(dropped), (Strings{"preset[0].key[1].mode", "device.name", "preset[12].name", "preset[1]",
                                          "preset[7].key[3].led.shift_idle"}));

    Notices added = paths({"device.name"});
    // What is added goes behind the entries already there, and device.name of the source is not
    // copied.
    notices_add_preset(added, kMixed, 0);
    EXPECT_EQ(paths_of(added), (Strings{"device.name", "preset[0].key[1].mode"}));

    const Notices renamed = issues_rename_preset(kMixed, 2, 5);
    EXPECT_EQ(paths_of(renamed), (Strings{"preset[5].key[0].shift", "preset[5].name"}));
    EXPECT_EQ(renamed[1].message, "about preset[2].name");  // the message stays as it was

    // A written slot 3 loses its own notices and those of no preset.
    Notices kept = kMixed;
    // preset[1] stays although the collecting function above does not find it.
    notices_keep_other_presets(kept, 2);
    EXPECT_EQ(paths_of(kept), (Strings{"preset[0].key[1].mode", "preset[12].name", "preset[1]",
                                       "preset[7].key[3].led.shift_idle"}));
}

}  // namespace
}  // namespace orvane
