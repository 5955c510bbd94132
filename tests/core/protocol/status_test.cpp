/*
 * Checks the texts shown for a device's reply status. The code alone selects the name and the
 * basic message, and only a validation failure (status 6) also reads the reply's payload, to add
 * the line and rule.
 */
#include "protocol/status.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Codes past 11 fall back to the texts of code 1, as 12 and 200 show. The payload is empty here,
// so status 6 gives its message without a line or rule.
TEST(ReplyStatus, NamesAndMessagesOfEveryCode) {
    struct Row {
        std::uint8_t code;
        std::string_view name;
        std::string_view message;
    };
    const Row rows[] = {
        {0, "Ok", "ok"},
        {1, "UnknownCmd", "the device does not know this command"},
        {2, "BadLength", "payload length out of range"},
        {3, "BadState", "the device cannot accept this command in its current state"},
        {4, "CrcMismatch", "the transferred bytes did not match their CRC32"},
        {5, "Busy",
         "the unit is in the middle of another transfer (another window or tool is writing its file); try again "
         "when it is done"},
        {6, "Validation", "the configuration failed validation on the device"},
        {7, "OutOfRange", "an argument was out of range"},
        {8, "FlashError", "the device could not write flash"},
        {9, "NotSupported", "this device build does not have that feature"},
        {10, "Pending", "waiting for the right button on ORVANE"},
        {11, "RateLimited", "too many writes in a row; wait a minute and write again"},
        {12, "UnknownCmd", "the device does not know this command"},
        {200, "UnknownCmd", "the device does not know this command"},
    };
    for (const Row& r : rows) {
        // The code is cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(reply_status_name(r.code), r.name) << int(r.code);
        EXPECT_EQ(reply_status_message(r.code, {}), r.message) << int(r.code);
    }
}

TEST(ReplyStatus, ValidationAnswerNamesLineAndRule) {
    const std::string plain = "the configuration failed validation on the device";
    struct Case {
        Bytes payload;
        std::string expected;
    };
    // The payload is a two-byte line number, low byte first, then four bytes of rule code: 0x2C,
    // 0x01 is 44 + 256 = 300. Five bytes are too few, so the detail is left out altogether, while
    // bytes after the sixth are ignored. A code of four characters needs no closing NUL.
    const Case cases[] = {
        {{0x0C, 0x00, 0x45, 0x30, 0x33, 0x00}, plain + " (line 12, rule E03)"},
        {{0x0C, 0x00, 0x45, 0x30, 0x33}, plain},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, plain + " (line 0, rule )"},
        {{0x2C, 0x01, 'F', '0', '1', 0x00, 0x99}, plain + " (line 300, rule F01)"},
        // The code ends at its first NUL, and only its printable characters are shown.
        {{0x01, 0x00, 0x00, 'E', 0x00, 0x00}, plain + " (line 1, rule )"},
        {{0x07, 0x00, 0x45, 0x00, 0x33, 0x00}, plain + " (line 7, rule E)"},
        {{0x02, 0x00, 'E', 0x1B, '3', 0xFF}, plain + " (line 2, rule E3)"},
        {{0x03, 0x00, 'E', '1', '2', '3'}, plain + " (line 3, rule E123)"},
    };
    for (const Case& c : cases) {
        const std::string message = reply_status_message(6, c.payload);
        EXPECT_EQ(message, c.expected);
        // The padding must not leak into the text: a NUL inside the string would cut it short
        // wherever it is handled as a C string.
        EXPECT_EQ(message.find('\0'), std::string::npos);
    }
    // Other statuses never read the payload.
    EXPECT_EQ(reply_status_message(3, Bytes{0x0C, 0x00, 0x45, 0x30, 0x33, 0x00}),
              "the device cannot accept this command in its current state");
}

}  // namespace
}  // namespace orvane
