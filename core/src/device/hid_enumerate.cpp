#include "device/hid_enumerate.hpp"

#include <hidapi/hidapi.h>

#include <mutex>

namespace orvane {

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::wstring> wide(const wchar_t* text) {
    if (text == nullptr) return std::nullopt;
    return std::wstring(text);
}

std::optional<std::string> error_text(const wchar_t* text) {
    if (text == nullptr) return std::nullopt;
    return hid_wide_to_utf8(text);
}

class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { hid_close(device_); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    bool set_nonblocking() override { return hid_set_nonblocking(device_, 1) == 0; }
    int write(ByteView report) override { return hid_write(device_, report.data(), report.size()); }
    int read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
        return hid_read_timeout(device_, buffer.data(), buffer.size(), timeout_ms);
    }
    std::optional<std::string> last_error() override { return error_text(hid_error(device_)); }

private:
    hid_device* device_;
};

// hidapi keeps one process-wide error text that hid_init, hid_enumerate and hid_open_path free and
// replace on every call, so two threads in those calls at once free it twice (the USB watch scans
// while the page asks for the list). Every call that touches it holds one lock, and the text of a
// failed open is taken under that lock, before another thread's call replaces it.
class Hidapi final : public HidLibrary {
public:
    bool init() override {
        std::lock_guard lock(mutex_);
        if (!initialised_) initialised_ = hid_init() == 0;
        return initialised_;
    }

    std::vector<HidDeviceInfo> enumerate() override {
        std::vector<HidDeviceInfo> out;
        std::lock_guard lock(mutex_);
        hid_device_info* chain = hid_enumerate(0, 0);
        for (const hid_device_info* d = chain; d != nullptr; d = d->next) {
            out.push_back({d->path != nullptr ? std::string(d->path) : std::string(), d->vendor_id, d->product_id,
                           d->usage_page, d->usage, wide(d->manufacturer_string), wide(d->product_string),
                           wide(d->serial_number)});
        }
        hid_free_enumeration(chain);
        return out;
    }

    std::unique_ptr<HidDevice> open_path(const std::string& path) override {
        std::lock_guard lock(mutex_);
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            open_error_ = error_text(hid_error(nullptr));
            return nullptr;
        }
        return std::make_unique<HidapiDevice>(device);
    }

    std::optional<std::string> last_error() override { return open_error_; }

private:
    std::mutex mutex_;
    bool initialised_ = false;
    // Per thread: the failure a thread asks about is the one of its own last open.
    static thread_local std::optional<std::string> open_error_;
};

thread_local std::optional<std::string> Hidapi::open_error_;

}  // namespace

HidLibrary& hid_system_library() {
    static Hidapi library;
    return library;
}

std::string hid_wide_to_utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        const auto c = static_cast<char32_t>(w);
        const bool character = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        append_utf8(out, character ? c : U'\uFFFD');
    }
    return out;
}

}  // namespace orvane
