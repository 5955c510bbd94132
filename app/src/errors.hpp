#pragma once
// The failure of a command (AppError) and the record the page receives for it (ErrorPayload).
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

using Json = nlohmann::ordered_json;

struct ErrorPayload {
    std::string code;
    std::string message;
    std::map<std::string, std::string> params;  // ascending byte order
    std::optional<std::string> detail;
};

// Written with its members in the order the page reads them: code, detail, message, params.
Json error_payload_to_json(const ErrorPayload& p);

namespace app_error {
struct NotConnected {};
struct NoSuchDevice {
    std::string id;
};
struct Failed {
    std::string text;
};
struct NoInspection {};
struct SelectionMoved {};
// An error that carries its own code, message, parameters (in the order added) and detail.
struct Coded {
    std::string code;
    std::string message;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> detail;
};
}  // namespace app_error

using AppError = std::variant<app_error::NotConnected, app_error::NoSuchDevice, app_error::Failed,
                              app_error::NoInspection, app_error::SelectionMoved, app_error::Coded>;

std::string app_error_display(const AppError& e);
ErrorPayload app_error_to_payload(const AppError& e);

}  // namespace orvane
