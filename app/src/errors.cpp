#include "errors.hpp"

namespace orvane {

namespace {
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
}  // namespace

Json error_payload_to_json(const ErrorPayload& p) {
    Json params = Json::object();
    for (const auto& [k, v] : p.params) params[k] = v;
    Json out = Json::object();
    out["code"] = p.code;
    out["detail"] = p.detail ? Json(*p.detail) : Json(nullptr);
    out["message"] = p.message;
    out["params"] = std::move(params);
    return out;
}

std::string app_error_display(const AppError& e) {
    return std::visit(Overload{
                          [](const app_error::NotConnected&) { return std::string("Not connected to a device"); },
                          [](const app_error::NoSuchDevice& d) { return "No such device: " + d.id; },
                          [](const app_error::Failed& f) { return f.text; },
                          [](const app_error::NoInspection&) {
                              return std::string("No inspection is running; start one first");
                          },
                          [](const app_error::SelectionMoved&) {
                              return std::string("Another device was selected; nothing was changed");
                          },
                          [](const app_error::Coded& c) { return c.message; },
                      },
                      e);
}

ErrorPayload app_error_to_payload(const AppError& e) {
    return std::visit(Overload{
                          [&](const app_error::NotConnected&) {
                              return ErrorPayload{"not_connected", app_error_display(e), {}, std::nullopt};
                          },
                          [&](const app_error::NoSuchDevice& d) {
                              return ErrorPayload{"no_such_device", "That unit is not connected any more.", {},
                                                  app_error_display(app_error::NoSuchDevice{d.id})};
                          },
                          [&](const app_error::Failed& f) { return ErrorPayload{"failed", f.text, {}, std::nullopt}; },
                          [&](const app_error::NoInspection&) {
                              return ErrorPayload{"no_inspection", app_error_display(e), {}, std::nullopt};
                          },
                          [&](const app_error::SelectionMoved&) {
                              return ErrorPayload{"selection_moved", app_error_display(e), {}, std::nullopt};
                          },
                          [&](const app_error::Coded& c) {
                              ErrorPayload p{c.code, c.message, {}, c.detail};
                              for (const auto& [k, v] : c.params) p.params[k] = v;
                              return p;
                          },
                      },
                      e);
}

}  // namespace orvane
