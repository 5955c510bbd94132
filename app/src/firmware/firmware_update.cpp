/*
 * Carries out a firmware update, from the checks on the image to reading back the version that
 * runs afterwards. firmware_update_start refuses what cannot work, marks the record running and
 * hands a FirmwareJob to a thread, which goes one of two ways: chunks over Raw HID, or a copy onto
 * the boot loader's drive. Both ways end in firmware_version_verify, and a real unit that restarts
 * is first awaited by its serial. The thread shares AppState with the rest of the program and
 * takes its lock for short steps, released during sleeps and between chunks. The link can vanish
 * in those gaps, so it is tested again after the lock is retaken.
 */
#include "firmware/firmware_update.hpp"

#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/text_format.hpp"
#include "device/hid_transport.hpp"
#include "device/info.hpp"
#include "device/panel.hpp"
#include "device/transfer.hpp"
#include "files/unit_memory.hpp"
#include "firmware/bootsel_drive.hpp"
#include "firmware/firmware_status.hpp"
#include "firmware/firmware_texts.hpp"
#include "protocol/commands.hpp"
#include "protocol/crc.hpp"
#include "protocol/uf2.hpp"
#include "protocol/uf2_standin.hpp"
#include "state/osc_report.hpp"
#include "state/sessions.hpp"
#include "state/unit_events.hpp"
#include "usb_watch.hpp"

