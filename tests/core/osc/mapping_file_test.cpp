// osc-mapping.toml as a whole and the page's JSON form of the mapping: the written layout byte for
// byte, round trips, the root's failures with their place in the text, and a seeded round trip
// through every route.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "mapping_test_support.hpp"

namespace orvane {
namespace {

using namespace mapping_testing;

// The file is opened as binary so that line ends arrive untouched and the comparison is byte for
// byte. A file that can't be opened is reported with its path and gives empty text; the check is
// an EXPECT because ASSERT can't be used in a function that returns a value.
std::string fixture(const std::string& name) {
    const std::string path = std::string(ORVANE_FIXTURES) + "/osc/mapping/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order is the one the reader lists in its message for an unknown key, so a new root key has
// to be added here at the same position.
const std::string root_keys =
    "one of `schema_version`, `output`, `receive`, `target`, `template`, `binding`, `feedback`";

// A mapping with every field of every record away from its default, and texts that need escapes.
MappingSet everything_set() {
    // A field left at its default here could be dropped by a writer or reader without the golden
    // test noticing, so a new field in these records should be given an unusual value here as
    // well.
    MappingSet m;
    m.schema_version = 7;
    m.output = {ValueFormat::raw14, true, 200, false};
    m.receive = {false, 0, "192.168.1.20"};
    m.target = {{"desk \"A\"", "10.0.0.5", 8000, true, "s3cr\\t"}, {"Bühne", "stage.local", 1, false, ""}};
    Template t;
    t.kind = TemplateKind::fader_raw;
    t.enabled = false;
    t.address = "/f/{n}";
    // One argument of each of the six forms, with a string that needs its newline and quotes
    // escaped and a letter outside ASCII.
    t.args = {ArgSpec::const_int(-3), ArgSpec::const_float(0.1f), ArgSpec::const_string("é\n\"x\""),
              ArgSpec::const_bool(true), ArgSpec::value(ValueKind::raw14), ArgSpec::expr("{value}")};
    t.min = -0.5f;
    t.max = 127.0f;
    t.invert = true;
    t.target = "desk \"A\"";
    // An address of a single space must come back as that space, neither trimmed nor taken as
    // missing.
    t.addresses = {{"pot:2", "/p2"}, {"fader:1", " "}, {"key:pad:2:3", "/pad"}};
    // The copy keeps the other fields of t and loses its two lists, so the same record is written
    // once with arguments and addresses and once without.
    Template bare = t;
    bare.kind = TemplateKind::preset;
    bare.args.clear();
    bare.addresses.clear();
    m.template_ = {t, bare};
    Binding b;
    // An empty name is not the same as no name. The binding called plain below leaves it unset, so
    // both states go through the file.
    b.name = "";
    b.enabled = false;
    b.source = BindingSource{SourceKind::pad, 4, 4};
    b.trigger = Trigger::threshold;
    b.target = "Bühne";
    b.address = "/b {value} word";
    b.args = {ArgSpec::value(ValueKind::int7), ArgSpec::const_int(2147483647)};
    b.min = 0.1f;
    // Several numbers sit at the end of their type: the largest float here, then 65535 for
    // rate_hz, 4294967295 for settle_ms and 255 for preset. A reader that goes through a narrower
    // type would fail on them.
    b.max = 3.4028235e38f;
    b.invert = true;
    b.deadband = 0.01f;
    b.rate_hz = 65535;
    b.value_type = ValueType::string;
    b.curve = Curve::custom;
    b.exponent = 2.5f;
    b.quantize = 16;
    b.press_value = -1.0f;
    b.release_value = 1e-7f;
    b.send_release = false;
    b.bipolar = true;
    b.detent_deadband = 0.05f;
    b.settle_ms = 4294967295u;
    b.threshold_low = 0.2f;
    b.threshold_high = 0.8f;
    b.up_address = "/up";
    b.down_address = "/down";
    b.device = "ORV-0001";
    b.preset = 255;
    Binding plain;
    plain.source = BindingSource::softkey(2);
    plain.address = "/soft";
    m.binding = {b, plain};
    m.feedback = {{false, "/led", FeedbackAction::led, "pad:1:1", "#FF0000", "#000001", 3},
                  {true, "/line", FeedbackAction::oled_line, {}, {}, {}, {}}};
    return m;
}

// An empty template list is still written, because a file without that key reads as the default
// templates. Empty targets, bindings and feedback are left out. The line has to stand before
// [output], since a key after that heading would belong to the output table.
TEST(MappingFile, SmallestMappingText) {
    MappingSet m;
    const std::string text = write_text(m);
    EXPECT_EQ(text,
              "schema_version = 1\n"
              "template = []\n"
              "\n[output]\nvalue_format = \"float\"\nbundle = false\nrate_hz = 60\nsend_release = true\n"
              "\n[receive]\nfixed_map = true\nframe_timeout_ms = 1000\nlisten = \"all\"\n");
    const MappingSet back = read_text(text);
    EXPECT_EQ(back, m);
    EXPECT_TRUE(back.template_.empty());
}

// Each mapping is written, compared with the stored bytes, read back and written again. A change
// to the layout therefore needs new fixture files, and so does a change to mapping_default or
// everything_set.
TEST(MappingFile, GoldenTextsReadBackAndWriteAgain) {
    struct Case {
        const char* fixture;
        MappingSet mapping;
    };
    const Case cases[] = {{"builtin.toml", mapping_default()}, {"everything.toml", everything_set()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string text = write_text(c.mapping);
        EXPECT_EQ(text, fixture(c.fixture));
        const MappingSet back = read_text(text);
        EXPECT_EQ(back, c.mapping);
        // The second writing must equal the first, so loading and saving a file that is already in
        // this layout changes no byte of it.
        EXPECT_EQ(write_text(back), text);
        // The page's form carries the same record.
        auto from_json = mapping_set_from_json(json(mapping_set_to_json(c.mapping)));
        ASSERT_TRUE(from_json.has_value()) << from_json.error().message;
        EXPECT_EQ(*from_json, c.mapping);
    }
}

TEST(MappingFile, BuiltInMapping) {
    const MappingSet m = mapping_default();
    ASSERT_EQ(m.target.size(), 2u);
    EXPECT_EQ(m.target[0], (Target{"QLab", "127.0.0.1", 53000, false, ""}));
    EXPECT_EQ(m.target[1], (Target{"VRChat", "127.0.0.1", 9000, false, ""}));
    EXPECT_EQ(m.template_, mapping_default_templates());
    ASSERT_EQ(m.template_.size(), 8u);
    // The kinds are the enum's numbers 0 to 7 in order, one template for each, so moving a kind in
    // the enum breaks this check.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(static_cast<std::size_t>(m.template_[i].kind), i);
    ASSERT_EQ(m.binding.size(), 47u);
    // Bindings are found by position: number 12 sits on pad 2:1 and fires H5, number 23 fires H16.
    // A binding put in before them shifts these numbers.
    EXPECT_EQ(binding_source_display(m.binding[12].source), "key:pad:2:1");
    EXPECT_EQ(m.binding[12].address, "/cue/H5/start");
    EXPECT_EQ(m.binding[23].address, "/cue/H16/start");
    // The first 24 bindings go to QLab and belong to preset 4; the other 23 go to VRChat and
    // belong to preset 5.
    for (std::size_t i = 0; i < 47; ++i) {
        EXPECT_EQ(m.binding[i].target, i < 24 ? "QLab" : "VRChat") << i;
        EXPECT_EQ(m.binding[i].preset, std::optional<std::uint8_t>(i < 24 ? 4 : 5)) << i;
    }
    EXPECT_EQ(m.binding[35].min, 1.4f);
    EXPECT_EQ(m.binding[46].value_type, ValueType::bool_);
    EXPECT_TRUE(m.feedback.empty());
    EXPECT_EQ(osc_host_default(), "127.0.0.1");
}

// Only the version is required. Missing lists read as empty, with templates as the exception: a
// missing list gives the defaults, while a list written as empty stays empty.
TEST(MappingFile, RootReading) {
    const MappingSet only_version = read_text("schema_version = 1\n");
    EXPECT_EQ(only_version.output, OutputOptions{});
    EXPECT_EQ(only_version.receive, receive_options_default());
    EXPECT_TRUE(only_version.target.empty());
    EXPECT_EQ(only_version.template_, mapping_default_templates());
    EXPECT_TRUE(only_version.binding.empty());
    EXPECT_TRUE(only_version.feedback.empty());

    const MappingSet no_templates = read_text("schema_version = 1\ntemplate = []\n");
    EXPECT_TRUE(no_templates.template_.empty());
    EXPECT_TRUE(write_text(no_templates).starts_with("schema_version = 1\ntemplate = []\n\n[output]\n"));
    // The version is taken as a plain number and not compared with a known one, so 7 and even the
    // largest u32 are read and kept.
    EXPECT_EQ(read_text("schema_version = 7\n").schema_version, 7u);
    EXPECT_EQ(read_text("schema_version = 4294967295\n").schema_version, 4294967295u);

    // Lists in any TOML form, in the file's order; entries alike all stay.
    const MappingSet inline_lists = read_text(with_version(
        "target = [{ name = \"a\", port = 1 }, { name = \"a\", port = 1 }]\n"
        "binding = [{ source = \"pot:1\", address = \"/x\", args = [{ value = \"float\" }, { value = \"float\" }] }]\n"
        "output = [\"int7\"]\n"));
    EXPECT_EQ(inline_lists.target.size(), 2u);
    EXPECT_EQ(inline_lists.output.value_format, ValueFormat::int7);
    ASSERT_EQ(inline_lists.binding.size(), 1u);
    EXPECT_EQ(inline_lists.binding[0].args.size(), 2u);
}

TEST(MappingFile, RootFailures) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Reading stops at the first failure: in the row with two bad tables, rate_hz is named and the
    // unknown key in receive is not. A single [target] table is refused and not taken as a list of
    // one. An empty [[binding.args]] section and an inline {} get different messages, though both
    // hold no entry.
    const Case cases[] = {
        {"", "missing field `schema_version`"},
        {"output = {}\n", "missing field `schema_version`"},
        {"schema_versoin = 1\n", "unknown field `schema_versoin`, expected " + root_keys},
        {"schema_version = \"1\"\n", "invalid type: string \"1\", expected u32"},
        {"schema_version = -1\n", "invalid value: integer `-1`, expected u32"},
        {"schema_version = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        {"schema_version = 1.0\n", "invalid type: floating point `1.0`, expected u32"},
        {with_version("[outputs]\n"), "unknown field `outputs`, expected " + root_keys},
        {with_version("receive = \"all\"\n"), "invalid type: string \"all\", expected struct ReceiveOptions"},
        {with_version("[target]\nname = \"x\"\nport = 1\n"), "invalid type: map, expected a sequence"},
        {with_version("[output]\nrate_hz = 60.0\n[receive]\nrate = 1\n"),
         "invalid type: floating point `60.0`, expected u16"},
        {with_version("[[binding]]\nsource = \"pot:1\"\naddress = \"/a\"\n[[binding]]\nsource = \"pot:2\"\n"
                      "[[binding]]\nsource = \"pot:3\"\n"),
         "missing field `address`"},
        {with_version("binding = [\"x\"]\n"), "invalid type: string \"x\", expected struct Binding"},
        {with_version("[[binding]]\nsource = \"pot:1\"\naddress = \"/a\"\n[[binding.args]]\nconst_int = 1\nconst_bool = true\n"),
         "wanted exactly 1 element, more than 1 element"},
        {with_version("[[template]]\nkind = \"pot\"\naddress = \"/a\"\n[[template.args]]\nvalue = \"float\"\nexpr = \"x\"\n"),
         "wanted exactly 1 element, more than 1 element"},
        {with_version("[[binding]]\nsource = \"pot:1\"\naddress = \"/a\"\n[[binding.args]]\n"),
         "expected table with exactly 1 entry, found empty table"},
        {with_version("[[binding]]\nsource = \"pot:1\"\naddress = \"/a\"\nargs = [{}]\n"),
         "wanted exactly 1 element, found 0 elements"},
        {with_version("[[feedback]]\naddress = \"/a\"\naction = \"led\"\nline = 256\n"),
         "invalid value: integer `256`, expected u8"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_reason(c.text), c.reason) << c.text;
}

TEST(MappingFile, FailuresCarryTheirPlace) {
    struct Case {
        std::string text;
        std::size_t line;
        std::size_t column;
        std::vector<std::string> path;
    };
    const Case cases[] = {
        {"schema_version = 1\n[output]\nrate_hz = 60.0\n", 3, 11, {"output", "rate_hz"}},
        {"schema_version = 1\n[receive]\nrate = 1\n", 3, 1, {"receive"}},
        {"schema_version = 1\n[[target]]\nname = \"é\"\nport = 70000\n", 4, 8, {"target", "port"}},
        {"schema_version = 1\nschema_version = 2\n", 2, 18, {}},  // TOML itself refuses the repeated key
        {"schema_version = [\n", 2, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = mapping_from_toml(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().line, c.line);
        EXPECT_EQ(r.error().column, c.column);
        // An empty path in the table means that the path is not compared, as in the two rows where
        // the text is not valid TOML.
        if (!c.path.empty()) {
            EXPECT_EQ(r.error().key_path, c.path);
        }
        // The message opens with the place and ends with the bare reason; the excerpt of the text
        // lies between them. The two checks pin both ends, and the rate case below pins a whole
        // message.
        EXPECT_TRUE(r.error().message.starts_with(forms::fill("TOML parse error at line {}, column {}\n",
                                                              {std::to_string(c.line), std::to_string(c.column)})))
            << r.error().message;
        EXPECT_TRUE(r.error().message.ends_with(r.error().reason)) << r.error().message;
    }
    auto rate = mapping_from_toml("schema_version = 1\n[output]\nrate_hz = 60.0\n");
    ASSERT_FALSE(rate.has_value());
    EXPECT_EQ(rate.error().message,
              "TOML parse error at line 3, column 11\n"
              "  |\n"
              "3 | rate_hz = 60.0\n"
              "  |           ^\n"
              "invalid type: floating point `60.0`, expected u16");
    // A missing version belongs to no place in the text.
    auto empty = mapping_from_toml("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "missing field `schema_version`");
    EXPECT_EQ(empty.error().line, 0u);
}

TEST(MappingFile, FloatsAndTexts) {
    MappingSet m;
    Template t;
    t.kind = TemplateKind::pot;
    // Quotes, a backslash, a letter outside ASCII and a tab in one text, to be escaped on writing
    // and restored on reading.
    t.address = "/\"q\"\\ é \t";
    t.min = 0.1f;
    t.max = 1.0f;
    m.template_ = {t};
    const std::string text = write_text(m);
    // The file shows the float widened to a double, with all its digits, and the page shows the
    // shortest form, 0.1. Both read back as the same float.
    EXPECT_NE(text.find("min = 0.10000000149011612\nmax = 1.0\n"), std::string::npos) << text;
    EXPECT_EQ(read_text(text), m);
    const std::string page = mapping_set_to_json(m);
    EXPECT_NE(page.find(R"("min":0.1,"max":1.0)"), std::string::npos) << page;

    // Numbers that are no numbers are written as TOML has them, but a mapping holding them is not
    // read back: the page could be shown it and never send it again.
    t.min = std::numeric_limits<float>::quiet_NaN();
    t.max = -std::numeric_limits<float>::infinity();
    m.template_ = {t};
    const std::string odd = write_text(m);
    EXPECT_NE(odd.find("min = nan\nmax = -inf\n"), std::string::npos) << odd;
    auto refused = mapping_from_toml(odd);
    ASSERT_FALSE(refused.has_value());
    // The refusal names min, the first of the two bad values; max is not mentioned, as one failure
    // is enough to refuse the whole file.
    EXPECT_NE(refused.error().message.find("invalid value: floating point `NaN`, expected a finite f32"), std::string::npos)
        << refused.error().message;
}

// The JSON form follows the file's rules for defaults: missing templates are filled in on reading
// and then written out in full, while empty lists of targets, bindings and feedback are left out.
TEST(MappingJson, SetForms) {
    auto only_version = mapping_set_from_json(json(R"({"schema_version":1})"));
    ASSERT_TRUE(only_version.has_value());
    EXPECT_EQ(only_version->template_, mapping_default_templates());
    const nlohmann::json view = nlohmann::json::parse(mapping_set_to_json(*only_version));
    EXPECT_EQ(view["template"].size(), 8u);
    for (const char* absent : {"target", "binding", "feedback"}) EXPECT_FALSE(view.contains(absent)) << absent;

    auto empty_templates = mapping_set_from_json(json(R"({"schema_version":1,"template":[]})"));
    ASSERT_TRUE(empty_templates.has_value());
    EXPECT_EQ(mapping_set_to_json(*empty_templates),
              R"({"schema_version":1,"output":{"value_format":"float","bundle":false,"rate_hz":60,"send_release":true},)"
              R"("receive":{"fixed_map":true,"frame_timeout_ms":1000,"listen":"all"},"template":[]})");

    // A mapping may also come as an array of its fields in order. The array can stop early, and
    // the fields left out get the same defaults as missing keys.
    auto by_position = mapping_set_from_json_array(json("[1]"));
    ASSERT_TRUE(by_position.has_value());
    EXPECT_EQ(*by_position, *only_version);

    struct Case {
        const char* json;
        std::string reason;
    };
    // The array form needs at least the version and at most seven entries. An unknown key at the
    // root is passed over here, since the row with zzz fails on binding instead, but one inside
    // output is refused. Null does not count as a missing list. In the row with two bad fields the
    // address is reported, not the trigger.
    const Case cases[] = {
        {"[]", "invalid length 0, expected struct MappingSet with 7 elements"},
        {"[1,{},{},[],[],[],[],1]", "invalid length 8, expected fewer elements in array"},
        {R"({})", "missing field `schema_version`"},
        {R"({"schema_version":1,"output":{"rate":1}})",
         "unknown field `rate`, expected one of `value_format`, `bundle`, `rate_hz`, `send_release`"},
        {R"({"schema_version":1,"target":[{"name":"a","port":9000.0}]})",
         "invalid type: floating point `9000.0`, expected u16"},
        {R"({"schema_version":1,"binding":[{"source":"pot:1","address":"/a"},{"source":"pot:1"}]})",
         "missing field `address`"},
        {R"({"schema_version":1,"binding":{}})", "invalid type: map, expected a sequence"},
        {R"({"schema_version":1,"template":null})", "invalid type: unit value, expected a sequence"},
        {R"({"schema_version":1,"binding":[{"source":"pot:1","address":5,"trigger":"nope"}]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"schema_version":1,"zzz":1,"binding":5})", "invalid type: integer `5`, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct MappingSet"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(mapping_set_from_json(json(c.json))), c.reason) << c.json;

    // The written form after reading: defaults filled in, numbers written anew.
    auto integer_min = mapping_set_from_json(json(
        R"({"schema_version":1,"template":[{"kind":"pot","address":"/p","min":0}]})"));
    ASSERT_TRUE(integer_min.has_value());
    EXPECT_NE(mapping_set_to_json(*integer_min).find(R"("min":0.0)"), std::string::npos);
}

// ---- A seeded round trip through every route ----

class Generator {
public:
    // The seed alone decides the mapping, so a failing seed can be run again by itself. The
    // engine's numbers are fixed by the C++ standard, but those of the distributions are not, so
    // another standard library may build other mappings from the same seed.
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    MappingSet mapping() {
        MappingSet m;
        m.schema_version = pick(0, 3);
        // Values in braces are worked out from left to right, so the draws happen in a fixed
        // order. As arguments in parentheses their order would be up to the compiler, and a seed
        // could give different mappings.
        m.output = {static_cast<ValueFormat>(pick(0, 2)), coin(), static_cast<std::uint16_t>(pick(0, 65535)), coin()};
        m.receive = {coin(), static_cast<std::uint32_t>(rng_()), text()};
        // The count is drawn once, when the loop starts, and 0 is possible, so empty lists are
        // covered too.
        for (int i = pick(0, 3); i > 0; --i)
            m.target.push_back({text(), text(), static_cast<std::uint16_t>(pick(0, 65535)), coin(), text()});
        for (int i = pick(0, 3); i > 0; --i) m.template_.push_back(template_());
        for (int i = pick(0, 4); i > 0; --i) m.binding.push_back(binding());
        for (int i = pick(0, 3); i > 0; --i) m.feedback.push_back(feedback());
        return m;
    }

private:
    // Both ends are included. The casts to enums below rely on this: hi has to be the number of
    // the enum's last value, and it must be raised when a value is added.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool coin() { return pick(0, 1) == 1; }
    // The result is always finite, because the TOML reader refuses NaN and infinity and the round
    // trip would fail on them. The cases mix whole numbers, small fractions, very large numbers
    // and tenths such as 37 / 10 = 3.7.
    float number() {
        switch (pick(0, 3)) {
            case 0: return static_cast<float>(pick(-1000, 1000));
            case 1: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng_);
            // The draw is made in double because the width of the range, 6.8e38, is more than a
            // float can hold. The ends stay below the largest float, about 3.4028e38, so the cast
            // can't give infinity.
            case 2: return static_cast<float>(std::uniform_real_distribution<double>(-3.4e38, 3.4e38)(rng_));
            default: return static_cast<float>(pick(0, 100)) / 10.0f;
        }
    }
    std::string text() {
        static const char* const parts[] = {"", "a", "/x/{n}", "é", "\"", "\\", " ", "\n", "{value}", "Bühne", "z9"};
        std::string out;
        // The index runs from 0 to 10 for the 11 parts above; a part added to the list is not
        // drawn until the 10 is raised. Up to three parts are joined, so a text can be empty or
        // mix escapes with placeholders.
        for (int i = pick(0, 3); i > 0; --i) out += parts[pick(0, 10)];
        return out;
    }
    // Unset and set to empty text are both possible results, and the round trip has to keep them
    // apart.
    std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }
    // The numbers stay within what the panel has, four of each and two softkeys, because a source
    // is written as text and has to be accepted when it is read back.
    BindingSource source() {
        switch (pick(0, 5)) {
            case 0: return {SourceKind::pad, static_cast<std::uint8_t>(pick(1, 4)), static_cast<std::uint8_t>(pick(1, 4))};
            case 1: return {SourceKind::fn, static_cast<std::uint8_t>(pick(1, 4)), 0};
            case 2: return {SourceKind::ch, static_cast<std::uint8_t>(pick(1, 4)), 0};
            case 3: return BindingSource::fader(static_cast<std::uint8_t>(pick(1, 4)));
            case 4: return BindingSource::pot(static_cast<std::uint8_t>(pick(1, 4)));
            default: return BindingSource::softkey(static_cast<std::uint8_t>(pick(1, 2)));
        }
    }
    std::vector<ArgSpec> args() {
        std::vector<ArgSpec> out;
        for (int i = pick(0, 3); i > 0; --i) {
            switch (pick(0, 5)) {
                // The cast takes all 32 bits, so negative numbers and both ends of int32 can come
                // up.
                case 0: out.push_back(ArgSpec::const_int(static_cast<std::int32_t>(rng_()))); break;
                case 1: out.push_back(ArgSpec::const_float(number())); break;
                case 2: out.push_back(ArgSpec::const_string(text())); break;
                case 3: out.push_back(ArgSpec::const_bool(coin())); break;
                case 4: out.push_back(ArgSpec::value(static_cast<ValueKind>(pick(0, 6)))); break;
                default: out.push_back(ArgSpec::expr(text())); break;
            }
        }
        return out;
    }
    Template template_() {
        Template t;
        t.kind = static_cast<TemplateKind>(pick(0, 7));
        t.enabled = coin();
        t.address = text();
        t.args = args();
        t.min = number();
        t.max = number();
        t.invert = coin();
        t.target = text();
        // The keys are the text form of real sources, as the mapping uses them. If a source is
        // drawn twice, the second text replaces the first, so the map may hold fewer entries than
        // were drawn.
        for (int i = pick(0, 3); i > 0; --i) t.addresses[binding_source_display(source())] = text();
        return t;
    }
    Binding binding() {
        Binding b;
        b.name = maybe_text();
        b.enabled = coin();
        b.source = source();
        b.trigger = static_cast<Trigger>(pick(0, 8));
        b.target = text();
        b.address = text();
        b.args = args();
        // The float fields are filled through pointers, so a new float in Binding has to be added
        // to this list to be covered. The values need not make sense together: min may lie above
        // max, and the files must carry that too.
        for (float* f : {&b.min, &b.max, &b.deadband, &b.exponent, &b.press_value, &b.release_value,
                         &b.detent_deadband, &b.threshold_low, &b.threshold_high})
            *f = number();
        b.invert = coin();
        b.rate_hz = static_cast<std::uint16_t>(pick(0, 65535));
        b.value_type = static_cast<ValueType>(pick(0, 3));
        b.curve = static_cast<Curve>(pick(0, 3));
        b.quantize = static_cast<std::uint16_t>(pick(0, 65535));
        b.send_release = coin();
        b.bipolar = coin();
        b.settle_ms = static_cast<std::uint32_t>(rng_());
        b.up_address = text();
        b.down_address = text();
        b.device = text();
        // The preset is left unset about half the time, which differs from 0, a number that can
        // also be drawn.
        if (coin()) b.preset = static_cast<std::uint8_t>(pick(0, 255));
        return b;
    }
    Feedback feedback() {
        Feedback f;
        f.enabled = coin();
        f.address = text();
        f.action = static_cast<FeedbackAction>(pick(0, 2));
        f.key = maybe_text();
        f.color = maybe_text();
        f.off_color = maybe_text();
        if (coin()) f.line = static_cast<std::uint8_t>(pick(0, 255));
        return f;
    }

    // All draws share this one state, so one more draw anywhere changes everything drawn after it
    // for the same seed.
    std::mt19937 rng_;
};

// The record goes to JSON and back, and the result of that goes to TOML and back. Each stop is
// compared with the generated mapping, so a failure shows which of the two routes lost something.
TEST(MappingRoundTrip, SeededThroughJsonAndToml) {
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        // The trace adds the seed to each failure message, which is what is needed to build the
        // same mapping again.
        SCOPED_TRACE(seed);
        const MappingSet generated = Generator(seed).mapping();
        auto from_json = mapping_set_from_json(json(mapping_set_to_json(generated)));
        ASSERT_TRUE(from_json.has_value()) << from_json.error().message;
        EXPECT_EQ(*from_json, generated);
        const std::string text = write_text(*from_json);
        auto from_toml = mapping_from_toml(text);
        ASSERT_TRUE(from_toml.has_value()) << from_toml.error().message << "\n" << text;
        EXPECT_EQ(*from_toml, generated);
        // Equal records must give equal text, so nothing in the writing may depend on how the
        // mapping was built.
        EXPECT_EQ(write_text(*from_toml), text);
    }
}

}  // namespace
}  // namespace orvane
