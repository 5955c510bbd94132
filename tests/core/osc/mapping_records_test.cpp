// The records of the mapping, each read from its TOML and JSON forms: defaults, the accepted forms,
// the failures in the reader's words, and what is written back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mapping_test_support.hpp"

namespace orvane {
namespace {

using namespace mapping_testing;

// One row of an outcome table: the input text and the exact string that reason() must give for it.
// A row whose reason is "read" checks only that the input was accepted, so values that matter are
// compared separately with EXPECT_EQ on the record.
struct Outcome {
    std::string value;  // a TOML value, or JSON text
    std::string reason; // "read" or the reader's message
};

// Runs each row through one reader and compares the whole message, so any change of wording in a
// reader breaks rows here. It uses EXPECT rather than ASSERT, so a failed row does not hide the
// ones after it, and the input is printed to show which row failed.
template <class Reader>
void expect_outcomes(Reader read, std::initializer_list<Outcome> cases) {
    for (const auto& c : cases) EXPECT_EQ(reason(read(c.value)), c.reason) << c.value;
}

// These wrappers put the text parser in front of each record reader, so the tests can pass plain
// strings. The text is a single bare value, such as a table, an array or a date, not a whole
// document.
const auto target_toml = [](const std::string& v) { return target_from_toml(toml_value(v)); };
const auto target_json = [](const std::string& v) { return target_from_json(json(v)); };
const auto template_toml = [](const std::string& v) { return template_from_toml(toml_value(v)); };
const auto template_json = [](const std::string& v) { return template_from_json(json(v)); };
const auto binding_toml = [](const std::string& v) { return binding_from_toml(toml_value(v)); };
// The preset route has its own wrapper because its results are not always those of binding_toml:
// an extra array element and a wrong entry in args are answered differently.
const auto binding_preset = [](const std::string& v) { return binding_from_preset_toml(toml_value(v)); };
const auto binding_json = [](const std::string& v) { return binding_from_json(json(v)); };
const auto feedback_toml = [](const std::string& v) { return feedback_from_toml(toml_value(v)); };
const auto feedback_json = [](const std::string& v) { return feedback_from_json(json(v)); };
const auto output_toml = [](const std::string& v) { return output_options_from_toml(toml_value(v)); };
const auto receive_toml = [](const std::string& v) { return receive_options_from_toml(toml_value(v)); };
const auto output_json = [](const std::string& v) { return output_options_from_json(json(v)); };

// The key lists are matched as text inside the "unknown field" messages, so their order counts. It
// is also the order in which the array form of a record takes its elements: for a target, element
// 0 is the name and element 2 the port.
const std::string target_keys = "one of `name`, `host`, `port`, `bundle`, `passcode`";
const std::string template_keys =
    "one of `kind`, `enabled`, `address`, `args`, `min`, `max`, `invert`, `target`, `addresses`";
// Names are matched with their exact case, so `Fader` fails while `fader` is read.
const std::string template_kinds = "one of `fader`, `fader_raw`, `pot`, `pad`, `ch`, `fn`, `softkey`, `preset`";
const std::string feedback_keys = "one of `enabled`, `address`, `action`, `key`, `color`, `off_color`, `line`";
// Holds all 28 binding keys. Adding, renaming or moving a field means changing this list, the
// element count in the length messages and the by-position text in ArrayFormByRoute together.
const std::string binding_keys =
    "one of `name`, `enabled`, `source`, `trigger`, `target`, `address`, `args`, `min`, `max`, `invert`, "
    "`deadband`, `rate_hz`, `value_type`, `curve`, `exponent`, `quantize`, `press_value`, `release_value`, "
    "`send_release`, `bipolar`, `detent_deadband`, `settle_ms`, `threshold_low`, `threshold_high`, `up_address`, "
    "`down_address`, `device`, `preset`";

// ---- Output and receive options ----

TEST(MappingOptions, DefaultsAndForms) {
    auto empty_out = output_toml("{}");
    // ASSERT stops the test here if the read failed; the dereference on the next line would
    // otherwise touch a result that holds no value. The same pairing is used throughout.
    ASSERT_TRUE(empty_out.has_value());
    // Comparing the whole record pins every default at once: float values, no bundling, a rate of
    // 60 and send_release on.
    EXPECT_EQ(*empty_out, (OutputOptions{ValueFormat::float_, false, 60, true}));
    auto empty_in = receive_toml("{}");
    ASSERT_TRUE(empty_in.has_value());
    EXPECT_EQ(*empty_in, receive_options_default());
    EXPECT_EQ(receive_options_default(), (ReceiveOptions{true, 1000, "all"}));

    // The array form fills fields from the front and leaves the rest at their defaults. Two
    // elements set value_format and bundle, so rate_hz stays 60 and send_release stays true.
    auto by_position = output_toml("[\"raw14\", true]");
    ASSERT_TRUE(by_position.has_value());
    EXPECT_EQ(*by_position, (OutputOptions{ValueFormat::raw14, true, 60, true}));
    // The record has four fields, and on the TOML route a fifth element is dropped without an
    // error. The JSON reader refuses the same excess, as the failure rows show.
    auto fifth_ignored = output_toml("[\"int7\", false, 5, false, \"extra\"]");
    ASSERT_TRUE(fifth_ignored.has_value());
    EXPECT_EQ(*fifth_ignored, (OutputOptions{ValueFormat::int7, false, 5, false}));
    // An empty array is accepted because every field here has a default. Records with required
    // fields, such as Target, refuse it.
    auto none = output_toml("[]");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, OutputOptions{});
    // An enum value can also be written as a table with exactly one key, the variant's name,
    // holding an empty table.
    auto table_form = output_toml("{ value_format = { int7 = {} } }");
    ASSERT_TRUE(table_form.has_value());
    EXPECT_EQ(table_form->value_format, ValueFormat::int7);
    // The reader stores the listen text without judging it: an empty string is read here, though
    // receive_listen_parse refuses it. Code that uses the field has to handle a failed parse.
    auto listen = receive_toml("{ listen = \"\" }");
    ASSERT_TRUE(listen.has_value());
    EXPECT_EQ(listen->listen, "");
}

TEST(MappingOptions, Failures) {
    const std::string formats = "one of `float`, `int7`, `raw14`";
    // The rate is limited only by its 16-bit type, so 0 and 65535 are read while 65536 and -1 are
    // refused. A float is refused even when it is whole. A bare date reaches the record reader as
    // a table with one special key, which is why it fails as an unknown field and not as a wrong
    // type.
    expect_outcomes(output_toml, {
        {"{ value_format = \"Float\" }", "unknown variant `Float`, expected " + formats},
        {"{ value_format = 1 }", "wanted string or table"},
        {"{ value_format = {} }", "wanted exactly 1 element, found 0 elements"},
        {"{ value_format = { int7 = {}, raw14 = {} } }", "wanted exactly 1 element, more than 1 element"},
        {"{ rate_hz = 65535 }", "read"},
        {"{ rate_hz = 0 }", "read"},
        {"{ rate_hz = 65536 }", "invalid value: integer `65536`, expected u16"},
        {"{ rate_hz = -1 }", "invalid value: integer `-1`, expected u16"},
        {"{ rate_hz = 60.0 }", "invalid type: floating point `60.0`, expected u16"},
        {"{ rate = 5 }", "unknown field `rate`, expected one of `value_format`, `bundle`, `rate_hz`, `send_release`"},
        {"{ bundle = \"true\" }", "invalid type: string \"true\", expected a boolean"},
        {"\"all\"", "invalid type: string \"all\", expected struct OutputOptions"},
        {"1979-05-27", "unknown field `$__toml_private_datetime`, expected one of `value_format`, `bundle`, "
                       "`rate_hz`, `send_release`"},
    });
    // The timeout is a 32-bit unsigned number: 4294967295 is the last value read, and one more is
    // refused. A time given for a string field is reported as a map, for the same reason that a
    // bare date looks like a table.
    expect_outcomes(receive_toml, {
        {"{ frame_timeout_ms = 4294967295 }", "read"},
        {"{ frame_timeout_ms = 4294967296 }", "invalid value: integer `4294967296`, expected u32"},
        {"{ listen = 5 }", "invalid type: integer `5`, expected a string"},
        {"{ listen = 07:32:00 }", "invalid type: map, expected a string"},
        {"{ rate = 1 }", "unknown field `rate`, expected one of `fixed_map`, `frame_timeout_ms`, `listen`"},
        {"\"all\"", "invalid type: string \"all\", expected struct ReceiveOptions"},
    });
    // In JSON the payload of a variant written as an object is null, where TOML uses an empty
    // table. The five-element array fails here because this route checks for elements left over.
    expect_outcomes(output_json, {
        {R"({"rate":1})", "unknown field `rate`, expected one of `value_format`, `bundle`, `rate_hz`, `send_release`"},
        {R"(["float", false, 60, true, 1])", "invalid length 5, expected fewer elements in array"},
        {R"({"rate_hz":60.0})", "invalid type: floating point `60.0`, expected u16"},
        {R"({"value_format":{"int7":null}})", "read"},
    });
}

TEST(MappingOptions, ListenAddresses) {
    using A = std::array<std::uint8_t, 4>;
    EXPECT_EQ(receive_listen_parse("all"), (A{0, 0, 0, 0}));
    EXPECT_EQ(receive_listen_parse("localhost"), (A{127, 0, 0, 1}));
    EXPECT_EQ(receive_listen_parse("192.168.1.20"), (A{192, 168, 1, 20}));
    EXPECT_EQ(receive_listen_parse("0.0.0.0"), (A{0, 0, 0, 0}));
    EXPECT_EQ(receive_listen_parse("255.255.255.255"), (A{255, 255, 255, 255}));
    for (const char* bad : {"LOCALHOST", " all", "010.0.0.1", "::1", "1.2.3", "1.2.3.4.", "1.2.3.256", "1.2.3.4567",
                            "", "1..2.3", "1.2.3.-4", "001.2.3.4"})
        EXPECT_FALSE(receive_listen_parse(bad).has_value()) << bad;
    EXPECT_EQ(receive_listen_default(), "all");
}

// ---- Targets ----

TEST(MappingTarget, DefaultsAndWrittenForm) {
    // Only name and port are required; the host falls back to the loopback address.
    auto t = target_toml("{ name = \"desk\", port = 9000 }");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, (Target{"desk", "127.0.0.1", 9000, false, ""}));
    // Defaults such as host and bundle are written out, but an empty passcode is left out
    // altogether. Reading the result back still gives an empty passcode, so nothing is lost.
    EXPECT_EQ(forms::toml_inline_text(target_to_toml(*t)),
              "{ name = \"desk\", host = \"127.0.0.1\", port = 9000, bundle = false }");
    EXPECT_EQ(target_to_json(*t), R"({"name":"desk","host":"127.0.0.1","port":9000,"bundle":false})");
    // With a passcode set, the key appears last, and the record must survive being written to TOML
    // and read again unchanged.
    Target secret = *t;
    secret.passcode = "1234";
    EXPECT_EQ(target_to_json(secret), R"({"name":"desk","host":"127.0.0.1","port":9000,"bundle":false,"passcode":"1234"})");
    auto back = target_from_toml(target_to_toml(secret));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, secret);

    // Three elements are the fewest that work, because port is the last required field and sits
    // third. The bundle flag and passcode then take their defaults.
    auto positional = target_toml("[\"desk\", \"10.0.0.5\", 8000]");
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(*positional, (Target{"desk", "10.0.0.5", 8000, false, ""}));
    auto six = target_toml("[\"desk\", \"h\", 1, true, \"p\", 99]");
    ASSERT_TRUE(six.has_value());
    EXPECT_EQ(*six, (Target{"desk", "h", 1, true, "p"}));
    // An empty name and port 0 both pass the reader, so code that needs a usable name or port must
    // check for itself.
    auto empty_name = target_toml("{ name = \"\", port = 0 }");
    ASSERT_TRUE(empty_name.has_value());
    EXPECT_EQ(empty_name->port, 0);
}

