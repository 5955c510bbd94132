#pragma once
// Units for the session tests: built-in simulators, simulators reached as if over raw HID (no
// machine here has a unit, so the HID library is the one stand-in: each path is backed by a real
// simulator that can be unplugged and plugged in again), and a transport that notes the commands
// sent through it.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "config/text/text.hpp"
#include "device/hid_enumerate.hpp"
#include "device/hid_transport.hpp"
#include "device/info.hpp"
#include "device/simulator/simulator.hpp"
#include "device/transfer.hpp"
#include "protocol/frame.hpp"
#include "state/app_state.hpp"
#include "state/sessions.hpp"

namespace orvane::testing {

// One unit on the simulated bus.
struct SimUnit {
    std::string path;
    std::shared_ptr<Simulator> sim;
    bool present = true;
    std::optional<std::wstring> product = L"ORVANE Mk1";  // none: the library has no product string
};

class SimHidDevice final : public HidDevice {
public:
    SimHidDevice(std::shared_ptr<SimUnit> unit, ManualClock& clock) : unit_(std::move(unit)), clock_(clock) {}

    bool set_nonblocking() override { return true; }
    int write(ByteView report) override {
        if (!unit_->present || report.size() != kOutputReportSize) return -1;
        auto request = frame_from_report(report.subspan(1));
        if (!request) return static_cast<int>(report.size());
        auto answer = unit_->sim->transport_request(*request);
        if (answer) {
            auto bytes = frame_to_report(*answer);
            if (bytes) answers_.emplace_back(bytes->begin() + 1, bytes->end());
        }
        return static_cast<int>(report.size());
    }
    int read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
        if (!unit_->present) return -1;
        if (answers_.empty()) {
            clock_.advance(std::chrono::milliseconds(timeout_ms));
            return 0;
        }
        const Bytes bytes = std::move(answers_.front());
        answers_.pop_front();
        const std::size_t n = std::min(bytes.size(), buffer.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        return static_cast<int>(n);
    }
    std::optional<std::string> last_error() override {
        return unit_->present ? std::nullopt : std::optional<std::string>("No such device");
    }

private:
    std::shared_ptr<SimUnit> unit_;
    ManualClock& clock_;
    std::deque<Bytes> answers_;
};

class SimHidLibrary final : public HidLibrary {
public:
    explicit SimHidLibrary(ManualClock& clock) : clock_(clock) {}

    std::shared_ptr<SimUnit> plug(std::string path, std::string serial) {
        auto unit = std::make_shared<SimUnit>(SimUnit{path, simulator_new(std::move(serial), clock_), true});
        units_.push_back(unit);
        return unit;
    }

    bool init() override { return true; }
    std::vector<HidDeviceInfo> enumerate() override {
        std::vector<HidDeviceInfo> out;
        for (const auto& u : units_)
            if (u->present)
                out.push_back({u->path, 0x1209, 0x5A01, kHidUsagePage, kHidUsage, L"brisel-ware", u->product,
                               L"E66138528361A232"});
        return out;
    }
    std::unique_ptr<HidDevice> open_path(const std::string& path) override {
        for (const auto& u : units_)
            if (u->present && u->path == path) return std::make_unique<SimHidDevice>(u, clock_);
        return nullptr;
    }
    std::optional<std::string> last_error() override { return std::nullopt; }

private:
    ManualClock& clock_;
    std::vector<std::shared_ptr<SimUnit>> units_;
};

// Forwards to a unit and notes the command byte of every request and send.
class RecordingTransport final : public DeviceTransport {
public:
    RecordingTransport(std::unique_ptr<DeviceTransport> inner, std::shared_ptr<std::vector<std::uint8_t>> sent)
        : inner_(std::move(inner)), sent_(std::move(sent)) {}

    std::expected<Frame, DeviceError> transport_request(const Frame& r) override {
        sent_->push_back(r.cmd);
        return inner_->transport_request(r);
    }
    std::expected<Frame, DeviceError> transport_request_long(const Frame& r) override {
        sent_->push_back(r.cmd);
        return inner_->transport_request_long(r);
    }
    std::optional<Frame> transport_next_event() override { return inner_->transport_next_event(); }
    std::expected<void, DeviceError> transport_send(const Frame& r) override {
        sent_->push_back(r.cmd);
        return inner_->transport_send(r);
    }
    ConnectionInfo transport_describe() override { return inner_->transport_describe(); }

private:
    std::unique_ptr<DeviceTransport> inner_;
    std::shared_ptr<std::vector<std::uint8_t>> sent_;
};

// What connecting does once a transport is attached: the unit's serial, limits and stored
// configuration become the selected session's, and a stale session of that serial gives back its
// edits.
inline bool read_unit(AppStateInner& s) {
    EXPECT_TRUE(s.link);
    if (!s.link) return false;
    auto identity = device_identity_read(*s.link);
    EXPECT_TRUE(identity);
    auto caps = device_capabilities_read(*s.link);
    EXPECT_TRUE(caps);
    auto transfer = config_read_begin(*s.link);
    EXPECT_TRUE(transfer);
    if (!identity || !caps || !transfer) return false;
    for (;;) {
        auto done = config_read_chunk(*s.link, *transfer);
        EXPECT_TRUE(done);
        if (!done) return false;
        if (*done) break;
    }
    auto text = config_read_finish(std::move(*transfer));
    EXPECT_TRUE(text);
    if (!text) return false;
    auto config = config_from_toml_text(*text);
    EXPECT_TRUE(config);
    if (!config) return false;
    s.serial = identity->serial;
    s.caps = *caps;
    s.stored = config->config;
    s.working = config->config;
    s.notices = config->notices;
    return true;
}

// A state on a manual clock and the simulated bus.
class StateTest : public ::testing::Test {
protected:
    StateTest() : hid(clock), state(clock, hid) {}

    // A built-in simulator, connected and selected (the current session parked first).
    std::string connect_simulator(AppStateInner& s) {
        session_park(s);
        std::string id = transport_simulator_attach(s);
        read_unit(s);
        return id;
    }

    ManualClock clock;
    SimHidLibrary hid;
    AppState state;
};

}  // namespace orvane::testing
