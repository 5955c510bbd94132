/*
 * Checks a whole MappingSet against its rules and collects the breaches as coded errors, each with
 * the path of its field, such as `binding[2].trigger`. An unsupported schema version ends the
 * check at once; otherwise targets, bindings, output, receive settings, templates and feedback are
 * gone through in that order, and one error does not stop the rest. The helpers share the report,
 * to which they add. Bindings and templates also need the whole set, to look up the targets they
 * name.
 */
#include "osc/validate/mapping_validate.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/text_format.hpp"
#include "config/rules/colour.hpp"
#include "osc/engine/addresses.hpp"

namespace orvane {

namespace {

// The messages of the mapping's issues, in one place: the page shows them as they are.
namespace texts {
constexpr std::string_view schema = "schema_version {} is not supported";
constexpr std::string_view target_unnamed = "a target needs a name";
constexpr std::string_view target_twice = "target name `{}` appears twice";
constexpr std::string_view port = "port must be 1 to 65535";
constexpr std::string_view starts_slash = "an OSC address starts with `/`";
constexpr std::string_view no_spaces = "an OSC address holds no spaces";
constexpr std::string_view no_target = "no target named `{}`";
constexpr std::string_view trigger = "{} cannot use the trigger {}";
constexpr std::string_view rate = "rate_hz must be 1 to 200";
constexpr std::string_view deadband = "deadband must be 0.0 to 1.0";
constexpr std::string_view min_max = "min and max must differ";
constexpr std::string_view led_key = "`action = \"led\"` needs the key to light";
constexpr std::string_view oled_line = "`action = \"oled_line\"` needs a line of 0 to 7";
constexpr std::string_view oled_softkey = "`action = \"oled_softkey\"` needs line 1 or 2";
// The braces are literal here and in `unclosed`, so both texts are copied as they stand and not
// passed to text_fill.
constexpr std::string_view template_start = "a template address starts with `/` or `{prefix}`";
constexpr std::string_view not_placeholder = "`{}` is not a placeholder ({})";
constexpr std::string_view unclosed = "unclosed `{` in the address";
constexpr std::string_view exponent = "exponent must be above 0";
constexpr std::string_view thresholds = "threshold_low must not exceed threshold_high";
constexpr std::string_view preset = "preset must be 1 to 8";
constexpr std::string_view frame_timeout = "frame_timeout_ms must be 0 or {} to {}";
constexpr std::string_view listen = "listen must be `all`, `localhost` or an IPv4 address";
}  // namespace texts

template <std::size_t N>
std::string joined(const std::string_view (&items)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    return out;
}

template <std::size_t N>
bool one_of(std::string_view item, const std::string_view (&items)[N]) {
    return std::find(std::begin(items), std::end(items), item) != std::end(items);
}

// The first word of a binding address: blanks are spaces, tabs, line and form feeds, returns.
std::string_view first_word_of_address(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !blank(text[end])) ++end;
    // A view into the caller's text; empty when the text is empty or blank, since start and end
    // then meet at its end.
    return text.substr(start, end - start);
}

bool starts_as_address(std::string_view word) { return word.starts_with("/") || word.starts_with("{prefix}"); }

// The same blanks as in template_address_for_source, so what counts as blank here sends nothing
// there; keep both lists alike. Unlike first_word_of_address it includes the vertical tab.
bool blank_text(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Keys and softkeys are pressed, other sources change a value, so each trigger suits one of the
// two groups. There is no default case: a trigger missing from the switch reaches the false at the
// end and suits nothing.
bool trigger_suits(Trigger t, const BindingSource& s) {
    const bool pressed = s.is_key() || s.kind == SourceKind::softkey;
    switch (t) {
        case Trigger::press:
        case Trigger::release:
        case Trigger::hold:
        case Trigger::press_release:
        case Trigger::toggle: return pressed;
        case Trigger::change:
        case Trigger::throttle:
        case Trigger::settle:
        case Trigger::threshold: return !pressed;
    }
    return false;
}

// Exact comparison, as in mapping_target_lookup, so a name accepted here is one the lookup finds.
bool target_known(const MappingSet& m, std::string_view name) {
    return std::any_of(m.target.begin(), m.target.end(), [&](const Target& t) { return t.name == name; });
}

void check_binding(const MappingSet& m, const Binding& b, const std::string& base, ValidationReport& r) {
    const std::string address_path = base + ".address";

    const std::string_view first = first_word_of_address(b.address);
    // A blank address gets no error here. Otherwise one of the three branches runs: the start is
    // judged first, then the form of the first word, and the later words only when both hold.
    if (!first.empty()) {
        if (!starts_as_address(first)) {
            r.error("M04", address_path, std::string(texts::starts_slash));
        } else if (auto problem = osc_address_check(first)) {
            r.error("M04", address_path, std::move(*problem));
        } else {
            const auto words = osc_words(b.address);
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string_view w = words[i];
                // Tells a split address from arguments written after it: in `/a /b` the second
                // word starts with a slash, and `x/y` holds one without a brace, so both are
                // errors; `{n}/2` has a brace and passes.
                if (w.starts_with("/") || (w.find('/') != std::string_view::npos && w.find('{') == std::string_view::npos)) {
                    r.error("M04", address_path, std::string(texts::no_spaces));
                    break;
                }
            }
        }
    }

    for (const auto& [field, text] : {std::pair<std::string_view, const std::string&>{"up_address", b.up_address},
                                      std::pair<std::string_view, const std::string&>{"down_address", b.down_address}}) {
        const auto words = osc_words(text);
        if (words.empty()) continue;
        if (auto problem = osc_address_check(words.front())) r.error("M04", base + "." + std::string(field), std::move(*problem));
    }

    // Gathers from the address, the up and down addresses and the expr arguments, then judges them
    // together; whichever text an unknown placeholder came from, the error points at `address`.
    std::vector<std::string> found = osc_template_placeholders(b.address);
    for (const std::string* text : {&b.up_address, &b.down_address}) {
        auto more = osc_template_placeholders(*text);
        found.insert(found.end(), more.begin(), more.end());
    }
    for (const ArgSpec& a : b.args) {
        if (a.variant() != ArgVariant::expr) continue;
        // The variant test above must come first: index 5 of the payload is the expression's text,
        // which only an expr argument holds.
        auto more = osc_template_placeholders(std::get<5>(a.payload));
        found.insert(found.end(), more.begin(), more.end());
    }
    for (const std::string& item : found)
        if (!one_of(item, kBindingPlaceholders))
            r.error("M11", address_path, text_fill(texts::not_placeholder, {item, joined(kBindingPlaceholders)}));

    if (b.curve == Curve::custom && b.exponent <= 0.0f) r.error("M11", base + ".exponent", std::string(texts::exponent));
    if (b.threshold_low > b.threshold_high)
        r.error("M11", base + ".threshold_low", std::string(texts::thresholds));
    if (b.preset && (*b.preset < 1 || *b.preset > 8)) r.error("M11", base + ".preset", std::string(texts::preset));
    if (!b.target.empty() && !target_known(m, b.target))
        r.error("M05", base + ".target", text_fill(texts::no_target, {b.target}));
    if (!trigger_suits(b.trigger, b.source))
        r.error("M06", base + ".trigger",
                text_fill(texts::trigger, {binding_source_display(b.source), trigger_display(b.trigger)}));
    if (b.rate_hz < 1 || b.rate_hz > 200) r.error("M07", base + ".rate_hz", std::string(texts::rate));
    if (b.deadband < 0.0f || b.deadband > 1.0f) r.error("M07", base + ".deadband", std::string(texts::deadband));
    // Exact float comparison: min above max passes, an equal pair, a range without width, does
    // not.
    if (b.min == b.max) r.error("M08", base + ".max", std::string(texts::min_max));
}

void check_template(const MappingSet& m, const Template& t, const std::string& base, ValidationReport& r) {
    const std::string address_path = base + ".address";
    if (t.address.empty() || !starts_as_address(t.address))
        r.error("M10", address_path, std::string(texts::template_start));
    // Runs even when the start was refused, so one address can get both M10 and M04.
    if (auto problem = osc_address_check(t.address)) r.error("M04", address_path, std::move(*problem));
    for (const auto& [key, value] : t.addresses) {
        // A blank entry is a valid way to keep one control silent, as template_address_for_source
        // returns no address for it.
        if (blank_text(value)) continue;
        if (auto problem = osc_address_check(value)) r.error("M04", base + ".addresses." + key, std::move(*problem));
    }
    std::size_t from = 0;
    // Walks the brace pairs from left to right. In `/{prefix}/{n}` the first pair is at 1 and 8,
    // the item is 8 characters with its braces, and the search goes on at 9. `from` always passes
    // the closing brace, so the loop ends.
    for (;;) {
        const std::size_t open = t.address.find('{', from);
        if (open == std::string::npos) break;
        // The nearest closing brace ends the item, so `{a{n}` is one item and not a placeholder.
        const std::size_t close = t.address.find('}', open);
        if (close == std::string::npos) {
            r.error("M10", address_path, std::string(texts::unclosed));
            break;
        }
        const std::string_view item = std::string_view(t.address).substr(open, close - open + 1);
        if (!one_of(item, kTemplatePlaceholders))
            r.error("M10", address_path, text_fill(texts::not_placeholder, {item, joined(kTemplatePlaceholders)}));
        from = close + 1;
    }
    if (!t.target.empty() && !target_known(m, t.target))
        r.error("M05", base + ".target", text_fill(texts::no_target, {t.target}));
    if (t.min == t.max) r.error("M08", base + ".max", std::string(texts::min_max));
}

void check_feedback(const Feedback& f, const std::string& base, ValidationReport& r) {
    // The empty test must come first, as front() of an empty string is undefined. `{prefix}` is
    // not accepted as a start here, unlike in bindings and templates.
    if (f.address.empty() || f.address.front() != '/')
        r.error("M04", base + ".address", std::string(texts::starts_slash));
    else if (auto problem = osc_address_check(f.address))
        r.error("M04", base + ".address", std::move(*problem));

    // Each case judges the field its action uses, so a bad key under `oled_line` gets no error.
    switch (f.action) {
        case FeedbackAction::led:
            if (!f.key) r.error("M09", base + ".key", std::string(texts::led_key));
            else if (auto key = key_id_parse(*f.key); !key) r.error("M09", base + ".key", key.error().message());
            break;
        case FeedbackAction::oled_line:
            if (f.line && *f.line > 7) r.error("M09", base + ".line", std::string(texts::oled_line));
            break;
        case FeedbackAction::oled_softkey:
            if (f.line && *f.line != 1 && *f.line != 2) r.error("M09", base + ".line", std::string(texts::oled_softkey));
            break;
    }
    for (const auto& [field, colour] : {std::pair<std::string_view, const std::optional<std::string>&>{"color", f.color},
                                        std::pair<std::string_view, const std::optional<std::string>&>{"off_color", f.off_color}}) {
        if (!colour) continue;
        if (auto parsed = colour_parse(*colour); !parsed) r.error("M09", base + "." + std::string(field), parsed.error());
    }
}

}  // namespace