TEST(MappingTarget, Failures) {
    // The number in "invalid length" is the position of the first required element that is
    // missing, not the length of the input. For ["desk"] the host at position 1 has a default, so
    // the reader stops at port, position 2, and reports 2. In the row with 99999, the bad value is
    // reported ahead of both the unknown key after it and the missing name.
    expect_outcomes(target_toml, {
        {"{ name = \"desk\" }", "missing field `port`"},
        {"{ host = \"h\" }", "missing field `name`"},
        {"{ name = \"d\", port = 65535 }", "read"},
        {"{ name = \"d\", port = 65536 }", "invalid value: integer `65536`, expected u16"},
        {"{ name = \"d\", port = -1 }", "invalid value: integer `-1`, expected u16"},
        {"{ name = \"d\", port = 9000.0 }", "invalid type: floating point `9000.0`, expected u16"},
        {"{ name = \"d\", port = \"9000\" }", "invalid type: string \"9000\", expected u16"},
        {"{ name = \"d\", Port = 1 }", "unknown field `Port`, expected " + target_keys},
        {"{ port = 99999, Port = 1 }", "invalid value: integer `99999`, expected u16"},
        {"[\"desk\"]", "invalid length 2, expected struct Target with 5 elements"},
        {"[]", "invalid length 0, expected struct Target with 5 elements"},
        {"\"desk\"", "invalid type: string \"desk\", expected struct Target"},
        {"1979-05-27T07:32:00Z", "unknown field `$__toml_private_datetime`, expected " + target_keys},
    });
    // The passcode may be left out but not set to null: a field with a default is not the same as
    // an optional one. A sixth element is refused here, though the TOML route ignores it.
    expect_outcomes(target_json, {
        {R"(["desk","h",1,false,"",6])", "invalid length 6, expected fewer elements in array"},
        {R"({"name":"d","port":1,"passcode":null})", "invalid type: unit value, expected a string"},
        {R"({"name":"d","port":1})", "read"},
        {R"(null)", "invalid type: unit value, expected struct Target"},
    });
}

