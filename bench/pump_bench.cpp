// The event pump's own work per cycle with one built-in simulated unit whose OSC is on and whose
// mapping is the built-in one: an idle cycle, a cycle with one fader movement, and a movement's
// way from the unit to a datagram read by a peer on 127.0.0.1 (the latency a user feels, minus the
// 10 ms pause). The reference in the same run is a bare UDP send and receive of one message.
#include <benchmark/benchmark.h>

#include "config/factory/factory.hpp"
#include "device/simulator/simulator.hpp"
#include "osc/codec/osc_codec.hpp"
#include "pump/pump.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"

namespace orvane {
namespace {

const Ipv4 kLoopback{127, 0, 0, 1};

struct PumpRig {
    ManualClock clock;
    AppState state{clock, hid_system_library()};
    UdpSocket peer;

    PumpRig() {
        auto bound = UdpSocket::bind({kLoopback, 0});
        if (bound) peer = std::move(*bound);
        (void)peer.set_read_timeout(100);
        auto s = state.lock();
        transport_simulator_attach(*s);
        Config c = config_factory_default_build();
        c.osc.enabled = true;
        c.osc.host = "127.0.0.1";
        c.osc.send_port = peer.local_address() ? peer.local_address()->port : 9000;
        c.osc.recv_port = 0;
        s->stored = c;
        s->working = c;
        s->caps = device_capabilities_fallback();
        osc_bridge_sync(*s);
        pump_step(*s);  // the connection notice
        drain();
    }
    Simulator& sim() {
        auto s = state.lock();
        return dynamic_cast<Simulator&>(*s->link->transport);
    }
    std::size_t drain() {
        std::vector<std::uint8_t> buf(9000);
        std::size_t n = 0;
        (void)peer.set_read_timeout(1);
        while (peer.receive(buf)) ++n;
        (void)peer.set_read_timeout(100);
        return n;
    }
};

void BM_PumpStepIdle(benchmark::State& st) {
    PumpRig rig;
    for (auto _ : st) {
        auto s = rig.state.lock();
        benchmark::DoNotOptimize(pump_step(*s));
    }
}
BENCHMARK(BM_PumpStepIdle)->Unit(benchmark::kMicrosecond);

void BM_PumpStepFaderMove(benchmark::State& st) {
    PumpRig rig;
    Simulator& sim = rig.sim();
    std::uint16_t value = 0;
    for (auto _ : st) {
        // The simulated unit's own work (it reads its configuration per movement) is not the pump's.
        st.PauseTiming();
        sim.transport_simulate_control(0, 1, value);
        value = static_cast<std::uint16_t>((value + 97) % 4096);
        rig.clock.advance(std::chrono::milliseconds(20));  // past the template's rate limit
        st.ResumeTiming();
        auto s = rig.state.lock();
        benchmark::DoNotOptimize(pump_step(*s));
    }
    rig.drain();  // after the timed loop: the datagrams are read outside the measurement
}
BENCHMARK(BM_PumpStepFaderMove)->Unit(benchmark::kMicrosecond);

void BM_MovementToDatagram(benchmark::State& st) {
    PumpRig rig;
    Simulator& sim = rig.sim();
    std::vector<std::uint8_t> buf(9000);
    std::uint16_t value = 0;
    std::size_t received = 0;
    for (auto _ : st) {
        st.PauseTiming();
        sim.transport_simulate_control(0, 1, value);
        value = static_cast<std::uint16_t>((value + 97) % 4096);
        rig.clock.advance(std::chrono::milliseconds(20));
        st.ResumeTiming();
        {
            auto s = rig.state.lock();
            pump_step(*s);
        }
        if (rig.peer.receive(buf)) ++received;
    }
    st.counters["received"] = static_cast<double>(received);
}
BENCHMARK(BM_MovementToDatagram)->Unit(benchmark::kMicrosecond);

void BM_BareUdpSendReceive(benchmark::State& st) {
    auto a = UdpSocket::bind({kLoopback, 0});
    auto b = UdpSocket::bind({kLoopback, 0});
    if (!a || !b) {
        st.SkipWithError("no sockets");
        return;
    }
    (void)b->set_read_timeout(100);
    const auto to = *b->local_address();
    const auto bytes = *osc_encode_message(OscMessage{"/orvane/fader/1", {OscArg::float32(0.5f)}});
    std::vector<std::uint8_t> buf(9000);
    for (auto _ : st) {
        (void)a->send_to(bytes, to);
        benchmark::DoNotOptimize(b->receive(buf));
    }
}
BENCHMARK(BM_BareUdpSendReceive)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
