// Preset files: the parse and the load (migrations, then the typed read). What loads, written and
// loaded again, writes the same text.
#include "forms/forms_value.hpp"
#include "fuzz/fuzz.hpp"
#include "presets/preset_file.hpp"

using namespace orvane;

namespace {
std::optional<PresetFile> load(std::string_view text) {
    auto parsed = forms::toml_parse(text);
    if (!parsed) return std::nullopt;
    auto file = preset_file_from_toml_value(std::move(*parsed));
    if (!file) {
        (void)file.error().text();
        return std::nullopt;
    }
    return std::move(file->file);
}
}  // namespace

ORVANE_FUZZ_TARGET {
    auto file = load(fuzz::text_of(data, size));
    if (!file) return 0;
    auto written = preset_file_to_toml_text(*file, file->preset);
    if (!written) return 0;  // a refusal to write is a reported failure, not a fault
    auto again = load(*written);
    fuzz::check(again.has_value(), "the written preset file does not load back", *written);
    auto rewritten = preset_file_to_toml_text(*again, again->preset);
    fuzz::check(rewritten.has_value() && *rewritten == *written, "the preset file does not survive a round trip",
                *written, rewritten ? *rewritten : std::string());
    return 0;
}
