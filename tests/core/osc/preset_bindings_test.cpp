// The OSC bindings of preset files: what a saved preset carries and how loaded bindings join the
// mapping.
#include <gtest/gtest.h>

#include "osc/mapping/preset_bindings.hpp"

namespace orvane {
namespace {

// Fields not named here keep their defaults, so two bindings built this way differ only in
// control, preset and address.
Binding b(BindingSource source, std::optional<std::uint8_t> preset, std::string address) {
    Binding x;
    x.source = source;
    x.preset = preset;
    x.address = std::move(address);
    return x;
}

// Shows each binding as address@preset, with "-" for one that has no preset. The list keeps the
// mapping's order, so comparing it checks position as well as content.
std::vector<std::string> addresses(const MappingSet& m) {
    std::vector<std::string> out;
    for (const Binding& x : m.binding)
        out.push_back(x.address + "@" + (x.preset ? std::to_string(*x.preset) : std::string("-")));
    return out;
}

const BindingSource F1 = BindingSource::fader(1);
const BindingSource F2 = BindingSource::fader(2);
using Texts = std::vector<std::string>;

TEST(PresetBindings, BindingsForOnePreset) {
    MappingSet m;
    m.binding = {b(F1, 3, "/three"), b(F1, std::nullopt, "/all"), b(F2, 4, "/four"), b(F2, 3, "/three-b")};
    // Bindings without a preset apply to every preset and are therefore included; the result keeps
    // the mapping's order.
    const auto three = mapping_bindings_for_preset(m, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], m.binding[0]);
    EXPECT_EQ(three[1], m.binding[1]);
    EXPECT_EQ(three[2], m.binding[3]);
    MappingSet others;
    others.binding = {b(F1, 1, "/one"), b(F1, 2, "/two")};
    EXPECT_TRUE(mapping_bindings_for_preset(others, 3).empty());
}

// All numbered bindings of the file name preset 3, so they are moved to slot 6. Only the existing
// binding with the same control and the same target preset gives way: F1@6 goes, while F2@6, F1@3
// and F1@- stay. Incoming bindings are appended at the end.
TEST(PresetBindings, SinglePresetFileMovesToTheSlot) {
    MappingSet m;
    m.binding = {b(F1, 6, "/old-6"), b(F2, 6, "/other-control"), b(F1, 3, "/old-3"), b(F1, std::nullopt, "/any")};
    const auto r = mapping_merge_preset_bindings(m, {b(F1, 3, "/new")}, 6);
    EXPECT_EQ(r, (PresetBindingsMerge{1, 0}));
    EXPECT_EQ(addresses(m), (Texts{"/other-control@6", "/old-3@3", "/any@-", "/new@6"}));
}

// The file names presets 2 and 5, so no single one can stand for slot 3. Its three numbered
// bindings are held back and counted second in the result; the one without a preset is still
// taken.
TEST(PresetBindings, FileOfSeveralPresetsIntoOneSlotKeepsThemBack) {
    MappingSet m;
    m.binding = {b(F1, std::nullopt, "/old-any"), b(F2, 3, "/kept")};
    const auto r = mapping_merge_preset_bindings(
        m, {b(F1, 2, "/two"), b(F2, 5, "/five"), b(F1, std::nullopt, "/new-any"), b(F2, 2, "/two-b")}, 3);
    EXPECT_EQ(r, (PresetBindingsMerge{1, 3}));
    EXPECT_EQ(addresses(m), (Texts{"/kept@3", "/new-any@-"}));
}

// Without a target slot the file's own preset numbers are kept.
TEST(PresetBindings, FileOfAllPresetsKeepsEachPreset) {
    MappingSet m;
    m.binding = {b(F1, 2, "/old-2"), b(F1, std::nullopt, "/old-any"), b(F1, 3, "/old-3"), b(F2, 2, "/stays")};
    const auto r = mapping_merge_preset_bindings(
        m, {b(F1, 2, "/new-2"), b(F1, std::nullopt, "/new-any"), b(F1, 2, "/new-2b")}, std::nullopt);
    EXPECT_EQ(r, (PresetBindingsMerge{3, 0}));
    // Both incoming bindings for the same control and preset are appended.
    EXPECT_EQ(addresses(m), (Texts{"/old-3@3", "/stays@2", "/new-2@2", "/new-any@-", "/new-2b@2"}));
}

// The target slot 4 doesn't give the incoming binding a number, so F1@4 survives and only F1@- is
// replaced.
TEST(PresetBindings, BindingWithoutPresetReplacesOnlyItsLike) {
    MappingSet m;
    m.binding = {b(F1, std::nullopt, "/old"), b(F1, 4, "/four"), b(F2, std::nullopt, "/middle")};
    const auto r = mapping_merge_preset_bindings(m, {b(F1, std::nullopt, "/new")}, 4);
    EXPECT_EQ(r, (PresetBindingsMerge{1, 0}));
    EXPECT_EQ(addresses(m), (Texts{"/four@4", "/middle@-", "/new@-"}));
}

// The whole mapping is compared, not just its bindings.
TEST(PresetBindings, NothingIncomingChangesNothing) {
    MappingSet m = mapping_default();
    const MappingSet before = m;
    EXPECT_EQ(mapping_merge_preset_bindings(m, {}, 3), (PresetBindingsMerge{0, 0}));
    EXPECT_EQ(m, before);
}

}  // namespace
}  // namespace orvane
