#include "protocol/status.hpp"

#include "common/text_format.hpp"
#include "protocol/texts.hpp"

namespace orvane {

std::string_view reply_status_name(std::uint8_t code) {
    return protocol_texts::kStatusNames[status_code_known(code)];
}

std::string reply_status_message(std::uint8_t code, ByteView payload) {
    const std::uint8_t known = status_code_known(code);
    std::string message(protocol_texts::kStatusMessages[known]);
    if (known != status_code(ReplyStatus::Validation) || payload.size() < 6) return message;
    const std::uint16_t line = le_u16(payload, 0);
    // The rule code ends at its first NUL; only printable ASCII of it reaches the message.
    std::string rule;
    for (const std::uint8_t byte : payload.subspan(2, 4)) {
        if (byte == 0) break;
        if (byte >= 0x20 && byte < 0x7F) rule += static_cast<char>(byte);
    }
    return text_format(protocol_texts::kValidationSuffix, message, std::to_string(line), rule);
}

}  // namespace orvane
