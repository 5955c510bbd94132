#pragma once
// Case tables of the validation: each row changes a configuration that validates clean and lists the
// findings it must give, errors and warnings, in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/rules/keys.hpp"
#include "config/rules/validate.hpp"

namespace orvane::testing {

// The default configuration with eight presets, each writing all 24 keys in note mode on their
// default notes: no finding at all.
inline Config clean_config() {
    Config config = config_default();
    for (int p = 0; p < 8; ++p) {
        Preset preset;
        for (const auto& key : panel_keys_list()) {
            KeyMap map;
            map.id = key_id_display(key);
            preset.key.push_back(map);
        }
        config.preset.push_back(preset);
    }
    return config;
}

inline ValidationIssue issue(std::string rule, std::string path, std::string message) {
    return ValidationIssue{std::move(rule), std::move(path), std::move(message)};
}

struct ValidationCase {
    std::string name;
    std::function<void(Config&)> change;
    std::vector<ValidationIssue> errors;
    std::vector<ValidationIssue> warnings = {};
    ValidationLimits limits = {};
};

inline std::string describe(const std::vector<ValidationIssue>& issues) {
    std::string out;
    for (const auto& i : issues) out += "  (" + i.rule + ", " + i.path + ", " + i.message + ")\n";
    return out.empty() ? "  (none)\n" : out;
}

inline void run_cases(const std::vector<ValidationCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = clean_config();
        c.change(config);
        const ValidationReport report = config_validate(config, c.limits);
        EXPECT_EQ(report.errors, c.errors) << "errors:\n" << describe(report.errors);
        EXPECT_EQ(report.warnings, c.warnings) << "warnings:\n" << describe(report.warnings);
    }
}

// The first preset and its key of panel position n (the clean configuration writes them in panel
// order).
inline Preset& p0(Config& c) { return c.preset[0]; }
inline KeyMap& key0(Config& c, std::size_t n) { return c.preset[0].key[n]; }

}  // namespace orvane::testing
