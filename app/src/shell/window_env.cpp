#include "shell/window_env.hpp"

#include <array>
#include <cstdlib>
#include <string>

namespace orvane {

namespace {

// The window draws without GL (WebKit's hardware acceleration is off): loading a GL stack only to
// probe it costs each process that does so about 20 MiB where the only GL is Mesa's software one.
constexpr std::array kDefaults{
    WindowEnvDefault{"GDK_GL", "disable"},                        // GTK opens no GLX to choose its visuals
    WindowEnvDefault{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},       // frames come as shared memory, not GPU buffers
    WindowEnvDefault{"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},  // no EGL opened to look for a render device
};

}  // namespace

std::span<const WindowEnvDefault> window_env_defaults() { return kDefaults; }

void window_env_prepare() {
    for (const auto& d : kDefaults)
        ::setenv(std::string(d.name).c_str(), std::string(d.value).c_str(), 0);  // 0: the user's own value stays
}

}  // namespace orvane
