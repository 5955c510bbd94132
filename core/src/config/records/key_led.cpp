/*
 * Defines the routes for a key's lights, takes the expecting text from the record description and
 * reads optional lights through forms.
 */
#include "config/records/key_led.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(key_press_fx, KeyPressFx)
ORVANE_RECORD_ROUTES_DEFINE(key_led, KeyLed)

std::string key_led_expecting() { return forms::struct_expecting(forms::RecordDesc<KeyLed>::name); }

Read<std::optional<KeyLed>> key_led_opt_from_json(const nlohmann::json& v) {
    return forms::from_json<std::optional<KeyLed>>(v);
}

}  // namespace orvane
