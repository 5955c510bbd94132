#pragma once
// Failures of the device link. One flat record per failure; `kind` says which fields count.
#include <cstdint>
#include <string>

#include "protocol/frame.hpp"

namespace orvane {

enum class DeviceErrorKind : std::uint8_t {
    NotFound,    // no unit on USB
    Transport,   // text: the channel's own error
    Timeout,     // no answer within the transport's tries
    Malformed,   // frame: what was wrong with a report
    Status,      // text: the message; status, cmd: the answer's status and the request's command
    WrongReply,  // cmd: the command sent; got: the command byte of the answer
    TooShort,    // cmd: the command whose answer was too short
    Other,       // text
    Confirm,     // state: the confirmation state on the unit
};

struct DeviceError {
    DeviceErrorKind kind = DeviceErrorKind::Other;
    std::string text;
    FrameError frame{};
    std::uint8_t status = 0;
    std::uint8_t cmd = 0;
    std::uint8_t got = 0;
    std::uint8_t state = 0;

    static DeviceError of(DeviceErrorKind kind) {
        DeviceError e;
        e.kind = kind;
        return e;
    }
    static DeviceError not_found() { return of(DeviceErrorKind::NotFound); }
    static DeviceError transport(std::string text) {
        DeviceError e = of(DeviceErrorKind::Transport);
        e.text = std::move(text);
        return e;
    }
    static DeviceError timeout() { return of(DeviceErrorKind::Timeout); }
    static DeviceError malformed(FrameError frame) {
        DeviceError e = of(DeviceErrorKind::Malformed);
        e.frame = frame;
        return e;
    }
    static DeviceError status_error(std::string message, std::uint8_t status, std::uint8_t cmd) {
        DeviceError e = of(DeviceErrorKind::Status);
        e.text = std::move(message);
        e.status = status;
        e.cmd = cmd;
        return e;
    }
    static DeviceError wrong_reply(std::uint8_t sent, std::uint8_t got) {
        DeviceError e = of(DeviceErrorKind::WrongReply);
        e.cmd = sent;
        e.got = got;
        return e;
    }
    static DeviceError too_short(std::uint8_t cmd) {
        DeviceError e = of(DeviceErrorKind::TooShort);
        e.cmd = cmd;
        return e;
    }
    static DeviceError other(std::string text) {
        DeviceError e = of(DeviceErrorKind::Other);
        e.text = std::move(text);
        return e;
    }
    static DeviceError confirm(std::uint8_t state) {
        DeviceError e = of(DeviceErrorKind::Confirm);
        e.state = state;
        return e;
    }

    bool is_status(std::uint8_t code) const { return kind == DeviceErrorKind::Status && status == code; }
    bool operator==(const DeviceError&) const = default;
};

// The display text of a failure.
std::string device_error_text(const DeviceError& error);

}  // namespace orvane
