// config_set on the full configuration from the page in the real window (under a virtual X
// display), timed inside the page through the window's own bridge, beside the cheapest command and
// config_get (a small call, and one with the same answer) through the same bridge, and the same
// call's time inside the program (from handing the call to the command bridge to its answer text)
// and the window's floor for the same bytes (sent and read as the bridge does, answered at once by
// a handler of this benchmark), edits made in the editor (one the drawing shows, one it does not)
// from the change to their answer drawn, and a field's new value, a key's colour in the drawing, a
// keystroke in a field, another preset shown and another key selected from the change to its frame
// painted. The page's clock counts whole milliseconds.
// Prints the median and the 95th percentile of each; exits 1 on a failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/factory/factory.hpp"
#include "config/text/text.hpp"
#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/page_call.hpp"
#include "shell/runtime.hpp"
#include "shell/window_env.hpp"
#include "state/app_state.hpp"
#include "state/sessions.hpp"

namespace {

using namespace orvane;

constexpr int kRounds = 200;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "window bench: %s\n", what.c_str());
    std::_Exit(1);
}

Config full_config() {
    std::ifstream in(ORVANE_SOURCE_DIR "/tests/fixtures/config/full.toml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto c = config_from_toml_text_quiet(text.str());
    if (!in || !c) {
        std::fprintf(stderr, "window bench: no full configuration fixture, the factory one is used\n");
        return config_factory_default_build();
    }
    return *c;
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s p50 %7.2f ms   p95 %7.2f ms   (%zu calls)\n", what, ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.size());
}

struct Bench {
    explicit Bench(AppContext built) : ctx(std::move(built)) {}

    AppContext ctx;
    AppState state;
    StateRegistry states{&state};
    CommandRuntime runtime;
    ShellBridge bridge{ctx, states, runtime};
    GtkWindowDoor* door = nullptr;
    bool started = false;
    std::string floor_answer;  // the answer the floor's handler gives at once, set by the page first

    // The window's floor for config_set's bytes: a handler beside the window's own that takes the
    // call's text as the window's does and answers the same answer's text at once, with no command run.
    static gboolean floor_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer p) {
        auto* b = static_cast<Bench*>(p);
        gchar* raw = jsc_value_to_string(value);
        std::string text = raw ? raw : "";
        g_free(raw);
        if (text.starts_with("answer:")) b->floor_answer = text.substr(7);
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), b->floor_answer.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        return TRUE;
    }

    // Runs an async function body in the page; its result as JSON text.
    void js(const std::string& body, std::function<void(std::string)> done) {
        auto* cb = new std::function<void(std::string)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            door->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(p));
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!v) fail(std::string("script in the page failed: ") + (error ? error->message : "?"));
                gchar* s = jsc_value_to_json(v, 0);
                std::string text = s ? s : "null";
                g_free(s);
                g_object_unref(v);
                (*done)(text);
            },
            cb);
    }

    // The same call handed to the bridge from another thread, as the window's message handler does.
    std::vector<double> inside_program(const std::vector<std::string>& args) {
        std::vector<double> ms;
        for (int i = 0; i < kRounds; ++i) {
            auto call = page_call_from_body("config_set", args[i % args.size()], false, 64u << 20);
            if (!call) fail("the arguments are not a call");
            std::promise<bool> answered;
            const auto t = std::chrono::steady_clock::now();
            bridge.invoke(InvokeOrigin{}, std::move(*call), [&](bool ok, std::string) { answered.set_value(ok); });
            if (!answered.get_future().get()) fail("config_set failed inside the program");
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
        }
        return ms;
    }

    // One edit as a user makes it, the page benchmark's own (a function run in the page).
    static std::string edit_in_page() {
        std::ifstream in(ORVANE_SOURCE_DIR "/bench/page/edit_in_page.js", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) fail("bench/page/edit_in_page.js could not be read");
        return text.str();
    }

    void run_in_page() {
        const std::string body =
            "const shell = window.__ORVANE_SHELL__;"
            "const edit_in_page = " + edit_in_page() + ";"
            "for (let i = 0; i < 400 && !document.querySelector('.preset-slot'); i++) await new Promise(r => setTimeout(r, 50));"
            "const { config } = await shell.invoke('config_get');"
            "const time = async (name, args) => {"
            "  const ms = [];"
            "  for (let i = 0; i < " + std::to_string(kRounds) + "; i++) {"
            "    const t = performance.now(); await shell.invoke(name, args); ms.push(performance.now() - t);"
            "  }"
            "  return ms;"
            "};"
            "const cheapest = await time('firmware_status', {});"
            "const getting = await time('config_get', {});"
            // Two versions that differ in one key's note, sent in turn: each call is an edit.
            "const edits = [40, 41].map((note) => { const c = structuredClone(config); c.preset[2].key[5].note = note; return { config: c }; });"
            "const ms = [];"
            "for (let i = 0; i < " + std::to_string(kRounds) + "; i++) {"
            "  const t = performance.now(); await shell.invoke('config_set', edits[i & 1]); ms.push(performance.now() - t);"
            "}"
            // The same bytes through the window's floor: sent and read as the bridge does, answered at once.
            "const floor = window.webkit.messageHandlers.benchfloor;"
            "await floor.postMessage('answer:' + JSON.stringify({ ok: true, value: await shell.invoke('config_set', edits[0]) }));"
            "const at_once = [];"
            "for (let i = 0; i < " + std::to_string(kRounds) + "; i++) {"
            "  const t = performance.now();"
            "  JSON.parse(await floor.postMessage(JSON.stringify({ cmd: 'config_set', args: edits[i & 1] })));"
            "  at_once.push(performance.now() - t);"
            "}"
            "const edit = (await edit_in_page({ rounds: 60, label: 'Note', values: [40, 41] })).map((e) => e.ms);"
            // The same with an edit the drawing does not show: the drawing stays in place.
            "const edit_kept = (await edit_in_page({ rounds: 60, label: 'Velocity', values: [90, 91] })).map((e) => e.ms);"
            // A field's new value (as a keystroke changes it), timed until the frame that shows it
            // is painted and the page's thread is free again.
            "const channel = new MessageChannel();"
            "const tick = () => new Promise((r) => { channel.port1.onmessage = () => r(); channel.port2.postMessage(0); });"
            "const painted = async (change, { rounds = " + std::to_string(kRounds) + ", pause = 20 } = {}) => {"
            "  const ms = [];"
            "  for (let i = 0; i < rounds; i++) {"
            "    const t = performance.now();"
            "    change(i);"
            "    await new Promise((r) => requestAnimationFrame(() => r()));"
            "    await tick();"
            "    ms.push(performance.now() - t);"
            "    await new Promise((r) => setTimeout(r, pause));"
            "  }"
            "  return ms;"
            "};"
            "const field = [...document.querySelectorAll('.key-editor input')].find((f) =>"
            "  f.closest('[role=\"group\"]')?.querySelector(':scope > .field-label')?.textContent?.trim() === 'Velocity');"
            "if (!field) throw new Error('the key editor shows no Velocity field');"
            "const value = await painted((i) => { field.value = String(60 + (i & 1)); });"
            // A key's colour in the drawing, as the unit's lights change it while performing.
            "const cap = document.querySelector('.top-panel .key-cap');"
            "if (!cap) throw new Error('the drawing shows no key');"
            "const light = await painted((i) => cap.setAttribute('fill', i & 1 ? '#FF8000' : '#0080FF'));"
            // A keystroke in the key editor's Velocity field, typed as the user types (through the
            // page's own typing path), up to three more digits and back to the value it had.
            "const kept = field.value;"
            "field.focus();"
            "field.setSelectionRange(kept.length, kept.length);"
            "const typing = await painted(() => {"
            "  const back = field.value.length >= kept.length + 3;"
            "  if (back) field.select();"
            "  document.execCommand('insertText', false, back ? kept : '1');"
            "});"
            "field.select();"
            "document.execCommand('insertText', false, kept);"
            "field.blur();"
            // Another preset shown, and another key selected on the drawing, each by a click; the
            // pause lets what follows a click (the live preview of the preset shown) settle first.
            "const preset = await painted((i) => document.querySelectorAll('.preset-slot')[i % 8].click(), { rounds: 80, pause: 150 });"
            "const select = await painted((i) => {"
            "  const keys = [...document.querySelectorAll('.top-panel [data-control^=\"key:\"]')];"
            "  keys[(i * 5) % keys.length].dispatchEvent(new MouseEvent('click', { bubbles: true }));"
            "}, { rounds: 80, pause: 150 });"
            "return { cheapest, getting, ms, at_once, edit, edit_kept, value, light, typing, preset, select, args: edits.map((e) => JSON.stringify(e)) };";
        js(body, [this](std::string text) {
            const auto r = nlohmann::json::parse(text);
            report("cheapest command in the window", r["cheapest"].get<std::vector<double>>());
            report("config_get in the window", r["getting"].get<std::vector<double>>());
            report("config_set in the window (inside the page)", r["ms"].get<std::vector<double>>());
            report("the window's floor for the same bytes", r["at_once"].get<std::vector<double>>());
            report("one edit in the window (change to drawn)", r["edit"].get<std::vector<double>>());
            report("one edit, nothing drawn changes", r["edit_kept"].get<std::vector<double>>());
            report("a field's new value painted in the window", r["value"].get<std::vector<double>>());
            report("a key's colour painted in the window", r["light"].get<std::vector<double>>());
            report("a keystroke in a field painted in the window", r["typing"].get<std::vector<double>>());
            report("another preset shown, painted in the window", r["preset"].get<std::vector<double>>());
            report("another key selected, painted in the window", r["select"].get<std::vector<double>>());
            const auto args = r["args"].get<std::vector<std::string>>();
            std::thread([this, args] {
                report("config_set inside the program", inside_program(args));
                gtk_on_main_loop([] { gtk_main_quit(); });
            }).detach();
        });
    }
};

}  // namespace

