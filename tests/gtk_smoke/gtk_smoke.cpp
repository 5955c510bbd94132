// Opens the real window "main" (under a virtual X display) and checks it end to end: title and
// size, the page loaded from the program's own scheme under its security policy, a command
// answered through the injected bridge, refusals (also of a foreign page in the window), an event
// delivered to the page, the file dialog, closing over unwritten edits (refused, the page asked
// through "quit-requested", its quit_confirmed ends the program and the simulated unit gets its
// lights back), and the window state written when the window closes.
// Then, in child processes: a remembered state far off screen is restored onto the screen, and a
// second start of the real program hands over to the first and ends; a window started beside a
// served program says so (dialog, standard error, failing status); a start while the first is
// leaving waits for it and then starts; a window on a data folder that cannot be written says so
// and does not start.
// Exits 0 on success, 1 with a message on the first failure, 3 when it takes longer than 180 s.
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app_setup.hpp"
#include "context/app_context.hpp"
#include "device/transport.hpp"
#include "protocol/commands.hpp"
#include "context/asset_table.hpp"
#include "shell/bridge.hpp"
#include "shell/data_dir.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/runtime.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_env.hpp"
#include "shell/window_state.hpp"
#include "state/app_state.hpp"
#include "state/sessions.hpp"

// Last: Xlib's names (None, Status, ...) would shadow others.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace orvane;

constexpr unsigned kHardTimeoutSeconds = 180;
constexpr int kWindowRunSeconds = 20;
constexpr const char* kDialogTitle = "Smoke: choose a file";

std::filesystem::path g_temp;
bool g_loop_ended = false;  // scripts still running in the page when the program exits are dropped
std::vector<pid_t> g_children;  // the programs started, ended when the smoke fails

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gtk smoke: FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    for (const pid_t child : g_children) ::kill(child, SIGKILL);
    if (!g_temp.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_temp, ec);
    }
    std::_Exit(1);
}

void pass(const std::string& what) { std::printf("gtk smoke: ok: %s\n", what.c_str()); }

void expect(bool ok, const std::string& what, const std::string& detail = {}) {
    if (!ok) fail(what + (detail.empty() ? "" : " (got: " + detail + ")"));
    pass(what);
}

// Checks `holds` every 50 ms on the main loop, up to 10 s; then reports and runs `then`.
void poll_until(std::function<bool()> holds, std::string what, std::function<void()> then) {
    struct Poll {
        std::function<bool()> holds;
        std::string what;
        std::function<void()> then;
        int tries = 0;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer p) -> gboolean {
            auto* poll = static_cast<Poll*>(p);
            if (poll->holds()) {
                pass(poll->what);
                poll->then();
                return G_SOURCE_REMOVE;
            }
            if (++poll->tries > 200) fail(poll->what);
            return G_SOURCE_CONTINUE;
        },
        new Poll{std::move(holds), std::move(what), std::move(then)}, [](gpointer p) { delete static_cast<Poll*>(p); });
}

class Smoke {
public:
    using Next = std::function<void()>;
    using Step = std::function<void(Next)>;

    Smoke(GtkWindowDoor& door, ShellBridge& bridge) : door_(door), bridge_(bridge) {}

    void add(Step s) { steps_.push_back(std::move(s)); }
    // A step that runs `body` in the page and expects `expected` as its result.
    void check(std::string body, std::string expected, std::string what) {
        add([this, body, expected, what](Next next) {
            js(body, [expected, what, next](std::string r) {
                expect(r == expected, what, r);
                next();
            });
        });
    }
    void next() {
        if (at_ < steps_.size()) steps_[at_++]([this] { next(); });
    }

    // Runs an async JS function body in the page and hands over its result as text (strings as
    // they are, other values as JSON).
    void js(const std::string& body, std::function<void(std::string)> done) {
        auto* cb = new std::function<void(std::string)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            door_.view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(p));
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!v && g_loop_ended) {
                    if (error) g_error_free(error);
                    return;
                }
                if (!v) fail(std::string("script in the page failed: ") + (error ? error->message : "?"));
                std::string text;
                if (jsc_value_is_string(v)) {
                    gchar* s = jsc_value_to_string(v);
                    text = s;
                    g_free(s);
                } else {
                    gchar* s = jsc_value_to_json(v, 0);
                    text = s ? s : "undefined";
                    g_free(s);
                }
                g_object_unref(v);
                (*done)(text);
            },
            cb);
    }

    GtkWindowDoor& door_;
    ShellBridge& bridge_;
    Next on_next_load;  // runs when the next page load finishes

private:
    std::vector<Step> steps_;
    std::size_t at_ = 0;
};

// Body of an async function that waits (in the page) until `condition` holds, up to 20 s.
std::string wait_for(const std::string& condition, const std::string& result) {
    return "for (let i = 0; i < 400; i++) { if (" + condition + ") return " + result +
           "; await new Promise(r => setTimeout(r, 50)); } return 'timed out waiting for: ' + " +
           nlohmann::json(condition).dump() + ";";
}

