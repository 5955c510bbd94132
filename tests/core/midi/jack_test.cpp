// Real MIDI through RtMidi's JACK back end, against a JACK server with the dummy driver that each
// test starts under a name of its own. RtMidi's JACK back end is only touched while that server
// runs (it does not survive opening a port without one).
#include <fcntl.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "midi/ports.hpp"
#include "midi/rtmidi_access.hpp"

extern char** environ;

// RtMidi's JACK output makes a new ring buffer on every try to reach a server that is not there
// and loses the one before; that library leak is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:jack_ringbuffer_create\n"; }

namespace orvane {
namespace {

using namespace std::chrono_literals;

std::string unique_server_name() {
    static int count = 0;
    return "orvane-midi-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// Points this process's JACK clients at one server name for the life of the object.
class JackServerName {
public:
    explicit JackServerName(const std::string& name) {
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    ~JackServerName() {
        ::unsetenv("JACK_DEFAULT_SERVER");
        ::unsetenv("JACK_NO_START_SERVER");
    }
};

// `jackd -d dummy` under its own name, ended with the object.
class JackServer {
public:
    JackServer() : name_(unique_server_name()), env_(name_) {
        log_ = std::filesystem::temp_directory_path() / (name_ + ".log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"jackd", "-d", "dummy", "-r", "48000", "-p", "256", nullptr};
        const int spawned = ::posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            why_ = std::string("jackd could not be started: ") + std::strerror(spawned);
            return;
        }
        // Ready once a JACK client can reach it: listing gives an error value while it cannot.
        RtMidiBackend probe(MidiSystem::Jack, "orvane-probe");
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "jackd ended at start: " + log_text();
                return;
            }
            if (probe.midi_port_names_read(MidiDirection::Output)) return;
            std::this_thread::sleep_for(100ms);
        }
        why_ = "jackd did not come up within 10 s: " + log_text();
    }
    ~JackServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 50 && !ended; ++i) {
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended) std::this_thread::sleep_for(50ms);
            }
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        std::error_code ignored;
        std::filesystem::remove(log_, ignored);
    }

    // Empty when the server runs.
    const std::string& why_not_running() const { return why_; }

private:
    std::string log_text() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string name_;
    JackServerName env_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::string why_;
};

// Another program on the same server: whatever reaches its "sink" input comes out of its "source"
// output.
class Loopback {
public:
    Loopback() {
        out_.openVirtualPort("source");
        in_.ignoreTypes(false, false, false);
        in_.setCallback(&forward, &out_);
        in_.openVirtualPort("sink");
    }

private:
    static void forward(double, std::vector<unsigned char>* message, void* out) {
        static_cast<RtMidiOut*>(out)->sendMessage(message);
    }
    RtMidiOut out_{RtMidi::UNIX_JACK, "orvane-loop-out"};
    RtMidiIn in_{RtMidi::UNIX_JACK, "orvane-loop-in"};  // closed first: no forwarding into a closed output
};

std::optional<std::string> find_name(const std::vector<std::string>& names, std::string_view part) {
    for (const auto& n : names) {
        if (n.find(part) != std::string::npos) return n;
    }
    return std::nullopt;
}

TEST(MidiJack, NoteAndSysExTravelFromOurOutputToOurMonitor) {
    JackServer server;
    if (!server.why_not_running().empty()) GTEST_SKIP() << server.why_not_running();

    RtMidiBackend backend(MidiSystem::Jack, "orvane-yarro-test");
    Loopback loopback;
    const auto sink = find_name(midi_output_port_names(backend), "orvane-loop-in:sink");
    const auto source = find_name(midi_input_port_names(backend), "orvane-loop-out:source");
    ASSERT_TRUE(sink) << ::testing::PrintToString(midi_output_port_names(backend));
    ASSERT_TRUE(source) << ::testing::PrintToString(midi_input_port_names(backend));

    auto monitor = midi_input_open(backend, *source);
    ASSERT_TRUE(monitor) << midi_error_display(monitor.error());
    auto output = midi_output_open(backend, *sink);
    ASSERT_TRUE(output) << midi_error_display(output.error());

    ASSERT_TRUE(midi_output_send(*output, Bytes{0x90, 0x3C, 0x64}));
    // A unit's SysEx over three USB-MIDI packets leaves as one message.
    const Bytes packets = {0x04, 0xF0, 0x7D, 0x01, 0x04, 0x02, 0x03, 0x04, 0x06, 0x05, 0xF7, 0x00};
    const auto sent = midi_output_send_pending(*output, packets);
    ASSERT_TRUE(sent) << midi_error_display(sent.error());
    EXPECT_EQ(*sent, 1u);

    std::vector<MidiMonitorRow> rows;
    for (int i = 0; i < 500 && rows.size() < 2; ++i) {
        for (auto& row : monitor->take_rows()) rows.push_back(std::move(row));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, "note_on");
    EXPECT_EQ(rows[0].summary, "Note On C3 (60) vel 100");
    EXPECT_EQ(rows[0].channel, 1);
    EXPECT_EQ(rows[0].port, *source);
    EXPECT_EQ(rows[1].kind, "sysex");
    EXPECT_EQ(rows[1].raw, (Bytes{0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}));
    EXPECT_EQ(rows[1].summary, "SysEx, 8 bytes");
}

TEST(MidiJack, PortsThatLeaveAreRefusedAsValues) {
    JackServer server;
    if (!server.why_not_running().empty()) GTEST_SKIP() << server.why_not_running();

    RtMidiBackend backend(MidiSystem::Jack, "orvane-yarro-test");
    std::optional<std::string> sink;
    {
        Loopback loopback;
        sink = find_name(midi_output_port_names(backend), "orvane-loop-in:sink");
        ASSERT_TRUE(sink);
    }
    const auto gone = midi_output_open(backend, *sink);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), (MidiError{MidiErrorKind::NoOutputPort, *sink}));
}

TEST(MidiJack, NoServerGivesEmptyListsAndErrorValues) {
    const JackServerName nobody(unique_server_name());  // no server runs under this name
    RtMidiBackend backend(MidiSystem::Jack, "orvane-yarro-test");
    EXPECT_TRUE(midi_input_port_names(backend).empty());
    EXPECT_TRUE(midi_output_port_names(backend).empty());
    const auto input = midi_input_open(backend, "system:capture_1");
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().kind, MidiErrorKind::Init);
    const auto output = midi_output_open(backend, "system:playback_1");
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, MidiErrorKind::Init);
}

TEST(MidiAlsa, NoSequencerGivesEmptyListsAndErrorValues) {
    if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has an ALSA sequencer";
    RtMidiBackend backend(MidiSystem::Alsa);
    EXPECT_TRUE(midi_input_port_names(backend).empty());
    EXPECT_TRUE(midi_output_port_names(backend).empty());
    const auto output = midi_output_open(backend, "Synth");
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, MidiErrorKind::Init);
    EXPECT_TRUE(midi_error_display(output.error()).starts_with("could not open MIDI: ")) << midi_error_display(output.error());
}

}  // namespace
}  // namespace orvane
