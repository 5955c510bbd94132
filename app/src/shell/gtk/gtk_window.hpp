#pragma once
// The window front door: GTK 3 + WebKitGTK showing the embedded page, with the bridge injected.
#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "shell/bridge.hpp"
#include "state/app_state.hpp"

namespace orvane {

// Opens the window "main" and runs the event loop until the application exits; the exit status.
int gtk_window_run(ShellBridge& bridge, const AppContext& ctx, const AssetTable& assets, AppState& state);

}  // namespace orvane