// The open dialog of that title, when shown.
GtkWidget* shown_dialog() {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = tops; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        const char* title = gtk_window_get_title(w);
        if (GTK_IS_FILE_CHOOSER_DIALOG(w) && title && std::string(title) == kDialogTitle && gtk_widget_get_visible(GTK_WIDGET(w)))
            found = GTK_WIDGET(w);
    }
    g_list_free(tops);
    return found;
}

// Page script that starts an open dialog with these options and records its answer.
std::string start_dialog(const nlohmann::json& options) {
    return "window.__dialog = 'pending';"
           "window.__ORVANE_SHELL__.invoke('plugin:dialog|open', " + options.dump() + ")"
           ".then((v) => { window.__dialog = v === null ? 'null' : JSON.stringify(v); },"
           "      (e) => { window.__dialog = 'error: ' + e; });"
           "return 'started';";
}

// Forwards to the simulated unit and notes each command byte with whether the unit accepted it.
// The light hand-back commands among what a unit was sent, in order.
std::vector<std::string> lights_handed_back(const std::vector<std::string>& noted) {
    std::vector<std::string> out;
    for (const auto& n : noted)
        if (n.starts_with(std::to_string(cmd::LED_RELEASE) + " ") || n.starts_with(std::to_string(cmd::OLED_RELEASE) + " "))
            out.push_back(n);
    return out;
}

class NotingTransport final : public DeviceTransport {
public:
    NotingTransport(std::unique_ptr<DeviceTransport> inner, std::shared_ptr<std::vector<std::string>> noted)
        : inner_(std::move(inner)), noted_(std::move(noted)) {}
    std::expected<Frame, DeviceError> transport_request(const Frame& r) override {
        return note(r.cmd, inner_->transport_request(r));
    }
    std::expected<Frame, DeviceError> transport_request_long(const Frame& r) override {
        return note(r.cmd, inner_->transport_request_long(r));
    }
    std::optional<Frame> transport_next_event() override { return inner_->transport_next_event(); }
    std::expected<void, DeviceError> transport_send(const Frame& r) override {
        noted_->push_back(std::to_string(r.cmd) + " sent");
        return inner_->transport_send(r);
    }
    ConnectionInfo transport_describe() override { return inner_->transport_describe(); }

private:
    std::expected<Frame, DeviceError> note(std::uint8_t cmd, std::expected<Frame, DeviceError> answer) {
        noted_->push_back(std::to_string(cmd) + (answer && answer->status == 0 ? " ok" : " failed"));
        return answer;
    }
    std::unique_ptr<DeviceTransport> inner_;
    std::shared_ptr<std::vector<std::string>> noted_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : ", ") + l;
    return out;
}

// The application's parts as the program's main function builds them.
struct App {
    App() : ctx(build()), bridge(ctx, states, runtime) {
        data_dir = data_dir_locate(ctx.identifier);
        if (!data_dir) fail("no data folder");
        std::filesystem::create_directories(*data_dir);
        state.lock()->data_dir = data_dir;
    }
    static AppContext build() {
        auto built = app_context_build_on_thread();
        if (!built) fail(built.error());
        const auto& assets = AssetTable::embedded();
        if (!assets.stream("/index.html")) fail("the program carries no page: build it first (cd web && npx vite build)");
        built->assets = &assets;
        return std::move(*built);
    }
    AppContext ctx;
    std::optional<std::filesystem::path> data_dir;
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime;
    ShellBridge bridge;
};

