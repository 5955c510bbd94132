#include <gtest/gtest.h>

#include "config/device.hpp"

namespace orvane {
namespace {

TomlValue toml(std::string_view text) {
    auto r = forms::toml_parse(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : TomlValue{};
}

nlohmann::json json(std::string_view text) { return nlohmann::json::parse(text); }

TEST(DeviceSection, EmptyFormsReadTheDefault) {
    EXPECT_EQ(*device_section_from_toml(toml("")), device_section_default());
    EXPECT_EQ(*device_section_from_json(json("{}")), device_section_default());
    EXPECT_EQ(*device_section_from_json_tree(json("[]")), device_section_default());
    EXPECT_EQ(device_section_default().name, "ORVANE");
}

TEST(DeviceSection, WritesThreeKeysByDefault) {
    EXPECT_EQ(device_section_to_json(device_section_default()), R"({"name":"ORVANE","midi_channel":1,"active_preset":1})");
    DeviceSection d;
    d.shift_pickup = ShiftPickup::scale;
    d.held_keys = HeldKeys::follow;
    EXPECT_EQ(device_section_to_json(d),
              R"({"name":"ORVANE","midi_channel":1,"active_preset":1,"held_keys":"follow","shift_pickup":"scale"})");
}

}  // namespace
}  // namespace orvane