int main() {
    char temp[] = "/tmp/orvane-window-bench-XXXXXX";
    if (!::mkdtemp(temp)) fail("no temporary folder");
    ::setenv("XDG_DATA_HOME", (std::string(temp) + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (std::string(temp) + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(temp) + "/config").c_str(), 1);
    window_env_prepare();  // as the program starts its window
    if (!gtk_init_check(nullptr, nullptr)) fail("no display: run under xvfb-run");

    auto built = app_context_build_on_thread();
    if (!built) fail(built.error());
    built->assets = &AssetTable::embedded();
    Bench bench(std::move(*built));
    {
        auto s = bench.state.lock();
        transport_simulator_attach(*s);
        const Config c = full_config();
        s->stored = c;
        s->working = c;
    }
    GtkWindowDoor door(bench.bridge, bench.ctx, AssetTable::embedded(), std::nullopt);
    bench.door = &door;
    if (auto r = door.create(); !r) fail("the window could not be created: " + r.error());
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(door.view());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchfloor", nullptr))
        fail("the floor's handler could not be registered");
    g_signal_connect(content, "script-message-with-reply-received::benchfloor", G_CALLBACK(&Bench::floor_message), &bench);
    g_signal_connect(door.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                         auto* b = static_cast<Bench*>(p);
                         if (event != WEBKIT_LOAD_FINISHED || b->started) return;
                         b->started = true;
                         b->run_in_page();
                     }),
                     &bench);
    gtk_main();
    std::filesystem::remove_all(temp);
    std::fflush(nullptr);
    std::_Exit(0);
}