void window_phase() {
    App app;
    window_env_prepare();  // as the program starts its window
    if (!gtk_init_check(nullptr, nullptr)) fail("no display: run under xvfb-run");
    auto& bridge = app.bridge;
    GtkWindowDoor door(bridge, app.ctx, *app.ctx.assets, app.data_dir);
    if (auto r = door.create(); !r) fail("the window could not be created: " + r.error());
    Smoke smoke(door, bridge);
    auto guard = single_instance_acquire(*app.data_dir, SystemClock::instance());
    if (!guard || guard->role() != SingleInstance::Role::primary) fail("the smoke test is not the only instance");
    if (auto listening = guard->listen(*app.data_dir); !listening) fail("the window does not listen: " + listening.error());
    gtk_watch_single_instance(*guard, door);
    door.set_exit_hooks(window_exit_hooks(app.state));
    auto noted = std::make_shared<std::vector<std::string>>();

    // The window as the settings describe it.
    smoke.add([&](Smoke::Next next) {
        const char* title = gtk_window_get_title(door.window());
        expect(title && std::string(title) == "ORVANE Yarro", "the window is titled \"ORVANE Yarro\"", title ? title : "none");
        int w = 0, h = 0;
        gtk_window_get_size(door.window(), &w, &h);
        expect(w == 1180 && h == 780, "the window is 1180 x 780", std::to_string(w) + " x " + std::to_string(h));
        expect(gtk_widget_get_visible(GTK_WIDGET(door.window())), "the window is shown");
        const char* uri = webkit_web_view_get_uri(door.view());
        expect(uri && std::string(uri) == kPageUri, "the page comes from the program's own scheme", uri ? uri : "none");
        expect(door.shows_own_assets(), "the page counts as the application's own");
        next();
    });
    // The page started with the bridge and drew the library list it asked for itself.
    // Without a unit the page opens on its frame (the library list is drawn with the editor only).
    smoke.check(wait_for("document.querySelector('#app') && document.querySelector('#app').childElementCount > 0",
                         "'drawn'"),
                "drawn", "the page's module script ran and drew its frame");
    // In the window, as in any desktop window, Tab goes round: from the page's last control to its
    // first and back (in a browser it leaves the page instead).
    smoke.check("const controls = () => [...document.querySelectorAll('#app :is(button, input, select, textarea, [tabindex])')]"
                "  .filter((e) => e.getAttribute('tabindex') !== '-1' && !e.disabled && !e.closest('[inert], [hidden]')"
                "    && e.getClientRects().length > 0);"
                "for (let i = 0; i < 200 && controls().length < 2; i++) await new Promise((r) => setTimeout(r, 50));"
                "const order = controls();"
                "if (order.length < 2) return 'only ' + order.length + ' controls: ' + document.querySelector('#app').textContent.slice(0, 200);"
                "const press = (shiftKey) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown',"
                "  { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));"
                "order.at(-1).focus(); press(false); const forward = document.activeElement === order[0];"
                "press(true); const back = document.activeElement === order.at(-1);"
                "return window.__ORVANE_SHELL__.door + ' ' + forward + ' ' + back;",
                "window true true", "Tab goes round the window's controls both ways");
    smoke.check("const r = await window.__ORVANE_SHELL__.invoke('preset_library_list');"
                "return Array.isArray(r) ? String(r.length) : JSON.stringify(r);",
                "5", "preset_library_list through the bridge answers 5 entries");
    smoke.check("try { await window.__ORVANE_SHELL__.invoke('plugin:dialog|message', {message: 'hi'}); return 'allowed'; }"
                " catch (e) { return String(e); }",
                "plugin:dialog|message not allowed. Permissions associated with this command: none",
                "\"plugin:dialog|message\" is refused");
    smoke.check("try { await window.__ORVANE_SHELL__.invoke('no_such_command'); return 'answered'; }"
                " catch (e) { return String(e); }",
                "Command no_such_command not found", "an unknown command is not found");
    smoke.check("const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                "document.head.append(s); await new Promise(r => setTimeout(r, 100));"
                "return String(window.__inline);",
                "undefined", "an inline script outside the policy's hashes does not run");
    smoke.check("const h = window.webkit.messageHandlers.orvane; const out = [];"
                "for (const m of ['not json', '{\"args\": {}}', '{\"cmd\": \"x\", \"bytes\": [1, 300]}'])"
                "  out.push(JSON.parse(await h.postMessage(m)).value);"
                "out.push(typeof await window.__ORVANE_SHELL__.invoke('preset_library_list', new Uint8Array([1, 2])));"
                "return out.join(' | ');",
                "the call is malformed | the call is malformed | the call is malformed | object",
                "malformed calls are refused and a byte payload reaches the program");
    // Arguments nested past the cap never reach the program; at the cap they do.
    smoke.check("const h = window.webkit.messageHandlers.orvane; const out = [];"
                "const deep = (n) => '{\"a\":' + '['.repeat(n - 1) + ']'.repeat(n - 1) + '}';"
                "for (const n of [64, 65, 10000]) {"
                "  const a = JSON.parse(await h.postMessage('{\"cmd\":\"preset_library_list\",\"args\":' + deep(n) + '}'));"
                "  out.push(a.ok ? String(a.value.length) : a.value);"
                "}"
                "return out.join(' | ');",
                "5 | the arguments are nested more than 64 levels deep | the arguments are nested more than 64 levels deep",
                "arguments nested 65 and 10,000 deep are refused by the window, 64 deep pass");
    smoke.check("localStorage.setItem('orvane-smoke', 'kept'); return localStorage.getItem('orvane-smoke');", "kept",
                "the page's local storage works");
    // An event from the program reaches a listener of the page. ("quit-requested" itself is sent
    // at the end: the page answers it and may quit.)
    smoke.add([&](Smoke::Next next) {
        smoke.js("const shell = window.__ORVANE_SHELL__;"
                 "const handler = shell.transformCallback((m) => { window.__event = m; });"
                 "return String(await shell.invoke('plugin:event|listen', {event: 'smoke-event', handler}));",
                 [&, next](std::string r) {
                     expect(!r.empty() && r.find_first_not_of("0123456789") == std::string::npos,
                            "the page subscribes to an event", r);
                     smoke.bridge_.emit("smoke-event", nullptr);
                     smoke.js(wait_for("window.__event", "window.__event.event"), [next](std::string r2) {
                         expect(r2 == "smoke-event", "the event reaches the page", r2);
                         next();
                     });
                 });
    });
    // The open dialog: shown on the main loop, cancelled, answered null.
    smoke.add([&](Smoke::Next next) {
        const nlohmann::json options = {{"title", kDialogTitle}, {"filters", {{{"name", "UF2"}, {"extensions", {"uf2"}}}}}};
        smoke.js(start_dialog(options), [&, next](std::string) {
            poll_until([] { return shown_dialog() != nullptr; }, "the page's open call shows a GTK file chooser titled as asked",
                       [] { gtk_dialog_response(GTK_DIALOG(shown_dialog()), GTK_RESPONSE_CANCEL); });
            smoke.js(wait_for("window.__dialog !== 'pending'", "window.__dialog"), [next](std::string r) {
                expect(r == "null", "a cancelled dialog answers null", r);
                next();
            });
        });
    });
    // Started at a given file and accepted: the answer is that file's path.
    smoke.add([&](Smoke::Next next) {
        static const std::string file = (g_temp / "ORVANE-firmware.uf2").string();
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) fail("could not create " + file);
        std::fclose(f);
        const nlohmann::json options = {{"title", kDialogTitle}, {"defaultPath", file},
                                        {"filters", {{{"name", "UF2"}, {"extensions", {"uf2"}}}}}};
        smoke.js(start_dialog(options), [&, next](std::string) {
            auto selected = [] {
                GtkWidget* d = shown_dialog();
                gchar* name = d ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)) : nullptr;
                const bool at_file = name && file == name;
                g_free(name);
                return at_file;
            };
            poll_until(selected, "the dialog starts at the given file",
                       [] { gtk_dialog_response(GTK_DIALOG(shown_dialog()), GTK_RESPONSE_ACCEPT); });
            smoke.js(wait_for("window.__dialog !== 'pending'", "window.__dialog"), [next](std::string r) {
                expect(r == nlohmann::json(file).dump(), "an accepted dialog answers the chosen path", r);
                next();
            });
        });
    });
    // file_pick_save: the save dialog proposes the cleaned name; the chosen name gets ".toml".
    smoke.add([&](Smoke::Next next) {
        smoke.js(std::string("window.__dialog = 'pending';"
                             "window.__ORVANE_SHELL__.invoke('file_pick_save', {title: '") +
                     kDialogTitle +
                     "', name: 'Live: set'})"
                     ".then((v) => { window.__dialog = JSON.stringify(v); },"
                     "      (e) => { window.__dialog = 'error: ' + JSON.stringify(e); });"
                     "return 'started';",
                 [&, next](std::string) {
                     auto proposed = [] {
                         GtkWidget* d = shown_dialog();
                         if (!d || gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)) != GTK_FILE_CHOOSER_ACTION_SAVE)
                             return false;
                         gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
                         const bool as_asked = name && std::string(name) == "Live- set.toml";
                         g_free(name);
                         return as_asked;
                     };
                     poll_until(proposed, "file_pick_save shows a save dialog proposing \"Live- set.toml\"", [] {
                         auto* chooser = GTK_FILE_CHOOSER(shown_dialog());
                         gtk_file_chooser_set_current_folder(chooser, g_temp.c_str());
                         gtk_file_chooser_set_current_name(chooser, "saved set");
                         // The chooser takes the folder in on the main loop; the user clicks Save then.
                         auto ready = [] {
                             GtkWidget* d = shown_dialog();
                             gchar* name = d ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)) : nullptr;
                             const bool there = name && (g_temp / "saved set").string() == name;
                             g_free(name);
                             return there;
                         };
                         poll_until(ready, "the user names the file \"saved set\" in the smoke's folder", [] {
                             GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(shown_dialog()),
                                                                                  GTK_RESPONSE_ACCEPT);
                             if (!save) fail("the save dialog has no Save button");
                             gtk_button_clicked(GTK_BUTTON(save));
                         });
                     });
                     smoke.js(wait_for("window.__dialog !== 'pending'", "window.__dialog"), [next](std::string r) {
                         const std::string expected = nlohmann::json((g_temp / "saved set.toml").string()).dump();
                         expect(r == expected, "the chosen name is answered with \".toml\" added", r);
                         next();
                     });
                 });
    });
    // A page of another origin in the window gets no bridge object and no command.
    smoke.add([&](Smoke::Next next) {
        smoke.on_next_load = [&, next] {
            expect(!door.shows_own_assets(), "a foreign page does not count as the application's own");
            smoke.js("const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;"
                     "const there = typeof window.__ORVANE_SHELL__;"
                     "if (!h) return there + ' / no handler';"
                     "const reply = JSON.parse(await h.postMessage(JSON.stringify({cmd: 'preset_library_list', args: {}})));"
                     "return there + ' / ' + JSON.stringify(reply);",
                     [next](std::string r) {
                         expect(r == "undefined / {\"ok\":false,\"value\":\"preset_library_list not allowed. "
                                     "Permissions associated with this command: none\"}",
                                "a foreign page has no bridge object and its calls are refused", r);
                         next();
                     });
        };
        webkit_web_view_load_html(door.view(), "<!doctype html><title>elsewhere</title><p>elsewhere</p>",
                                  "http://elsewhere.invalid/");
    });
    // A later start brings the hidden window back, and learns that a window holds the folder. It
    // asks from a thread of its own: the window answers on this one.
    smoke.add([&](Smoke::Next next) {
        gtk_widget_hide(GTK_WIDGET(door.window()));
        auto later = std::make_shared<std::optional<std::expected<SingleInstance, std::string>>>();
        auto asked = std::make_shared<std::atomic<bool>>(false);
        std::thread([later, asked, dir = *app.data_dir] {
            later->emplace(single_instance_acquire(dir, SystemClock::instance()));
            asked->store(true);
        }).detach();
        poll_until([&, asked] { return asked->load() && gtk_widget_get_visible(GTK_WIDGET(door.window())); },
                   "the window is shown again when a later start asks", [later, next] {
                       const auto& r = **later;
                       expect(r && r->role() == SingleInstance::Role::secondary &&
                                  r->peer().kind == InstancePeer::Kind::window,
                              "a later start finds the first one, a window", r ? "another answer" : r.error());
                       next();
                   });
    });
    // The window cannot be made smaller than its minimum size.
    smoke.add([&](Smoke::Next next) {
        gtk_window_resize(door.window(), 500, 300);
        auto size = [&] {
            int w = 0, h = 0;
            gtk_window_get_size(door.window(), &w, &h);
            return std::pair{w, h};
        };
        poll_until([size] { return size() != std::pair{1180, 780}; }, "the window answers a resize",
                         [&door, &smoke, size, next] {
            const auto [w, h] = size();
            expect(w == 900 && h == 560, "a window asked to become 500 x 300 stops at 900 x 560",
                   std::to_string(w) + " x " + std::to_string(h));
            gtk_window_resize(door.window(), 1180, 780);
            poll_until([size] { return size() == std::pair{1180, 780}; }, "the window is back at 1180 x 780", next);
        });
    });
    // Closing with unwritten edits: the window stays and the page is asked. The page's own answer
    // (nothing of its own is unwritten) is quit_confirmed; should it ask the user instead, the
    // smoke answers for them through the page.
    smoke.add([&](Smoke::Next next) {
        smoke.on_next_load = next;  // the program's own page again, after the foreign one
        webkit_web_view_load_uri(door.view(), kPageUri);
    });
    smoke.check(wait_for("window.__ORVANE_SHELL__ && document.querySelector('#app').childElementCount > 0", "'drawn'"),
                "drawn", "the program's own page is back in the window");
    smoke.add([&](Smoke::Next) {
        smoke.js("const shell = window.__ORVANE_SHELL__;"
                 "const handler = shell.transformCallback((m) => { window.__quit = m; });"
                 "await shell.invoke('plugin:event|listen', {event: 'quit-requested', handler}); return 'ready';",
                 [&](std::string) {
            {
                // A simulated unit is selected; what it is sent from here on is noted.
                auto s = app.state.lock();
                transport_simulator_attach(*s);
                s->link->transport = std::make_unique<NotingTransport>(std::move(s->link->transport), noted);
                s->edits_pending = true;
            }
            gtk_window_iconify(door.window());
            gtk_window_close(door.window());
            expect(door.window() && gtk_widget_get_visible(GTK_WIDGET(door.window())),
                   "closing the window with unwritten edits keeps it open");
            expect(lights_handed_back(*noted).empty(), "the unit's lights stay with the program while the window stays",
                   joined(*noted));
            smoke.js(wait_for("window.__quit", "window.__quit.event"), [&](std::string r) {
                expect(r == "quit-requested", "the page receives \"quit-requested\"", r);
                smoke.js("await window.__ORVANE_SHELL__.invoke('quit_confirmed'); return 'sent';", [](std::string) {});
            });
        });
    });

    g_signal_connect(door.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                         static bool started = false;
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* smoke = static_cast<Smoke*>(p);
                         if (!started) {
                             started = true;
                             pass("the page loaded");
                             smoke->next();
                         } else if (auto then = std::exchange(smoke->on_next_load, nullptr)) {
                             then();
                         }
                     }),
                     &smoke);
    g_signal_connect(door.view(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                         fail(std::string("the page did not load: ") + (uri ? uri : "?") + ": " +
                              (error ? error->message : "?"));
                     }),
                     nullptr);

    gtk_main();
    g_loop_ended = true;

    expect(app.state.lock()->quit_allowed, "the page received \"quit-requested\" and answered with quit_confirmed");
    expect(door.exit_code() == 0, "after quit_confirmed the program exits with 0", std::to_string(door.exit_code()));
    const std::vector<std::string> released{std::to_string(cmd::LED_RELEASE) + " ok",
                                            std::to_string(cmd::OLED_RELEASE) + " ok"};
    // The page's own polls also reach the unit; what counts is that the lights are handed back
    // once, and that nothing after the hand-back takes them again (a query the page had already
    // asked for may still be answered).
    const std::size_t before_exit = noted->size();
    const auto first_release = std::find(noted->begin(), noted->end(), released.front());
    const bool only_queries_after =
        first_release != noted->end() &&
        std::all_of(first_release + 2 > noted->end() ? noted->end() : first_release + 2, noted->end(), [](const std::string& n) {
            return n.starts_with(std::to_string(cmd::GET_IDENTITY) + " ") ||
                   n.starts_with(std::to_string(cmd::GET_CAPABILITIES) + " ") ||
                   n.starts_with(std::to_string(cmd::GET_STATUS) + " ");
        });
    expect(lights_handed_back(*noted) == released && first_release + 1 < noted->end() &&
               *(first_release + 1) == released.back() && only_queries_after,
           "at exit the simulated unit got LED_RELEASE and OLED_RELEASE", joined(*noted));
    units_release_at_exit(app.state);
    expect(noted->size() == before_exit, "a second exit step sends nothing more", joined(*noted));

    // Closing wrote the window's state.
    auto saved = window_state_load(*app.data_dir / kWindowStateFile, "main");
    expect(saved.has_value(), "closing the window recorded its state");
    expect(saved->width == 1180 && saved->height == 780 && saved->visible && saved->decorated && !saved->maximized &&
               !saved->fullscreen,
           "the recorded state is the window's", std::to_string(saved->width) + " x " + std::to_string(saved->height));
}

