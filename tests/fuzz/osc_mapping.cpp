// The OSC mapping file and its validation. What reads, written and read again, writes the same text.
#include "fuzz/fuzz.hpp"
#include "osc/mapping/mapping_set.hpp"
#include "osc/validate/mapping_validate.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    auto mapping = mapping_from_toml(fuzz::text_of(data, size));
    if (!mapping) return 0;
    (void)mapping_validate(*mapping);
    auto written = mapping_to_toml(*mapping);
    fuzz::check(written.has_value(), "a mapping that reads cannot be written");
    auto again = mapping_from_toml(*written);
    fuzz::check(again.has_value(), "the written mapping does not read back", *written,
                again ? std::string() : again.error().message);
    auto rewritten = mapping_to_toml(*again);
    fuzz::check(rewritten.has_value() && *rewritten == *written, "the mapping does not survive a round trip", *written,
                rewritten ? *rewritten : std::string());
    return 0;
}
