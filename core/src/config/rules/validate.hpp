#pragma once
// Validation of a configuration against the firmware's rules and the unit's limits. It never changes
// the configuration and never stops at the first finding: every rule runs, and each finding is
// appended to the report in the order the rules ran. Errors stop a write to the unit; warnings
// only inform. All functions here are pure and keep no state between calls.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/records/config.hpp"
#include "config/rules/keys.hpp"
#include "config/rules/validation_issue.hpp"

namespace orvane {

struct ValidationReport {
    std::vector<ValidationIssue> errors;    // in the order the rules ran
    std::vector<ValidationIssue> warnings;  // in the order the rules ran
    bool operator==(const ValidationReport&) const = default;

    void error(std::string_view rule, std::string path, std::string message);
    void warning(std::string_view rule, std::string path, std::string message);
};

// {"rule", "path", "message"} in that order.
nlohmann::ordered_json validation_issue_to_json(const ValidationIssue& issue);
// {"errors": [...], "warnings": [...]}.
nlohmann::ordered_json validation_report_to_json(const ValidationReport& report);

// The unit's limits the rules compare against.
struct ValidationLimits {
    std::uint16_t adc_max = 4095;
    std::uint8_t faders = 4;
    std::uint8_t pots = 4;
    std::uint8_t presets = 8;
    bool operator==(const ValidationLimits&) const = default;
};

// The limits from what a unit reported at connect; a zero stands for "not reported" and takes the
// default in its place.
ValidationLimits validation_limits_from(std::uint16_t adc_max, std::uint8_t faders, std::uint8_t pots,
                                        std::uint8_t presets);

// For each (channel, CC or note number), the paths that send it, in the order of registration.
// Ordered by channel and then number, which is also the order of the sharing warnings.
using UsageTable = std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::string>>;

struct FourteenBitUser {
    std::uint8_t channel = 0;
    std::uint8_t cc = 0;
    std::string path;
};
using FourteenBitUsers = std::vector<FourteenBitUser>;

// The two registries a control registers in; both null for a disabled control.
struct UsageTables {
    UsageTable* cc_users = nullptr;
    FourteenBitUsers* fourteen_bit = nullptr;
};

// Shared checks: each appends its findings and goes on.
void channel_check(std::uint8_t channel, const std::string& path, ValidationReport& report);
void cc_check(std::uint8_t cc, bool fourteen_bit, std::uint8_t channel, std::uint8_t global_channel,
              const std::string& path, UsageTables tables, ValidationReport& report);

struct PercentItem {
    std::string_view name;
    std::optional<std::uint8_t> value;
    std::uint8_t ceiling = 100;
};
void percent_and_curve_check(std::int32_t curve, std::span<const PercentItem> items, const std::string& path,
                             ValidationReport& report);
void min_max_check(std::optional<std::uint16_t> min, std::optional<std::uint16_t> max, bool fourteen_bit,
                   const std::string& path, ValidationReport& report);
void continuous_extras_check(const std::vector<ContinuousExtra>& extras, const std::string& path,
                             std::uint8_t global_channel, UsageTables tables, ValidationReport& report);
// Adds the path under (channel, or the configuration's global channel when 0; number) unless that
// entry already lists the same text.
void usage_add_unique(UsageTable& table, const Config& config, std::uint8_t channel, std::uint8_t number,
                      const std::string& path);

// Section checks.
bool usb_name_valid(std::string_view text);
void calibration_raw_check(std::uint16_t raw_min, std::uint16_t raw_max, const ValidationLimits& limits,
                           const std::string& path, ValidationReport& report);
// The bytes of a SysEx text, F0 and F7 included, or the first fault.
std::expected<std::vector<std::uint8_t>, std::string> sysex_parse(std::string_view text);

// The working state of the pass over one preset.
struct PresetCheck {
    std::string path;  // "preset[i]"
    std::uint8_t global_channel = 1;
    bool keyboard_enabled = false;
    std::set<std::uint8_t> fader_indexes;
    std::set<std::uint8_t> pot_indexes;
    UsageTable cc_users;
    FourteenBitUsers fourteen_bit;
    std::set<PanelKey> key_ids;
    UsageTable note_players;
};

PresetCheck preset_check_new(std::size_t i, const Config& config);
void preset_lights_validate(const PresetCheck& check, const Preset& preset, ValidationReport& report);
void preset_name_validate(const PresetCheck& check, const Preset& preset, ValidationReport& report);
void preset_faders_validate(PresetCheck& check, const Preset& preset, const ValidationLimits& limits,
                            ValidationReport& report);
void preset_pots_validate(PresetCheck& check, const Preset& preset, const ValidationLimits& limits,
                          ValidationReport& report);
void preset_keys_validate(PresetCheck& check, const Preset& preset, ValidationReport& report);
void preset_sharing_warnings(PresetCheck& check, const Preset& preset, const Config& config,
                             ValidationReport& report);
void preset_validate(const Preset& preset, std::size_t i, const Config& config, const ValidationLimits& limits,
                     ValidationReport& report);

// Every rule, in order.
ValidationReport config_validate(const Config& config, const ValidationLimits& limits);
// With the default limits (4095, 4, 4, 8).
ValidationReport config_validate_entry(const Config& config);

}  // namespace orvane