// A state remembered far off screen and larger than the screen: the window is restored inside it.
void restore_phase() {
    App app;
    WindowState far{.width = 2000, .height = 1200, .has_position = true, .x = -3000, .y = 100};
    if (!window_state_save(*app.data_dir / kWindowStateFile, "main", far)) fail("could not write a window state");
    window_env_prepare();  // as the program starts its window
    if (!gtk_init_check(nullptr, nullptr)) fail("no display: run under xvfb-run");
    GtkWindowDoor door(app.bridge, app.ctx, *app.ctx.assets, app.data_dir);
    if (auto r = door.create(); !r) fail("the window could not be created: " + r.error());
    auto frame = [&door] {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(door.window()));
        GdkRectangle r{};
        if (gdk && gdk_window_is_visible(gdk)) gdk_window_get_frame_extents(gdk, &r);
        return r;
    };
    poll_until([frame] {
                   const auto r = frame();
                   return r.x == 0 && r.y == 0 && r.width == 1920 && r.height == 1080;
               },
               "a window remembered at -3000, 100 with 2000 x 1200 comes up shrunk onto the 1920 x 1080 screen",
               [&app] {
                   // The program asks to exit from a command thread.
                   std::thread([&app] { app.bridge.request_exit(5); }).detach();
               });
    gtk_main();
    expect(door.exit_code() == 5, "an exit asked for by the program ends the window's loop with its status",
           std::to_string(door.exit_code()));
}

