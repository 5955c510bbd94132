/*
 * Numbers requests, sends them through the link's transport and sorts the answers by status.
 * device_request_raw does the sending and checks that the answer belongs to the command;
 * device_request and device_request_pending build on it and differ in which statuses they accept.
 * The sequence counter and the lost mark live in the link and carry over from call to call.
 */
#include "device/link.hpp"

#include "protocol/status.hpp"

namespace orvane {

std::uint8_t device_link_next_seq(DeviceLink& link) {
    link.seq = static_cast<std::uint8_t>(link.seq + 1);
    // kEventSeq marks event reports, so an answer with that number could not be told from one:
    // after 254 comes 0.
    if (link.seq == kEventSeq) link.seq = 0;
    return link.seq;
}

std::expected<Frame, DeviceError> device_request_raw(DeviceLink& link, std::uint8_t cmd, Bytes payload,
                                                     RequestForm form) {
    const std::uint8_t seq = device_link_next_seq(link);
    auto request = frame_request_new(cmd, seq, std::move(payload));
    if (!request) return std::unexpected(DeviceError::malformed(request.error()));
    auto answer = form == RequestForm::Long ? link.transport->transport_request_long(*request)
                                            : link.transport->transport_request(*request);
    if (!answer) {
        // Only a Transport error sets the mark; a wrong reply or a bad status leaves it as it was.
        if (answer.error().kind == DeviceErrorKind::Transport) link.lost = true;
        return std::unexpected(std::move(answer.error()));
    }
    if (answer->cmd != cmd) return std::unexpected(DeviceError::wrong_reply(cmd, answer->cmd));
    return answer;
}

DeviceError device_status_error(std::uint8_t status, std::uint8_t cmd, ByteView payload) {
    // Mapped first so that the message and the error use the same code: a status of 200 is
    // reported as 1 in both.
    const std::uint8_t known = status_code_known(status);
    return DeviceError::status_error(reply_status_message(known, payload), known, cmd);
}

std::expected<Frame, DeviceError> device_request(DeviceLink& link, std::uint8_t cmd, Bytes payload,
                                                 RequestForm form) {
    auto answer = device_request_raw(link, cmd, std::move(payload), form);
    if (!answer) return answer;
    if (answer->status == status_code(ReplyStatus::Ok)) return answer;
    return std::unexpected(device_status_error(answer->status, cmd, answer->payload));
}

std::expected<PendingAnswer, DeviceError> device_request_pending(DeviceLink& link, std::uint8_t cmd, Bytes payload,
                                                                 RequestForm form) {
    auto answer = device_request_raw(link, cmd, std::move(payload), form);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status == status_code(ReplyStatus::Ok)) return PendingAnswer{std::move(*answer), false};
    if (answer->status == status_code(ReplyStatus::Pending)) return PendingAnswer{std::move(*answer), true};
    return std::unexpected(device_status_error(answer->status, cmd, answer->payload));
}

}  // namespace orvane
