#pragma once
// The built-in simulated unit: a 4-fader, 4-pot, 24-key controller with 24 RGB LEDs, a 128 x 64
// OLED with 2 softkeys and 8 presets, answering every request at once as the unit's firmware does.
// It is a DeviceTransport, so everything above the transport runs on it unchanged. Its time comes
// from the injected clock; it has no thread and no lock (the owner serialises every call).
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "device/info.hpp"
#include "device/kept_events.hpp"
#include "device/transport.hpp"
#include "protocol/frame.hpp"

namespace orvane {

// Fixed identity and limits of the simulated unit.
inline constexpr std::uint8_t kSimProtocolVersion = 2;
inline constexpr std::uint8_t kSimHardwareRevision = 0;
inline constexpr std::uint8_t kSimFaders = 4;
inline constexpr std::uint8_t kSimPots = 4;
inline constexpr std::uint8_t kSimKeys = 24;
inline constexpr std::uint8_t kSimLeds = 24;
inline constexpr std::uint8_t kSimPresets = 8;
inline constexpr std::uint8_t kSimOledWidth = 128;
inline constexpr std::uint8_t kSimOledHeight = 64;
inline constexpr std::uint8_t kSimSoftkeys = 2;
inline constexpr std::size_t kSimOledLines = 8;
inline constexpr std::uint16_t kSimAdcFullScale = 4095;
inline constexpr std::uint32_t kSimCapabilityFlags = 0x67FC;
inline constexpr std::uint32_t kSimKeyboardFlag = 0x2;
inline constexpr std::uint32_t kSimFirmwareCapacity = 0x200000;
inline constexpr std::uint32_t kSimConfigCapacity = 0x1FF00;
inline constexpr std::uint32_t kSimPreviewCapacity = 0x18000;
inline constexpr std::uint8_t kSimFirmwareChunk = 55;
inline constexpr std::uint32_t kSimUptimeStep = 5;
// Time-outs of the unit's clock, in milliseconds.
inline constexpr std::uint64_t kSimWriteTimeoutMs = 5000;
inline constexpr std::uint64_t kSimReadTimeoutMs = 5000;
inline constexpr std::uint64_t kSimPreviewTimeoutMs = 3000;
// The serial the application gives its first simulated unit.
inline constexpr std::string_view kSimFirstSerial = "SIM0000000000001";
inline constexpr std::string_view kSimProductTemplate = "{} ORVANE (simulated)";
inline constexpr std::string_view kSimPath = "sim://orvane";
inline constexpr std::string_view kSimTransportName = "simulator";

// Event types the simulator queues.
inline constexpr std::uint8_t kSimEventPresetChanged = 2;
inline constexpr std::uint8_t kSimEventControlMoved = 3;
inline constexpr std::uint8_t kSimEventReenumerating = 5;
inline constexpr std::uint8_t kSimEventPreviewEnded = 6;
inline constexpr std::uint8_t kPreviewEndedByHost = 0;
inline constexpr std::uint8_t kPreviewEndedTimeOut = 1;
inline constexpr std::uint8_t kPreviewEndedReplaced = 3;

struct SimFirmwareVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 11;
    std::uint8_t patch = 4;

    bool operator==(const SimFirmwareVersion&) const = default;
};

struct FirmwareUpload {
    Bytes image;  // the announced length, zero-filled at the start
    std::uint64_t length = 0;
    std::uint64_t received = 0;  // sum of the accepted chunk lengths
    std::uint32_t crc = 0;
};

struct PreviewUploadState {
    Bytes buffer;  // the announced total length
    std::uint32_t total = 0;
    std::uint32_t crc = 0;
    std::uint64_t next = 0;  // end of the part received without gaps
    std::uint64_t end = 0;   // total minus the kept suffix
};

// Slot i is control index i + 1 of the target.
struct CalibrationCapture {
    std::array<std::uint16_t, 4> observed_min{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::array<std::uint16_t, 4> observed_max{};
    std::array<std::uint16_t, 4> raw{};
    std::array<std::uint16_t, 4> mark_min{};
    std::array<std::uint16_t, 4> mark_center{};
    std::array<std::uint16_t, 4> mark_max{};
    std::uint32_t polls = 0;
    std::uint8_t target = 0;  // 0 faders, 1 pots
    std::uint8_t mask = 0;
    std::uint8_t marked = 0;  // bit 0 minimum, 1 centre, 2 maximum
};

// The unit's whole state. The fields are open: the command handler and the tests work on them.
class Simulator final : public DeviceTransport {
public:
    Simulator(std::string serial, Clock& clock);