TEST(MappingTarget, Lookup) {
    // Two targets share a name to show that the first one wins, and one has an empty name to show
    // that an empty request does not match it.
    const std::vector<Target> targets = {{"desk", "a", 1, false, ""}, {"desk", "b", 2, true, "x"}, {"", "c", 3, false, ""}};
    // An empty request gives a default choice, with neither a target nor an unknown name, so
    // callers can tell "nothing asked for" from "asked for but not found".
    EXPECT_EQ(mapping_target_lookup(targets, ""), TargetChoice{});
    const TargetChoice found = mapping_target_lookup(targets, "desk");
    ASSERT_TRUE(found.target.has_value());
    EXPECT_EQ(found.target->host, "a");
    // The template lookup compares names with case, so "Desk" misses "desk". The name that missed
    // is handed back in the unknown field.
    const TargetChoice unknown = template_target_lookup(targets, "Desk");
    EXPECT_FALSE(unknown.target.has_value());
    EXPECT_EQ(unknown.unknown, "Desk");
}

// ---- Templates ----

TEST(MappingTemplate, DefaultsAndWrittenForm) {
    auto t = template_toml("{ kind = \"pot\", address = \"/knob/{n}\" }");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->kind, TemplateKind::pot);
    EXPECT_TRUE(t->enabled);
    EXPECT_EQ(t->args, template_args_default());
    // This states the default as a value, one float argument. The line above alone would still
    // pass if template_args_default() itself changed.
    EXPECT_EQ(t->args, std::vector<ArgSpec>{ArgSpec::value(ValueKind::float_)});
    EXPECT_EQ(t->min, 0.0f);
    EXPECT_EQ(t->max, 1.0f);
    EXPECT_FALSE(t->invert);
    EXPECT_EQ(t->target, "");
    EXPECT_TRUE(t->addresses.empty());
    // An empty addresses map is left out of the written form, while an empty target is kept.
    EXPECT_EQ(template_to_json(*t),
              R"({"kind":"pot","enabled":true,"address":"/knob/{n}","args":[{"value":"float"}],"min":0.0,"max":1.0,)"
              R"("invert":false,"target":""})");

    // An explicit empty args list must stay empty and be written as `args = []`. If it were
    // dropped on writing, the next read would put the default float argument in its place.
    auto no_args = template_toml("{ kind = \"pad\", address = \"/p\", args = [] }");
    ASSERT_TRUE(no_args.has_value());
    EXPECT_TRUE(no_args->args.empty());
    EXPECT_EQ(forms::toml_inline_text(template_to_toml(*no_args)),
              "{ kind = \"pad\", enabled = true, address = \"/p\", args = [], min = 0.0, max = 1.0, invert = false, "
              "target = \"\" }");

    // Whole numbers are accepted for the float fields min and max, so 0 and 127 need no decimal
    // point. The addresses are given out of order on purpose for the check below.
    auto ranged = template_toml("{ kind = { pot = {} }, address = \"/k\", min = 0, max = 127, addresses = "
                                "{ \"fader:2\" = \"/b\", \"fader:10\" = \"/c\", \"fader:1\" = \"/a\" } }");
    ASSERT_TRUE(ranged.has_value());
    EXPECT_EQ(ranged->min, 0.0f);
    EXPECT_EQ(ranged->max, 127.0f);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ranged->addresses) keys.push_back(k);
    // The map iterates its keys in text order, not number order: "fader:10" comes before "fader:2"
    // because the character 1 sorts before 2.
    EXPECT_EQ(keys, (std::vector<std::string>{"fader:1", "fader:10", "fader:2"}));

    auto positional = template_toml("[\"pad\", false, \"/p/{n}\"]");
    ASSERT_TRUE(positional.has_value());
    EXPECT_FALSE(positional->enabled);
    EXPECT_EQ(positional->args, template_args_default());
    // The same array in JSON must give a record equal to the one from TOML, including the defaults
    // for the elements not given.
    auto json_positional = template_json(R"(["pad", false, "/p/{n}"])");
    ASSERT_TRUE(json_positional.has_value());
    EXPECT_EQ(*json_positional, *positional);

}

