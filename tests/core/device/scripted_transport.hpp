/*
 * Gives each request the front answer of a queue, and fails the test when the queue is empty, the
 * command is not the expected one, or answers are left over. `Script` holds the queue and the
 * record; the test and the transport share it, so answers can be added and frames read while the
 * link is in use. Short and long requests draw on the same queue and differ only in the `Via` they
 * record, while sends take nothing from it. `ScriptedUnit` ties script, link and manual clock
 * together.
 */
#pragma once
// An in-memory transport that answers from a script, for testing the request layer and the
// operations above it byte for byte. Every frame handed to it is recorded.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "device/link.hpp"
#include "device/transport.hpp"

namespace orvane::testing {

enum class Via { Short, Long, Send };

struct Sent {
    Frame frame;
    Via via;
};

using Reply = std::function<std::expected<Frame, DeviceError>(const Frame& request)>;

struct Script {
    struct Step {
        // Empty for steps queued with `next`, which take a request for whatever command comes.
        std::optional<std::uint8_t> expect_cmd;
        Reply reply;
    };
    std::deque<Step> steps;
    std::vector<Sent> sent;
    std::deque<Frame> events;
    // Stays in force once set: each later `transport_send` fails with it, while requests still get
    // their scripted answers.
    std::optional<DeviceError> send_error;

    // Queues the answer to the next request, checking that it is for `cmd`.
    Script& on(std::uint8_t cmd, Reply reply) {
        steps.push_back({cmd, std::move(reply)});
        return *this;
    }
    Script& next(Reply reply) {
        steps.push_back({std::nullopt, std::move(reply)});
        return *this;
    }
    std::vector<std::uint8_t> commands() const {
        std::vector<std::uint8_t> out;
        for (const Sent& s : sent) out.push_back(s.frame.cmd);
        return out;
    }
};

// Answers with the request's cmd and seq.
inline Reply answer(std::uint8_t status, Bytes payload = {}) {
    // Runs only when the request arrives, so the payload is captured by copy; the sequence number
    // is not known before then either.
    return [status, payload](const Frame& req) -> std::expected<Frame, DeviceError> {
        return Frame{payload, req.cmd, req.seq, status};
    };
}
inline Reply ok(Bytes payload = {}) { return answer(0, std::move(payload)); }
inline Reply fail(DeviceError error) {
    return [error](const Frame&) -> std::expected<Frame, DeviceError> { return std::unexpected(error); };
}
inline Reply echo() {
    return [](const Frame& req) -> std::expected<Frame, DeviceError> { return Frame{req.payload, req.cmd, req.seq, 0}; };
}

class ScriptedTransport final : public DeviceTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<Frame, DeviceError> transport_request(const Frame& request) override {
        return answer_to(request, Via::Short);
    }
    std::expected<Frame, DeviceError> transport_request_long(const Frame& request) override {
        return answer_to(request, Via::Long);
    }
    std::optional<Frame> transport_next_event() override {
        if (script_->events.empty()) return std::nullopt;
        Frame f = script_->events.front();
        script_->events.pop_front();
        return f;
    }
    std::expected<void, DeviceError> transport_send(const Frame& request) override {
        // Recorded before the error is returned, so a failed send still counts in `sent`.
        script_->sent.push_back({request, Via::Send});
        if (script_->send_error) return std::unexpected(*script_->send_error);
        return {};
    }
    ConnectionInfo transport_describe() override { return {"scripted", "test unit", "mem://test", false}; }

private:
    std::expected<Frame, DeviceError> answer_to(const Frame& request, Via via) {
        script_->sent.push_back({request, via});
        if (script_->steps.empty()) {
            // Marks the test as failed without stopping it; the code under test sees a timeout and
            // can return normally.
            ADD_FAILURE() << "unscripted request for command " << int(request.cmd);
            return std::unexpected(DeviceError::timeout());
        }
        Script::Step step = std::move(script_->steps.front());
        script_->steps.pop_front();
        if (step.expect_cmd) {
            // A wrong command fails the test, but the step is used up and its reply given all the
            // same, so later steps keep their place.
            EXPECT_EQ(int(request.cmd), int(*step.expect_cmd)) << "unexpected command";
        }
        return step.reply(request);
    }

    std::shared_ptr<Script> script_;
};

// A link over a scripted transport, with simulated time.
struct ScriptedUnit {
    // Must stay declared before `link`, whose initializer copies this pointer; members are built
    // in the order of their declaration.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    DeviceLink link{std::make_unique<ScriptedTransport>(script)};
    ManualClock clock;

    ~ScriptedUnit() { EXPECT_TRUE(script->steps.empty()) << script->steps.size() << " scripted answers unused"; }
};

}  // namespace orvane::testing