    std::expected<Frame, DeviceError> transport_request(const Frame& request) override;
    std::expected<Frame, DeviceError> transport_request_long(const Frame& request) override;
    std::optional<Frame> transport_next_event() override;
    std::expected<void, DeviceError> transport_send(const Frame& request) override;
    ConnectionInfo transport_describe() override;
    // Kinds as the page numbers them: 0 fader (1..4), 1 pot (1..4), 2 key (panel index; 24 and 25
    // the softkeys), 3 softkey (0..1). The movement becomes a control_moved event, never MIDI.
    bool transport_simulate_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) override;
    // Puts fader (kind 0) or pot (kind 1) 1..4 at a raw ADC position for calibration captures.
    bool transport_place_control(std::uint8_t kind, std::uint8_t index, std::uint16_t raw) override;
    bool transport_install_image(ByteView image) override;
    Bytes transport_take_midi() override;
    std::optional<PanelView> transport_panel_view() override;
    // A fresh unit with this one's serial, stored configuration (calibration included) and firmware.
    std::unique_ptr<DeviceTransport> transport_restarted() override;

    std::string serial;
    std::string config_text;  // the stored configuration, as the unit keeps `config.toml`
    DeviceState transfer_state = DeviceState::Idle;
    Bytes write_buffer;
    std::uint64_t write_length = 0;
    std::uint32_t write_crc = 0;
    std::uint64_t write_received = 0;
    LockOwner lock_owner = LockOwner::None;
    SimFirmwareVersion firmware_version;
    std::uint32_t uptime_ms = 0;
    TimePoint clock_start{};
    std::uint64_t last_request_ms = 0;
    std::uint64_t last_write_ms = 0;
    std::array<Rgb, kLedCount> led_colors{};
    std::array<Rgb, kLedCount> led_staging{};
    bool led_host_control = false;
    std::array<std::string, kSimOledLines> oled_lines{};
    std::array<std::uint8_t, kSimOledLines> oled_inverted{};
    std::array<std::string, kSimSoftkeys> softkey_labels{"MENU", "PRESET"};
    std::array<std::uint8_t, kOledBitmapBytes> bitmap_back{};
    std::array<std::uint8_t, kOledBitmapBytes> bitmap_front{};
    bool oled_host_control = false;
    bool bitmap_shown = false;
    KeptEvents events;
    std::array<std::optional<std::uint16_t>, 4> fader_positions{};
    std::array<std::optional<std::uint16_t>, 4> pot_positions{};
    std::optional<FirmwareUpload> firmware_upload;
    std::optional<std::string> preview_text;  // shown as a live preview
    bool preview_preset_override = false;
    std::uint8_t preview_preset = 0;
    std::optional<PreviewUploadState> preview_upload;
    std::optional<Bytes> last_preview;  // base of the next preview upload
    std::optional<CalibrationCapture> calibration_capture;

    Clock* clock;

private:
    std::expected<Frame, DeviceError> handle(const Frame& request);
};

// A unit in its factory state with the given serial.
std::unique_ptr<Simulator> simulator_new(std::string serial, Clock& clock);

// Whole milliseconds since the unit was created.
std::uint64_t simulator_clock_ms(const Simulator& unit);
// The clock minus an earlier reading, floored at 0.
std::uint64_t simulator_elapsed_ms(const Simulator& unit, std::uint64_t since_ms);

// The time-outs: an abandoned write, a forgotten read, a preview nobody keeps alive.
void simulator_tick(Simulator& unit);

// Appends an event report (command EVENT, seq 255, status 0) with the payload.
void simulator_queue_event(Simulator& unit, Bytes payload);

// Queues the control_moved report of a movement; the value is given as the event carries it.
void simulator_control_event(Simulator& unit, std::uint8_t kind, std::uint8_t index, std::uint16_t value);

// After an image passed its check: patch number + 1, uptime 0, a reenumerating event.
void simulator_install_image(Simulator& unit);

// The configuration the unit shows: the preview while one is shown, else the stored text.
const std::string& simulator_shown_text(const Simulator& unit);

// The command handler: exactly one answer to one request.
Frame simulator_dispatch(Simulator& unit, const Frame& request);

}  // namespace orvane
