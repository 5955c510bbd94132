/*
 * Turns a target's name into a choice by one linear scan with exact, case-sensitive comparison,
 * which bindings and templates share, so both resolve alike.
 */
#include "osc/mapping/target.hpp"

namespace orvane {

ORVANE_MAPPING_ROUTES_DEFINE(target, Target)

TargetChoice mapping_target_lookup(std::span<const Target> targets, std::string_view name) {
    if (name.empty()) return {};
    for (const Target& t : targets)
        if (t.name == name) return {t, {}};
    return {std::nullopt, std::string(name)};
}

TargetChoice template_target_lookup(std::span<const Target> targets, std::string_view name) {
    return mapping_target_lookup(targets, name);
}

}  // namespace orvane
