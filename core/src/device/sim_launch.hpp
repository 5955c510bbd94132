#pragma once
// Starting the external firmware simulator: a separate program that serves one unit over the
// socket transport. It is found through ORVANE_SIM or beside this program, started on a free local
// port with an argument list (no shell) and its standard streams on /dev/null, and probed until it
// accepts connections. Whatever fails, no started process is left behind.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"

namespace orvane {

inline constexpr std::string_view kSimProgramName = "orvane-sim";
inline constexpr std::string_view kSimProgramVariable = "ORVANE_SIM";
inline constexpr std::string_view kSimFlashFile = "virtual-flash.bin";

// A started simulator. The record owns the process: ending the record kills it (with anything it
// started in its process group) and waits for it.
class ExternalSimulator {
public:
    ExternalSimulator(pid_t process, std::filesystem::path program, std::uint16_t port);
    ExternalSimulator(ExternalSimulator&& other) noexcept;
    ExternalSimulator& operator=(ExternalSimulator&& other) noexcept;
    ExternalSimulator(const ExternalSimulator&) = delete;
    ExternalSimulator& operator=(const ExternalSimulator&) = delete;
    ~ExternalSimulator();

    pid_t process() const { return process_; }
    const std::filesystem::path& program() const { return program_; }
    std::uint16_t port() const { return port_; }

private:
    void end();

    pid_t process_ = -1;
    std::filesystem::path program_;
    std::uint16_t port_ = 0;
};

struct SimLaunchTimings {
    Duration deadline = std::chrono::seconds(5);  // from the start to the first accepted probe
    Duration probe = std::chrono::milliseconds(100);  // connection time-out of one probe
    Duration pause = std::chrono::milliseconds(100);  // between probes
};

// The file named by `variable` when it names a file (not a folder), else the file "orvane-sim" in
// `program_folder`, else none.
std::optional<std::filesystem::path> simulator_program_find(const char* variable,
                                                            const std::filesystem::path& program_folder);
// The same for this process: ORVANE_SIM, then the folder of the running program.
std::optional<std::filesystem::path> simulator_program_find();

// The arguments after the program's own name.
std::vector<std::string> simulator_command_line(const std::optional<std::filesystem::path>& data_folder,
                                                std::uint16_t port);

// How an ended process's status reads: "exit code: 3", "exit code: 0x80000001" for a code with its
// highest bit set; "signal: 9 (SIGKILL)" for a process a signal ended.
std::string exit_code_text(std::uint32_t code);
std::string exit_signal_text(int signal);

// Starts the program and waits until it listens; failures are the texts the caller logs.
std::expected<ExternalSimulator, std::string> simulator_program_start(
    const std::filesystem::path& program, const std::optional<std::filesystem::path>& data_folder, Clock& clock,
    SimLaunchTimings timings = {});
// simulator_program_find, then simulator_program_start.
std::expected<ExternalSimulator, std::string> simulator_program_launch(
    const std::optional<std::filesystem::path>& data_folder, Clock& clock, SimLaunchTimings timings = {});

}  // namespace orvane
