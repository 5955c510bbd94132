#pragma once
// A named OSC destination of the mapping. Bindings and templates name their target by `name`;
// whether names are unique and ports usable is the validation's to judge.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/records/oled_osc.hpp"  // osc_host_default: the host of a target without one
#include "forms/forms.hpp"
#include "osc/mapping/route.hpp"

namespace orvane {

struct Target {
    std::string name;                        // required
    std::string host = osc_host_default();
    std::uint16_t port = 0;                  // required
    bool bundle = false;                     // every message to it as a one-message bundle
    std::string passcode;                    // empty: none. Kept in the file and the page's form only.
    bool operator==(const Target&) const = default;
};
ORVANE_RECORD(Target,
    forms::field<mapping_forms::File::text>("name", &Target::name).required(),
    forms::field<mapping_forms::HostText>("host", &Target::host),
    forms::field<mapping_forms::File::integer<std::uint16_t>>("port", &Target::port).required(),
    forms::field<mapping_forms::File::boolean>("bundle", &Target::bundle),
    forms::field<mapping_forms::File::text>("passcode", &Target::passcode).unless_empty());
ORVANE_MAPPING_ROUTES_DECLARE(target, Target)

// What a binding's or template's `target` text names: no text, the bridge's own destination (both
// members empty); a name found, a copy of the first target of that name; a name not found, the
// text in `unknown` and no target.
struct TargetChoice {
    std::optional<Target> target;
    std::string unknown;
    bool operator==(const TargetChoice&) const = default;
};
TargetChoice mapping_target_lookup(std::span<const Target> targets, std::string_view name);
TargetChoice template_target_lookup(std::span<const Target> targets, std::string_view name);

}  // namespace orvane