// A mapped window of the program (not of this test) titled `title` at or below `w` (Xvfb has no
// window manager: the programs' top windows are the root's children), or 0.
unsigned long x_window_titled(Display* display, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name) {
        bool same = std::string(name) == title;
        XFree(name);
        XClassHint hint{};
        if (same && XGetClassHint(display, w, &hint)) {
            same = hint.res_name && std::string(hint.res_name) == "orvane-yarro";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        } else {
            same = false;
        }
        XWindowAttributes a{};
        if (same && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
    unsigned long found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = x_window_titled(display, children[i], title);
    if (children) XFree(children);
    return found;
}

// Whether the window is a message dialog rather than the program's main window (which is never
// narrower than 900 pixels).
bool x_window_is_dialog(Display* display, unsigned long w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, w, &a) && a.width < 900;
}

// Closes a window as its close button does: the window manager's delete request.
void x_window_close(Display* display, unsigned long w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &e);
    XFlush(display);
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) fail("could not start " + program);
    g_children.push_back(pid);
    return pid;
}

// The exit status of a child within `seconds`, or nothing while it still runs.
std::optional<int> wait_exit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// The real program twice with one data folder: the second start hands over to the first and ends.
void second_start_phase(const std::filesystem::path& here) {
    const std::string program = (here / "orvane-yarro").string();
    if (!std::filesystem::exists(program)) fail("the program is not built beside the smoke test: " + program);
    const auto located = data_dir_locate(app_context_build().identifier);
    if (!located) fail("no data folder");
    const auto data = *located;
    std::filesystem::remove(data / kInstanceSocketFile);
    const pid_t first = spawn(program, {});
    bool listening = false;
    for (int i = 0; i < 600 && !listening; ++i) {
        listening = std::filesystem::exists(data / kInstanceSocketFile);
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!listening) {
        ::kill(first, SIGKILL);
        fail("the first start of the program never listened for a second one");
    }
    // The window stays up past WebKit's first context teardowns (some ten seconds in), which the
    // sanitized build once did not survive.
    if (auto early = wait_exit(first, kWindowRunSeconds)) {
        fail("the program's window ended by itself within " + std::to_string(kWindowRunSeconds) + " s, with " +
             std::to_string(*early));
    }
    pass("the program's window runs for " + std::to_string(kWindowRunSeconds) + " s");
    const pid_t second = spawn(program, {});
    auto code = wait_exit(second, 20);
    if (!code) ::kill(second, SIGKILL);
    const bool first_runs = !wait_exit(first, 0).has_value();
    ::kill(first, SIGTERM);
    wait_exit(first, 10);
    expect(code == 0, "a second start of the program hands over and ends with 0",
           code ? std::to_string(*code) : "still running");
    expect(first_runs, "the first start keeps running");
}

