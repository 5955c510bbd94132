// Decoding received OSC: a message of five arguments and a bundle of 20 messages, by our codec
// (into a fresh packet, and into one packet reused as the receive loop does) and by liblo, the
// reference, on the same bytes in the same run. liblo has no bundle reader of its own: its
// reference walks the bundle's element sizes and deserialises each message, as its server does.
// The receive loop's whole work per datagram is measured the same way, beside liblo's decode.
// Each benchmark runs liblo in turn with our codec, batch by batch, and reports the ratio of the
// fastest batches, so the load of a shared machine falls on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include "osc/bridge/bridge.hpp"
#include "osc/bridge/incoming.hpp"
#include "osc/codec/osc_codec.hpp"

namespace orvane {
namespace {

std::vector<std::uint8_t> message_bytes() {
    OscMessage m{"/orvane/fader/3", {std::int32_t{3}, 0.75f, std::string("level"), 0.5f, std::int32_t{127}}};
    return *osc_encode_message(m);
}

std::vector<std::uint8_t> bundle_bytes() {
    OscBundle b;
    for (int i = 0; i < 20; ++i)
        b.elements.emplace_back(OscMessage{"/orvane/key/" + std::to_string(i + 1), {std::int32_t{i}, 1.0f, std::string("on")}});
    return *osc_encode(OscPacket(std::move(b)));
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// liblo's decoding of one message: the message built with its argument vector, then freed.
bool liblo_message(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
    int result = 0;
    lo_message m = lo_message_deserialise(bytes.data() + at, size, &result);
    if (!m) return false;
    benchmark::DoNotOptimize(lo_message_get_argv(m));
    lo_message_free(m);
    return true;
}

bool liblo_decode(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 16 || std::memcmp(bytes.data(), "#bundle", 8) != 0) return liblo_message(bytes, 0, bytes.size());
    for (std::size_t at = 16; at + 4 <= bytes.size();) {
        const std::size_t size = be32(bytes.data() + at);
        if (!liblo_message(bytes, at + 4, size)) return false;
        at += 4 + size;
    }
    return true;
}

constexpr int kBatch = 200;

// Times a batch of calls in nanoseconds per call.
template <class Fn>
double batch_ns(Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) fn();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBatch;
}

template <class Ours>
void side_by_side(benchmark::State& st, std::vector<std::uint8_t> bytes, Ours&& ours) {
    double best_ours = 1e300, best_liblo = 1e300;
    bool ok = true;
    for (auto _ : st) {
        const double o = batch_ns([&] { ok = ours(bytes) && ok; });
        const double l = batch_ns([&] { ok = liblo_decode(bytes) && ok; });
        st.SetIterationTime(o * kBatch / 1e9);
        best_ours = std::min(best_ours, o);
        best_liblo = std::min(best_liblo, l);
    }
    if (!ok) st.SkipWithError("a decoder refused the bytes");
    st.counters["ns"] = best_ours;
    st.counters["liblo_ns"] = best_liblo;
    st.counters["x_liblo"] = best_ours / best_liblo;
}

bool fresh(const std::vector<std::uint8_t>& bytes) {
    auto p = osc_decode(bytes);
    benchmark::DoNotOptimize(p);
    return p.has_value();
}

void BM_OscDecodeMessage(benchmark::State& st) { side_by_side(st, message_bytes(), fresh); }
BENCHMARK(BM_OscDecodeMessage)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_OscDecodeBundle(benchmark::State& st) { side_by_side(st, bundle_bytes(), fresh); }
BENCHMARK(BM_OscDecodeBundle)->UseManualTime()->Unit(benchmark::kNanosecond);

void reused(benchmark::State& st, std::vector<std::uint8_t> bytes) {
    OscPacket packet;
    side_by_side(st, std::move(bytes), [&](const std::vector<std::uint8_t>& b) {
        auto r = osc_decode_into(b, packet);
        benchmark::DoNotOptimize(packet);
        return r.has_value();
    });
}

void BM_OscDecodeMessageReused(benchmark::State& st) { reused(st, message_bytes()); }
BENCHMARK(BM_OscDecodeMessageReused)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_OscDecodeBundleReused(benchmark::State& st) { reused(st, bundle_bytes()); }
BENCHMARK(BM_OscDecodeBundleReused)->UseManualTime()->Unit(benchmark::kNanosecond);

// The receive loop's whole work on a datagram (decode into the kept packet, hand its messages on
// with their texts made valid, the item it queues) beside liblo's decode of the same bytes.
void received(benchmark::State& st, std::vector<std::uint8_t> bytes) {
    OscPacket packet;
    side_by_side(st, std::move(bytes), [&](const std::vector<std::uint8_t>& b) {
        OscReceiveItem item = bridge_received_item(b, packet);
        benchmark::DoNotOptimize(item);
        return std::holds_alternative<std::vector<OscMessage>>(item.content);
    });
}

void BM_OscReceiveMessage(benchmark::State& st) { received(st, message_bytes()); }
BENCHMARK(BM_OscReceiveMessage)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_OscReceiveBundle(benchmark::State& st) { received(st, bundle_bytes()); }
BENCHMARK(BM_OscReceiveBundle)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace orvane
