#include "shell/gtk/gtk_window.hpp"

#include <cstdio>

namespace orvane {

int gtk_window_run(ShellBridge&, const AppContext&, const AssetTable&, AppState&) {
    std::fputs("the ORVANE window could not be started\n", stderr);
    return 1;
}

}  // namespace orvane
