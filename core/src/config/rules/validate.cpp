/*
 * Holds the report helpers and the checks that controls of different kinds have in common. A check
 * takes a value, the path of the control and the report, appends what it finds and returns
 * nothing, so a caller learns of a fault only through the report. Besides judging values, cc_check
 * and usage_add_unique fill the usage tables that the warnings about shared numbers read later, so
 * they have to run before those warnings. Channel 0 is replaced by the global channel before a
 * number is registered, which lets a control on the global channel meet one that names the same
 * channel outright.
 */
#include "config/rules/validate.hpp"

#include "common/text_format.hpp"

namespace orvane {

void ValidationReport::error(std::string_view rule, std::string path, std::string message) {
    errors.push_back(ValidationIssue{std::string(rule), std::move(path), std::move(message)});
}

void ValidationReport::warning(std::string_view rule, std::string path, std::string message) {
    warnings.push_back(ValidationIssue{std::string(rule), std::move(path), std::move(message)});
}

// An ordered_json object keeps insertion order, so the order of these assignments is the order of
// the members in the output.
nlohmann::ordered_json validation_issue_to_json(const ValidationIssue& issue) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["rule"] = issue.rule;
    out["path"] = issue.path;
    out["message"] = issue.message;
    return out;
}

nlohmann::ordered_json validation_report_to_json(const ValidationReport& report) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    auto list = [](const std::vector<ValidationIssue>& issues) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& issue : issues) array.push_back(validation_issue_to_json(issue));
        return array;
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["errors"] = list(report.errors);
    out["warnings"] = list(report.warnings);
    return out;
}

ValidationLimits validation_limits_from(std::uint16_t adc_max, std::uint8_t faders, std::uint8_t pots,
                                        std::uint8_t presets) {
    // A default-constructed ValidationLimits supplies the fallbacks, so the defaults are written
    // in the struct alone. Each limit falls back by itself: a report of (0, 2, 0, 8) gives 4095, 2
    // faders, 4 pots and 8 presets.
    const ValidationLimits fallback;
    return ValidationLimits{
        adc_max != 0 ? adc_max : fallback.adc_max,
        faders != 0 ? faders : fallback.faders,
        pots != 0 ? pots : fallback.pots,
        presets != 0 ? presets : fallback.presets,
    };
}

void channel_check(std::uint8_t channel, const std::string& path, ValidationReport& report) {
    if (channel > 16) report.error("E04", path + ".channel", "channel must be 0 (global) to 16");
}

void cc_check(std::uint8_t cc, bool fourteen_bit, std::uint8_t channel, std::uint8_t global_channel,
              const std::string& path, UsageTables tables, ValidationReport& report) {
    // A CC that fails here or below is reported and not registered, so a bad number never shows up
    // again in the sharing warnings.
    if (cc > 127) {
        report.error("E04", path + ".cc", "cc must be 0 to 127");
        return;
    }
    // The LSB travels on cc+32, so 31 is the highest CC that can be paired, with 63. Returning
    // before registration also means each 14-bit entry has an LSB number of at most 63.
    if (fourteen_bit && cc > 31) {
        report.error("E08", path + ".cc", text_format("14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is {}", cc));
        return;
    }
    // With global channel 3, a control on channel 0 and one on channel 3 both register CC 7 under
    // {3, 7} and count as sharing it. Only the CC itself is entered; the LSB number is looked up
    // later from the 14-bit list.
    const std::uint8_t sending = channel != 0 ? channel : global_channel;
    if (tables.cc_users != nullptr) (*tables.cc_users)[{sending, cc}].push_back(path);
    if (fourteen_bit && tables.fourteen_bit != nullptr) tables.fourteen_bit->push_back({sending, cc, path});
}

void percent_and_curve_check(std::int32_t curve, std::span<const PercentItem> items, const std::string& path,
                             ValidationReport& report) {
    for (const auto& item : items) {
        // An unset value passes. The name serves both as the last part of the path and as the
        // subject of the message.
        if (item.value && *item.value > item.ceiling)
            report.error("E04", path + "." + std::string(item.name),
                         text_format("{} must be 0 to {} percent", item.name, item.ceiling));
    }
    if (curve < -100 || curve > 100) report.error("E04", path + ".curve", "curve must be -100 to 100");
}

