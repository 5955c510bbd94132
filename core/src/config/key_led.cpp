/*
 * Gives the key LED record's expectation text and reads an optional one from JSON, both through
 * the generic forms engine.
 */
#include "config/key_led.hpp"

namespace orvane {

std::string key_led_expecting() { return forms::struct_expecting(forms::RecordDesc<KeyLed>::name); }

Read<std::optional<KeyLed>> key_led_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<KeyLed>>(v);
}

}  // namespace orvane
