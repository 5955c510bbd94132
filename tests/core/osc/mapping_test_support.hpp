#pragma once
// Helpers for the mapping record tests: values from TOML and JSON text, and the reasons of failures.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "forms/forms.hpp"
#include "osc/mapping/mapping_set.hpp"

namespace orvane::mapping_testing {

inline TomlValue toml_doc(std::string_view text) {
    auto r = forms::toml_parse(text);
    EXPECT_TRUE(r.has_value()) << text;
    return r ? *r : TomlValue{};
}

// The value of the one-line document "v = {value_text}".
inline TomlValue toml_value(std::string_view value_text) {
    const TomlValue doc = toml_doc("v = " + std::string(value_text) + "\n");
    const TomlValue* v = doc.find("v");
    return v ? *v : TomlValue{};
}

inline nlohmann::json json(std::string_view text) { return nlohmann::json::parse(text); }

// The reader's message of a failed read, or "read" when it succeeded.
template <class T>
std::string reason(const Read<T>& r) {
    return r ? std::string("read") : r.error().message;
}

// The reason of a failed whole-text read, or "read".
inline std::string text_reason(std::string_view text) {
    auto r = mapping_from_toml(text);
    return r ? std::string("read") : r.error().reason;
}

// A mapping text holding the version and `body`.
inline std::string with_version(std::string_view body) { return "schema_version = 1\n" + std::string(body); }

inline MappingSet read_text(std::string_view text) {
    auto r = mapping_from_toml(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : MappingSet{};
}

inline std::string write_text(const MappingSet& m) {
    auto r = mapping_to_toml(m);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::string();
}

}  // namespace orvane::mapping_testing
