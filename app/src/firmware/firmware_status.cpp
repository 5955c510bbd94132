/*
 * Turns update methods and the status record into the page's form and moves that record from start
 * to end. Its functions on AppStateInner take no lock, so the caller must hold it. A run goes from
 * firmware_status_begin through phase changes to either firmware_update_finish or
 * firmware_update_fail.
 */
#include "firmware/firmware_status.hpp"

#include "firmware/firmware_texts.hpp"

namespace orvane {

std::string_view firmware_method_name(FirmwareMethod method) {
    return method == FirmwareMethod::Hid ? "hid" : "bootsel";
}

// The match is exact and in lower case; other text gives none.
std::optional<FirmwareMethod> firmware_method_parse(std::string_view text) {
    if (text == "hid") return FirmwareMethod::Hid;
    if (text == "bootsel") return FirmwareMethod::Bootsel;
    return std::nullopt;
}

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// The list of passed phases is not part of the object.
Json firmware_status_to_json(const FirmwareStatus& f) {
    Json j = Json::object();
    j["running"] = f.running;
    j["done"] = f.done;
    j["ok"] = f.ok;
    j["method"] = f.method ? Json(std::string(firmware_method_name(*f.method))) : Json(nullptr);
    j["phase"] = f.phase;
    j["waited_s"] = f.waited_s;
    j["failed_in"] = text_or_null(f.failed_in);
    j["sent"] = f.sent;
    j["total"] = f.total;
    j["message"] = text_or_null(f.message);
    j["version_before"] = text_or_null(f.version_before);
    j["version_after"] = text_or_null(f.version_after);
    return j;
}

void firmware_phase_set(AppStateInner& s, std::string_view phase) {
    s.firmware.phase = std::string(phase);
    s.firmware.phases.emplace_back(phase);
}

void firmware_status_begin(AppStateInner& s, FirmwareMethod method, std::string version_before, std::uint64_t total) {
    FirmwareStatus& f = s.firmware;
    // Replacing the whole record also empties the list of phases, so "reading" becomes its first
    // entry.
    f = FirmwareStatus{};
    f.running = true;
    f.method = method;
    f.version_before = std::move(version_before);
    f.total = total;
    firmware_phase_set(s, firmware_phase::kReading);
}

void firmware_update_finish(AppStateInner& s, std::string version_after) {
    FirmwareStatus& f = s.firmware;
    f.running = false;
    f.done = true;
    f.ok = true;
    firmware_phase_set(s, firmware_phase::kDone);
    // The versions are compared before version_after is moved into the record.
    if (f.version_before == version_after) f.message = std::string(firmware_texts::kVersionUnchanged);
    else f.message.reset();
    f.version_after = std::move(version_after);
}

void firmware_update_fail(AppStateInner& s, const AppError& error) {
    FirmwareStatus& f = s.firmware;
    // The phase itself stays where the failure happened, and "done" is not added to the list.
    f.failed_in = f.phase;
    f.running = false;
    f.done = true;
    f.ok = false;
    f.message = app_error_fmt(error);
}

}  // namespace orvane
