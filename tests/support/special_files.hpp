#pragma once
// Files that are not regular files, put where the program expects one: a FIFO (mkfifo) and a link
// to /dev/zero. A reader that opened a FIFO without care would wait for a writer for ever, so the
// tests keep an unblocker running: it opens the FIFOs' writing end now and then and closes it at
// once, which lets such a reader go on (it reads an empty file) and the test fail instead of hang.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

enum class SpecialFile { Fifo, ZeroLink };

inline const char* special_file_name(SpecialFile kind) { return kind == SpecialFile::Fifo ? "a FIFO" : "a link to /dev/zero"; }

// Makes `path` (and its folder) into the special file; false when the system refuses.
inline bool special_file_make(const std::filesystem::path& path, SpecialFile kind) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::remove(path, ec);
    if (kind == SpecialFile::Fifo) return ::mkfifo(path.c_str(), 0600) == 0;
    std::filesystem::create_symlink("/dev/zero", path, ec);
    return !ec;
}

class FifoUnblocker {
public:
    explicit FifoUnblocker(std::vector<std::filesystem::path> fifos) : fifos_(std::move(fifos)), thread_([this] { run(); }) {}
    ~FifoUnblocker() {
        done_ = true;
        thread_.join();
    }
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;

private:
    void run() {
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const auto& p : fifos_) {
                // Succeeds only while a reader has it open (or waits to).
                const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
        }
    }

    std::vector<std::filesystem::path> fifos_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The other end for a writer: now and then opens the FIFOs for reading and drains them until the
// writer that waited is done, so a writer that opened one without care goes on (and the test fails
// instead of hanging). Counts the writers it found.
class FifoDrain {
public:
    explicit FifoDrain(std::vector<std::filesystem::path> fifos) : fifos_(std::move(fifos)), thread_([this] { run(); }) {}
    ~FifoDrain() {
        done_ = true;
        thread_.join();
    }
    FifoDrain(const FifoDrain&) = delete;
    FifoDrain& operator=(const FifoDrain&) = delete;
    int writers_found() const { return found_; }

private:
    void run() {
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const auto& p : fifos_) {
                const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                struct stat st {};
                if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
                    ::close(fd);
                    continue;
                }
                // Nothing read at once and no writer: end of file at once. A writer that waited in
                // its open is counted already, so the reads go on until it closes.
                bool writer = false;
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n == 0) break;
                    writer = true;
                    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (writer) ++found_;
                ::close(fd);
            }
        }
    }

    std::vector<std::filesystem::path> fifos_;
    std::atomic<bool> done_{false};
    std::atomic<int> found_{0};
    std::thread thread_;
};

}  // namespace orvane::testing