// Starts `program` with its standard output and error written to files.
pid_t spawn_logged(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (r != 0) fail("could not start " + program);
    g_children.push_back(pid);
    return pid;
}

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits up to `seconds` for `holds`, looking every 50 ms.
bool within(int seconds, const std::function<bool()>& holds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return holds();
}

// A window started while a served program holds the data folder: it tells the user, in a dialog
// and on standard error, that the program is already served and where (not its token), and ends
// with a failing status once the dialog is closed; the served program serves on.
void served_beside_phase(const std::filesystem::path& here) {
    const std::string program = (here / "orvane-yarro").string();
    const auto data = *data_dir_locate(app_context_build().identifier);
    const auto served_out = g_temp / "served.out";
    const pid_t served = spawn_logged(program, {"--serve"}, served_out, g_temp / "served.err");
    std::string address;
    within(30, [&] {
        const std::string text = file_text(served_out);
        if (text.find('\n') != std::string::npos) address = text.substr(0, text.find('\n'));
        return !address.empty();
    });
    if (address.empty() || address.find("token=") == std::string::npos) {
        ::kill(served, SIGKILL);
        fail("the served program printed no address");
    }
    const std::string origin = address.substr(0, address.find('?'));
    const std::string token = address.substr(address.find("token=") + 6);
    if (!within(30, [&] { return std::filesystem::exists(data / kInstanceSocketFile); })) {
        ::kill(served, SIGKILL);
        fail("the served program never listened for a later start");
    }
    const auto window_err = g_temp / "beside.err";
    const pid_t window = spawn_logged(program, {}, g_temp / "beside.out", window_err);
    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("the smoke test cannot open the display");
    unsigned long dialog = 0;
    within(40, [&] {
        dialog = x_window_titled(display, DefaultRootWindow(display), kMessageTitle);
        return dialog != 0 || wait_exit(window, 0).has_value();
    });
    expect(dialog != 0 && x_window_is_dialog(display, dialog),
           "a window started beside a served program tells the user so in a dialog");
    const std::string said = file_text(window_err);
    expect(said.find("already running on this data folder, served at " + origin) != std::string::npos,
           "and on standard error, with the address the program is served at", said);
    expect(said.find(token) == std::string::npos, "without the served program's token");
    x_window_close(display, dialog);
    auto code = wait_exit(window, 20);
    if (!code) ::kill(window, SIGKILL);
    XCloseDisplay(display);
    expect(code == 1, "once the dialog is closed it ends with a failing status", code ? std::to_string(*code) : "running");
    expect(!wait_exit(served, 0).has_value(), "the served program serves on");
    ::kill(served, SIGTERM);
    if (!wait_exit(served, 20)) ::kill(served, SIGKILL);
}

