// The arguments of a message (ArgSpec) on the three routes: the forms read, the failures, and the forms written.
#include <gtest/gtest.h>

#include "mapping_test_support.hpp"
#include "osc/mapping/arguments.hpp"

namespace orvane {
namespace {

using namespace mapping_testing;

// The readers name the allowed entries in this fixed order, and the tests compare whole messages.
// Adding or moving an entry means changing these texts too.
const std::string six_names = "one of `const_int`, `const_float`, `const_string`, `const_bool`, `value`, `expr`";
const std::string seven_kinds = "one of `int`, `float`, `bool`, `string`, `int7`, `raw14`, `raw`";

// Both TOML readers must give the same record for each form. A value kind may be plain text or a
// table whose one key is the kind and whose content is an empty table or array. The integer rows
// sit on both ends of int32, and const_float also takes a whole number.
TEST(ArgSpec, FileFormsRead) {
    struct Case {
        const char* value;
        ArgSpec expected;
    };
    const Case cases[] = {
        {"{ value = \"float\" }", ArgSpec::value(ValueKind::float_)},
        {"{ value = { raw14 = {} } }", ArgSpec::value(ValueKind::raw14)},
        {"{ value = { int7 = [] } }", ArgSpec::value(ValueKind::int7)},
        {"{ const_int = -2147483648 }", ArgSpec::const_int(-2147483648)},
        {"{ const_int = 2147483647 }", ArgSpec::const_int(2147483647)},
        {"{ const_float = 1 }", ArgSpec::const_float(1.0f)},
        {"{ const_float = 0.1 }", ArgSpec::const_float(0.1f)},
        {"{ const_string = \"\" }", ArgSpec::const_string("")},
        {"{ const_bool = false }", ArgSpec::const_bool(false)},
        {"{ expr = \"{value}\" }", ArgSpec::expr("{value}")},
    };
    for (const auto& c : cases) {
        for (auto read : {arg_spec_from_toml, arg_spec_from_preset_toml}) {
            auto r = read(toml_value(c.value));
            ASSERT_TRUE(r.has_value()) << c.value << ": " << r.error().message;
            EXPECT_EQ(*r, c.expected) << c.value;
        }
    }
    // A section of the array of tables `args` is the same table.
    const TomlValue doc = toml_doc("[[args]]\nvalue = \"float\"\n");
    // The section form gives the same record as an inline table, so a file may list arguments
    // either way.
    auto section = arg_spec_from_toml(doc.find("args")->as_array().at(0));
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(*section, ArgSpec::value(ValueKind::float_));
    // A section without keys is named apart from an empty inline table in the mapping file only.
    const TomlValue empty = toml_doc("[[args]]\n");
    const TomlValue& empty_section = empty.find("args")->as_array().at(0);
    EXPECT_EQ(reason(arg_spec_from_toml(empty_section)), "expected table with exactly 1 entry, found empty table");
    EXPECT_EQ(reason(arg_spec_from_preset_toml(empty_section)), "wanted exactly 1 element, found 0 elements");
}

// The two readers share most of their messages, but not the ones for a wrong outer type: for 5,
// [1] and value = 3 the wording differs. The test keeps both columns so that a change in one
// reader is not carried into the other unnoticed.
TEST(ArgSpec, FileAndPresetFailures) {
    struct Case {
        const char* value;
        std::string file;    // osc-mapping.toml
        std::string preset;  // preset files
    };
    const std::string unit = "invalid type: unit variant, expected newtype variant";
    // The last row is the one where the outcomes part: a TOML date as const_string is refused in
    // the mapping file but accepted in a preset, and "read" stands for success. The integer row is
    // one above the largest int32, and 1.0 is refused although it is a whole number.
    const Case cases[] = {
        {"{ const_int = 2147483648 }", "invalid value: integer `2147483648`, expected i32",
         "invalid value: integer `2147483648`, expected i32"},
        {"{ const_int = 1.0 }", "invalid type: floating point `1.0`, expected i32",
         "invalid type: floating point `1.0`, expected i32"},
        {"{ const_int = 1, const_bool = true }", "wanted exactly 1 element, more than 1 element",
         "wanted exactly 1 element, more than 1 element"},
        {"{}", "wanted exactly 1 element, found 0 elements", "wanted exactly 1 element, found 0 elements"},
        {"\"value\"", unit, unit},
        {"\"Value\"", "unknown variant `Value`, expected " + six_names, "unknown variant `Value`, expected " + six_names},
        {"{ Value = \"float\" }", "unknown variant `Value`, expected " + six_names,
         "unknown variant `Value`, expected " + six_names},
        {"5", "wanted string or table", "invalid type: integer `5`, expected string only"},
        {"[1]", "wanted string or table", "invalid type: sequence, expected string only"},
        {"{ value = \"Float\" }", "unknown variant `Float`, expected " + seven_kinds,
         "unknown variant `Float`, expected " + seven_kinds},
        {"{ value = { float = { a = 1 } } }", "expected empty table", "expected empty table"},
        {"{ value = { float = [1] } }", "expected empty array", "expected empty array"},
        {"{ value = { float = 1 } }", "expected table, found integer", "expected table, found integer"},
        {"{ value = 3 }", "wanted string or table", "invalid type: unit variant, expected string only"},
        {"{ const_bool = \"true\" }", "invalid type: string \"true\", expected a boolean",
         "invalid type: string \"true\", expected a boolean"},
        {"{ const_string = 1979-05-27 }", "invalid type: map, expected a string", "read"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reason(arg_spec_from_toml(toml_value(c.value))), c.file) << c.value;
        EXPECT_EQ(reason(arg_spec_from_preset_toml(toml_value(c.value))), c.preset) << c.value;
    }
}

// In JSON a kind written as a key takes null as its content, where TOML takes an empty table or
// array. An object without keys and one with two get the same message, unlike in TOML, where the
// two are told apart.
TEST(ArgSpec, JsonForms) {
    struct Case {
        const char* json;
        std::string outcome;
    };
    const Case cases[] = {
        {R"({"value":"float"})", "read"},
        {R"({"value":{"bool":null}})", "read"},
        {R"({"const_float":1})", "read"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"const_int":1,"expr":"x"})", "invalid value: map, expected map with a single key"},
        {R"("value")", "invalid type: unit variant, expected newtype variant"},
        {R"("nope")", "unknown variant `nope`, expected " + six_names},
        {R"(5)", "invalid type: integer `5`, expected string or map"},
        {R"(null)", "invalid type: unit value, expected string or map"},
        {R"({"value":"Float"})", "unknown variant `Float`, expected " + seven_kinds},
        {R"({"value":{"float":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"const_int":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"const_int":1.0})", "invalid type: floating point `1.0`, expected i32"},
        {R"({"const_float":null})", "invalid type: unit value, expected f32"},
    };
    // The helper turns a result into one text, "read" or the failure's message, so good and bad
    // forms fit in one table.
    for (const auto& c : cases) EXPECT_EQ(reason(arg_spec_from_json(json(c.json))), c.outcome) << c.json;
}

TEST(ArgSpec, WrittenAsOneEntry) {
    struct Case {
        ArgSpec arg;
        const char* toml;
        const char* json;
    };
    // 0.1f is not exactly 0.1. TOML gets the float widened to a double, 0.10000000149011612, while
    // JSON gets the shortest text that still gives the same float. A whole float keeps its ".0" in
    // both, so it is still seen as a float.
    const Case cases[] = {
        {ArgSpec::value(ValueKind::float_), "{ value = \"float\" }", R"({"value":"float"})"},
        {ArgSpec::const_int(-5), "{ const_int = -5 }", R"({"const_int":-5})"},
        {ArgSpec::const_float(0.1f), "{ const_float = 0.10000000149011612 }", R"({"const_float":0.1})"},
        {ArgSpec::const_float(1.0f), "{ const_float = 1.0 }", R"({"const_float":1.0})"},
        {ArgSpec::const_string("a \"q\""), "{ const_string = \"a \\\"q\\\"\" }", R"({"const_string":"a \"q\""})"},
        {ArgSpec::const_bool(true), "{ const_bool = true }", R"({"const_bool":true})"},
        {ArgSpec::expr("{norm}"), "{ expr = \"{norm}\" }", R"({"expr":"{norm}"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(forms::toml_inline_text(arg_spec_to_toml(c.arg)), c.toml);
        // Presets and the mapping file write an argument in the same form. The differences between
        // the two routes lie in reading.
        EXPECT_EQ(arg_spec_to_preset_toml(c.arg), arg_spec_to_toml(c.arg));
        EXPECT_EQ(arg_spec_to_json(c.arg), c.json);
        // Reading starts from the expected text in the table and not from the text just written,
        // so a writer and a reader that are wrong in the same way cannot cover for each other.
        auto back = arg_spec_from_json(json(c.json));
        ASSERT_TRUE(back.has_value()) << c.json;
        EXPECT_EQ(*back, c.arg);
        auto from_file = arg_spec_from_toml(toml_value(c.toml));
        ASSERT_TRUE(from_file.has_value()) << c.toml;
        EXPECT_EQ(*from_file, c.arg);
    }
    // A float that is no number goes to the page as null, which does not read back.
    EXPECT_EQ(arg_spec_to_json(ArgSpec::const_float(std::numeric_limits<float>::quiet_NaN())), R"({"const_float":null})");
}

}  // namespace
}  // namespace orvane
