#pragma once
// Shared pieces of the fuzz targets. Each target is one LLVMFuzzerTestOneInput taking bytes; the same
// file builds with libFuzzer (`make fuzz`) and with the replay main that `make test` runs over the
// kept corpus.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace orvane::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, std::size_t size) { return {data, size}; }

// A broken property: prints what differs and aborts, which libFuzzer and the replay both report.
[[noreturn]] inline void fail(std::string_view what, std::string_view first = {}, std::string_view second = {}) {
    std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!first.empty()) std::fprintf(stderr, "--- first\n%.*s\n", static_cast<int>(first.size()), first.data());
    if (!second.empty()) std::fprintf(stderr, "--- second\n%.*s\n", static_cast<int>(second.size()), second.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view first = {}, std::string_view second = {}) {
    if (!ok) fail(what, first, second);
}

}  // namespace orvane::fuzz

#define ORVANE_FUZZ_TARGET extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
