// The rules of the sections and the rules that span every preset of a configuration.
#include "common/text_format.hpp"
#include <set>

#include "config/rules/colour.hpp"
#include "config/rules/keystroke.hpp"
#include "config/rules/validate.hpp"

namespace orvane {

namespace {

// Several of these limits are also written out in message texts (16 characters, 100 mA, 64 and
// 2048 bytes, 4 to 96 bytes, 32 characters), so a changed number needs its message changed too.
constexpr std::size_t device_name_max_chars = 16;
constexpr std::uint32_t current_budget_max_ma = 800;
constexpr std::uint32_t current_budget_min_ma = 100;
constexpr std::size_t palette_max_entries = 64;
constexpr std::uint8_t palette_max_index = 127;
constexpr std::size_t osc_host_max_bytes = 63;
constexpr std::size_t osc_prefix_max_bytes = 32;
constexpr std::uint16_t detent_width_max = 1024;
constexpr std::size_t key_text_max_bytes = 64;
constexpr std::size_t text_pool_bytes = 2048;
constexpr std::size_t extras_per_file = 128;
// The shortest message, "F0F7", has four characters.
constexpr std::size_t sysex_text_min = 4;
// Leaves room for a full message with single spaces: 32 bytes take 64 digits and 31 spaces, 95
// characters.
constexpr std::size_t sysex_text_max = 96;
constexpr std::size_t sysex_max_bytes = 32;

// Space (0x20) and tilde (0x7E) are the outermost characters accepted; tabs, line breaks, DEL and
// every byte of a multi-byte UTF-8 character fail.
bool printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Characters of a UTF-8 text: every byte that does not continue an earlier one.
std::size_t utf8_chars(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes have the top bits 10. For the two bytes C3 A9, C3 is counted and A9 is
    // not, which gives one character.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// The result is a view into `text` and lives no longer than it. A text of nothing but white space
// gives an empty view.
std::string_view trim_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool osc_prefix_valid(std::string_view prefix) {
    // An empty prefix is valid, and returning here also keeps front() and back() below from being
    // called on an empty view.
    if (prefix.empty()) return true;
    // A lone "/" is refused, since it both starts and ends with the slash.
    if (prefix.size() > osc_prefix_max_bytes || prefix.front() != '/' || prefix.back() == '/') return false;
    for (unsigned char c : prefix) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '/';
        if (!ok) return false;
    }
    return true;
}

void device_rules(const Config& config, ValidationReport& report) {
    const auto& name = config.device.name;
    const auto chars = utf8_chars(name);
    if (chars == 0 || chars > device_name_max_chars)
        report.error("E04", "device.name", "device.name must be 1 to 16 characters");
    // Stops at the first bad byte, so a name gives at most one finding for its characters, besides
    // a possible one for its length.
    for (unsigned char c : name) {
        if (!printable_ascii(c)) {
            report.error("E04", "device.name", "device.name must be printable ASCII");
            break;
        }
    }
    if (config.device.midi_channel < 1 || config.device.midi_channel > 16)
        report.error("E04", "device.midi_channel", "device.midi_channel must be 1 to 16");
    if (config.device.active_preset < 1 || config.device.active_preset > 8)
        report.error("E04", "device.active_preset", "device.active_preset must be 1 to 8");
    if (config.usb.name && !usb_name_valid(*config.usb.name))
        report.error("E04", "usb.name",
                     "usb.name must be 6 to 24 characters starting with `ORVANE`, hold only [A-Za-z0-9 _.-], not end "
                     "with a space and not contain `TRS IN`");
}

void led_rules(const LedSection& led, ValidationReport& report) {
    if (led.brightness > 100) report.error("E04", "led.brightness", "led.brightness must be 0 to 100");
    if (led.idle_brightness > 100) report.error("E04", "led.idle_brightness", "led.idle_brightness must be 0 to 100");
    // Compared whatever the range tests found: brightness 90 with idle 120 is reported both as out
    // of range and as above the brightness. Equal values pass.
    if (led.idle_brightness > led.brightness)
        report.error("E15", "led.idle_brightness",
                     text_format("idle_brightness {} is above brightness {}", led.idle_brightness, led.brightness));
    // The two ends carry different rules, E16 above 800 mA and E04 below 100 mA. Both 100 and 800
    // pass.
    if (led.current_budget_ma > current_budget_max_ma)
        report.error("E16", "led.current_budget_ma",
                     text_format("current_budget_ma {} is above the {} mA budget", led.current_budget_ma,
                                 current_budget_max_ma));
    else if (led.current_budget_ma < current_budget_min_ma)
        report.error("E04", "led.current_budget_ma", "led.current_budget_ma must be at least 100");
    if (led.host_timeout_ms > 60000)
        report.error("E04", "led.host_timeout_ms", "led.host_timeout_ms must be 0 to 60000");
    if (led.light_channel > 16) report.error("E04", "led.light_channel", "led.light_channel must be 0 (off) to 16");
    if (led.feedback_timeout_ms > 60000)
        report.error("E04", "led.feedback_timeout_ms", "led.feedback_timeout_ms must be 0 to 60000");
    if (led.local_press_ms > 5000) report.error("E04", "led.local_press_ms", "led.local_press_ms must be 0 to 5000");

    // The size gives one finding, and the entries past the limit are still checked below.
    if (led.palette.size() > palette_max_entries)
        report.error("E19", "led.palette",
                     text_format("{} palette entries; the device holds at most {}", led.palette.size(),
                                 palette_max_entries));
    std::set<std::uint8_t> seen;
    for (std::size_t n = 0; n < led.palette.size(); ++n) {
        const auto& entry = led.palette[n];
        const std::string path = text_format("led.palette[{}]", n);
        // Indexes run to 127 while 64 entries fit, so gaps between them are allowed. A repeated
        // index is reported at the later entry, and one out of range is not remembered, so it
        // cannot be reported as a duplicate as well.
        if (entry.index > palette_max_index)
            report.error("E05", path + ".index",
                         text_format("palette index {} is outside 0 to {}", entry.index, palette_max_index));
        else if (!seen.insert(entry.index).second)
            report.error("E05", path + ".index", text_format("palette index {} appears twice", entry.index));
        if (auto colour = colour_parse(entry.color); !colour) report.error("E17", path + ".color", colour.error());
    }
}

void oled_osc_rules(const OledSection& oled, const OscSection& osc, ValidationReport& report) {
    if (oled.midi_in_channel > 16)
        report.error("E04", "oled.midi_in_channel", "oled.midi_in_channel must be 0 (every channel) to 16");
    if (oled.dim_after_s > 3600) report.error("E04", "oled.dim_after_s", "oled.dim_after_s must be 0 to 3600");
    if (oled.timeout_s > 3600) report.error("E04", "oled.timeout_s", "oled.timeout_s must be 0 to 3600");

    // Two ports left at 0 are equal as well as out of range, so they give both this finding and
    // the next.
    if (osc.send_port == osc.recv_port)
        report.error("E13", "osc.recv_port", "osc.send_port and osc.recv_port must differ");
    if (osc.send_port == 0 || osc.recv_port == 0)
        report.error("E04", "osc.send_port", "OSC ports must be 1 to 65535");
    if (osc.send_rate_hz < 1 || osc.send_rate_hz > 200)
        report.error("E04", "osc.send_rate_hz", "osc.send_rate_hz must be 1 to 200");
    // Trimming only decides whether the host is blank. The length is taken from the text as
    // written, so surrounding spaces count towards the 63 bytes.
    if (trim_space(osc.host).empty())
        report.error("E04", "osc.host", "osc.host must not be empty");
    else if (osc.host.size() > osc_host_max_bytes)
        report.error("E04", "osc.host", text_format("osc.host must be at most {} bytes", osc_host_max_bytes));
    if (!osc_prefix_valid(osc.prefix))
        report.error("E14", "osc.prefix",
                     "osc.prefix must be empty or start with `/`, hold only [A-Za-z0-9_-/], be at most 32 characters "
                     "and not end with `/`");
}

// Index in 1..count, each once; an index out of range is not remembered.
void calibration_index_check(std::uint8_t index, std::uint8_t count, std::set<std::uint8_t>& seen,
                             std::string_view what, const std::string& path, ValidationReport& report) {
    // With a count of 4, two entries of index 9 give two range findings and none for appearing
    // twice.
    if (index < 1 || index > count)
        report.error("E05", path + ".index", text_format("index must be 1 to {}", count));
    else if (!seen.insert(index).second)
        report.error("E05", path + ".index", text_format("{} index {} appears twice", what, index));
}

void calibration_rules(const CalibrationSection& calibration, const ValidationLimits& limits,
                       ValidationReport& report) {
    // Index, then the raw range; gives the entry's path.
    auto common = [&](const auto& entry, std::size_t n, std::string_view what, std::uint8_t count,
                      std::set<std::uint8_t>& seen) {
        // `what` is both the table name in the path and the word in the duplicate message, so it
        // has to be the key used in the file: the first pot is calibration.pot[0].
        std::string path = text_format("calibration.{}[{}]", what, n);
        calibration_index_check(entry.index, count, seen, what, path, report);
        calibration_raw_check(entry.raw_min, entry.raw_max, limits, path, report);
        return path;
    };
    // Faders and pots keep separate sets, so the same index may appear once in each.
    std::set<std::uint8_t> faders;
    for (std::size_t n = 0; n < calibration.fader.size(); ++n)
        common(calibration.fader[n], n, "fader", limits.faders, faders);
    std::set<std::uint8_t> pots;
    for (std::size_t n = 0; n < calibration.pot.size(); ++n) {
        const auto& entry = calibration.pot[n];
        // The pots keep the returned path because they have two more fields to report on; the
        // faders have no use for it.
        const std::string path = common(entry, n, "pot", limits.pots, pots);
        if (entry.detent_width > detent_width_max)
            report.error("E04", path + ".detent_width", text_format("detent_width must be 0 to {}", detent_width_max));
        // The bounds themselves are accepted as a centre. When raw_min lies above raw_max no
        // centre can fit, so such an entry gets this finding besides the one for its range.
        if (entry.raw_center && (*entry.raw_center < entry.raw_min || *entry.raw_center > entry.raw_max))
            report.error("E04", path + ".raw_center", "raw_center must lie between raw_min and raw_max");
    }
}

// Texts, macros and SysEx of every key, which share one pool in the unit.
void key_text_rules(const Config& config, ValidationReport& report) {
    // One sum for all presets, because the pool is shared by the whole file and not divided among
    // presets.
    std::size_t pool = 0;
    for (std::size_t p = 0; p < config.preset.size(); ++p) {
        const auto& keys = config.preset[p].key;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const auto& key = keys[k];
            const std::string path = text_format("preset[{}].key[{}]", p, k);
            if (key.text) {
                // Starts with the length test and then takes in every byte, so a text that is both
                // too long and unprintable gives one finding.
                bool printable = key.text->size() <= key_text_max_bytes;
                for (unsigned char c : *key.text) printable = printable && printable_ascii(c);
                if (!printable)
                    report.error("E04", path + ".text", "text must be at most 64 printable ASCII bytes");
                // Counted in full even when the text was just reported, so a single overlong text
                // can also push the pool over its limit.
                pool += key.text->size();
            }
            if (key.macro) {
                if (auto checked = macro_check(*key.macro); !checked)
                    report.error("E12", path + ".macro", checked.error());
                // A macro counts with the length of its written text, whether or not it passed the
                // check.
                pool += key.macro->size();
            }
            if (key.sysex) {
                // SysEx counts in parsed bytes, not in text: "F0 01 F7" is eight characters but
                // adds 3 to the pool. A message that cannot be parsed adds nothing.
                if (auto bytes = sysex_parse(*key.sysex); !bytes)
                    report.error("E04", path + ".sysex", bytes.error());
                else
                    pool += bytes->size();
            }
        }
    }
    if (pool > text_pool_bytes)
        report.error("E04", "preset", "text and SysEx together exceed the shared 2048-byte pool");
}

void extras_in_file_rule(const Config& config, ValidationReport& report) {
    if (config.preset.empty()) return;
    // Counts the extra messages of all faders, pots and keys, with no regard to whether a control
    // is enabled. 128 pass and 129 are reported, once for the file.
    std::size_t total = 0;
    for (const auto& preset : config.preset) {
        for (const auto& fader : preset.fader) total += fader.extra.size();
        for (const auto& pot : preset.pot) total += pot.extra.size();
        for (const auto& key : preset.key) total += key.extra.size();
    }
    if (total > extras_per_file)
        report.error("E19", "preset",
                     text_format("{} additional messages in the file; the device holds at most {}", total,
                                 extras_per_file));
}

}  // namespace

