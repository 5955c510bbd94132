// The factory configuration and the five templates validate clean: no errors and no warnings.
#include <gtest/gtest.h>

#include "config/factory/factory.hpp"
#include "core/config/validate_cases.hpp"
#include "presets/templates.hpp"

namespace orvane::testing {
namespace {

// Comparing with an empty list instead of calling empty() ties the failure to the issues
// themselves, and describe() adds their text.
TEST(ValidateBuilt, FactoryConfiguration) {
    const ValidationReport report = config_validate_entry(config_factory_default_build());
    EXPECT_EQ(report.errors, std::vector<ValidationIssue>{}) << describe(report.errors);
    EXPECT_EQ(report.warnings, std::vector<ValidationIssue>{}) << describe(report.warnings);
}

// The factory configuration validates without issues in the test above, so whatever is reported
// here comes from the template.
TEST(ValidateBuilt, EveryTemplateInEverySlot) {
    ASSERT_EQ(preset_template_table().size(), 5U);
    for (const auto& entry : preset_template_table()) {
        SCOPED_TRACE(entry.id);
        const auto built = preset_template_build(entry.id);
        ASSERT_TRUE(built.has_value());
        Config config = config_factory_default_build();
        // Presets are replaced in place, which keeps their number as the factory has it. The
        // configuration is built afresh for each template, so no slot keeps an earlier one.
        for (auto& slot : config.preset) slot = built->preset;
        const ValidationReport report = config_validate_entry(config);
        EXPECT_EQ(report.errors, std::vector<ValidationIssue>{}) << describe(report.errors);
        EXPECT_EQ(report.warnings, std::vector<ValidationIssue>{}) << describe(report.warnings);
    }
}

}  // namespace
}  // namespace orvane::testing