namespace orvane {

namespace fs = std::filesystem;
namespace t = firmware_texts;
namespace phase = firmware_phase;

namespace {

// What the raw-HID transport calls itself: a real unit on USB.
constexpr std::string_view kRawHidTransport = "raw hid";

// Fractions are dropped and negative spans become 0: 2.9 s reads as 2. The limits compared with
// this value are therefore reached at the full second.
std::uint64_t whole_seconds(Duration d) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}


// The name an image goes by in messages: its last component, or the whole name when it has none.
std::string image_label(std::string_view name) {
    return image_name_last_component(name).value_or(std::string(name));
}

// The lock lasts just for this lookup. The reference is used after it is released, so the clock
// has to outlive the update.
Clock& state_clock(AppState& state) { return *state.lock()->clock; }

// Takes the lock for this one call, for steps that do not hold it already. Code inside a locked
// block calls firmware_phase_set directly.
void phase_step(AppState& state, std::string_view name) { firmware_phase_set(*state.lock(), name); }

// Drops every `reenumerating` event: the unit leaving the bus is the update's own doing.
void reenumerating_drop(EventQueue& queue) {
    // The queue is emptied and refilled, so the events that stay keep their order.
    std::vector<DeviceEvent> kept = queue.take_all();
    for (auto& e : kept)
        if (!std::holds_alternative<events::Reenumerating>(e)) queue.push(std::move(e));
}

std::expected<void, AppError> device_failure(DeviceError e) { return std::unexpected(app_error_device(std::move(e))); }

// The unit taken up from the HID listing becomes the selected unit, as connecting would make it.
void taken_up_select(AppStateInner& s, const std::string& id, TakenUp taken) {
    s.link.reset();
    s.link.emplace(std::move(taken.link));
    s.selected_id = id;
    s.caps = taken.caps;
    s.serial = taken.serial;
    // The configuration is copied here and moved on the next line. In the other order, stored
    // would be given a moved-from value.
    s.stored = taken.config.config;
    s.working = std::move(taken.config.config);
    s.notices = std::move(taken.config.notices);
    // An engine that exists is kept. A new one is modelled on the first parked session, or on the
    // defaults when nothing is parked.
    if (!s.engine)
        s.engine = s.parked.empty() ? session_engine_new_default() : session_engine_new_like(s.parked.front().engine);
    session_serial_remember(s);
    osc_bridge_sync(s);
}

// One attempt to take the updated unit up from USB.
std::expected<void, AppError> unit_return_attempt(AppState& state, const std::string& expected_serial) {
    // The lock is held three times for short steps: to fetch the two pointers, to choose a
    // candidate and to select the unit. Listing the bus and opening the unit happen between them
    // without it, so the rest of the program can go on.
    HidLibrary* hid = nullptr;
    Clock* clock = nullptr;
    {
        auto s = state.lock();
        hid = s->hid;
        clock = s->clock;
    }
    auto listed = hid_candidates_list(*hid);
    std::optional<HidCandidate> pick;
    {
        auto s = state.lock();
        if (listed) {
            for (const HidCandidate& c : *listed) {
                const std::string id = std::string(kUsbIdPrefix) + c.path;
                // A device that already has a session is passed over here; a parked one is looked
                // for by firmware_unit_return_wait before this attempt.
                if (session_id_known(*s, id)) continue;
                if (c.serial != expected_serial) continue;
                pick = c;
                break;
            }
        }
    }
    // A listing that failed and one without a match both end as not found, which the waiting loop
    // treats as a reason to try again.
    if (!pick) return device_failure(DeviceError::not_found());
    auto taken = unit_take_up(*pick, *clock, *hid);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // The listing's serial is the unit's own word; the identity must agree before the unit counts
    // as the one that was updated.
    if (taken->serial != expected_serial) return device_failure(DeviceError::not_found());
    const std::string id = std::string(kUsbIdPrefix) + pick->path;
    auto s = state.lock();
    // The lock was free while the unit was being opened, so a session for the same device may have
    // been made meanwhile. Selecting this one as well would give one device two sessions.
    if (session_id_known(*s, id)) return std::unexpected(app_error_failed(std::string(t::kTakenByWatch)));
    taken_up_select(*s, id, std::move(*taken));
    return {};
}

// Sends the image in order, holding the lock for one chunk at a time so that others can read the
// progress or use the state in between. Success answers an empty string: the version is not known
// yet, and the shared result type lets the caller return a failure as it is.
std::expected<std::string, AppError> hid_chunks_send(FirmwareJob& job) {
    const ByteView image = job.image;
    std::size_t offset = 0;
    while (offset < image.size()) {
        auto s = job.state.lock();
        // Tested on each pass because the device may have been closed while the lock was free
        // between two chunks.
        if (!s->link) return std::unexpected(app_error_not_connected());
        const std::size_t n = std::min(kFirmwareChunk, image.size() - offset);
        // The payload is the offset, a count in one byte and the data. kFirmwareChunk must
        // therefore not exceed 255, or the count would be cut. The last chunk carries whatever is
        // left.
        Bytes p;
        put_u32(p, static_cast<std::uint32_t>(offset));
        p.push_back(static_cast<std::uint8_t>(n));
        p.insert(p.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
                 image.begin() + static_cast<std::ptrdiff_t>(offset + n));
        auto sent = device_request(*s->link, cmd::FW_CHUNK, std::move(p));
        if (!sent) {
            // The abort needs a link, so the link is tested again first. The abort's own result is
            // ignored because the chunk's error is the one to report.
            if (!s->link) return std::unexpected(app_error_not_connected());
            (void)firmware_transfer_abort(*s->link);
            return std::unexpected(app_error_device(std::move(sent.error())));
        }
        offset += n;
        // Counts a chunk after the unit has answered it, so the page does not see bytes that
        // failed.
        s->firmware.sent = offset;
    }
    return std::string();
}

// Asks the user on the unit's right button until the reboot is approved; 100 ms between polls,
// withdrawn after 35 s.
std::expected<void, AppError> reboot_confirm_wait(FirmwareJob& job, Clock& clock) {
    phase_step(job.state, phase::kConfirm);
    const TimePoint start = clock.now();
    for (;;) {
        // The pause comes before the poll, outside the lock, so the first question follows the
        // reboot request by one interval.
        clock.sleep_for(kConfirmPoll);
        ConfirmState confirm;
        {
            auto s = job.state.lock();
            if (!s->link) return std::unexpected(app_error_not_connected());
            auto answer = device_confirm(*s->link, false);
            if (!answer) return device_failure(std::move(answer.error()));
            confirm = *answer;
        }
        if (confirm.state == kConfirmWaiting) {
            // With the limit at 35, a wait of 34.9 s reads as 34 and goes on, and one of 35.0 s
            // ends. The limit is tested after the answer, so an approval found in the last poll
            // still counts.
            if (whole_seconds(clock.now() - start) < kConfirmLimitS) continue;
            {
                auto s = job.state.lock();
                // The true flag withdraws the question, where the polls pass false. Its result is
                // ignored, since the timeout is reported either way.
                if (s->link) (void)device_confirm(*s->link, true);
            }
            return device_failure(DeviceError::confirm(kConfirmTimedOut));
        }
        if (confirm.state == kConfirmApproved) {
            phase_step(job.state, phase::kRebooting);
            return {};
        }
        // A state that is neither waiting nor approved ends the wait, and the error carries it on
        // to the message.
        return device_failure(DeviceError::confirm(confirm.state));
    }
}

// Places set in the state take precedence over the machine's own. The answer is a copy, so the
// search can run without the lock.
DriveSearchRoots drive_roots_of(AppState& state) {
    auto s = state.lock();
    return s->drive_roots ? *s->drive_roots : drive_roots_system();
}

}  // namespace

