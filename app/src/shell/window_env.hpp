#pragma once
// The window's start-up environment: settings read by GTK and WebKit when they initialise, which
// keep the window's processes lean. Each applies only where the user's environment does not
// already name it, so anyone can still turn a renderer back on.
#include <span>
#include <string_view>

namespace orvane {

struct WindowEnvDefault {
    std::string_view name;
    std::string_view value;
};

// The settings, in the order they are applied.
std::span<const WindowEnvDefault> window_env_defaults();

// Sets every default the environment does not already hold. Call before GTK or WebKit start,
// while the program has no other thread that reads the environment.
void window_env_prepare();

}  // namespace orvane
