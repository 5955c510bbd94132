#pragma once
// The shared state of the application. Lock order: device-I/O lock, then state lock.
#include <filesystem>
#include <mutex>
#include <optional>

namespace orvane {

class AppState {
public:
    std::mutex& device_io_lock() { return device_io_; }
    std::mutex& state_lock() { return state_; }

    // The data folder; unset when it could not be found.
    std::optional<std::filesystem::path> data_dir;

private:
    std::mutex device_io_;
    std::mutex state_;
};

}  // namespace orvane