// The thread is detached and never joined, so the body has to own what it uses, and the state it
// refers to has to outlive it. A thread that cannot be created becomes an error text here instead
// of an exception.
std::expected<void, std::string> firmware_thread_spawn(std::function<void()> body) {
    try {
        std::thread([body = std::move(body)] {
            // Linux allows 15 characters and a terminator for a thread name, and this one has
            // exactly 15. A longer one would be refused and the thread would keep its old name.
            pthread_setname_np(pthread_self(), "firmware-update");
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().message());
    }
    return {};
}

std::expected<void, AppError> firmware_image_check(const Bytes& image, std::string_view name) {
    if (auto reason = uf2_image_check(image)) {
        return std::unexpected(app_error_failed(text_format(t::kImageRefused, image_label(name), *reason)));
    }
    return {};
}

std::expected<void, AppError> firmware_update_start(AppState& state, Bytes image, std::string name,
                                                    FirmwareMethod method, const FirmwareThreadStart& spawn) {
    // The image is judged before the lock is taken, since this looks at the bytes alone.
    if (auto checked = firmware_image_check(image, name); !checked) return checked;
    auto s = state.lock();
    // From this test to the end the lock is not released, so two starts cannot both find the
    // record idle.
    if (s->firmware.running) return std::unexpected(app_error_failed(std::string(t::kAlreadyRunning)));
    if (!s->caps) return std::unexpected(app_error_not_connected());
    if (method == FirmwareMethod::Bootsel && !(s->caps->flags & kCapBootsel))
        return std::unexpected(app_error_failed(std::string(t::kNoBootsel)));
    if (method == FirmwareMethod::Hid && !(s->caps->flags & kCapFirmwareHid))
        return std::unexpected(app_error_failed(std::string(t::kNoRawHid)));
    if (s->selected_id == kVirtualId) return std::unexpected(app_error_failed(std::string(t::kVirtualDevice)));
    if (!s->link) return std::unexpected(app_error_not_connected());
    // The stand-in exists for the simulators; a real unit would be left without working firmware.
    if (uf2_is_standin(image) && s->link->transport->transport_describe().transport == kRawHidTransport)
        return std::unexpected(app_error_failed(std::string(t::kStandinRefused)));
    // Read before anything is sent. The version is later compared with the new one, and the serial
    // is how the unit is recognised after its restart.
    auto identity = device_identity_read(*s->link);
    if (!identity) return std::unexpected(app_error_device(std::move(identity.error())));

    // Taken before the image is moved into the job, which leaves the local one without its bytes.
    const std::uint64_t total = image.size();
    FirmwareJob job{state, std::move(image), std::move(name), method, identity->firmware, identity->serial};
    firmware_status_begin(*s, method, identity->firmware, total);
    // Started under the same hold of the lock that marked the update running, so a thread that
    // cannot start never leaves the record running (which would refuse every later update and keep
    // the USB watch paused).
    auto started = spawn([job = std::move(job)]() mutable { firmware_update_thread(std::move(job)); });
    if (!started) {
        const std::string text = text_format(t::kThreadNotStarted, started.error());
        // Undoes the running mark left by firmware_status_begin. The failure is told twice: in the
        // record for the page and as the result for the caller.
        s->firmware.running = false;
        s->firmware.done = true;
        s->firmware.ok = false;
        s->firmware.failed_in = std::string(phase::kReading);
        s->firmware.message = text;
        return std::unexpected(app_error_failed(text));
    }
    return {};
}

// Owns the job, so the image lives until the update is over. Either way gives a version or an
// error, and the record is closed under one hold of the lock.
void firmware_update_thread(FirmwareJob job) {
    auto version = job.method == FirmwareMethod::Bootsel ? firmware_update_bootsel(job) : firmware_update_hid(job);
    auto s = job.state.lock();
    if (version) firmware_update_finish(*s, std::move(*version));
    else firmware_update_fail(*s, version.error());
}

std::expected<std::string, AppError> firmware_update_hid(FirmwareJob& job) {
    // The checksum covers the whole image and is computed before the lock is taken, as it needs
    // nothing from the state.
    const std::uint32_t crc = protocol_crc32(ByteView(job.image));
    {
        auto s = job.state.lock();
        if (!s->link) return std::unexpected(app_error_not_connected());
        Bytes p;
        // The unit is told the length and the checksum before the first chunk. The phase changes
        // after it has accepted them, so a refusal is recorded under "reading".
        put_u32(p, static_cast<std::uint32_t>(job.image.size()));
        put_u32(p, crc);
        auto begun = device_request(*s->link, cmd::FW_BEGIN, std::move(p));
        if (!begun) return std::unexpected(app_error_device(std::move(begun.error())));
        firmware_phase_set(*s, phase::kTransferring);
    }
    if (auto sent = hid_chunks_send(job); !sent) return sent;

    bool reenumerates = false;
    bool simulated = false;
    {
        auto s = job.state.lock();
        firmware_phase_set(*s, phase::kCommitting);
        if (!s->link) return std::unexpected(app_error_not_connected());
        // Asked before the commit, while the link is known to exist; the answer decides below
        // whether there is a USB device to wait for.
        simulated = s->link->transport->transport_describe().simulated;
        auto committed = device_request(*s->link, cmd::FW_COMMIT, {});
        if (!committed) {
            if (!s->link) return std::unexpected(app_error_not_connected());
            (void)firmware_transfer_abort(*s->link);
            return std::unexpected(app_error_device(std::move(committed.error())));
        }
        // A first payload byte of 1 says the unit restarts. An empty payload counts as no restart,
        // and the version is then read over the same link.
        reenumerates = !committed->payload.empty() && committed->payload[0] == 1;
    }
    if (reenumerates) {
        phase_step(job.state, phase::kRebooting);
        if (!simulated) {
            // The restart ends the old connection, so it is closed before the search for the unit
            // begins. The lock lasts for this statement alone, and the wait takes its own.
            device_close(*job.state.lock());
            if (auto back = firmware_unit_return_wait(job.state, job.expected_serial); !back)
                return std::unexpected(std::move(back.error()));
        }
    }
    return firmware_version_verify(job.state);
}

std::expected<std::string, AppError> firmware_update_bootsel(FirmwareJob& job) {
    Clock& clock = state_clock(job.state);
    bool simulated = false;
    bool asks = false;
    {
        auto s = job.state.lock();
        firmware_phase_set(*s, phase::kRebooting);
        if (!s->link) return std::unexpected(app_error_not_connected());
        simulated = s->link->transport->transport_describe().simulated;
        auto rebooting = device_reboot(*s->link, true);
        if (!rebooting) return std::unexpected(app_error_device(std::move(rebooting.error())));
        // True means the unit wants the user's approval before it restarts; otherwise the phase is
        // already right and the wait for the drive can begin.
        asks = *rebooting;
    }
    if (asks) {
        if (auto approved = reboot_confirm_wait(job, clock); !approved) return std::unexpected(std::move(approved.error()));
    }

    if (simulated) {
        {
            auto s = job.state.lock();
            firmware_phase_set(*s, phase::kCopying);
            if (!s->link) return std::unexpected(app_error_not_connected());
            // A simulator has no drive to copy to, so the image is put into it directly. Its link
            // stays open, and the version is read without a wait.
            if (!s->link->transport->transport_install_image(job.image))
                return std::unexpected(app_error_failed(std::string(t::kSimulatorRejected)));
            s->firmware.sent = s->firmware.total;
        }
        return firmware_version_verify(job.state);
    }

    device_close(*job.state.lock());
    {
        auto s = job.state.lock();
        firmware_phase_set(*s, phase::kWaitingVolume);
        s->firmware.waited_s = 0;
    }
    // The places are fetched once and used for both waits, the one for the drive to appear and the
    // one for it to go.
    const DriveSearchRoots roots = drive_roots_of(job.state);
    const TimePoint start = clock.now();
    std::optional<fs::path> drive;
    for (;;) {
        // The search comes before the time limit, so a drive that shows up during the last pause
        // is still used.
        drive = bootsel_drive_find(roots);
        if (drive) break;
        const Duration waited = clock.now() - start;
        // Stored on each pass without a drive, so the page can show how long the wait has lasted.
        job.state.lock()->firmware.waited_s = whole_seconds(waited);
        if (waited > std::chrono::seconds(kDriveLimitS))
            return std::unexpected(app_error_failed(text_format(t::kDriveMissing, kBootselLabel, kDriveLimitS)));
        clock.sleep_for(kDrivePoll);
    }

    phase_step(job.state, phase::kCopying);
    auto written = drive_image_write(*drive, drive_file_name(job.name), job.image);
    if (!written) {
        return std::unexpected(app_error_failed(text_format(t::kCannotCopy, path_display(written.error().target),
                                                            system_failure_text(written.error().failure))));
    }
    {
        auto s = job.state.lock();
        // The copy is one call, so the count goes from 0 to the total in a single step.
        s->firmware.sent = s->firmware.total;
    }
    // The boot loader flashes the image and restarts the chip; its drive goes away meanwhile. A
    // drive that stays is not an error: the wait for the unit decides.
    const TimePoint copied = clock.now();
    while (bootsel_drive_find(roots) && whole_seconds(clock.now() - copied) < kDriveGoneLimitS) clock.sleep_for(kDrivePoll);

    if (auto back = firmware_unit_return_wait(job.state, job.expected_serial); !back) return std::unexpected(std::move(back.error()));
    return firmware_version_verify(job.state);
}

// The unit can come back in two ways: as a parked session that appeared during the wait, or
// through an attempt of this loop to open it. Both demand the expected serial, so another unit
// plugged in meanwhile is not taken for the updated one.
std::expected<void, AppError> firmware_unit_return_wait(AppState& state, const std::string& expected_serial) {
    Clock& clock = state_clock(state);
    phase_step(state, phase::kWaitingDevice);
    const TimePoint start = clock.now();
    for (;;) {
        {
            auto s = state.lock();
            // Only the unit that was updated: its serial was read from its identity at the start.
            auto parked = std::find_if(s->parked.begin(), s->parked.end(), [&](const ParkedSession& p) {
                return p.id.starts_with(kUsbIdPrefix) && p.serial == expected_serial;
            });
            if (parked != s->parked.end()) {
                // The id is copied because selecting a session may change the list that the
                // iterator points into.
                const std::string id = parked->id;
                if (auto selected = session_select(*s, id); !selected) return selected;
                session_serial_remember(*s);
                osc_bridge_sync(*s);
                return {};
            }
        }
        // Runs after the block above has released the lock, because the attempt takes the lock
        // itself and talks to USB without it.
        auto attempt = unit_return_attempt(state, expected_serial);
        if (attempt) return {};
        const std::string last_error = app_error_fmt(attempt.error());
        // Tested after an attempt, so at least one is made and the message can name the latest
        // error. With a limit of 30, a wait of 29.9 s reads as 29 and gets one more round.
        if (whole_seconds(clock.now() - start) >= kReturnLimitS)
            return std::unexpected(app_error_failed(text_format(t::kNotBack, kReturnLimitS, last_error)));
        clock.sleep_for(kReturnPoll);
    }
}

std::expected<std::string, AppError> firmware_version_verify(AppState& state) {
    auto s = state.lock();
    firmware_phase_set(*s, phase::kVerifying);
    // Draining comes before the two removals so that events it brings in are covered as well. Both
    // queues are cleared of the restart, or it would still be reported after the update.
    device_events_drain(*s);
    reenumerating_drop(s->events);
    s->page_events.erase_if([](const DeviceEvent& e) { return std::holds_alternative<events::Reenumerating>(e); });
    if (!s->link) return std::unexpected(app_error_not_connected());
    auto identity = device_identity_read(*s->link);
    if (!identity) return std::unexpected(app_error_device(std::move(identity.error())));
    // This is what the unit itself reports now. firmware_update_finish compares it with the
    // version read at the start.
    return identity->firmware;
}

std::expected<Bytes, AppError> firmware_file_read(const std::string& path) {
    const fs::path file(path);
    auto cannot_read = [&](std::string reason) {
        return std::unexpected(app_error_failed(text_format(t::kCannotRead, path, reason)));
    };
    std::error_code ec;
    // Follows links, so a link to a regular file is accepted. The type is tested before opening
    // because opening a FIFO could block until a writer appears.
    const fs::file_status st = fs::status(file, ec);
    if (ec) return cannot_read(system_failure_text(system_failure_from(ec)));
    if (!fs::is_regular_file(st)) return cannot_read(std::string(t::kNotRegularFile));
    // The content decides what an image is, whatever the file is called.
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return cannot_read(system_failure_text(system_failure_from(ec)));
    // The size is tested before the buffer is allocated, so a huge file costs no memory.
    if (size > kFirmwareFileCap) return cannot_read(std::string(t::kFileTooLarge));

    std::ifstream in(file, std::ios::binary);
    if (!in) return cannot_read(system_failure_text(system_failure_from_errno(errno)));
    Bytes image(static_cast<std::size_t>(size));
    // Asks for no more than the size found above, so bytes added to the file since then are left
    // out.
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // A file that changed meanwhile is read as far as it goes; the image check judges the bytes.
    image.resize(static_cast<std::size_t>(in.gcount()));
    // A short read at the end of the file sets other flags than bad, so this catches real read
    // errors alone.
    if (in.bad()) return cannot_read(system_failure_text(system_failure_from_errno(errno)));
    return image;
}

// Gives uploaded bytes a plain name: "build/fw.uf2" becomes "fw.uf2", and ".." becomes
// "firmware.uf2".
std::string firmware_image_name(const std::string& name) {
    return image_name_last_component(name).value_or(std::string(kDefaultImageName));
}

// The whole path is passed as the name. Messages and the file name on the drive take its last
// component later.
std::expected<void, AppError> firmware_start_file(AppState& state, const std::string& path, FirmwareMethod method,
                                                  const FirmwareThreadStart& spawn) {
    auto image = firmware_file_read(path);
    if (!image) return std::unexpected(std::move(image.error()));
    return firmware_update_start(state, std::move(*image), path, method, spawn);
}

std::expected<void, AppError> firmware_start_bytes(AppState& state, const std::string& name, Bytes image,
                                                   FirmwareMethod method, const FirmwareThreadStart& spawn) {
    return firmware_update_start(state, std::move(image), firmware_image_name(name), method, spawn);
}

// Applies the same reading and image checks as a start from a file, without the state, so the
// answer says nothing about whether the connected unit would accept the image.
std::expected<void, AppError> firmware_check_file(const std::string& path) {
    auto image = firmware_file_read(path);
    if (!image) return std::unexpected(std::move(image.error()));
    return firmware_image_check(*image, path);
}

}  // namespace orvane
