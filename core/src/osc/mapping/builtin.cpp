// The mapping a fresh program starts with: preset 4 drives QLab, preset 5 drives VRChat, and the
// templates send every control under the program's own prefix.
#include "osc/mapping/mapping_set.hpp"

namespace orvane {

namespace {

// Builds a binding tied to one preset. Fields not passed here keep the defaults of Binding, such
// as the range 0 to 1.
Binding built(BindingSource source, Trigger trigger, std::string target, std::uint8_t preset, std::string address) {
    Binding b;
    b.source = source;
    b.trigger = trigger;
    b.target = std::move(target);
    b.preset = preset;
    b.address = std::move(address);
    return b;
}

// Pads pass their row and column. The fn and ch keys have a single number and leave the second one
// 0.
BindingSource key(PanelKeyKind kind, std::uint8_t a, std::uint8_t b = 0) {
    return BindingSource::key(PanelKey{kind, a, b});
}

}  // namespace

// Bindings refer to a target by name, so these names must stay equal to the target texts used in
// mapping_default_bindings.
std::vector<Target> mapping_default_targets() {
    Target qlab;
    qlab.name = "QLab";
    qlab.port = 53000;
    Target vrchat;
    vrchat.name = "VRChat";
    vrchat.port = 9000;
    return {qlab, vrchat};
}

// Yields 47 bindings, 24 for preset 4 and 23 for preset 5. The fn and ch keys and seven of the
// pads occur in both groups, and only the preset number keeps their two uses apart.
std::vector<Binding> mapping_default_bindings() {
    std::vector<Binding> out;
    // Each of these bindings acts on press and keeps an empty argument list.
    auto qlab = [&](BindingSource s, std::string address) {
        out.push_back(built(s, Trigger::press, "QLab", 4, std::move(address)));
    };
    qlab(key(PanelKeyKind::fn, 1), "/reset");
    qlab(key(PanelKeyKind::fn, 2), "/stop");
    qlab(key(PanelKeyKind::fn, 3), "/pause");
    qlab(key(PanelKeyKind::fn, 4), "/resume");
    qlab(key(PanelKeyKind::ch, 1), "/panic");
    qlab(key(PanelKeyKind::ch, 2), "/playhead/previous");
    qlab(key(PanelKeyKind::ch, 3), "/playhead/next");
    qlab(key(PanelKeyKind::ch, 4), "/go");
    // Cue numbers count from the top-left pad: row 1 column 1 is H1, row 4 column 4 is H16.
    for (std::uint8_t r = 1; r <= 4; ++r)
        for (std::uint8_t c = 1; c <= 4; ++c)
            qlab(key(PanelKeyKind::pad, r, c), "/cue/H" + std::to_string((r - 1) * 4 + c) + "/start");

    // Returns a reference to the binding just appended, so that a caller can set fields which
    // built() does not take. The next push_back may reallocate the vector and leave that reference
    // dangling, so finish with it before adding another binding.
    auto vrchat = [&](BindingSource s, Trigger trigger, std::string address, std::vector<ArgSpec> args = {}) -> Binding& {
        out.push_back(built(s, trigger, "VRChat", 5, std::move(address)));
        out.back().args = std::move(args);
        return out.back();
    };
    // One-argument lists that differ in the form of the control's value. The lambda takes its list
    // by value, so each binding gets its own copy and these can be reused.
    const std::vector<ArgSpec> as_int = {ArgSpec::value(ValueKind::int_)};
    const std::vector<ArgSpec> as_float = {ArgSpec::value(ValueKind::float_)};
    const std::vector<ArgSpec> as_bool = {ArgSpec::value(ValueKind::bool_)};
    vrchat(key(PanelKeyKind::fn, 1), Trigger::press_release, "/input/Jump", as_int);
    vrchat(key(PanelKeyKind::fn, 2), Trigger::press_release, "/input/Run", as_int);
    vrchat(key(PanelKeyKind::fn, 3), Trigger::press_release, "/input/Voice", as_int);
    vrchat(key(PanelKeyKind::fn, 4), Trigger::press_release, "/input/QuickMenuToggleLeft", as_int);
    vrchat(key(PanelKeyKind::ch, 1), Trigger::press_release, "/input/LookLeft", as_int);
    vrchat(key(PanelKeyKind::ch, 2), Trigger::press_release, "/input/LookRight", as_int);
    vrchat(key(PanelKeyKind::ch, 3), Trigger::press, "/usercamera/Capture");
    vrchat(key(PanelKeyKind::ch, 4), Trigger::press, "/usercamera/CaptureDelayed");
    struct Range {
        BindingSource source;
        const char* address;
        float min, max;
    };
    // These limits replace the default range 0 to 1 and need not start at zero: fader 1 spans 20
    // to 150, fader 2 runs from -10 to 4.
    const Range ranges[] = {
        {BindingSource::fader(1), "/usercamera/Zoom", 20.0f, 150.0f},
        {BindingSource::fader(2), "/usercamera/Exposure", -10.0f, 4.0f},
        {BindingSource::fader(3), "/usercamera/FocalDistance", 0.0f, 10.0f},
        {BindingSource::fader(4), "/usercamera/Aperture", 1.4f, 32.0f},
        {BindingSource::pot(1), "/usercamera/FlySpeed", 0.1f, 15.0f},
        {BindingSource::pot(2), "/usercamera/TurnSpeed", 0.1f, 5.0f},
        {BindingSource::pot(3), "/usercamera/SmoothingStrength", 0.1f, 10.0f},
        {BindingSource::pot(4), "/usercamera/Duration", 0.1f, 60.0f},
    };
    for (const Range& r : ranges) {
        Binding& b = vrchat(r.source, Trigger::change, r.address, as_float);
        b.min = r.min;
        b.max = r.max;
    }
    // Three pads share one address and are told apart only by the constant they send: 1, 2 or 6.
    vrchat(key(PanelKeyKind::pad, 1, 1), Trigger::press, "/usercamera/Mode", {ArgSpec::const_int(1)});
    vrchat(key(PanelKeyKind::pad, 1, 2), Trigger::press, "/usercamera/Mode", {ArgSpec::const_int(2)});
    vrchat(key(PanelKeyKind::pad, 1, 3), Trigger::press, "/usercamera/Mode", {ArgSpec::const_int(6)});
    vrchat(key(PanelKeyKind::pad, 1, 4), Trigger::press, "/usercamera/Close");
    // Columns count from 1 and the array from 0, so column 1 takes LookAtMe and column 3 takes
    // Lock. The loop's upper bound has to match the number of entries. The value type is set
    // through the returned reference, as it would otherwise stay float32.
    const char* const toggles[] = {"/usercamera/LookAtMe", "/usercamera/Flying", "/usercamera/Lock"};
    for (std::uint8_t c = 1; c <= 3; ++c)
        vrchat(key(PanelKeyKind::pad, 2, c), Trigger::toggle, toggles[c - 1], as_bool).value_type = ValueType::bool_;
    return out;
}

// Fills three lists; whatever else the set holds keeps the defaults of MappingSet.
MappingSet mapping_default() {
    MappingSet m;
    m.target = mapping_default_targets();
    m.template_ = mapping_default_templates();
    m.binding = mapping_default_bindings();
    return m;
}

}  // namespace orvane
