#pragma once
// The built-in starting points for one preset slot, listed by the page and loaded by id.
#include <span>
#include <string_view>

namespace orvane {

struct PresetTemplate {
    std::string_view id;
    std::string_view title;
    std::string_view description;
};

// The five templates in the order the page lists them.
std::span<const PresetTemplate> preset_template_table();

}  // namespace orvane
