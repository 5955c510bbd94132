// orvane-yarro: opens the window when a display is present; with --serve (or without a display)
// serves the same page and commands on 127.0.0.1 and prints the address as the first line.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <semaphore>

#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "shell/bridge.hpp"
#include "shell/data_dir.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/runtime.hpp"
#include "shell/serve/serve_door.hpp"
#include "state/app_state.hpp"

namespace {

std::binary_semaphore g_quit{0};

bool display_present() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int run_serve(orvane::ShellBridge& bridge, const orvane::AssetTable& assets, std::uint16_t port) {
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
    g_quit.acquire();
    std::_Exit(status);  // no thread is joined at exit
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"ORVANE Yarro: configure the ORVANE controller"};
    bool serve = false;
    std::uint16_t port = 0;
    cli.add_flag("--serve", serve, "Serve the page on 127.0.0.1 for a browser instead of opening a window");
    cli.add_option("--port", port, "Port for --serve (default: a free one)");
    CLI11_PARSE(cli, argc, argv);

    auto built = orvane::app_context_build_on_thread();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 101;
    }
    orvane::AppContext ctx = std::move(*built);
    const auto& assets = orvane::AssetTable::embedded();
    ctx.assets = &assets;

    orvane::AppState state;
    state.lock()->data_dir = orvane::data_dir_locate(ctx.identifier);
    orvane::StateRegistry states{&state};
    orvane::CommandRuntime runtime;
    orvane::ShellBridge bridge(ctx, states, runtime);

    if (!serve && !display_present()) {
        std::fprintf(stderr, "no display found: serving the page on 127.0.0.1 instead of opening a window\n");
        serve = true;
    }
    if (serve) return run_serve(bridge, assets, port);
    const int status = orvane::gtk_window_run(bridge, ctx, assets, state);
    std::fflush(nullptr);
    std::_Exit(status);  // no thread is joined at exit
}
