// orvane-yarro: opens the window when a display is present; with --serve (or without a display)
// serves the same page and commands on 127.0.0.1 and prints the address as the first line.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <iostream>
#include <optional>
#include <semaphore>
#include <thread>

#include "app/app_setup.hpp"
#include "app/settings_migrate.hpp"
#include "context/app_context.hpp"
#include "errors.hpp"
#include "context/asset_table.hpp"
#include "release/program.hpp"
#include "shell/bridge.hpp"
#include "shell/data_dir.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/runtime.hpp"
#include "shell/single_instance.hpp"
#include "shell/serve/answer_dialogs.hpp"
#include "shell/serve/serve_door.hpp"
#include "commands/midi_commands.hpp"
#include "midi/loopback_access.hpp"
#include "state/app_state.hpp"

namespace {

std::binary_semaphore g_quit{0};

// How long the program may take at exit, from the signal or the window's close to its end, to
// finish what it accepted (writes waiting beside, the answers to them) before it goes anyway. One
// deadline for the whole exit: every step takes what is left of it.
constexpr std::chrono::milliseconds kExitDeadline = orvane::CommandRuntime::kExitDeadline;
using ExitDeadline = std::chrono::steady_clock::time_point;

std::chrono::milliseconds exit_time_left(ExitDeadline until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

bool display_present() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Until the commands accepted so far have run and the door has written their answers (long polls
// aside, which wait for news), or the deadline has passed. A command the door has read but not
// handed on yet keeps the door busy, so it is run too.
void serve_settle(orvane::CommandRuntime& runtime, const orvane::ServeDoor& door, ExitDeadline until) {
    for (;;) {
        const bool idle = runtime.finish(exit_time_left(until));
        if (idle && door.serving() <= door.waiting_polls()) return;
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The served address without its token: what a later start on the same folder is told.
std::string address_without_token(const std::string& address) {
    const auto query = address.find('?');
    return query == std::string::npos ? address : address.substr(0, query);
}

int run_serve(orvane::ShellBridge& bridge, orvane::CommandRuntime& runtime, const orvane::AssetTable& assets,
              std::uint16_t port, orvane::SingleInstance* guard, const std::optional<std::filesystem::path>& data_dir,
              const std::function<void(ExitDeadline)>& before_exit) {
    orvane::ServeDoor door(bridge, assets);
    if (auto r = door.start(port); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    std::cout << door.address() << std::endl;
    int status = 0;
    bridge.set_exit_handler([&](int code) {
        status = code;
        g_quit.release();
    });
    std::signal(SIGINT, [](int) { g_quit.release(); });
    std::signal(SIGTERM, [](int) { g_quit.release(); });
    // Another start on the same data folder knocks on the instance socket: it is told that this
    // program serves the folder, and where (its token is not told: a window's standard error may
    // end up in a log).
    const std::string reply = orvane::instance_reply_served(address_without_token(door.address()));
    if (guard && data_dir)
        if (auto listening = guard->listen(*data_dir); !listening)
            std::fprintf(stderr, "a later start cannot reach this program: %s\n", listening.error().c_str());
    while (!g_quit.try_acquire_for(std::chrono::milliseconds(200)))
        if (guard) (void)guard->accept_pending(nullptr, reply);
    const ExitDeadline until = std::chrono::steady_clock::now() + kExitDeadline;
    // A start from here on waits for this program's end; the lock is held to the last write.
    if (guard) guard->leave();
    // Reads give way (cut short, or dropped before they begin): the deadline is for the writes.
    runtime.exit_begin(until);
    serve_settle(runtime, door, until);
    before_exit(until);
    std::_Exit(status);  // no thread is joined at exit: one may wait on a unit
}

// A start that cannot go on tells the user why: on standard error, and in the window's place in a
// dialog. Answers the failing status it ends with.
int refuse_start(bool window, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (window) orvane::gtk_message_show(text);
    return 1;
}

// What a later start says of the program that holds the data folder.
std::string holder_text(const orvane::InstancePeer& peer) {
    switch (peer.kind) {
        case orvane::InstancePeer::Kind::served: return " (served at " + peer.address + ")";
        case orvane::InstancePeer::Kind::window: return " (in its window)";
        case orvane::InstancePeer::Kind::unknown: break;
    }
    return {};
}

// After `restart`: the same program file (by then the updated one) with the same arguments.
void restart_if_asked(const orvane::ShellBridge& bridge, const std::expected<std::filesystem::path, std::string>& program,
                      int argc, char** argv) {
    if (!bridge.restart_requested()) return;
    std::fflush(nullptr);
    if (!program) {
        std::fprintf(stderr, "cannot restart: %s\n", program.error().c_str());
        return;
    }
    const std::string failed = orvane::release::program_restart(*program, std::vector<std::string>(argv, argv + argc));
    std::fprintf(stderr, "cannot restart: %s\n", failed.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"ORVANE Yarro: configure the ORVANE controller"};
    bool serve = false;
    std::uint16_t port = 0;
    cli.add_flag("--serve", serve, "Serve the page on 127.0.0.1 for a browser instead of opening a window");
    cli.add_option("--port", port, "Port for --serve (default: a free one)");
    // Test settings for the browser tests, off by default and not listed in --help: file dialogs
    // of the served page answer the path written in a file, and MIDI runs over an in-memory
    // loopback port instead of the computer's ports.
    std::string dialog_answers;
    bool midi_loopback = false;
    cli.add_option("--test-dialog-answers", dialog_answers)->group("");
    cli.add_flag("--test-midi-loopback", midi_loopback)->group("");
    CLI11_PARSE(cli, argc, argv);
    // Read before anything can replace the file: an update puts the new program in its place.
    const auto program = orvane::release::running_program_path();

    auto built = orvane::app_context_build_on_thread();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 101;
    }
    orvane::AppContext ctx = std::move(*built);
    const auto& assets = orvane::AssetTable::embedded();
    ctx.assets = &assets;
    if (!serve && !display_present()) {
        std::fprintf(stderr, "no display found: serving the page on 127.0.0.1 instead of opening a window\n");
        serve = true;
    }
    // The data folder is taken before anything touches it: the old settings carried over under its
    // lock, and one program per folder, in the window and served alike.
    const auto data_dir = orvane::data_dir_locate(ctx.identifier);
    std::optional<orvane::SingleInstance> guard;
    if (data_dir) {
        auto taken = orvane::data_folder_take(*data_dir, ctx.identifier, ctx.old_identifier,
                                              orvane::SystemClock::instance());
        if (!taken)
            return refuse_start(!serve, "ORVANE Yarro cannot use its data folder " + orvane::path_display(*data_dir) +
                                            ": " + taken.error() + ". Nothing can be kept there, so it does not start.");
        orvane::carry_over_report(taken->carried, std::cerr);
        if (taken->guard.role() == orvane::SingleInstance::Role::secondary) {
            const orvane::InstancePeer& peer = taken->guard.peer();
            if (serve) {
                std::fprintf(stderr, "another ORVANE Yarro is running on the data folder %s%s: not serving\n",
                             orvane::path_display(*data_dir).c_str(), holder_text(peer).c_str());
                return 1;
            }
            // The running window comes forward: this start has handed over.
            if (peer.kind == orvane::InstancePeer::Kind::window) return 0;
            if (peer.kind == orvane::InstancePeer::Kind::served)
                return refuse_start(true, "ORVANE Yarro is already running on this data folder, served at " +
                                              peer.address +
                                              ". Open it in a browser with the address and token it printed, or end "
                                              "that program first to use the window.");
            return refuse_start(true, "Another ORVANE Yarro is running on the data folder " +
                                          orvane::path_display(*data_dir) + " and does not answer.");
        }
        guard.emplace(std::move(taken->guard));
    }
    orvane::AppState state;
    state.lock()->data_dir = data_dir;
    orvane::StateRegistry states{&state};
    orvane::CommandRuntime runtime;
    orvane::ShellBridge bridge(ctx, states, runtime);

    const auto before_exit = [&](ExitDeadline until) {
        // The writes accepted are finished first, within what is left of the deadline, then the
        // units are let go in what is left of it: a unit that does not answer does not hold the exit.
        runtime.finish(exit_time_left(until));
        auto released = std::make_shared<std::promise<void>>();
        auto done = released->get_future();
        runtime.spawn([&state, released] {
            orvane::units_release_at_exit(state);
            released->set_value();
        });
        (void)done.wait_for(exit_time_left(until));
        restart_if_asked(bridge, program, argc, argv);
    };
    const auto setup = [&] {
        // Under the data folder's lock: no other program's write is cut short.
        if (data_dir) (void)orvane::data_dir_side_files_remove(*data_dir);
        orvane::app_setup(state, data_dir);
    };
    orvane::SingleInstance* held = guard ? &*guard : nullptr;
    if (serve) {
        std::optional<orvane::AnswerFileDialogs> answers;
        if (!dialog_answers.empty()) {
            answers.emplace(dialog_answers);
            bridge.set_dialogs(&*answers);
        }
        std::optional<orvane::LoopbackMidiBackend> loopback;
        std::optional<orvane::MidiBackendOverride> loopback_in_use;
        if (midi_loopback) {
            loopback.emplace("Loopback");
            loopback_in_use.emplace(*loopback);
        }
        setup();
        return run_serve(bridge, runtime, assets, port, held, data_dir, before_exit);
    }
    // The window's own exit runs the release too; it happens once.
    const int status = orvane::gtk_window_run(bridge, ctx, assets, state, setup, held);
    const ExitDeadline until = std::chrono::steady_clock::now() + kExitDeadline;
    runtime.exit_begin(until);
    before_exit(until);
    std::fflush(nullptr);
    // Not returned from: no thread is joined, nor WebKit torn down, at exit (the accepted writes
    // were finished just above).
    std::_Exit(status);
}