// A number the page's JSON cannot carry back (a NaN, an infinity, or beyond the 32-bit range) is
// refused by every reader of the mapping, so whatever the page is shown it can send back.
TEST(MappingFloats, OnlyFiniteNumbersAreRead) {
    const std::string refused = "invalid value: floating point `{}`, expected a finite f32";
    // Puts the number, as the reader prints it, into the message's placeholder.
    auto with = [&](std::string_view found) { return forms::fill(refused, {found}); };
    // The message prints the value as a double with all its digits, so 1e40 shows up as the
    // nearest double and not as a one followed by zeros. The text 3.4028235e38 lies a little above
    // the largest 32-bit float but rounds to it, so it is read. The rule also reaches numbers
    // inside args.
    expect_outcomes(template_toml, {
        {"{ kind = \"fader\", address = \"/f\", max = 1e40 }", with("10000000000000000303786028427003666890752.0")},
        {"{ kind = \"fader\", address = \"/f\", min = -1e40 }", with("-10000000000000000303786028427003666890752.0")},
        {"{ kind = \"fader\", address = \"/f\", min = nan }", with("NaN")},
        {"{ kind = \"fader\", address = \"/f\", max = -inf }", with("-inf")},
        {"{ kind = \"fader\", address = \"/f\", max = 3.4028235e38 }", "read"},
        {"{ kind = \"fader\", address = \"/f\", args = [{ const_float = inf }] }", with("inf")},
    });
    // Standard JSON has no spelling for NaN or infinity, so only the range can fail here: 1e39 is
    // too large for 32 bits, while -3.4e38 still fits.
    expect_outcomes(template_json, {
        {R"({"kind":"fader","address":"/f","min":1e39})", with("999999999999999939709166371603178586112.0")},
        {R"({"kind":"fader","address":"/f","min":-3.4e38})", "read"},
    });
    // Bindings follow the same rule on each of their three routes; the rows use different fields
    // on each to show that it is not tied to min and max.
    expect_outcomes(binding_toml, {
        {"{ source = \"pot:1\", address = \"/x\", deadband = nan }", with("NaN")},
        {"{ source = \"pot:1\", address = \"/x\", threshold_high = inf }", with("inf")},
    });
    expect_outcomes(binding_preset, {
        {"{ source = \"pot:1\", address = \"/x\", exponent = -inf }", with("-inf")},
    });
    expect_outcomes(binding_json, {
        {R"({"source":"pot:1","address":"/x","press_value":-1e39})", with("-999999999999999939709166371603178586112.0")},
    });
}

