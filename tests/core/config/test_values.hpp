#pragma once
// Small helpers for the record tests: TOML and JSON values from text, and failure texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "forms/forms.hpp"

namespace orvane::testing {

inline TomlValue toml(std::string_view text) {
    auto r = forms::toml_parse(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : TomlValue{};
}

// The value of a one-line document "v = ...".
inline TomlValue toml_value(std::string_view value_text) {
    TomlValue doc = toml("v = " + std::string(value_text) + "\n");
    const TomlValue* v = doc.find("v");
    return v ? *v : TomlValue{};
}

// The value under `key` of a document, as a section table (the whole document without it).
inline TomlValue toml_section(std::string_view document, std::string_view key) {
    TomlValue doc = toml(document);
    const TomlValue* v = doc.find(key);
    EXPECT_NE(v, nullptr) << key;
    return v ? *v : TomlValue{};
}

inline nlohmann::json json(std::string_view text) { return nlohmann::json::parse(text); }

// The failure text of a TOML read (with its key path), or "read" when it succeeded.
template <class T>
std::string failure(const Read<T>& r) {
    return r ? std::string("read") : r.error().text();
}

// The failure message of a JSON read, or "read".
template <class T>
std::string message(const Read<T>& r) {
    return r ? std::string("read") : r.error().message;
}

}  // namespace orvane::testing
