// A firmware update over raw HID of the built-in simulator with the stand-in image (464,896 bytes,
// 8,453 chunks): the update job (start checks, the state lock taken per chunk, status counts, the
// verification) against the bare FW_BEGIN / FW_CHUNK / FW_COMMIT requests on a link (the
// reference, measured in the same run). The job's body runs on the benchmark's thread.
#include <benchmark/benchmark.h>

#include "device/link.hpp"
#include "device/simulator/simulator.hpp"
#include "firmware/firmware_update.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"
#include "protocol/uf2_standin.hpp"
#include "state/sessions.hpp"

namespace orvane {
namespace {

void BM_FirmwareRawTransfer(benchmark::State& st) {
    ManualClock clock;
    DeviceLink link(simulator_new("SIM0000000000001", clock));
    const Bytes image = uf2_standin_build("1.4.1");
    for (auto _ : st) {
        Bytes begin;
        put_u32(begin, static_cast<std::uint32_t>(image.size()));
        put_u32(begin, protocol_crc32(ByteView(image)));
        if (!device_request(link, cmd::FW_BEGIN, begin)) st.SkipWithError("begin failed");
        for (std::size_t at = 0; at < image.size(); at += kFirmwareChunk) {
            const std::size_t n = std::min(kFirmwareChunk, image.size() - at);
            Bytes p;
            put_u32(p, static_cast<std::uint32_t>(at));
            p.push_back(static_cast<std::uint8_t>(n));
            p.insert(p.end(), image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + n));
            if (!device_request(link, cmd::FW_CHUNK, std::move(p))) st.SkipWithError("chunk failed");
        }
        if (!device_request(link, cmd::FW_COMMIT, {})) st.SkipWithError("commit failed");
    }
    st.counters["bytes"] = static_cast<double>(image.size());
}
BENCHMARK(BM_FirmwareRawTransfer)->Unit(benchmark::kMillisecond);

void BM_FirmwareUpdateJob(benchmark::State& st) {
    ManualClock clock;
    AppState state(clock, hid_system_library());
    {
        auto s = state.lock();
        transport_simulator_attach(*s);
        s->caps = DeviceCapabilities{};
        s->caps->flags = kSimCapabilityFlags;
    }
    const Bytes image = uf2_standin_build("1.4.1");
    std::function<void()> body;
    auto keep = [&body](std::function<void()> b) -> std::expected<void, std::string> {
        body = std::move(b);
        return {};
    };
    for (auto _ : st) {
        if (!firmware_update_start(state, image, "ORVANE-firmware-1.4.1.uf2", FirmwareMethod::Hid, keep))
            st.SkipWithError("start failed");
        body();
        if (!state.lock()->firmware.ok) st.SkipWithError("update failed");
    }
    st.counters["bytes"] = static_cast<double>(image.size());
}
BENCHMARK(BM_FirmwareUpdateJob)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
