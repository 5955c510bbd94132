// Building the messages of bindings and templates: placeholder values, address words, arguments.
#include <algorithm>
#include <cmath>

#include "common/white_space.hpp"
#include "osc/engine/engine.hpp"

namespace orvane {

PlaceholderContext mapping_placeholder_context(const MappingEngine& engine, const std::optional<BindingSource>& source,
                                               std::uint8_t preset, std::uint32_t raw) {
    PlaceholderContext c;
    c.prefix = engine.prefix;
    c.device = engine.device;
    if (source) {
        // A pad is numbered by two parts, so a 2 and b 3 give "2:3"; the other kinds use the first
        // number alone.
        c.index = source->kind == SourceKind::pad ? std::to_string(source->a) + ":" + std::to_string(source->b)
                                                  : std::to_string(source->a);
        // The channel table is keyed by the display text of the source. A source without an entry
        // keeps the default channel of the fresh context.
        const auto ch = engine.context.channels.find(binding_source_display(*source));
        if (ch != engine.context.channels.end()) c.ch = ch->second;
    }
    c.name = engine.context.preset_name;
    c.raw = raw;
    // The preset comes from the caller and not from the engine, because a key release is built
    // with the preset its press began in. The preset name, in contrast, is the one the engine
    // holds now.
    c.preset = preset;
    return c;
}

std::string osc_address_name_sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A white space of n bytes becomes one underscore and all n bytes are skipped, so no part
        // of a multi-byte space is left behind. A slash passes unchanged, so a name "a/b" adds a
        // level to the address.
        if (const std::size_t n = white_space_length(text.substr(i))) {
            out += '_';
            i += n;
            continue;
        }
        out += (text[i] == '#' || text[i] == ',') ? '_' : text[i];
        ++i;
    }
    return out;
}

namespace {
}  // namespace

OscArg osc_arg_from_spec(const ArgSpec& spec, float value, float norm, const PlaceholderContext& context,
                         ValueType type, ValueFormat format) {
    switch (spec.variant()) {
        case ArgVariant::const_int: return OscArg::int32(std::get<0>(spec.payload));
        case ArgVariant::const_float: return OscArg::float32(std::get<1>(spec.payload));
        case ArgVariant::const_string:
            // The expanded text stays a string even when it reads as a number; only the expr
            // variant turns its text into a typed argument.
            return OscArg::string(osc_placeholders_expand(std::get<2>(spec.payload), value, norm, context));
        case ArgVariant::const_bool: return OscArg::boolean(std::get<3>(spec.payload));
        case ArgVariant::expr:
            return osc_arg_from_typed_text(osc_placeholders_expand(std::get<5>(spec.payload), value, norm, context),
                                           type);
        case ArgVariant::value: break;
    }
    // Only the value variant gets here, so the payload holds a ValueKind.
    switch (std::get<4>(spec.payload)) {
        case ValueKind::int_: return OscArg::int32(osc_round_i32(value));
        case ValueKind::float_:
            // The format overrides the value type, but only for this kind. A norm of 0.5 gives
            // 63.5 and so 64 in int7, and 8191.5 and so 8192 in raw14.
            if (format == ValueFormat::int7) return OscArg::int32(osc_round_i32(osc_clamp01(norm) * 127.0f));
            if (format == ValueFormat::raw14) return OscArg::int32(osc_round_i32(osc_clamp01(norm) * 16383.0f));
            switch (type) {
                case ValueType::float32: return OscArg::float32(value);
                case ValueType::int32: return OscArg::int32(osc_round_i32(value));
                case ValueType::bool_: return OscArg::boolean(value != 0.0f);
                case ValueType::string: return OscArg::string(osc_number_text(value));
            }
            break;
        case ValueKind::bool_: return OscArg::boolean(value != 0.0f);
        case ValueKind::string: return OscArg::string(osc_float_text(value));
        case ValueKind::int7: return OscArg::int32(osc_round_i32(osc_clamp01(norm) * 127.0f));
        case ValueKind::raw14: return OscArg::int32(osc_round_i32(osc_clamp01(norm) * 16383.0f));
        case ValueKind::raw:
            // The raw value is unsigned; capping it at the largest signed 32-bit number keeps the
            // cast from turning negative.
            return OscArg::int32(static_cast<std::int32_t>(std::min<std::uint32_t>(context.raw, 2147483647u)));
    }
    return OscArg::float32(value);
}

std::vector<OscArg> osc_args_from_specs(const std::vector<ArgSpec>& specs, float value, float norm,
                                        const PlaceholderContext& context, ValueType type, ValueFormat format) {
    std::vector<OscArg> out;
    out.reserve(specs.size());
    for (const ArgSpec& s : specs) out.push_back(osc_arg_from_spec(s, value, norm, context, type, format));
    return out;
}

OscMessage binding_build_message(const Binding& binding, std::string_view address, float value, float norm,
                                 const PlaceholderContext& context) {
    const std::vector<std::string_view> words = osc_words(address);
    OscMessage m;
    if (!words.empty()) {
        // The cleaned name is for the address alone. With the name "My Set" the address gets
        // "My_Set", while arguments keep "My Set". A blank address leaves the message address
        // empty.
        PlaceholderContext named = context;
        named.name = osc_address_name_sanitize(context.name);
        m.address = osc_placeholders_expand(words.front(), value, norm, named);
    }
    // Arguments from the specs come first and the extra words of the address follow, so receivers
    // see them in that order. The plain float format is passed, so the binding's value type
    // decides how float values are sent.
    m.args = osc_args_from_specs(binding.args, value, norm, context, binding.value_type, ValueFormat::float_);
    for (std::size_t i = 1; i < words.size(); ++i) {
        // An expanded word takes the binding's value type, a literal word the type it looks like.
        // With float32, a placeholder that expands to 5 is sent as the float 5, but a literal "5"
        // as an int32.
        if (words[i].find('{') != std::string_view::npos)
            m.args.push_back(
                osc_arg_from_typed_text(osc_placeholders_expand(words[i], value, norm, context), binding.value_type));
        else
            m.args.push_back(osc_arg_from_text(words[i]));
    }
    return m;
}

}  // namespace orvane