// A start while the program holding the data folder is leaving (it answers no knock, its lock still
// held for its last writes): the window waits, showing nothing, and starts once the lock is let go.
// This test plays the leaving program.
void leaving_phase(const std::filesystem::path& here) {
    const std::string program = (here / "orvane-yarro").string();
    const auto data = *data_dir_locate(app_context_build().identifier);
    std::optional<SingleInstance> leaving;
    {
        auto g = single_instance_acquire(data, SystemClock::instance());
        if (!g || g->role() != SingleInstance::Role::primary) fail("the smoke test does not hold the data folder");
        if (auto listening = g->listen(data); !listening) fail(listening.error());
        g->leave();
        leaving.emplace(std::move(*g));
    }
    const pid_t window = spawn_logged(program, {}, g_temp / "leaving.out", g_temp / "leaving.err");
    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("the smoke test cannot open the display");
    // Held for longer than the start takes to show its window here, within the while a start waits.
    const bool shown_early = within(6, [&] { return x_window_titled(display, DefaultRootWindow(display), kMessageTitle) != 0; });
    const auto early_end = wait_exit(window, 0);
    expect(!shown_early && !early_end, "a start while the first program is leaving waits, showing nothing",
           early_end ? "ended with " + std::to_string(*early_end) + ": " + file_text(g_temp / "leaving.err")
                     : "a window or dialog came up");
    leaving.reset();  // the leaving program has ended
    const bool shown = within(40, [&] { return x_window_titled(display, DefaultRootWindow(display), kMessageTitle) != 0; });
    const bool listens = within(20, [&] { return std::filesystem::exists(data / kInstanceSocketFile); });
    XCloseDisplay(display);
    const auto ended = wait_exit(window, 0);
    ::kill(window, SIGTERM);
    if (!wait_exit(window, 20)) ::kill(window, SIGKILL);
    expect(shown && listens && !ended, "then it starts: its window comes up and it holds the folder",
           file_text(g_temp / "leaving.err"));
}

