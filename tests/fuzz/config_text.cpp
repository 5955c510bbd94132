// Configuration text: every reading of a settings text (the application's, the unit's stricter one,
// the preset-file sniffing) and the validation of what reads. What reads, written compactly and read
// again, writes the same text.
#include "config/rules/validate.hpp"
#include "config/text/compact.hpp"
#include "config/text/text.hpp"
#include "fuzz/fuzz.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    const auto text = fuzz::text_of(data, size);
    (void)preset_file_inspect(text);
    (void)preset_text_check_single(text);
    (void)config_text_find_dotted_key(text);
    (void)config_parse_as_device(text);

    auto read = config_from_toml_text(text);
    if (!read) {
        (void)config_error_fmt(read.error());
        return 0;
    }
    (void)config_validate_entry(read->config);
    auto written = config_to_compact_toml_text(read->config);
    fuzz::check(written.has_value(), "a configuration that reads cannot be written");
    auto again = config_from_toml_text(*written);
    fuzz::check(again.has_value(), "the written configuration does not read back", *written,
                again ? std::string() : config_error_fmt(again.error()));
    auto rewritten = config_to_compact_toml_text(again->config);
    fuzz::check(rewritten.has_value() && *rewritten == *written, "the configuration does not survive a round trip",
                *written, rewritten ? *rewritten : std::string());
    return 0;
}
