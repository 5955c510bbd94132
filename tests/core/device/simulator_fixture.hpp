/*
 * Lets a test question a simulated unit through its link and look inside it at the same time. The
 * link owns the unit, and the fixture keeps a plain pointer to it for direct checks and changes.
 * Requests go out through the ask helpers, with payloads put together by the two static builders.
 */
#pragma once
// A simulated unit behind a DeviceLink, on a manual clock.
#include <gtest/gtest.h>

#include <memory>

#include "common/clock.hpp"
#include "device/link.hpp"
#include "device/simulator/simulator.hpp"
#include "protocol/bytes.hpp"
#include "protocol/status.hpp"

namespace orvane::testing {

class SimulatorTest : public ::testing::Test {
protected:
    SimulatorTest() : link(make_unit()) {}

    std::unique_ptr<DeviceTransport> make_unit() {
        auto sim = simulator_new(std::string(kSimFirstSerial), clock);
        unit = sim.get();
        return sim;
    }

    // Any answer, whatever its status.
    Frame ask(std::uint8_t cmd, Bytes payload = {}) {
        auto answer = device_request_raw(link, cmd, std::move(payload));
        EXPECT_TRUE(answer.has_value());
        return answer ? *answer : Frame{};
    }
    ReplyStatus ask_status(std::uint8_t cmd, Bytes payload = {}) {
        return static_cast<ReplyStatus>(ask(cmd, std::move(payload)).status);
    }
    void advance_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }

    static Bytes u32_pair(std::uint32_t a, std::uint32_t b) {
        Bytes out;
        put_u32(out, a);
        put_u32(out, b);
        return out;
    }
    // Passing n puts a count in the chunk that disagrees with its data, for the refusal tests.
    static Bytes chunk(std::uint32_t offset, ByteView data, std::optional<std::uint8_t> n = std::nullopt) {
        Bytes out;
        put_u32(out, offset);
        out.push_back(n.value_or(static_cast<std::uint8_t>(data.size())));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    // The order of these three matters: building the link runs make_unit, which uses the clock and
    // sets the pointer. Declared after the link, the pointer would be reset to null by its own
    // initialiser.
    ManualClock clock;
    Simulator* unit = nullptr;
    DeviceLink link;
};

}  // namespace orvane::testing
