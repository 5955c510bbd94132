// The unit's calibration capture, the raw ADC capture with its noise analysis, and the OSC traffic
// statistics.
#include "adc/capture.hpp"
#include "commands/bench_commands.hpp"
#include "commands/device_io.hpp"
#include "config/text/text.hpp"
#include "osc/stats/traffic_stats.hpp"
#include "state/sessions.hpp"

namespace orvane {

namespace {


// The capture's hold on the unit: the state lock for one request at a time, and only while the
// unit the capture began on is still the selected one.
class SelectedUnitAccess final : public AdcUnitAccess {
public:
    // Taking the reference alone neither locks nor records a unit; the first successful with_link
    // settles which unit the capture belongs to.
    explicit SelectedUnitAccess(AppState& state) : state_(state) {}

    // Runs use under the state lock and answers false, without running it, when no unit is
    // connected or another one was selected since the first call. The link reference holds only
    // for the length of that call, as the lock goes when the method returns.
    bool with_link(const std::function<void(DeviceLink&)>& use) override {
        auto s = state_.lock();
        if (!s->link) return false;
        // The flag is separate from id_ because an empty id_ is a value the selection itself can
        // have, so it can't also mean "not begun".
        if (!began_) {
            began_ = true;
            id_ = s->selected_id;
        } else if (s->selected_id != id_) {
            return false;
        }
        use(*s->link);
        return true;
    }

private:
    AppState& state_;
    bool began_ = false;
    std::optional<std::string> id_;
};

}  // namespace

// Puts a configuration read from the unit into the session with this id, whether it is selected or
// parked. Answers false, with nothing changed, when no such session is left.
bool calibration_adopt(AppStateInner& s, std::string_view id, const Config& read,
                       std::vector<ValidationIssue> notices) {
    auto slots = session_find(s, id);
    if (!slots) return false;
    if (slots->selected) {
        // Without a working copy the read one is taken whole, with its notices. Otherwise the
        // notices are dropped, since they describe a text the working copy was not made from.
        if (!s.working) {
            s.working = read;
            s.notices = std::move(notices);
        } else {
            // Only the fader and pot calibration move over, so edits not yet stored survive. The
            // stored copy below is replaced whole, and those edits go on showing as differences
            // from it.
            s.working->calibration.fader = read.calibration.fader;
            s.working->calibration.pot = read.calibration.pot;
        }
        s.stored = read;
        return true;
    }
    // A parked session always holds both copies.
    slots->working->calibration.fader = read.calibration.fader;
    slots->working->calibration.pot = read.calibration.pot;
    *slots->stored = read;
    return true;
}

// The configuration is read before the state lock is taken here, so the session may have been
// parked or closed by the time it is adopted; that is why it is found by id and not taken from the
// selection.
std::expected<void, AppError> calibration_read_back(AppState& state, const std::string& id) {
    auto text = device_config_read(state);
    if (!text) return std::unexpected(std::move(text.error()));
    auto read = config_from_toml_text(*text);
    if (!read) return std::unexpected(app_error_config(std::move(read.error())));
    auto s = state.lock();
    // The unit the stop went to, wherever it stands now; gone, nothing can take its calibration.
    if (!calibration_adopt(*s, id, read->config, std::move(read->notices))) return std::unexpected(app_error_not_connected());
    return {};
}

std::expected<void, AppError> calibration_start(AppState& state, std::uint8_t target, std::uint8_t mask) {
    auto io = state.lock_io();
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto started = calibration_capture_start(*s->link, target, mask);
    if (!started) return std::unexpected(app_error_device(std::move(started.error())));
    return {};
}

// Takes the state lock alone, unlike start and stop, so a poll does not wait for whoever holds the
// I/O lock.
std::expected<CalibrationPoll, AppError> calibration_poll(AppState& state) {
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto poll = calibration_capture_poll(*s->link);
    if (!poll) return std::unexpected(app_error_device(std::move(poll.error())));
    return std::move(*poll);
}

std::expected<std::uint8_t, AppError> calibration_stop(AppState& state, bool save) {
    auto io = state.lock_io();
    auto s = state.lock();
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto stopped = calibration_capture_stop(*s->link, save);
    if (!stopped) return std::unexpected(app_error_device(std::move(stopped.error())));
    // Without saving there is no new calibration to fetch, and the copies in the session stay as
    // they are.
    if (!save) return *stopped;
    // The id is kept before the state lock goes, as the selection may change during the read. The
    // I/O lock stays held until the read is done.
    const std::string id = s->selected_id.value_or(std::string());
    s.unlock();
    if (auto adopted = calibration_read_back(state, id); !adopted) return std::unexpected(std::move(adopted.error()));
    return *stopped;
}

std::expected<AdcReport, AppError> adc_capture(AppState& state, std::uint16_t count) {
    // Only the clock pointer is fetched under the lock. The capture then runs without it and locks
    // again for each access through unit, so other requests get their turn in between.
    Clock* clock = nullptr;
    {
        auto s = state.lock();
        clock = s->clock;
    }
    SelectedUnitAccess unit(state);
    auto report = adc_capture_collect(unit, *clock, count);
    if (!report) {
        if (report.error().not_connected) return std::unexpected(app_error_not_connected());
        return std::unexpected(app_error_device(std::move(report.error().device)));
    }
    return std::move(*report);
}

Json osc_stats(AppState& state) {
    auto s = state.lock();
    return osc_stats_to_json(s->osc_traffic, s->clock->now());
}

void osc_stats_reset(AppState& state) {
    auto s = state.lock();
    osc_stats_reset(s->osc_traffic);
}

}  // namespace orvane