ValidationReport mapping_validate(const MappingSet& m) {
    ValidationReport r;
    if (m.schema_version != mapping_schema_version) {
        r.error("M01", "schema_version", text_fill(texts::schema, {std::to_string(m.schema_version)}));
        return r;
    }

    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < m.target.size(); ++i) {
        const Target& t = m.target[i];
        const std::string base = "target[" + std::to_string(i) + "]";
        if (t.name.empty()) r.error("M02", base + ".name", std::string(texts::target_unnamed));
        // The first holder of a name is not blamed: of three targets called `a`, indexes 1 and 2
        // get the error.
        if (std::find(names.begin(), names.end(), t.name) != names.end())
            r.error("M02", base + ".name", text_fill(texts::target_twice, {t.name}));
        names.push_back(t.name);
        // The field is 16 bits wide, so 0 is the one value outside 1 to 65535.
        if (t.port == 0) r.error("M03", base + ".port", std::string(texts::port));
    }

    for (std::size_t i = 0; i < m.binding.size(); ++i)
        check_binding(m, m.binding[i], "binding[" + std::to_string(i) + "]", r);

    if (m.output.rate_hz < 1 || m.output.rate_hz > 200) r.error("M07", "output.rate_hz", std::string(texts::rate));

    const std::uint32_t timeout = m.receive.frame_timeout_ms;
    // 0 stands apart from the range: 0 and 100 pass, 50 does not.
    if (timeout != 0 && (timeout < 100 || timeout > 60000))
        r.error("M12", "receive.frame_timeout_ms", text_fill(texts::frame_timeout, {"100", "60000"}));
    if (!receive_listen_parse(m.receive.listen)) r.error("M13", "receive.listen", std::string(texts::listen));

    for (std::size_t i = 0; i < m.template_.size(); ++i)
        check_template(m, m.template_[i], "template[" + std::to_string(i) + "]", r);

    for (std::size_t i = 0; i < m.feedback.size(); ++i)
        check_feedback(m.feedback[i], "feedback[" + std::to_string(i) + "]", r);

    return r;
}

}  // namespace orvane
