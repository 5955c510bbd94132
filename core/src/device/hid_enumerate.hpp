#pragma once
// The thin seam between the raw-HID transport and the HID library: what it enumerates, how a
// device is opened, written and read. The real build always uses hidapi (hidraw back end); tests
// hand the transport an in-memory library, since no machine here has a unit or /dev/uhid.
// The calls mirror the library's own so the transport keeps all decisions and texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.hpp"

namespace orvane {

// One device record of an enumeration, as the library reports it. Strings stay in the library's
// wide form so the candidate filter can tell which ones count as present.
struct HidDeviceInfo {
    std::string path;  // the library's bytes, not yet checked as UTF-8
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::optional<std::wstring> manufacturer;  // none when the library has none
    std::optional<std::wstring> product;
    std::optional<std::wstring> serial;
};

// An open device; destroying it closes it.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Reads stop blocking; false on failure.
    virtual bool set_nonblocking() = 0;
    // Bytes written, or -1 on failure.
    virtual int write(ByteView report) = 0;
    // Bytes read (0: nothing within `timeout_ms`), or -1 on failure.
    virtual int read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
    // The library's text for the last failure on this device; none when it has none.
    virtual std::optional<std::string> last_error() = 0;
};

class HidLibrary {
public:
    virtual ~HidLibrary() = default;
    // Initialises the library once per process; later calls after a success return true at once.
    virtual bool init() = 0;
    // Every HID device of the computer, in the library's order.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    // Null when the library could not open the path.
    virtual std::unique_ptr<HidDevice> open_path(const std::string& path) = 0;
    // The library's text for this thread's last failed open_path; none when it has none.
    virtual std::optional<std::string> last_error() = 0;
};

// hidapi itself, shared by the whole process.
HidLibrary& hid_system_library();

// A library text (wide) as UTF-8; code units that are not characters become U+FFFD.
std::string hid_wide_to_utf8(std::wstring_view text);

}  // namespace orvane
