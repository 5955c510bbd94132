// Record JSON from the page: a configuration, a preset and a mapping in the page's form (an object or
// a positional array) and in the merge tree's form. What reads, written and read again, is equal.
#include "config/records/config.hpp"
#include "forms/forms_value.hpp"
#include "fuzz/fuzz.hpp"
#include "osc/mapping/mapping_set.hpp"

using namespace orvane;

namespace {
template <class Read, class Write>
void round_trip(const nlohmann::json& value, Read read, Write write, std::string_view what) {
    auto first = read(value);
    if (!first) return;
    const std::string text = write(*first);
    auto parsed = forms::json_parse(text);
    fuzz::check(parsed.has_value(), what, text);
    auto second = read(*parsed);
    fuzz::check(second.has_value(), what, text);
    fuzz::check(write(*second) == text, what, text, write(*second));
}
}  // namespace

ORVANE_FUZZ_TARGET {
    auto value = forms::json_parse(fuzz::text_of(data, size));
    if (!value) return 0;
    round_trip(*value, [](const nlohmann::json& v) { return config_from_json(v); },
               [](const Config& c) { return config_to_json(c); }, "configuration JSON round trip");
    round_trip(*value, [](const nlohmann::json& v) { return config_from_json_tree(v); },
               [](const Config& c) { return config_to_json_tree(c).dump(); }, "configuration tree round trip");
    round_trip(*value, [](const nlohmann::json& v) { return preset_from_json(v); },
               [](const Preset& p) { return preset_to_json(p); }, "preset JSON round trip");
    round_trip(*value, [](const nlohmann::json& v) { return mapping_set_from_json(v); },
               [](const MappingSet& m) { return mapping_set_to_json(m); }, "mapping JSON round trip");
    (void)config_from_command_arg(*value);
    (void)presets_from_json_tree(*value);
    return 0;
}
