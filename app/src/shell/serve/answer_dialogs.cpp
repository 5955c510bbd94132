/*
 * Turns the answer file's text into the dialog's reply, reading it afresh on each call.
 */
#include "shell/serve/answer_dialogs.hpp"

#include <fstream>
#include <sstream>

namespace orvane {

std::expected<Json, std::string> AnswerFileDialogs::open(const nlohmann::json& options) {
    (void)options;
    std::ifstream in(answer_file_, std::ios::binary);
    if (!in) return Json(nullptr);
    std::ostringstream text;
    text << in.rdbuf();
    std::string path = text.str();
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    // A file of only line breaks, such as "\r\n", is empty by now.
    if (path.empty()) return Json(nullptr);
    return Json(path);
}

}  // namespace orvane