bool usb_name_valid(std::string_view text) {
    // Six is the length of the required prefix, so the prefix alone is a valid name. This test
    // also comes first so that back() has a character to read.
    if (text.size() < 6 || text.size() > 24) return false;
    if (!text.starts_with("ORVANE")) return false;
    if (text.back() == ' ') return false;
    // The search is case-sensitive and finds the words anywhere in the name; the same words in
    // lower case pass.
    if (text.find("TRS IN") != std::string_view::npos) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void calibration_raw_check(std::uint16_t raw_min, std::uint16_t raw_max, const ValidationLimits& limits,
                           const std::string& path, ValidationReport& report) {
    // The branches form a chain, so a range gives at most one finding. This first test also
    // guarantees that the subtraction further down is positive.
    if (raw_max <= raw_min) {
        report.error("E18", path + ".raw_min", "raw_min must be below raw_max");
    } else if (raw_max > limits.adc_max) {
        report.error("E04", path + ".raw_max",
                     text_format("raw_max {} is above the device ADC full scale {}", raw_max, limits.adc_max));
    } else if (const unsigned span = raw_max - raw_min; 2U * span < limits.adc_max) {
        // The span is doubled instead of halving the full scale, which would round. For a full
        // scale of 4095, a span of 2047 gives 4094 and the warning, while 2048 gives 4096 and
        // passes.
        report.warning("W04", path,
                       text_format("calibrated span {} is under half of the ADC full scale {}; the device will "
                                   "refuse to store it",
                                   span, limits.adc_max));
    }
}

// Turns hex text into bytes, word by word, then checks the message as a whole. A word may hold
// several bytes, so "F0 01F7" and "F0 01 F7" read the same. The first problem ends the work, and
// its text comes back as the error.
std::expected<std::vector<std::uint8_t>, std::string> sysex_parse(std::string_view text) {
    if (text.size() < sysex_text_min || text.size() > sysex_text_max)
        return std::unexpected(std::string("sysex must be 4 to 96 bytes of text"));
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t", at);
        // Only blanks are left, as after a trailing space.
        if (start == std::string_view::npos) break;
        auto end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        const auto word = text.substr(start, end - start);
        at = end;
        // Bytes may not be split over two words: "F 0" is refused, not joined to F0. The even
        // length also keeps word[n + 1] below within the word.
        if (word.size() % 2 != 0)
            return std::unexpected(text_format("`{}` is not a whole number of hex bytes", word));
        for (std::size_t n = 0; n < word.size(); n += 2) {
            const int high = hex(word[n]);
            const int low = hex(word[n + 1]);
            if (high < 0 || low < 0) return std::unexpected(std::string("sysex must be hex bytes"));
            // Two digits make one byte: "F7" gives 15 * 16 + 7 = 247.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
    }
    // The size is tested first because front() and back() need a byte to read; a text of blanks
    // alone ends here.
    if (bytes.size() < 2 || bytes.front() != 0xF0 || bytes.back() != 0xF7)
        return std::unexpected(std::string("a SysEx message starts with F0 and ends with F7"));
    // The limit on the text does not cover this one: 96 digits without spaces would be 48 bytes.
    if (bytes.size() > sysex_max_bytes)
        return std::unexpected(text_format("the device holds at most {} bytes; this is {}", sysex_max_bytes, bytes.size()));
    // Starts after F0 and stops before F7, whose top bits are set. For the bare pair F0 F7 the
    // loop does not run and the message is accepted.
    for (std::size_t n = 1; n + 1 < bytes.size(); ++n)
        if (bytes[n] >= 0x80) return std::unexpected(std::string("every byte between F0 and F7 must be 00 to 7F"));
    return bytes;
}

ValidationReport config_validate(const Config& config, const ValidationLimits& limits) {
    ValidationReport report;
    // A version mismatch ends the validation with this single finding, so no other rule is applied
    // to fields that may mean something else.
    if (config.schema_version != config_schema_version) {
        report.error("E01", "schema_version",
                     text_format("schema_version {} is not supported (expected {})", config.schema_version,
                                 config_schema_version));
        return report;
    }
    device_rules(config, report);
    led_rules(config.led, report);
    oled_osc_rules(config.oled, config.osc, report);
    calibration_rules(config.calibration, limits, report);
    // Either no presets or the full number may be written. A wrong number does not stop the loop
    // below, so each preset present is still checked.
    if (!config.preset.empty() && config.preset.size() != limits.presets)
        report.error("E07", "preset",
                     text_format("{} presets written; write either {} or none", config.preset.size(), limits.presets));
    for (std::size_t i = 0; i < config.preset.size(); ++i) preset_validate(config.preset[i], i, config, limits, report);
    // These two rules add up over all presets, so they take the whole configuration and run once,
    // outside the loop.
    key_text_rules(config, report);
    extras_in_file_rule(config, report);
    return report;
}

// Validates against the default limits, for callers that have no device's own limits to pass.
ValidationReport config_validate_entry(const Config& config) { return config_validate(config, ValidationLimits{}); }

}  // namespace orvane