TEST(MappingTemplate, Failures) {
    // A kind written as a table needs exactly one key, and that key's value must be an empty table
    // or array. The answer for a date depends on the field it lands in: as the whole record it is
    // an unknown field, as kind it is a wrong shape, and as addresses it is named as a date-time.
    expect_outcomes(template_toml, {
        {"{ enabled = true }", "missing field `kind`"},
        {"{ kind = \"pad\" }", "missing field `address`"},
        {"{ Kind = \"pad\", address = \"/p\" }", "unknown field `Kind`, expected " + template_keys},
        {"{ kind = \"pad\", address = \"/p\", deadband = 0.1 }", "unknown field `deadband`, expected " + template_keys},
        {"{ kind = \"chpad\", address = \"/p\" }", "unknown variant `chpad`, expected " + template_kinds},
        {"{ kind = \"Fader\", address = \"/p\" }", "unknown variant `Fader`, expected " + template_kinds},
        {"{ kind = 3, address = \"/p\" }", "wanted string or table"},
        {"{ kind = [\"pot\"], address = \"/p\" }", "wanted string or table"},
        {"{ kind = 1979-05-27, address = \"/p\" }", "wanted string or table"},
        {"{ kind = {}, address = \"/p\" }", "wanted exactly 1 element, found 0 elements"},
        {"{ kind = { pot = { a = 1 } }, address = \"/p\" }", "expected empty table"},
        {"{ kind = { pot = [1] }, address = \"/p\" }", "expected empty array"},
        {"{ kind = { pot = \"x\" }, address = \"/p\" }", "expected table, found string"},
        {"{ kind = \"pot\", address = \"/p\", min = \"0\" }", "invalid type: string \"0\", expected f32"},
        {"{ kind = \"pot\", address = \"/p\", invert = \"yes\" }", "invalid type: string \"yes\", expected a boolean"},
        {"{ kind = \"pot\", address = \"/p\", args = { value = \"float\" } }", "invalid type: map, expected a sequence"},
        {"{ kind = \"pot\", address = \"/p\", addresses = { \"fader:1\" = 5 } }",
         "invalid type: integer `5`, expected a string"},
        {"{ kind = \"pot\", address = \"/p\", addresses = [\"x\"] }", "invalid type: sequence, expected a map"},
        {"{ kind = \"pot\", address = \"/p\", addresses = \"x\" }", "invalid type: string \"x\", expected a map"},
        {"{ kind = \"pot\", address = \"/p\", addresses = 1979-05-27 }",
         "invalid type: date-time `1979-05-27`, expected a map"},
        {"[\"pad\", false]", "invalid length 2, expected struct Template with 9 elements"},
        {"[]", "invalid length 0, expected struct Template with 9 elements"},
        {"true", "invalid type: boolean `true`, expected struct Template"},
        {"1979-05-27", "unknown field `$__toml_private_datetime`, expected " + template_keys},
    });
    // The JSON reader words some of the same mistakes differently, so the two routes need separate
    // tables: a number for kind gives "expected string or map" here and "wanted string or table"
    // in TOML. A null is refused for min, which has a default but is not optional.
    expect_outcomes(template_json, {
        {R"(["pad"])", "invalid length 2, expected struct Template with 9 elements"},
        {R"({"kind":"pot","address":"/p","min":null})", "invalid type: unit value, expected f32"},
        {R"({"kind":{"pot":null,"pad":null},"address":"/p"})", "invalid value: map, expected map with a single key"},
        {R"({"kind":{"pot":1},"address":"/p"})", "invalid type: integer `1`, expected unit"},
        {R"({"kind":5,"address":"/p"})", "invalid type: integer `5`, expected string or map"},
        {R"(["pad",true,"/p",[],0,1,false,"",{},1])", "invalid length 10, expected fewer elements in array"},
        {R"(null)", "invalid type: unit value, expected struct Template"},
    });
}

TEST(MappingTemplate, AddressForSource) {
    Template t;
    t.address = "/all/{n}";
    // The three entries cover a real address, one of only white space and an empty one; fader 4 is
    // left without an entry.
    t.addresses = {{"fader:1", "/one"}, {"fader:2", " \t"}, {"fader:3", ""}};
    EXPECT_EQ(template_address_for_source(t, BindingSource::fader(1)), "/one");
    // A blank entry means no address for that control. It does not fall back to the shared
    // address; only a control with no entry at all does, as fader 4 shows.
    EXPECT_EQ(template_address_for_source(t, BindingSource::fader(2)), std::nullopt);
    EXPECT_EQ(template_address_for_source(t, BindingSource::fader(3)), std::nullopt);
    // The shared address comes back with its {n} still in place, so filling in the number is left
    // to a later step.
    EXPECT_EQ(template_address_for_source(t, BindingSource::fader(4)), "/all/{n}");
}

