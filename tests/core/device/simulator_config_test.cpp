// How the simulated unit names the rule and line of a configuration it refuses.
#include <gtest/gtest.h>

#include "device/simulator/config_access.hpp"
#include "config/text/config_texts.hpp"
#include "forms/forms.hpp"

namespace orvane::testing {
namespace {

struct RuleCase {
    const char* name;
    ConfigError error;
    SimRefusal expected;
};

// A parse error placed at a byte offset into the text, counted from 0; ConfigError::parse alone
// leaves the error without a place.
ConfigError parse_at(std::string message, std::size_t start) {
    ConfigError e = ConfigError::parse(std::move(message));
    e.start = start;
    return e;
}

ConfigError of_kind(ConfigErrorKind kind) {
    ConfigError e;
    e.kind = kind;
    return e;
}

TEST(SimulatorRuleCode, ByErrorKindAndMessage) {
    const std::string text = "schema_version = 1\n\n[device]\nbogus = 1\n";
    ConfigError unsupported = of_kind(ConfigErrorKind::UnsupportedVersion);
    unsupported.found = 2;
    const std::vector<RuleCase> cases = {
        {"unknown field, line 4", parse_at("unknown field `bogus`, expected one of ...", 29), {4, "E03"}},
        {"both words: field first", parse_at("unknown variant `x`; unknown field `y`", 0), {1, "E03"}},
        {"unknown variant", parse_at("unknown variant `9bit`, expected `7bit` or `14bit`", 19), {2, "E04"}},
        {"shift without preset", parse_at("shift needs shift_preset", 20), {3, "E04"}},
        {"other parse error", parse_at("expected a value", 38), {4, "E02"}},
        {"past the end counts the whole text", parse_at("x", 1000), {5, "E02"}},
        {"no place", ConfigError::parse("unknown field `q`"), {0, "E03"}},
        {"dotted key on its own line", ConfigError::parse(forms::fill(config_texts::dotted_key, {"7"})), {7, "E03"}},
        {"dotted key text with no number", ConfigError::parse(forms::fill(config_texts::dotted_key, {"x"})), {0, "E02"}},
        {"serialise", ConfigError::serialize("unknown field"), {0, "E02"}},
        {"unsupported version", unsupported, {0, "E01"}},
        {"missing version", of_kind(ConfigErrorKind::MissingVersion), {0, "E01"}},
    };
    // The code comes from the error kind first and the message second. "unknown field" gives E03
    // in a parse error but E02 in a serialise error, and a dotted-key message supplies its own
    // line number.
    for (const auto& c : cases) EXPECT_EQ(config_error_rule_code(c.error, text), c.expected) << c.name;
}

}  // namespace
}  // namespace orvane::testing
