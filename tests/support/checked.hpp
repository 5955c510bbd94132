#pragma once
// Checked access to an expected or optional inside one expression. A missing value (or, for
// error_of, a missing error) fails the test at the caller's line and gives a default instead, so
// the test goes on without touching what is not there: under the sanitizers a bad dereference
// would end the whole test program and hide every later result. Where the value is kept in a
// variable, tests check it with ASSERT_TRUE instead.
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <source_location>

namespace orvane::testing {

template <class T, class E>
T value_of(const std::expected<T, E>& r, std::source_location at = std::source_location::current()) {
    if (r) return *r;
    ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << "expected a value, got an error";
    return T{};
}

template <class T>
T value_of(const std::optional<T>& r, std::source_location at = std::source_location::current()) {
    if (r) return *r;
    ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << "expected a value, got none";
    return T{};
}

template <class T, class E>
E error_of(const std::expected<T, E>& r, std::source_location at = std::source_location::current()) {
    if (!r) return r.error();
    ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << "expected an error, got a value";
    return E{};
}

}  // namespace orvane::testing
