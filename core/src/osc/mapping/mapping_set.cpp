/*
 * Converts a whole mapping between TOML, JSON and the in-memory set, and supplies the default
 * templates. TOML text passes two stages, parsing and then reading the record. A failure in either
 * becomes a MappingTextError with a reason and, where an offset is known, a line, a column and an
 * excerpt of the text. The list readers at the end read single sections by the mapping file's
 * rules.
 */
#include "osc/mapping/mapping_set.hpp"

namespace orvane {

namespace {

template <class R>
using FileList = mapping_forms::File::list<mapping_forms::FileRecord<R>>;

// 1-based line and character column of a byte offset, and the text of that line.
struct Place {
    std::size_t line = 1;
    std::size_t column = 1;
    // A view into the text given to place_of, so a Place must not outlive that text.
    std::string_view line_text;
};

Place place_of(std::string_view text, std::size_t offset) {
    // An offset beyond the end is held to the text's size, which keeps the loop in bounds and puts
    // the place just after the last character.
    offset = std::min(offset, text.size());
    Place p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++p.line;
            p.column = 1;
            line_start = i + 1;
        } else if ((c & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (10xxxxxx) are passed over, so the column counts code
            // points, not bytes: in "é=1" the equals sign is at byte offset 2 but in column 2, not
            // 3.
            ++p.column;
        }
    }
    // The last line may have no newline; it then runs to the end of the text.
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    p.line_text = text.substr(line_start, line_end - line_start);
    // Drops the carriage return of a CRLF line end, which would otherwise get into the excerpt.
    if (!p.line_text.empty() && p.line_text.back() == '\r') p.line_text.remove_suffix(1);
    return p;
}

// The line, with its number in the margin and a mark under the column.
std::string excerpt(const Place& p) {
    const std::string number = std::to_string(p.line);
    const std::string margin(number.size(), ' ');
    std::string out = margin + " |\n" + number + " | " + std::string(p.line_text) + "\n" + margin + " | ";
    // Columns start at 1, so the subtraction cannot wrap around; column 5 puts four spaces before
    // the mark.
    out.append(p.column - 1, ' ');
    out += "^\n";
    return out;
}

// Without an offset the message is the bare reason, and line and column keep their defaults. With
// one, the message gives the place, the excerpt and then the reason, which starts on its own line
// because the excerpt ends in a newline.
MappingTextError placed_error(std::string_view text, std::string reason, std::size_t offset,
                              std::vector<std::string> key_path) {
    MappingTextError e;
    e.key_path = std::move(key_path);
    if (offset == forms::no_offset) {
        e.message = reason;
    } else {
        const Place p = place_of(text, offset);
        e.line = p.line;
        e.column = p.column;
        e.message = forms::fill(mapping_texts::parse_error_place, {std::to_string(p.line), std::to_string(p.column)}) +
                    "\n" + excerpt(p) + reason;
    }
    // Moved only now, because both branches above still read it to build the message.
    e.reason = std::move(reason);
    return e;
}

}  // namespace

std::vector<Template> mapping_default_templates() {
    // The braces stay in the stored address as placeholders; nothing is filled in here.
    auto one = [](TemplateKind kind, std::string address, ValueKind value) {
        Template t;
        t.kind = kind;
        t.address = std::move(address);
        t.args = {ArgSpec::value(value)};
        return t;
    };
    return {
        one(TemplateKind::fader, "{prefix}/fader/{n}", ValueKind::float_),
        one(TemplateKind::fader_raw, "{prefix}/fader/{n}/raw", ValueKind::raw),
        one(TemplateKind::pot, "{prefix}/pot/{n}", ValueKind::float_),
        one(TemplateKind::pad, "{prefix}/pad/{n}", ValueKind::int_),
        one(TemplateKind::ch, "{prefix}/chpad/{n}", ValueKind::int_),
        one(TemplateKind::fn, "{prefix}/fn/{n}", ValueKind::int_),
        one(TemplateKind::softkey, "{prefix}/softkey/{n}", ValueKind::int_),
        one(TemplateKind::preset, "{prefix}/preset", ValueKind::int_),
    };
}

std::expected<MappingSet, MappingTextError> mapping_from_toml(std::string_view text) {
    auto doc = forms::toml_parse(text);
    // A syntax error comes before any field is read, so there is no key path to report.
    if (!doc) return std::unexpected(placed_error(text, doc.error().message, doc.error().offset, {}));
    auto mapping = mapping_set_from_toml(*doc);
    if (!mapping) {
        ReadError& e = mapping.error();
        return std::unexpected(placed_error(text, std::move(e.message), e.offset, std::move(e.path)));
    }
    return std::move(*mapping);
}

std::expected<std::string, std::string> mapping_to_toml(const MappingSet& mapping) {
    return forms::toml_print(mapping_set_to_toml(mapping));
}

// The root is always a table, read by the engine directly: a failure at the root (a missing
// `schema_version`) has no place of its own.
Read<MappingSet> mapping_set_from_toml(const TomlValue& root) { return forms::from_toml<MappingSet>(root); }
TomlValue mapping_set_to_toml(const MappingSet& mapping) { return forms::to_toml(mapping); }
Read<std::size_t> mapping_set_fields_identify(std::string_view key) { return forms::fields_identify<MappingSet>(key); }

Read<MappingSet> mapping_set_from_json(const nlohmann::json& v) { return forms::from_json<MappingSet>(v); }
Read<MappingSet> mapping_set_from_json_array(const nlohmann::json& v) { return forms::from_json<MappingSet>(v); }
std::string mapping_set_to_json(const MappingSet& mapping) { return forms::to_json_text(mapping); }
// The ordered type keeps members in the order they were added, where plain nlohmann::json sorts
// them by key.
nlohmann::ordered_json mapping_set_to_json_value(const MappingSet& mapping) { return forms::to_json(mapping); }

Read<std::vector<Target>> target_list_from_toml(const TomlValue& v) { return FileList<Target>::read(v); }
Read<std::vector<Template>> template_list_from_toml(const TomlValue& v) { return FileList<Template>::read(v); }
Read<std::vector<Binding>> binding_list_from_toml(const TomlValue& v) { return FileList<Binding>::read(v); }
Read<std::vector<Feedback>> feedback_list_from_toml(const TomlValue& v) { return FileList<Feedback>::read(v); }

}  // namespace orvane
