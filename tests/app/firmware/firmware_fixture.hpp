#pragma once
// Units for the firmware update tests: simulators reached as if over raw HID on a bus that lists
// each unit with its own serial (a unit can leave the bus, show its boot loader's drive in a
// temporary folder and come back flashed), and a transport around a unit that notes every request
// and lets a test answer some of them itself. The update's thread body is kept by the test and run
// on the test's own thread, so every step is deterministic and every wait runs on the manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/state/state_fixture.hpp"
#include "device/hid_transport.hpp"
#include "firmware/firmware_update.hpp"
#include "protocol/commands.hpp"
#include "protocol/uf2_standin.hpp"

namespace orvane::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("orvane-fw-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One request as the unit saw it.
struct SeenRequest {
    std::uint8_t cmd = 0;
    Bytes payload;
};

// Forwards to a unit; notes every request; `answer` may answer one itself (return a value) or let
// it through (return none). `installs` overrides what handing over an image does.
class ScriptedUnit final : public DeviceTransport {
public:
    using Answer = std::optional<std::expected<Frame, DeviceError>>;

    explicit ScriptedUnit(std::unique_ptr<DeviceTransport> inner) : inner_(std::move(inner)) {}

    std::expected<Frame, DeviceError> transport_request(const Frame& r) override { return handle(r); }
    std::expected<Frame, DeviceError> transport_request_long(const Frame& r) override { return handle(r); }
    std::optional<Frame> transport_next_event() override { return inner_->transport_next_event(); }
    std::expected<void, DeviceError> transport_send(const Frame& r) override {
        seen.push_back({r.cmd, r.payload});
        return inner_->transport_send(r);
    }
    ConnectionInfo transport_describe() override { return inner_->transport_describe(); }
    bool transport_install_image(ByteView image) override {
        return installs ? installs(image) : inner_->transport_install_image(image);
    }

    std::size_t count(std::uint8_t c) const {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [c](const SeenRequest& r) { return r.cmd == c; }));
    }

    std::vector<SeenRequest> seen;
    std::function<Answer(const Frame&)> answer;
    std::function<bool(ByteView)> installs;

private:
    std::expected<Frame, DeviceError> handle(const Frame& r) {
        seen.push_back({r.cmd, r.payload});
        if (answer)
            if (auto mine = answer(r)) return *mine;
        return inner_->transport_request(r);
    }

    std::unique_ptr<DeviceTransport> inner_;
};

inline Frame answer_of(const Frame& request, Bytes payload = {}, std::uint8_t status = 0) {
    return Frame{std::move(payload), request.cmd, request.seq, status};
}

// Units on USB, each listed with its own serial. A unit asked to reboot into BOOTSEL leaves the
// bus and shows its drive (when the test gave it one); a listing flashes an image found on that
// drive into the unit, clears the drive and brings the unit back.
class FirmwareBus final : public HidLibrary {
public:
    explicit FirmwareBus(ManualClock& clock) : clock_(clock) {}

    struct Unit {
        std::shared_ptr<SimUnit> sim;
        std::optional<std::filesystem::path> drive;  // where its boot loader's drive appears
        bool flashes = true;  // false: the boot loader never takes the image
    };

    std::shared_ptr<SimUnit> plug(std::string path, std::string serial) {
        auto sim = std::make_shared<SimUnit>(SimUnit{std::move(path), simulator_new(std::move(serial), clock_), true});
        units_.push_back(std::make_shared<Unit>(Unit{sim, std::nullopt}));
        return sim;
    }
    Unit& unit(std::size_t i) { return *units_.at(i); }

    bool init() override { return true; }
    std::vector<HidDeviceInfo> enumerate() override {
        ++listings;
        std::vector<HidDeviceInfo> out;
        for (auto& u : units_) {
            flash_from_drive(*u);
            if (!u->sim->present) continue;
            const std::string& serial = u->sim->sim->serial;
            out.push_back({u->sim->path, 0x1209, 0x5A01, kHidUsagePage, kHidUsage, L"brisel-ware", L"ORVANE Mk1",
                           std::wstring(serial.begin(), serial.end())});
        }
        return out;
    }
    std::unique_ptr<HidDevice> open_path(const std::string& path) override {
        for (auto& u : units_)
            if (u->sim->present && u->sim->path == path) return std::make_unique<Device>(*this, u, clock_);
        return nullptr;
    }
    std::optional<std::string> last_error() override { return std::nullopt; }

