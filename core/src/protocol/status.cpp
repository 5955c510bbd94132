#include "protocol/status.hpp"

#include "common/text_format.hpp"
#include "protocol/texts.hpp"
#include "protocol/utf8.hpp"

namespace orvane {

std::string_view reply_status_name(std::uint8_t code) {
    return protocol_texts::kStatusNames[status_code_known(code)];
}

std::string reply_status_message(std::uint8_t code, ByteView payload) {
    const std::uint8_t known = status_code_known(code);
    std::string message(protocol_texts::kStatusMessages[known]);
    if (known != status_code(ReplyStatus::Validation) || payload.size() < 6) return message;
    const std::uint16_t line = le_u16(payload, 0);
    std::string rule = utf8_lossy(payload.subspan(2, 4));
    while (!rule.empty() && rule.back() == '\0') rule.pop_back();
    return text_format(protocol_texts::kValidationSuffix, message, std::to_string(line), rule);
}

}  // namespace orvane