// The window on a data folder that cannot be written (mounted read-only in a namespace of the
// test's own) is judged as the served program judges it: it does not start, and tells the user
// why in a dialog and on standard error, ending with a failing status.
void read_only_phase(const std::filesystem::path& here) {
    const std::string program = (here / "orvane-yarro").string();
    const auto home = g_temp / "read-only";
    const auto folder = home / app_context_build().identifier;
    std::filesystem::create_directories(folder);
    const std::string unshare = "/usr/bin/unshare";
    const std::string mount_ro = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"";
    std::string probe;
    if (std::filesystem::exists(unshare)) {
        const std::string line = unshare + " -rm sh -c '" + mount_ro +
                                 " && (touch \"$1/x\" 2>/dev/null && echo writable || echo read-only)' sh '" +
                                 folder.string() + "' 2>/dev/null";
        if (FILE* p = ::popen(line.c_str(), "r")) {
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof buffer, p)) probe = buffer;
            ::pclose(p);
        }
    }
    if (probe != "read-only\n") {
        pass("(a read-only data folder is not tried: no read-only mount in a namespace of the test's own here)");
        return;
    }
    const auto err = g_temp / "read-only.err";
    const pid_t window = spawn_logged(unshare,
                                      {"-rm", "sh", "-c", mount_ro + " && XDG_DATA_HOME=\"$2\" exec \"$3\"", "sh",
                                       folder.string(), home.string(), program},
                                      g_temp / "read-only.out", err);
    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("the smoke test cannot open the display");
    unsigned long dialog = 0;
    within(40, [&] {
        dialog = x_window_titled(display, DefaultRootWindow(display), kMessageTitle);
        return dialog != 0 || wait_exit(window, 0).has_value();
    });
    expect(dialog != 0 && x_window_is_dialog(display, dialog),
           "a window on a data folder that cannot be written tells the user so in a dialog");
    const std::string said = file_text(err);
    expect(said.find("cannot use its data folder") != std::string::npos &&
               said.find("Read-only file system") != std::string::npos,
           "and on standard error, with the reason", said);
    x_window_close(display, dialog);
    auto code = wait_exit(window, 20);
    if (!code) ::kill(window, SIGKILL);
    XCloseDisplay(display);
    expect(code == 1, "and ends with a failing status once the dialog is closed", code ? std::to_string(*code) : "running");
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGALRM, [](int) {
        static const char msg[] = "gtk smoke: FAILED: no result within 180 s\n";
        (void)!::write(2, msg, sizeof msg - 1);
        std::_Exit(3);
    });
    ::alarm(kHardTimeoutSeconds);

    char temp_template[] = "/tmp/orvane-gtk-smoke-XXXXXX";
    if (!::mkdtemp(temp_template)) fail("could not create a temporary folder");
    g_temp = temp_template;
    ::setenv("XDG_DATA_HOME", (g_temp / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (g_temp / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_temp / "config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser keeps its settings to itself

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string phase = argc > 1 ? argv[1] : "";
    if (phase == "--restore") {
        restore_phase();
    } else {
        window_phase();
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        auto code = wait_exit(spawn(self.string(), {"--restore"}), 40);
        if (code != 0) fail("the restore check did not pass");
        second_start_phase(self.parent_path());
        served_beside_phase(self.parent_path());
        leaving_phase(self.parent_path());
        read_only_phase(self.parent_path());
        std::puts("gtk smoke: all checks passed");
    }
    std::error_code ec;
    std::filesystem::remove_all(g_temp, ec);
    std::fflush(nullptr);
    std::_Exit(0);
}
