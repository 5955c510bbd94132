/*
 * Makes, copies and reads whole configurations. Reading a command argument goes through the same
 * record reader as other JSON, with its error reduced to plain text.
 */
#include "config/records/config.hpp"

namespace orvane {

ORVANE_RECORD_ROUTES_DEFINE(config, Config)

Config config_default() { return Config{}; }

Config config_clone(const Config& config) {
    Config out = config;
    out.preset = preset_list_clone(config.preset);
    return out;
}

void config_calibration_replace(Config& target, const Config& source) {
    target.calibration.fader = source.calibration.fader;
    target.calibration.pot = source.calibration.pot;
}

std::expected<Config, std::string> config_from_command_arg(const nlohmann::json& arguments) {
    // Both tests come before at(), which throws on a non-object or a missing key.
    if (!arguments.is_object() || !arguments.contains("config"))
        return std::unexpected(forms::missing_field("config").message);
    auto r = config_from_json(arguments.at("config"));
    // Only the message leaves here, since the caller's error type is a plain string.
    if (!r) return std::unexpected(std::move(r.error().message));
    return std::move(*r);
}

}  // namespace orvane
