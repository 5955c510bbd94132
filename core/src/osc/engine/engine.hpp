#pragma once
// The run-time side of the OSC mapping for one unit: control movements in, OSC messages out, and
// received OSC turned into LED and OLED orders. Plain data with no clock of its own: every call
// that depends on time takes the instant, so the same events at the same instants always give the
// same messages. All maps are ordered, so nothing depends on hashing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "config/records/config.hpp"
#include "config/rules/keys.hpp"
#include "device/events.hpp"
#include "osc/engine/addresses.hpp"
#include "osc/mapping/mapping_set.hpp"
#include "osc/message.hpp"

namespace orvane {

// What the engine knows of the unit, handed in by the pump with each event.
struct MappingDeviceContext {
    std::string unit_id;       // a binding with a `device` text applies only when the two are equal
    std::string preset_name;   // {name}
    std::map<std::string, std::uint8_t> channels;  // source text -> MIDI channel ({ch}); absent: 0
    std::uint8_t preset = 0;   // the unit's active preset; 0 counts as 1
    bool operator==(const MappingDeviceContext&) const = default;
};

// One control movement.
struct MappingInput {
    float norm = 0.0f;         // 0..1; keys 1 down, 0 up
    std::uint32_t raw = 0;     // the value as the unit sent it
    BindingSource source;
    bool operator==(const MappingInput&) const = default;
};

// A value held back by a rate limit or by settling.
struct PendingValue {
    float value = 0.0f;
    std::uint32_t raw = 0;
    TimePoint since{};
    bool operator==(const PendingValue&) const = default;
};

// The trigger state of one binding, or of one (template, control) pair.
struct EvalState {
    std::optional<PlaceholderContext> context;  // of the last input that reached the binding
    std::optional<float> last_value;
    std::optional<TimePoint> last_sent;
    std::optional<PendingValue> pending;
    bool toggle = false;
    bool above = false;
    bool below = false;
    bool operator==(const EvalState&) const = default;
};

// One message the engine produced, with where it goes.
struct MappingOutput {
    OscMessage message;
    std::optional<Target> target;               // a copy of the named target; none: the default destination
    std::optional<std::string> missing_target;  // the rule's target name when no target has it
    bool bundle = false;
    bool operator==(const MappingOutput&) const = default;
};

// Orders for the unit's lights and display made from received OSC.
struct FeedbackLed {
    PanelKey key;
    std::string colour;  // as the rule wrote it, or "#FFFFFF" / "#000000"
    bool operator==(const FeedbackLed&) const = default;
};
struct FeedbackOledLine {
    std::uint8_t line = 0;
    std::string text;
    bool operator==(const FeedbackOledLine&) const = default;
};
struct FeedbackOledSoftkey {
    std::uint8_t index = 1;
    std::string text;
    bool operator==(const FeedbackOledSoftkey&) const = default;
};
using FeedbackCommand = std::variant<FeedbackLed, FeedbackOledLine, FeedbackOledSoftkey>;

using TemplateStateKey = std::pair<std::uint64_t, BindingSource>;

struct MappingEngine {
    MappingSet set;
    std::string prefix = "/orvane";
    std::string device = "1";
    MappingDeviceContext context;
    std::map<std::uint64_t, EvalState> binding_states;       // by position in set.binding
    std::map<TemplateStateKey, EvalState> template_states;   // by (position in set.template_, control)
    std::map<BindingSource, TimePoint> held;                 // keys and softkeys that are down
    std::map<BindingSource, std::uint8_t> press_presets;     // the active preset when each went down
    std::uint8_t active_preset = 1;
};

MappingEngine mapping_engine_new(MappingSet set);
// Replaces the mapping and clears every trigger state; keeps texts, context and active preset.
void mapping_engine_load(MappingEngine& engine, MappingSet set);
void mapping_engine_set_texts(MappingEngine& engine, std::string_view prefix, std::string_view device);
void mapping_engine_set_device(MappingEngine& engine, MappingDeviceContext context);

// A control movement of the unit as an input; none for other events, flagged events, unknown
// kinds and numbers out of range. `stored` is the configuration the unit runs (for full scales).
std::optional<MappingInput> mapping_input_from_control_event(const DeviceEvent& event, const Config* stored);

// The LED and OLED orders the feedback rules make of a received message, in rule order.
std::vector<FeedbackCommand> mapping_feedback_commands(const MappingEngine& engine, const OscMessage& message);

// Texts as OSC arguments.
std::string osc_args_first_text(const std::vector<OscArg>& args);
OscArg osc_arg_from_text(std::string_view text);
bool osc_text_is_numeric(std::string_view text);
OscArg osc_arg_from_typed_text(std::string_view text, ValueType type);
// Rounded half away from zero and saturated to 32 bits; NaN gives 0.
std::int32_t osc_round_i32(float x);
// Held to 0..1; NaN stays NaN, for the caller to decide.
float osc_clamp01(float x);

// Evaluation. Bindings first, in list order, then the templates.
std::vector<MappingOutput> mapping_engine_on_input(MappingEngine& engine, const MappingInput& input, TimePoint now);
std::vector<MappingOutput> mapping_engine_on_input_now(MappingEngine& engine, const MappingInput& input,
                                                       const Clock& clock);
// Releases held-back values and hold repeats that are due: template values (by template, then
// control), then bindings in list order.
std::vector<MappingOutput> mapping_engine_tick(MappingEngine& engine, TimePoint now);
// The messages of the enabled `preset` templates for a change to preset p.
std::vector<MappingOutput> mapping_preset_messages(MappingEngine& engine, std::uint8_t p);

// The pieces, for the timer step and for tests.
float binding_apply_curve(const Binding& binding, float norm);
float binding_scaled_value(const Binding& binding, float norm);
std::optional<OscMessage> binding_value_step(const Binding& binding, float norm, TimePoint now, EvalState& state,
                                             const PlaceholderContext& context);
// 1 / max(rate, 1) seconds, computed in 32 bits, to the nearest nanosecond.
Duration rate_period(std::uint16_t rate_hz);

// Message building.
PlaceholderContext mapping_placeholder_context(const MappingEngine& engine, const std::optional<BindingSource>& source,
                                               std::uint8_t preset, std::uint32_t raw);
OscMessage binding_build_message(const Binding& binding, std::string_view address, float value, float norm,
                                 const PlaceholderContext& context);
OscArg osc_arg_from_spec(const ArgSpec& spec, float value, float norm, const PlaceholderContext& context,
                         ValueType type, ValueFormat format);
std::vector<OscArg> osc_args_from_specs(const std::vector<ArgSpec>& specs, float value, float norm,
                                        const PlaceholderContext& context, ValueType type, ValueFormat format);
std::string osc_address_name_sanitize(std::string_view text);
MappingOutput template_message(MappingEngine& engine, std::uint64_t index, const BindingSource& source, float v,
                               std::uint32_t raw);

// Whether a template kind serves a control.
bool template_kind_suits(TemplateKind kind, const BindingSource& source);

}  // namespace orvane