// ---- Bindings ----

TEST(MappingBinding, DefaultsAndWrittenForm) {
    auto b = binding_toml("{ source = \"fader:1\", address = \"/x\" }");
    ASSERT_TRUE(b.has_value());
    // Starting from a default-constructed Binding checks that the reader's defaults agree with the
    // type's own initial values. A default changed in only one of the two places fails here.
    Binding expected;
    expected.source = BindingSource::fader(1);
    expected.address = "/x";
    EXPECT_EQ(*b, expected);
    EXPECT_FALSE(b->name.has_value());
    EXPECT_FALSE(b->preset.has_value());
    EXPECT_EQ(b->settle_ms, 250u);
    EXPECT_EQ(b->rate_hz, 60);
    EXPECT_EQ(b->exponent, 1.0f);

    const TomlValue written = binding_to_toml(*b);
    // Of the 28 fields, the six listed below are left out when they are not set, which leaves 22.
    EXPECT_EQ(written.as_table().size(), 22u);
    for (const char* absent : {"name", "args", "up_address", "down_address", "device", "preset"})
        EXPECT_EQ(written.find(absent), nullptr) << absent;
    // An empty target is still written, unlike the empty device and up and down addresses.
    ASSERT_NE(written.find("target"), nullptr);
    EXPECT_EQ(written.find("target")->as_string(), "");
    EXPECT_EQ(binding_to_preset_toml(*b), written);

    // An empty name counts as set and is written, because name is optional and "absent" is a
    // separate state. An empty device is dropped, and reading gives the empty text back, so both
    // round trips below still match.
    Binding named = expected;
    named.name = "";
    named.device = "";
    named.deadband = 0.1f;
    const std::string json_text = binding_to_json(named);
    EXPECT_TRUE(json_text.starts_with(R"({"name":"","enabled":true,"source":"fader:1","trigger":"press","target":"",)"))
        << json_text;
    // JSON writes the shortest text that stands for the 32-bit value, 0.1. TOML holds the number
    // as a double, so the same value widens to 0.10000000149011612. Both must read back to the
    // same float.
    EXPECT_NE(json_text.find(R"("deadband":0.1,)"), std::string::npos) << json_text;
    EXPECT_EQ(json_text.find("device"), std::string::npos);
    EXPECT_EQ(forms::toml_float_text(binding_to_toml(named).find("deadband")->as_float()), "0.10000000149011612");
    auto from_json = binding_from_json(json(json_text));
    ASSERT_TRUE(from_json.has_value());
    EXPECT_EQ(*from_json, named);
    auto from_toml = binding_from_toml(binding_to_toml(named));
    ASSERT_TRUE(from_toml.has_value());
    EXPECT_EQ(*from_toml, named);
}

TEST(MappingBinding, ReadsAndRefuses) {
    const std::string triggers = "one of `press`, `release`, `hold`, `press_release`, `toggle`, `change`, "
                                 "`throttle`, `settle`, `threshold`";
    // The source text is checked while reading, so a control number out of range fails here:
    // faders run from 1 to 4 and softkeys from 1 to 2. Numbers convert one way only: min = 1 is
    // read for a float field, but rate_hz = 60.0 is refused for an integer one. The preset takes
    // any 8-bit value, so 200 is read and 256 is not. In the array rows source sits at position 2
    // and address at position 5, which gives the lengths 2 and 5.
    expect_outcomes(binding_toml, {
        {"{ enabled = true }", "missing field `source`"},
        {"{ source = \"fader:1\" }", "missing field `address`"},
        {"{ source = \"fader:5\", address = \"/x\" }", "`5` is outside 1 to 4"},
        {"{ source = \"softkey:3\", address = \"/x\" }", "`3` is outside 1 to 2"},
        {"{ source = 3, address = \"/x\" }", "invalid type: integer `3`, expected a string"},
        {"{ source = \"pot:1\", address = \"/x\", rate_hz = 60.0 }", "invalid type: floating point `60.0`, expected u16"},
        {"{ source = \"pot:1\", address = \"/x\", rate_hz = 70000 }", "invalid value: integer `70000`, expected u16"},
        {"{ source = \"pot:1\", address = \"/x\", rate_hz = -1 }", "invalid value: integer `-1`, expected u16"},
        {"{ source = \"pot:1\", address = \"/x\", min = 1 }", "read"},
        {"{ source = \"pot:1\", address = \"/x\", preset = 0 }", "read"},
        {"{ source = \"pot:1\", address = \"/x\", preset = 200 }", "read"},
        {"{ source = \"pot:1\", address = \"/x\", preset = 256 }", "invalid value: integer `256`, expected u8"},
        {"{ source = \"pot:1\", address = \"/x\", preset = 300 }", "invalid value: integer `300`, expected u8"},
        {"{ source = \"pot:1\", address = \"/x\", settle_ms = 4294967296 }",
         "invalid value: integer `4294967296`, expected u32"},
        {"{ source = \"pot:1\", address = \"/x\", trigger = \"Hold\" }", "unknown variant `Hold`, expected " + triggers},
        {"{ source = \"pot:1\", address = \"/x\", trigger = \"pressrelease\" }",
         "unknown variant `pressrelease`, expected " + triggers},
        {"{ source = \"pot:1\", address = \"/x\", trigger = \"press_release\" }", "read"},
        {"{ source = \"pot:1\", address = \"/x\", trigger = { hold = [] } }", "read"},
        {"{ source = \"pot:1\", address = \"/x\", curve = \"Log\" }",
         "unknown variant `Log`, expected one of `linear`, `log`, `exp`, `custom`"},
        {"{ source = \"pot:1\", address = \"/x\", value_type = \"float\" }",
         "unknown variant `float`, expected one of `float32`, `int32`, `bool`, `string`"},
        {"{ source = \"pot:1\", address = \"/x\", Trigger = \"press\" }", "unknown field `Trigger`, expected " + binding_keys},
        {"{ source = \"pot:1\", address = \"/x\", args = [5] }", "wanted string or table"},
        {"{ source = \"pot:1\", address = \"/x\", args = { value = \"int\" } }", "invalid type: map, expected a sequence"},
        {"\"x\"", "invalid type: string \"x\", expected struct Binding"},
        {"1979-05-27", "unknown field `$__toml_private_datetime`, expected " + binding_keys},
        {"[\"n\", true, \"fader:1\"]", "invalid length 5, expected struct Binding with 28 elements"},
        {"[\"n\", true]", "invalid length 2, expected struct Binding with 28 elements"},
        {"[\"n\", true, \"fader:1\", \"press\", \"\", \"/x\"]", "read"},
    });
}

