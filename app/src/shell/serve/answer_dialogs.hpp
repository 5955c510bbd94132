#pragma once
// File dialogs for the served page under test: no dialog is shown; each one answers the path
// written in a file the test controls (nothing there, or an empty text, answers "cancelled").
// Only the hidden --test-dialog-answers option turns this on; the path it answers still passes the
// same checks as a path the user chose.
#include <filesystem>

#include "shell/bridge.hpp"

namespace orvane {

class AnswerFileDialogs final : public DialogService {
public:
    explicit AnswerFileDialogs(std::filesystem::path answer_file) : answer_file_(std::move(answer_file)) {}
    std::expected<Json, std::string> open(const nlohmann::json& options) override;

private:
    std::filesystem::path answer_file_;
};

}  // namespace orvane
