#pragma once
// The bench commands through the dispatcher: a state on a manual clock, built-in simulators
// connected with the page's own `connect`, a temporary data folder for the inspection logs, and a
// transport that notes every command byte on its way to the unit and may act in the middle of a
// conversation (the caller's thread holds the state lock then).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/temp_folder.hpp"
#include "app/dispatch/dispatch_fixture.hpp"

namespace orvane::testing {

class NotingTransport final : public DeviceTransport {
public:
    explicit NotingTransport(std::unique_ptr<DeviceTransport> inner) : inner_(std::move(inner)) {}

    std::expected<Frame, DeviceError> transport_request(const Frame& r) override { return note(r, false); }
    std::expected<Frame, DeviceError> transport_request_long(const Frame& r) override { return note(r, true); }
    std::optional<Frame> transport_next_event() override { return inner_->transport_next_event(); }
    std::expected<void, DeviceError> transport_send(const Frame& r) override {
        sent.push_back(r.cmd);
        return inner_->transport_send(r);
    }
    ConnectionInfo transport_describe() override { return inner_->transport_describe(); }
    bool transport_simulate_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) override {
        return inner_->transport_simulate_control(kind, index, value);
    }
    bool transport_place_control(std::uint8_t kind, std::uint8_t index, std::uint16_t raw) override {
        return inner_->transport_place_control(kind, index, raw);
    }
    std::optional<PanelView> transport_panel_view() override { return inner_->transport_panel_view(); }

    std::vector<std::uint8_t> sent;
    std::vector<bool> long_form;  // per request: sent as a long request
    std::function<void(const Frame& request, const std::expected<Frame, DeviceError>& answer)> after;

private:
    std::expected<Frame, DeviceError> note(const Frame& r, bool long_request) {
        sent.push_back(r.cmd);
        long_form.push_back(long_request);
        auto answer = long_request ? inner_->transport_request_long(r) : inner_->transport_request(r);
        if (after) after(r, answer);
        return answer;
    }

    std::unique_ptr<DeviceTransport> inner_;
};

class BenchTest : public DispatchTest {
protected:
    // A built-in simulator connected through the page's command, its transport noted.
    NotingTransport* connect_sim() {
        ok("connect", {{"target", "simulator"}});
        auto s = state.lock();
        EXPECT_TRUE(s->link);
        auto noting = std::make_unique<NotingTransport>(std::move(s->link->transport));
        NotingTransport* raw = noting.get();
        s->link->transport = std::move(noting);
        return raw;
    }

    // The logs go to the temporary data folder, as the setup step fixes them.
    std::filesystem::path use_data_folder() {
        auto s = state.lock();
        s->data_dir = folder.path;
        s->inspections_dir = folder.path / "inspections";
        return *s->inspections_dir;
    }

    AppStateInner* inner() { return &*state.lock(); }

    static std::size_t count(const std::vector<std::uint8_t>& sent, std::uint8_t c) {
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), c));
    }

    TempFolder folder{"orvane-bench-"};
};

}  // namespace orvane::testing