TEST(MappingBinding, ArrayFormByRoute) {
    // All 28 fields by position, in declaration order.
    const std::string full = "[\"n\", true, \"fader:1\", \"change\", \"t\", \"/x\", [], 0.0, 1.0, false, 0.0, 60, \"float32\", \"linear\", "
           "1.0, 0, 1.0, 0.0, true, false, 0.0, 250, 0.0, 1.0, \"\", \"\", \"\", 3";
    // The text above is left without its closing bracket, so each case can end it as it is or add
    // a 29th element.
    auto all28 = binding_toml(full + "]");
    ASSERT_TRUE(all28.has_value()) << all28.error().message;
    // Checking the first and last fields shows that nothing in between has shifted: a field added
    // or moved in the record would put 3 somewhere other than preset.
    EXPECT_EQ(all28->preset, std::optional<std::uint8_t>(3));
    EXPECT_EQ(all28->name, std::optional<std::string>("n"));
    // The configuration route ignores the 29th element, and the result must equal the 28-element
    // one.
    auto file29 = binding_toml(full + ", 99]");
    ASSERT_TRUE(file29.has_value());
    EXPECT_EQ(*file29, *all28);
    // The preset file is TOML too, yet it refuses the extra element just as JSON does, so the two
    // TOML routes cannot be swapped for one another.
    EXPECT_EQ(reason(binding_preset(full + ", 99]")), "invalid length 29, expected fewer elements in array");
    EXPECT_EQ(reason(binding_json(full + ", 99]")), "invalid length 29, expected fewer elements in array");
    auto json28 = binding_json(full + "]");
    ASSERT_TRUE(json28.has_value());
    EXPECT_EQ(*json28, *all28);
}