void min_max_check(std::optional<std::uint16_t> min, std::optional<std::uint16_t> max, bool fourteen_bit,
                   const std::string& path, ValidationReport& report) {
    // 16383 is the largest 14-bit value and 127 the largest 7-bit one. Each bound is compared with
    // the ceiling separately, and an unset bound is skipped.
    const unsigned ceiling = fourteen_bit ? 16383 : 127;
    if (min && *min > ceiling) report.error("E04", path + ".min", text_format("min must be 0 to {}", ceiling));
    if (max && *max > ceiling) report.error("E04", path + ".max", text_format("max must be 0 to {}", ceiling));
}

namespace {

constexpr std::size_t extras_per_control = 4;

void zone_check(const ContinuousExtra& zone, const std::string& x, ValidationReport& report) {
    // The chain gives at most one finding about the range. Since from is known to be below to by
    // the last test, checking to against 100 bounds both: 40 to 120 is reported there, while 50 to
    // 50 already stops at the test before.
    if (!zone.from) {
        report.error("E10", x + ".from", "a zone needs from and to");
    } else if (!zone.to) {
        report.error("E10", x + ".to", "a zone needs from and to");
    } else if (*zone.from >= *zone.to) {
        report.error("E04", x + ".to", "a zone's start must be below its end");
    } else if (*zone.to > 100) {
        report.error("E04", x + ".to", "from and to are percent, 0 to 100");
    }
    // Stands outside the chain, so a zone with a bad range and no note gets both findings.
    if (zone.mode == ZoneMode::note && !zone.note) report.error("E10", x + ".note", "a note zone needs a note");
}

void follow_check(const ContinuousExtra& follow, const std::string& x, std::uint8_t global_channel,
                  UsageTables tables, ValidationReport& report) {
    const bool fourteen = follow.resolution == Resolution::bit14;
    // The extra registers under its own path, so it counts as a user separate from the control
    // that carries it.
    cc_check(follow.cc, fourteen, follow.channel, global_channel, x, tables, report);
    if (follow.curve && (*follow.curve < -100 || *follow.curve > 100))
        report.error("E04", x + ".curve", "curve must be -100 to 100");
    if (follow.dead_low && *follow.dead_low > 100) report.error("E04", x + ".dead_low", "dead_low must be 0 to 100");
    if (follow.dead_high && *follow.dead_high > 100)
        report.error("E04", x + ".dead_high", "dead_high must be 0 to 100");
    min_max_check(follow.min, follow.max, fourteen, x, report);
}

}  // namespace

void continuous_extras_check(const std::vector<ContinuousExtra>& extras, const std::string& path,
                             std::uint8_t global_channel, UsageTables tables, ValidationReport& report) {
    if (extras.size() > extras_per_control)
        report.error("E19", path + ".extra",
                     text_format("{} additional messages; at most {} per control", extras.size(), extras_per_control));
    // Extras beyond the limit are still checked one by one, so a list that is too long also shows
    // its other faults.
    for (std::size_t n = 0; n < extras.size(); ++n) {
        const auto& extra = extras[n];
        const std::string x = text_format("{}.extra[{}]", path, n);
        channel_check(extra.channel, x, report);
        if (extra.kind == ExtraKind::zone)
            zone_check(extra, x, report);
        else
            follow_check(extra, x, global_channel, tables, report);
    }
}

void usage_add_unique(UsageTable& table, const Config& config, std::uint8_t channel, std::uint8_t number,
                      const std::string& path) {
    // The lookup creates an empty entry when the number is new. Comparing texts keeps a key that
    // plays one note twice, by itself and through an extra, from being listed as sharing with
    // itself.
    auto& users = table[{channel != 0 ? channel : config.device.midi_channel, number}];
    for (const auto& user : users)
        if (user == path) return;
    users.push_back(path);
}

}  // namespace orvane