    int listings = 0;

private:
    // Watches the requests on their way to the unit: REBOOT [1] sends it into its boot loader.
    class Device final : public HidDevice {
    public:
        Device(FirmwareBus& bus, std::shared_ptr<Unit> unit, ManualClock& clock)
            : bus_(bus), unit_(std::move(unit)), inner_(unit_->sim, clock) {}
        bool set_nonblocking() override { return true; }
        int write(ByteView report) override {
            const int n = inner_.write(report);
            // Output report: id, cmd, seq, status, len, payload.
            if (report.size() > 5 && report[1] == cmd::REBOOT && report[4] >= 1 && report[5] == 1) leaving_ = true;
            return n;
        }
        int read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
            const int n = inner_.read_timeout(buffer, timeout_ms);
            // The unit leaves once its answer to the reboot is on its way.
            if (leaving_ && n > 0) {
                leaving_ = false;
                bus_.to_bootloader(*unit_);
            }
            return n;
        }
        std::optional<std::string> last_error() override { return inner_.last_error(); }

    private:
        FirmwareBus& bus_;
        std::shared_ptr<Unit> unit_;
        SimHidDevice inner_;
        bool leaving_ = false;
    };

    void to_bootloader(Unit& u) {
        u.sim->present = false;
        if (!u.drive) return;
        std::filesystem::create_directories(*u.drive);
        write_file(*u.drive / "INFO_UF2.TXT", "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n");
    }

    void flash_from_drive(Unit& u) {
        if (!u.drive || u.sim->present || !u.flashes) return;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(*u.drive, ec)) {
            if (e.path().extension() != ".uf2" || !e.is_regular_file()) continue;
            u.sim->sim->transport_install_image(as_view(read_text(e.path())));
            std::filesystem::remove_all(*u.drive, ec);
            u.sim->present = true;
            return;
        }
    }

    static ByteView as_view(const std::string& text) {
        return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    ManualClock& clock_;
    std::vector<std::shared_ptr<Unit>> units_;
};

// A state on a manual clock and the firmware bus; the update's thread body is kept, not started.
class FirmwareTest : public ::testing::Test {
protected:
    FirmwareTest() : bus(clock), state(clock, bus) {}

    FirmwareThreadStart keep_body() {
        return [this](std::function<void()> body) -> std::expected<void, std::string> {
            kept = std::move(body);
            return {};
        };
    }
    // Runs the kept thread body on this thread, once.
    void run_update() {
        ASSERT_TRUE(kept) << "no update was started";
        auto body = std::move(kept);
        kept = nullptr;
        body();
    }

    // A built-in simulator selected, behind a ScriptedUnit.
    ScriptedUnit* select_simulator() {
        auto s = state.lock();
        session_park(*s);
        transport_simulator_attach(*s);
        read_unit(*s);
        auto unit = std::make_unique<ScriptedUnit>(std::move(s->link->transport));
        ScriptedUnit* raw = unit.get();
        s->link->transport = std::move(unit);
        return raw;
    }
    // A unit on the bus, selected as connecting to it would select it.
    void select_usb(const std::string& path) {
        auto s = state.lock();
        session_park(*s);
        ASSERT_TRUE(transport_hid_attach_path(*s, path));
        read_unit(*s);
    }
    // Puts a ScriptedUnit around the selected unit's transport.
    ScriptedUnit* script_selected() {
        auto s = state.lock();
        EXPECT_TRUE(s->link);
        auto unit = std::make_unique<ScriptedUnit>(std::move(s->link->transport));
        ScriptedUnit* raw = unit.get();
        s->link->transport = std::move(unit);
        return raw;
    }

    FirmwareStatus status() { return state.lock()->firmware; }

    ManualClock clock;
    FirmwareBus bus;
    AppState state;
    std::function<void()> kept;
};

}  // namespace orvane::testing