TEST(MappingBinding, JsonRules) {
    // Null is accepted only where a field is optional: name and preset take it, enabled does not.
    // A number with a point or an exponent stays a float, so 1e2 is refused for rate_hz although
    // it equals 100. When two fields are wrong, the one that comes first in the text is reported.
    expect_outcomes(binding_json, {
        {R"({"source":"pot:1","address":"/x","name":null,"preset":null})", "read"},
        {R"({"source":"pot:1","address":"/x","enabled":null})", "invalid type: unit value, expected a boolean"},
        {R"({"source":"pot:1","address":"/x","trigger":{"hold":null}})", "read"},
        {R"({"source":"pot:1","address":"/x","trigger":{"hold":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"source":"pot:1","address":"/x","trigger":"Hold"})",
         "unknown variant `Hold`, expected one of `press`, `release`, `hold`, `press_release`, `toggle`, `change`, "
         "`throttle`, `settle`, `threshold`"},
        {R"({"source":"pot:1","address":5,"trigger":"Hold"})", "invalid type: integer `5`, expected a string"},
        {R"({"source":"pot:1","address":"/a","address":"/b"})", "read"},
        {R"({"source":"pot:1","address":"/x","min":0})", "read"},
        {R"({"source":"pot:1","address":"/x","rate_hz":9000.0})", "invalid type: floating point `9000.0`, expected u16"},
        {R"({"source":"pot:1","address":"/x","rate_hz":1e2})", "invalid type: floating point `100.0`, expected u16"},
        {R"({"address":"/x"})", "missing field `source`"},
        {R"({"source":"pot:1"})", "missing field `address`"},
    });
    // A repeated key is not an error in JSON; the later value replaces the earlier one.
    auto last_wins = binding_json(R"({"source":"pot:1","address":"/a","address":"/b"})");
    ASSERT_TRUE(last_wins.has_value());
    EXPECT_EQ(last_wins->address, "/b");
    // A null leaves the field unset, just as if the key were missing.
    auto nulls = binding_json(R"({"source":"pot:1","address":"/x","name":null,"preset":null})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->name.has_value());
    EXPECT_FALSE(nulls->preset.has_value());
}

TEST(MappingBinding, PresetFileRoute) {
    // The preset files' reader takes the same table; its args tables and date-times follow the
    // configuration's rules.
    auto b = binding_preset("{ name = \"Go\", source = \"key:pad:1:1\", address = \"/go\", args = [{ value = \"int\" }] }");
    // The failure message is streamed in, so a refused table shows its reason in the test output.
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_EQ(b->name, std::optional<std::string>("Go"));
    EXPECT_EQ(b->args, std::vector<ArgSpec>{ArgSpec::value(ValueKind::int_)});
    // A bare number in args fails with different words here than on the configuration route. The
    // source row shows that a pad needs its full form: "key:pad:1:1" is read above, while
    // "pad:1:1" is not a control.
    expect_outcomes(binding_preset, {
        {"{ source = \"pot:1\", address = \"/x\", args = [5] }", "invalid type: integer `5`, expected string only"},
        {"{ source = \"pad:1:1\", address = \"/x\" }", "source `pad:1:1` is not a control"},
        {"{ source = \"pot:1\" }", "missing field `address`"},
        {"{ source = \"pot:1\", address = \"/x\", foo = 1 }", "unknown field `foo`, expected " + binding_keys},
        {"\"x\"", "invalid type: string \"x\", expected struct Binding"},
    });
}

// ---- Feedback rules ----

TEST(MappingFeedback, DefaultsFormsAndFailures) {
    auto f = feedback_toml("{ address = \"/mute\", action = \"led\" }");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, (Feedback{true, "/mute", FeedbackAction::led, {}, {}, {}, {}}));
    // The four optional fields are left out when unset, but enabled is written even at its
    // default.
    EXPECT_EQ(forms::toml_inline_text(feedback_to_toml(*f)), "{ enabled = true, address = \"/mute\", action = \"led\" }");

    // Null and an empty string differ: the null key stays unset and is not written back, while the
    // empty color counts as set and is.
    auto from_json = feedback_json(R"({"address":"/m","action":"led","key":null,"color":""})");
    ASSERT_TRUE(from_json.has_value());
    EXPECT_FALSE(from_json->key.has_value());
    EXPECT_EQ(feedback_to_json(*from_json), R"({"enabled":true,"address":"/m","action":"led","color":""})");

    // The first three elements are enough because action, the third, is the last required field.
    auto positional = feedback_json(R"([true, "/mute", "led"])");
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(*positional, *f);

    // The reader does not check line against action or against a display size, so line = 7 with
    // oled_softkey is read; only the 8-bit range limits it. The action name needs its underscore,
    // and `colour` is unknown because the key is `color`.
    expect_outcomes(feedback_toml, {
        {"{ enabled = false }", "missing field `address`"},
        {"{ address = \"/m\" }", "missing field `action`"},
        {"{ address = \"/m\", action = \"oled-line\" }",
         "unknown variant `oled-line`, expected one of `led`, `oled_line`, `oled_softkey`"},
        {"{ address = \"/m\", action = \"oled_softkey\", line = 7 }", "read"},
        {"{ address = \"/m\", action = \"oled_line\", line = 300 }", "invalid value: integer `300`, expected u8"},
        {"{ address = \"/m\", action = \"oled_line\", line = -1 }", "invalid value: integer `-1`, expected u8"},
        {"{ address = \"/m\", action = \"oled_line\", line = 1.0 }", "invalid type: floating point `1.0`, expected u8"},
        {"{ address = \"/m\", action = \"led\", colour = \"#FF0000\" }", "unknown field `colour`, expected " + feedback_keys},
        {"[false, \"/m\"]", "invalid length 2, expected struct Feedback with 7 elements"},
        {"1", "invalid type: integer `1`, expected struct Feedback"},
        {"1979-05-27", "unknown field `$__toml_private_datetime`, expected " + feedback_keys},
    });
    // The four nulls fill the optional places and are accepted, so the second row fails only
    // because of the eighth element.
    expect_outcomes(feedback_json, {
        {R"([false])", "invalid length 1, expected struct Feedback with 7 elements"},
        {R"([true,"/m","led",null,null,null,null,1])", "invalid length 8, expected fewer elements in array"},
        {R"(null)", "invalid type: unit value, expected struct Feedback"},
        {R"({"address":"/m","action":"led","line":null})", "read"},
    });
    // Here the action name is looked up directly, with no record around it.
    EXPECT_EQ(reason(feedback_action_variants_identify("oled_line")), "read");
}

}  // namespace
}  // namespace orvane
