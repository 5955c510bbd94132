/*
 * Turns a DeviceError into its display text: `kind` picks the sentence, and only the fields that
 * kind uses are put into it.
 */
#include "device/error.hpp"

#include "device/texts.hpp"
#include "protocol/status.hpp"
#include "common/text_format.hpp"
#include "protocol/hex.hpp"

namespace orvane {

std::string device_error_text(const DeviceError& e) {
    namespace t = device_texts;
    switch (e.kind) {
        case DeviceErrorKind::NotFound: return std::string(t::kNotFound);
        case DeviceErrorKind::Transport: return text_format(t::kTransport, e.text);
        case DeviceErrorKind::Timeout: return std::string(t::kTimeout);
        case DeviceErrorKind::Malformed: return text_format(t::kMalformed, frame_error_text(e.frame));
        case DeviceErrorKind::Status:
            return text_format(t::kStatus, hex2(e.cmd), reply_status_name(e.status), e.text);
        // The command sent comes first, then the one answered; swapping them would still compile.
        case DeviceErrorKind::WrongReply: return text_format(t::kWrongReply, hex2(e.cmd), hex2(e.got));
        case DeviceErrorKind::TooShort: return text_format(t::kTooShort, hex2(e.cmd));
        case DeviceErrorKind::Other: return e.text;
        case DeviceErrorKind::Confirm:
            // States other than 3, 4 and 5, including the default 0, share the "not confirmed"
            // sentence, so an unfamiliar state still gives a text.
            switch (e.state) {
                case 3: return std::string(t::kConfirmCancelled);
                case 4: return std::string(t::kConfirmTimedOut);
                case 5: return std::string(t::kConfirmWithdrawn);
                default: return std::string(t::kConfirmNotConfirmed);
            }
    }
    // Reached only when `kind` is outside the enumerators.
    return {};
}

}  // namespace orvane
