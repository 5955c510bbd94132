#pragma once
// The OSC mapping as one record, and `osc-mapping.toml`: reading the whole text strictly (the first
// failure ends it, with its place in the text), writing it in sections so it reads back equal, and
// the page's JSON form. Values are judged afterwards by the mapping validation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "forms/forms.hpp"
#include "osc/mapping/binding.hpp"
#include "osc/mapping/feedback.hpp"
#include "osc/mapping/options.hpp"
#include "osc/mapping/route.hpp"
#include "osc/mapping/target.hpp"
#include "osc/mapping/template.hpp"

namespace orvane {

inline constexpr std::uint32_t mapping_schema_version = 1;

// The eight default templates, one per TemplateKind in its order: also what a mapping read without
// a `template` key gets.
std::vector<Template> mapping_default_templates();

// A plain value. Its own default is the smallest mapping (no templates either); `mapping_default`
// is the mapping a fresh program starts with.
struct MappingSet {
    std::uint32_t schema_version = mapping_schema_version;  // required on reading
    OutputOptions output;
    ReceiveOptions receive;
    std::vector<Target> target;
    std::vector<Template> template_;   // written always: its absence reads as the default templates
    std::vector<Binding> binding;
    std::vector<Feedback> feedback;
    bool operator==(const MappingSet&) const = default;
};
ORVANE_RECORD(MappingSet,
    forms::field<mapping_forms::File::integer<std::uint32_t>>("schema_version", &MappingSet::schema_version).required(),
    forms::field<mapping_forms::FileRecord<OutputOptions>>("output", &MappingSet::output),
    forms::field<mapping_forms::FileRecord<ReceiveOptions>>("receive", &MappingSet::receive),
    forms::field<mapping_forms::File::list<mapping_forms::FileRecord<Target>>>("target", &MappingSet::target)
        .unless_empty(),
    forms::field<mapping_forms::File::list<mapping_forms::FileRecord<Template>>>("template", &MappingSet::template_)
        .when_absent(mapping_default_templates()),
    forms::field<mapping_forms::File::list<mapping_forms::FileRecord<Binding>>>("binding", &MappingSet::binding)
        .unless_empty(),
    forms::field<mapping_forms::File::list<mapping_forms::FileRecord<Feedback>>>("feedback", &MappingSet::feedback)
        .unless_empty());

// A failed reading of mapping text.
struct MappingTextError {
    // The whole text: "TOML parse error at line {}, column {}", the line with a mark under the
    // failing part, then the reason; the reason alone when the place is not known.
    std::string message;
    std::string reason;                 // the reader's own message
    std::size_t line = 0;               // 1-based; 0 when not known
    std::size_t column = 0;             // 1-based, in characters
    std::vector<std::string> key_path;  // keys from the root to the failing value, where known
    bool operator==(const MappingTextError&) const = default;
};

// The whole text of a mapping file. The caller's mapping is untouched by a failure.
std::expected<MappingSet, MappingTextError> mapping_from_toml(std::string_view text);
// The file's text; the writer cannot fail for any value of the record, the error is kept for callers
// that pass writing failures on.
std::expected<std::string, std::string> mapping_to_toml(const MappingSet& mapping);

// The two steps of the above on the parsed document.
Read<MappingSet> mapping_set_from_toml(const TomlValue& root);
TomlValue mapping_set_to_toml(const MappingSet& mapping);
Read<std::size_t> mapping_set_fields_identify(std::string_view key);

// The page's form: an object (or an array by position) read by the JSON rules; written with members
// in declaration order.
Read<MappingSet> mapping_set_from_json(const nlohmann::json& v);
Read<MappingSet> mapping_set_from_json_array(const nlohmann::json& v);
std::string mapping_set_to_json(const MappingSet& mapping);
nlohmann::ordered_json mapping_set_to_json_value(const MappingSet& mapping);

// The list readers of the file.
Read<std::vector<Target>> target_list_from_toml(const TomlValue& v);
Read<std::vector<Template>> template_list_from_toml(const TomlValue& v);
Read<std::vector<Binding>> binding_list_from_toml(const TomlValue& v);
Read<std::vector<Feedback>> feedback_list_from_toml(const TomlValue& v);

// The built-in mapping: version 1, default options, the targets "QLab" and "VRChat", the default
// templates, 47 bindings for those two programs, no feedback rule. Built afresh on every call.
MappingSet mapping_default();
std::vector<Target> mapping_default_targets();
std::vector<Binding> mapping_default_bindings();

}  // namespace orvane
