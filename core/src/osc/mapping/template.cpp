/*
 * Defines the template's default arguments and the readers of its kind and address map, and picks
 * the address a template gives one control.
 */
#include "osc/mapping/template.hpp"

namespace orvane {

ORVANE_MAPPING_ROUTES_DEFINE(template, Template)

std::vector<ArgSpec> template_args_default() { return {ArgSpec::value(ValueKind::float_)}; }

namespace mapping_forms {
Read<AddressMapCodec::value_type> AddressMapCodec::read(const TomlValue& v) {
    if (is_datetime(v))
        return std::unexpected(
            forms::at(v, forms::invalid_type(forms::fill("date-time `{}`", {v.datetime_text()}), "a map")));
    return forms::MapCodec<File::text>::read(v);
}
}  // namespace mapping_forms

Read<TemplateKind> template_kind_variants_identify(std::string_view text) {
    auto r = forms::variant_identify(text, forms::EnumDesc<TemplateKind>::names);
    if (!r) return std::unexpected(std::move(r.error()));
    // The position of the name becomes the enumerator, so the texts in ORVANE_ENUM must keep the
    // order of TemplateKind.
    return static_cast<TemplateKind>(*r);
}

std::optional<std::string> template_address_for_source(const Template& t, const BindingSource& source) {
    // Keys match only in the exact spelling that binding_source_display gives.
    const auto it = t.addresses.find(binding_source_display(source));
    if (it == t.addresses.end()) return t.address;
    if (it->second.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
    return it->second;
}

}  // namespace orvane
