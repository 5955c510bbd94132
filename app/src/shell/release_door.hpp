#pragma once
// The plugin "orvane-release" as the page calls it ("plugin:orvane-release|NAME"): its arguments
// are decoded here, `update_install` runs on the async runtime with the page's progress channel,
// and `restart` is handed to the shell.
#include <functional>
#include <memory>
#include <string_view>

#include "context/app_context.hpp"
#include "dispatch/command_request.hpp"
#include "release/release_plugin.hpp"

namespace orvane {

// The plugin as the program registers it: always, with the built-in release key; the updater only
// when that key is not blank (then on the context's endpoints, replacing this program's file).
std::shared_ptr<const release::ReleasePlugin> release_plugin_build(const AppContext& ctx);

// Answers one call of the plugin's `command` ("state", "firmware_trusted", "update_install",
// "restart"). `restart` asks the shell to end the program and start it again.
void release_plugin_call(std::shared_ptr<const release::ReleasePlugin> plugin, std::string_view command,
                         const CommandArgs& args, AppHandle& app, std::function<void()> restart,
                         CommandResponder responder);

}  // namespace orvane
