#pragma once
// One entry of the fixed address map: for a group of controls, the address and arguments a
// movement sends, the range the value is mapped onto, the destination, and per-control addresses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forms/forms.hpp"
#include "osc/mapping/arguments.hpp"
#include "osc/mapping/route.hpp"
#include "osc/mapping/source.hpp"

namespace orvane {

// The controls a template serves; fader_raw serves the faders too.
enum class TemplateKind : std::uint8_t { fader, fader_raw, pot, pad, ch, fn, softkey, preset };
ORVANE_ENUM(TemplateKind, "fader", "fader_raw", "pot", "pad", "ch", "fn", "softkey", "preset");

// The arguments of a template without `args`: the value as a float.
std::vector<ArgSpec> template_args_default();

namespace mapping_forms {
// `addresses`: a table of texts, keys as written; a date-time in its place is refused.
struct AddressMapCodec : forms::MapCodec<File::text> {
    static Read<value_type> read(const TomlValue& v);
    static Read<value_type> read(const nlohmann::json& v) { return forms::MapCodec<File::text>::read(v); }
};
}  // namespace mapping_forms

struct Template {
    TemplateKind kind = TemplateKind::fader;  // required
    bool enabled = true;
    std::string address;                      // required; placeholders {prefix} {device} {n} {row} {col}
    std::vector<ArgSpec> args = template_args_default();
    float min = 0.0f;
    float max = 1.0f;
    bool invert = false;
    std::string target;                       // a target's name; empty: the bridge's own destination
    std::map<std::string, std::string> addresses;  // source text -> address; a blank one sends nothing
    bool operator==(const Template&) const = default;
};
ORVANE_RECORD(Template,
    forms::field<mapping_forms::File::enumeration<TemplateKind>>("kind", &Template::kind).required(),
    forms::field<mapping_forms::File::boolean>("enabled", &Template::enabled),
    forms::field<mapping_forms::File::text>("address", &Template::address).required(),
    forms::field<mapping_forms::FileArgs>("args", &Template::args),
    forms::field<mapping_forms::File::f32>("min", &Template::min),
    forms::field<mapping_forms::File::f32>("max", &Template::max),
    forms::field<mapping_forms::File::boolean>("invert", &Template::invert),
    forms::field<mapping_forms::File::text>("target", &Template::target),
    forms::field<mapping_forms::AddressMapCodec>("addresses", &Template::addresses).unless_empty());
ORVANE_MAPPING_ROUTES_DECLARE(template, Template)

Read<TemplateKind> template_kind_variants_identify(std::string_view text);

// The address a template gives one control: its own entry in `addresses` (none when that entry is
// blank), else `address`.
std::optional<std::string> template_address_for_source(const Template& t, const BindingSource& source);

}  // namespace orvane
