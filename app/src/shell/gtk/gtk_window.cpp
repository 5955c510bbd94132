/*
 * Shows the program's page in a GTK window with a WebKit view and ties that page to the bridge.
 * gtk_window_run creates the door, sets its exit hooks, runs the main loop and returns the exit
 * code. A page message enters through on_script_message and goes to the bridge; its answer comes
 * back through gtk_on_main_loop, because commands finish on other threads while GTK and WebKit are
 * used on the main one. File dialogs work the other way round: a worker waits while the main loop
 * shows the dialog. Window changes collect in state_ and are written to a file after a short
 * delay.
 */
#include "shell/gtk/gtk_window.hpp"

#include <glib-unix.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "app/app_setup.hpp"
#include "common/clock.hpp"
#include "common/text_format.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_call.hpp"
#include "shell/window_env.hpp"

namespace orvane {

namespace {

// 64u << 20 is 67,108,864 bytes, the limit on the text of one page message.
constexpr std::size_t kMaxMessage = 64u << 20;  // a firmware image as a JSON list of bytes fits
constexpr std::size_t kMaxFilters = 32;
constexpr std::size_t kMaxExtensions = 64;
constexpr guint kSaveDelayMs = 500;
constexpr guint kTrimDelayMs = 3000;      // after the page's first load, once start-up's garbage is freed
constexpr guint kWebMemoryLimitMiB = 160;  // above it the web process frees its caches, and more so past 3/4
constexpr std::string_view kNameNotText =
    "The chosen file's name cannot be passed on as text. Rename it and try again.";  // coalesces the many changes of one drag or resize

// Set by create(). Until then it is the id of no thread, so gtk_on_main_loop queues its work
// instead of running it at once.
std::thread::id g_main_thread;

// Given to GLib as the destroy notice of a queued function, so the function is freed after it ran
// and also when its source is removed before it could run.
void run_and_delete(gpointer p) { delete static_cast<std::function<void()>*>(p); }

// A GTK file pattern that matches the extension in any letter case.
std::string extension_pattern(const std::string& ext) {
    // Kept as a bare star: "*.*" would leave out names without a dot.
    if (ext == "*") return "*";
    // The extension "bin" becomes "*.[bB][iI][nN]", and "v2" becomes "*.[vV]2".
    std::string p = "*.";
    for (unsigned char c : ext) {
        if (std::isalpha(c)) {
            p += '[';
            p += static_cast<char>(std::tolower(c));
            p += static_cast<char>(std::toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // In brackets a wildcard character stands for itself, so an extension from the page
            // cannot widen the pattern.
            p += '[';
            p += static_cast<char>(c);
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

// A missing key and a value of another type both give empty text, so callers need one test for
// "not given".
std::string string_option(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Just a JSON true counts; the number 1 or the text "true" reads as false.
bool bool_option(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// `value_json` is pasted in as it stands, so it must be JSON text already. An empty one becomes
// null: (true, "") gives {"ok":true,"value":null}.
std::string reply_text(bool ok, const std::string& value_json) {
    return std::string(R"({"ok":)") + (ok ? "true" : "false") + R"(,"value":)" +
           (value_json.empty() ? "null" : value_json) + "}";
}

// The reply channel of one page call, kept until its answer arrives on the main loop.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    // Releases the two references taken in on_script_message and then deletes the object, so it
    // must be called once and the pointer not used afterwards. It touches WebKit objects, so it
    // belongs on the main thread.
    void answer(const std::string& text) {
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
        delete this;
    }
};

using DialogAnswer = std::expected<Json, std::string>;

// Carries the promise from open() to dialog_response. The response handler owns the job and
// deletes it, while the promise is shared with the waiting worker.
struct DialogJob {
    std::shared_ptr<std::promise<DialogAnswer>> done;
    bool multiple = false;
};

// A chosen path as JSON text; paths that are not UTF-8 cannot travel to the page.
std::optional<Json> path_json(const char* path) {
    if (!path || !g_utf8_validate(path, -1, nullptr)) return std::nullopt;
    return Json(path);
}

}  // namespace

// On the main thread the function runs at once, before this call returns, and the priority plays
// no part. From another thread it is queued, and the caller does not wait for it.
void gtk_on_main_loop(std::function<void()> fn, int priority) {
    if (std::this_thread::get_id() == g_main_thread) {
        fn();
        return;
    }
    g_idle_add_full(
        priority,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            // Takes the idle source away after one run; GLib then calls run_and_delete.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), run_and_delete);
}

// The GTK and WebKit signal handlers, as plain functions with the door as user data.
struct GtkWindowDoor::Signals {
    static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
        static_cast<GtkWindowDoor*>(self)->on_script_message(value, reply);
        // TRUE tells WebKit that the message is taken care of, so the reply may come later, after
        // this handler has returned.
        return TRUE;
    }
    static void scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkWindowDoor*>(self)->on_scheme_request(request);
    }
    static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
        static_cast<GtkWindowDoor*>(self)->note_geometry();
        // FALSE lets GTK go on with its own handling of the event; the other handlers that only
        // watch do the same.
        return FALSE;
    }
    static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
        auto* door = static_cast<GtkWindowDoor*>(self);
        // The flags are kept apart from the size: note_geometry skips these states, so the file
        // can hold "maximized" together with the normal size to return to.
        door->state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        door->state_.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        door->schedule_save();
        return FALSE;
    }
    static gboolean map(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<GtkWindowDoor*>(self)->keep_on_screen();
        return FALSE;
    }
    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
        auto* door = static_cast<GtkWindowDoor*>(self);
        // Asked first, because a refusal must leave the window whole. quit_request brings it
        // forward and sends the page an event, and TRUE stops GTK from destroying it.
        if (door->hooks_.close_refused && door->hooks_.close_refused()) {
            door->quit_request();
            return TRUE;  // the window stays; the page asks the user
        }
        // Must happen now: once the window is destroyed, window_ is null and save_state does
        // nothing.
        door->save_state();
        return FALSE;  // closing ends the program
    }
    static void destroy(GtkWidget*, gpointer self) {
        auto* door = static_cast<GtkWindowDoor*>(self);
        // The hook runs before the loop is told to stop. Clearing the two pointers afterwards
        // makes later queued work, such as a delivery or a dialog, see that the window is gone,
        // and keeps the destructor from using dead widgets.
        if (door->hooks_.exiting) door->hooks_.exiting();
        door->window_ = nullptr;
        door->view_ = nullptr;
        gtk_main_quit();
    }
    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* door = static_cast<GtkWindowDoor*>(self);
        if (event == WEBKIT_LOAD_STARTED) {
            door->own_page_ = false;  // the old page is on its way out
        } else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
            const char* uri = webkit_web_view_get_uri(view);
            // The "://" is part of the comparison, so another scheme whose name merely begins with
            // the same letters does not count as the application's own page.
            door->own_page_ = uri && g_str_has_prefix(uri, (std::string(kPageScheme) + "://").c_str());
        }
        if (event == WEBKIT_LOAD_FINISHED && !door->trimmed_) {
            // Start-up (building the context, serving the page) leaves freed heap behind that the
            // program's allocator keeps; handed back once, it stays out of the window's footprint.
            door->trimmed_ = true;
            // The timer carries no pointer to the door, so it may fire after the door is gone.
            g_timeout_add_once(kTrimDelayMs, [](gpointer) { malloc_trim(0); }, nullptr);
        }
    }
    static void dialog_response(GtkDialog* dialog, gint response, gpointer data) {
        // Takes ownership, so the job is freed on every way out.
        std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
        // Null stays the answer for any response but accept, such as Cancel or closing the dialog.
        DialogAnswer answer = Json(nullptr);
        if (response == GTK_RESPONSE_ACCEPT) {
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            if (job->multiple) {
                Json list = Json::array();
                GSList* names = gtk_file_chooser_get_filenames(chooser);
                for (GSList* n = names; n; n = n->next) {
                    auto p = path_json(static_cast<const char*>(n->data));
                    // One name that is not UTF-8 turns the whole choice into an error, whatever
                    // names follow it; the test after the loop then leaves that error in place.
                    if (!p) answer = std::unexpected(std::string(kNameNotText));
                    else list.push_back(std::move(*p));
                }
                g_slist_free_full(names, g_free);
                if (answer) answer = list.empty() ? Json(nullptr) : std::move(list);
            } else {
                gchar* name = gtk_file_chooser_get_filename(chooser);
                // path_json gives nothing both for no name and for a name that is not UTF-8.
                // Remembering whether there was a name tells them apart: the first stays null, the
                // second becomes an error.
                const bool chosen = name != nullptr;
                auto p = path_json(name);
                g_free(name);
                if (chosen && !p) answer = std::unexpected(std::string(kNameNotText));
                else if (p) answer = std::move(*p);
            }
        }
        // The dialog goes before the promise is set, so it is already destroyed when the worker
        // wakes up.
        gtk_widget_destroy(GTK_WIDGET(dialog));
        job->done->set_value(std::move(answer));
    }
};

GtkWindowDoor::GtkWindowDoor(ShellBridge& bridge, const AppContext& ctx, const AssetTable& assets,
                             std::optional<std::filesystem::path> data_dir)
    : bridge_(bridge), ctx_(ctx), assets_(assets) {
    // Without a data folder state_file_ stays empty, and loading, scheduling and saving the
    // window's state all do nothing.
    if (data_dir) state_file_ = *data_dir / kWindowStateFile;
}

GtkWindowDoor::~GtkWindowDoor() {
    // The bridge lets go of the door first, so that calls made from now on no longer find it.
    bridge_.set_page_sink(nullptr);
    bridge_.set_dialogs(nullptr);
    bridge_.set_exit_handler({});
    // The pending timer holds a pointer to this door and must not fire after it.
    if (save_timer_) g_source_remove(save_timer_);
    if (content_) g_signal_handlers_disconnect_by_data(content_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        // Disconnected before the window is destroyed, so the destroy handler does not run here:
        // it would call the exit hook and stop a main loop from inside the destructor.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    // This is the door's own reference from create(); the view held another.
    if (content_) g_object_unref(content_);
}

bool GtkWindowDoor::shows_own_assets() const { return view_ && own_page_; }

std::expected<void, std::string> GtkWindowDoor::create() {
    // The calling thread becomes the one gtk_on_main_loop treats as the main thread, so create()
    // must run on the thread that later runs gtk_main.
    g_main_thread = std::this_thread::get_id();
    const WindowSettings& ws = ctx_.main_window();

    // The default window icon, for windows without one of their own.
    GBytes* icon_bytes = g_bytes_new(ctx_.default_window_icon.data(), ctx_.default_window_icon.size());
    // The icon is raw RGBA, 16 by 16 pixels with 8 bits a channel: a row takes 16 * 4 = 64 bytes
    // and the whole picture 1024. The pixbuf keeps its own reference to the bytes, so ours can be
    // dropped next.
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
    g_bytes_unref(icon_bytes);
    if (icon) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    // One small local page: WebKit keeps only what a document viewer needs, and its web and
    // network processes give memory back early instead of growing towards the machine's size.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    // With a limit of 160 MiB, the thresholds below fall at 80 MiB (conservative, 0.5) and 120 MiB
    // (strict, 0.75).
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);  // first: it must stay above the other
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    // This call covers the network process; the property on the context below covers the web
    // processes.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    WebKitWebContext* web =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // The page's own origin: secure (so module scripts, local storage and fetch behave as on
    // https) and open to CORS requests of its own page.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    // Registered before the page is loaded, since the page itself is served through this scheme.
    webkit_web_context_register_uri_scheme(web, kPageScheme, &Signals::scheme_request, this, nullptr);

    content_ = webkit_user_content_manager_new();
    // The scripts go into pages of this scheme alone, in the top frame, and at document start, so
    // the bridge exists before the page's own scripts run.
    const std::string own_pattern = std::string(kPageScheme) + "://*/*";
    const gchar* allow[] = {own_pattern.c_str(), nullptr};
    for (auto marker : {"// orvane-shell-bridge: common", "// orvane-shell-bridge: gtk"}) {
        auto source = assets_.shell_script(marker);
        // Without either script the page could not talk to the program, so a missing one fails the
        // start.
        if (!source) return std::unexpected(std::string("the program lacks its bridge script (") + marker + ")");
        WebKitUserScript* script =
            webkit_user_script_new(std::string(*source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }
    // The handler's name is also the detail in the signal name below; the two must stay the same.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, "orvane", nullptr))
        return std::unexpected("the window could not register its bridge");
    g_signal_connect(content_, "script-message-with-reply-received::orvane", G_CALLBACK(&Signals::script_message),
                     this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, ws.title.c_str());
    gtk_window_set_default_size(window_, ws.width, ws.height);
    GdkGeometry geometry{};
    geometry.min_width = ws.min_width;
    geometry.min_height = ws.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, ws.resizable);
    gtk_window_set_deletable(window_, ws.closable);
    gtk_window_set_decorated(window_, ws.decorated);
    gtk_window_set_skip_taskbar_hint(window_, ws.skip_taskbar);
    gtk_window_set_keep_above(window_, ws.always_on_top);
    gtk_window_set_accept_focus(window_, ws.focusable);
    // Starts from the settings, so state_ is complete even when there is no saved state.
    // restore_state replaces all of it when there is one.
    state_ = WindowState{.width = ws.width, .height = ws.height, .maximized = ws.maximized,
                         .visible = ws.visible, .decorated = ws.decorated, .fullscreen = ws.fullscreen};
    if (ws.maximized) gtk_window_maximize(window_);
    if (ws.fullscreen) gtk_window_fullscreen(window_);
    // Done before the window is shown, so it opens with its saved size and place.
    restore_state();

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_, nullptr));
    g_object_unref(web);  // the view keeps it
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, !ws.script_disabled);
    // What the page never uses is not started: 3D, sound, video, cameras, the back-forward cache.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // A flat page of forms draws well without the compositor, which needs GL (a software GL where
    // there is no GPU) and about as much memory again as the whole page.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // Connected before the load starts below, so the first load is seen and own_page_ follows it
    // from the beginning.
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Signals::load_changed), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&Signals::configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&Signals::window_state), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(&Signals::map), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Signals::delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&Signals::destroy), this);

    // The bridge learns of the door only now, when no step that can return an error is left.
    bridge_.set_page_sink(this);
    bridge_.set_dialogs(this);
    // An exit can be asked for on any thread, so the work moves to the main loop. The state is
    // saved while the window still exists, and gtk_window_run reads the exit code once the loop
    // has ended.
    bridge_.set_exit_handler([this](int code) {
        gtk_on_main_loop([this, code] {
            exit_code_ = code;
            save_state();
            if (hooks_.exiting) hooks_.exiting();
            gtk_main_quit();
        });
    });

    webkit_web_view_load_uri(view_, kPageUri);
    gtk_widget_show(GTK_WIDGET(view_));
    if (state_.visible) gtk_widget_show(GTK_WIDGET(window_));
    else gtk_widget_realize(GTK_WIDGET(window_));
    if (ws.focused && state_.visible) gtk_window_present(window_);
    return {};
}

void GtkWindowDoor::show_main() {
    if (!window_) return;
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void GtkWindowDoor::quit_request() {
    // Shown before the event goes out, so a window that was hidden or minimised is there when the
    // page puts its question.
    show_main();
    bridge_.emit("quit-requested", nullptr);
}

void GtkWindowDoor::restore_state() {
    if (!state_file_) return;
    auto s = window_state_load(*state_file_, ctx_.main_window().label);
    if (!s) return;
    state_ = *s;
    // Remembering what the file holds lets save_state skip the write when nothing has changed.
    saved_ = *s;
    gtk_window_set_default_size(window_, s->width, s->height);
    // Without a saved position the window manager chooses the place.
    if (s->has_position) gtk_window_move(window_, s->x, s->y);
    gtk_window_set_decorated(window_, s->decorated);
    // Both directions are needed: create() may already have maximised the window from the
    // settings, and a saved normal state has to undo that. The same goes for full screen below.
    if (s->maximized) gtk_window_maximize(window_);
    else gtk_window_unmaximize(window_);
    if (s->fullscreen) gtk_window_fullscreen(window_);
    else gtk_window_unfullscreen(window_);
}

// Once, when the window first appears: a window larger than its monitor's work area is shrunk to
// it, and one not wholly inside it is moved inside.
void GtkWindowDoor::keep_on_screen() {
    if (placed_ || !window_) return;
    // Set before the checks below, so a window that first appears maximised counts as placed too.
    placed_ = true;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return;
    GdkRectangle outer{};
    // These extents include the frame the window manager draws, because the frame has to fit into
    // the work area as well.
    gdk_window_get_frame_extents(gdk, &outer);
    GdkDisplay* display = gdk_window_get_display(gdk);
    std::vector<ScreenRect> areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle a{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &a);
        areas.push_back({a.x, a.y, a.width, a.height});
    }
    const ScreenRect now{outer.x, outer.y, outer.width, outer.height};
    const ScreenRect fit = window_keep_on_screen(now, areas);
    if (fit.width != now.width || fit.height != now.height) {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        // gtk_window_resize counts without the frame, so only the difference is taken off. With a
        // frame of 1940 by 1100 to fit 1920 by 1040 and a window size of 1930 by 1060, the new
        // size is 1910 by 1000. The lower bound of 1 keeps the size valid.
        gtk_window_resize(window_, std::max(1, w - (now.width - fit.width)), std::max(1, h - (now.height - fit.height)));
    }
    if (fit.x != now.x || fit.y != now.y) gtk_window_move(window_, fit.x, fit.y);
}

// Records the size and place to return to. Maximised, full-screen and tiled sizes are left out,
// since they would overwrite the normal ones.
void GtkWindowDoor::note_geometry() {
    if (!window_) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    const auto special = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    if (gdk && (gdk_window_get_state(gdk) & special)) return;  // keep the normal geometry to return to
    gtk_window_get_size(window_, &state_.width, &state_.height);
    gtk_window_get_position(window_, &state_.x, &state_.y);
    state_.has_position = true;
    schedule_save();
}

void GtkWindowDoor::schedule_save() {
    // A running timer is left alone, not started again. Changes at 0 and 300 ms share one write at
    // about 500 ms, and a long drag still gets saved along the way.
    if (save_timer_ || !state_file_) return;
    save_timer_ = g_timeout_add(
        kSaveDelayMs,
        [](gpointer self) -> gboolean {
            auto* door = static_cast<GtkWindowDoor*>(self);
            // Cleared first, because the source ends with this call: the destructor must not
            // remove it again, and the next change must be able to start a new timer.
            door->save_timer_ = 0;
            door->save_state();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWindowDoor::save_state() {
    if (!state_file_ || !window_) return;
    WindowState s = state_;
    // Visibility and decoration are read from the window at this moment; the other fields were
    // collected by the signal handlers.
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    s.decorated = gtk_window_get_decorated(window_);
    // saved_ changes only after a successful write, so after a failed one the next save tries
    // again.
    if (saved_ && *saved_ == s) return;
    // A failed write only means the next start uses the default size.
    if (window_state_save(*state_file_, ctx_.main_window().label, s)) saved_ = s;
}

void GtkWindowDoor::on_scheme_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The shell's scripts are user scripts here, not part of the page's text.
    PageResponse r = page_asset_response(ctx_, assets_, path ? path : "/", {});
    // Copies the body, so the response no longer depends on `r`, which ends with this function
    // while WebKit may still be reading.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (r.security_policy) soup_message_headers_append(headers, "Content-Security-Policy", r.security_policy->c_str());
    // The response takes over the headers, which is why they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkWindowDoor::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Holds references to the reply and its script context, since both are needed after this
    // handler has returned.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // Answers at once and frees `pending`, so each use must be the last thing done with the call.
    auto refuse = [&](std::string_view text) { pending->answer(reply_text(false, json_text(Json(text)))); };
    // Called from WebKit's C code: nothing may leave this function as an exception.
    bool handed_over = false;
    try {
        if (!jsc_value_is_string(value)) return refuse(page_call_error_text(PageCallError::malformed));
        gchar* raw = jsc_value_to_string(value);
        std::string text = raw ? raw : "";
        g_free(raw);
        auto call = page_call_from_message(text, kMaxMessage);
        // A message can be up to 64 MiB, so its text is dropped before the parsed call goes on,
        // instead of being held beside it.
        text.clear();
        text.shrink_to_fit();
        if (!call) {
            switch (call.error()) {
                case PageCallError::too_large: return refuse("the call is too large");
                case PageCallError::too_deep:
                case PageCallError::duplicate_field: return refuse(page_call_error_text(call.error()));
                default: return refuse(page_call_error_text(PageCallError::malformed));
            }
        }
        // Whether the page is the application's own is read at the time of the call, not when the
        // answer comes. The page name is empty because this door has a single page.
        const InvokeOrigin origin{ctx_.main_window().label, shows_own_assets(), {}};
        CommandResponder::Sink answer = [pending](bool ok, std::string text) {
            // Answers arrive on the command threads; WebKit is only touched on the main loop. A page
            // waits on each answer, so it goes ahead of redraws and input that queue meanwhile.
            gtk_on_main_loop([pending, reply = reply_text(ok, text)] { pending->answer(reply); }, G_PRIORITY_HIGH);
        };
        // After this a failure must not be answered here as well: the sink may have answered
        // already, and `pending` would then be gone.
        handed_over = true;  // from here the bridge answers, whatever happens
        bridge_.invoke(origin, std::move(*call), std::move(answer));
    } catch (...) {
        if (!handed_over) refuse("the call could not be handled");
    }
}

// The payload is written as plain ASCII with invalid UTF-8 replaced, so odd text neither makes the
// dump throw nor breaks the script. The test in front of the call makes a page without the bridge
// object ignore the message.
void GtkWindowDoor::deliver(std::string_view, std::uint64_t callback_id, const Json& payload) {
    // The window shows one page: every delivery is for it.
    std::string script = "window.__ORVANE_SHELL__ && window.__ORVANE_SHELL__.deliver(" + std::to_string(callback_id) +
                         ", " + payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
    gtk_on_main_loop([this, script = std::move(script)] {
        // Checked when the script is about to run, because the page may have changed or the window
        // closed while it was queued.
        if (!shows_own_assets()) return;  // events are for the application's own page only
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

// Must not be called on the main thread: the dialog would be opened directly, and the wait at the
// end would then block the very loop that has to deliver its response.
std::expected<Json, std::string> GtkWindowDoor::open(const nlohmann::json& options) {
    // Called on a worker: the dialog runs on the main loop and this thread waits for its answer.
    auto done = std::make_shared<std::promise<DialogAnswer>>();
    auto answer = done->get_future();
    gtk_on_main_loop([this, options, done] {
        // The window may have closed while this was queued. The promise must still be set, or the
        // worker would wait without end.
        if (!window_) {
            done->set_value(std::unexpected("The window is closing."));
            return;
        }
        const bool save = bool_option(options, "save");
        // Saving wins when both options are given; choosing several files is likewise ignored for
        // a save.
        const bool directory = !save && bool_option(options, "directory");
        std::string title = string_option(options, "title");
        // GTK takes UTF-8 text only, so a title that is not valid is replaced by the default
        // below.
        if (!g_utf8_validate(title.c_str(), -1, nullptr)) title.clear();
        if (title.empty()) title = save ? "Save a file" : directory ? "Choose a folder" : "Open a file";
        const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), window_, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                        save ? "_Save" : directory ? "_Choose" : "_Open",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        if (save) {
            // GTK itself asks before an existing file is chosen for saving.
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            std::string name = string_option(options, "name");
            if (!name.empty() && g_utf8_validate(name.c_str(), -1, nullptr))
                gtk_file_chooser_set_current_name(chooser, name.c_str());
        }
        const bool multiple = !save && bool_option(options, "multiple");
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        gtk_file_chooser_set_local_only(chooser, TRUE);

        if (auto f = options.find("filters"); f != options.end() && f->is_array() && !directory) {
            std::size_t count = 0;
            for (const auto& entry : *f) {
                // A 33rd filter, or the first entry that is not an object, ends the list; the
                // filters added before it stay. An entry without a list of extensions is merely
                // skipped.
                if (++count > kMaxFilters || !entry.is_object()) break;
                auto exts = entry.find("extensions");
                if (exts == entry.end() || !exts->is_array()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                std::string name = string_option(entry, "name");
                if (!g_utf8_validate(name.c_str(), -1, nullptr)) name.clear();
                gtk_file_filter_set_name(filter, name.empty() ? "Files" : name.c_str());
                std::size_t n = 0;
                // Only text entries are counted, and those past the 64th are left out of the
                // pattern list.
                for (const auto& e : *exts)
                    if (e.is_string() && ++n <= kMaxExtensions)
                        gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
                gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
            }
        }
        // A folder is opened, and an existing file is selected in its folder. For a file that does
        // not exist yet the parent is used: "/srv/out/new.bin" starts in "/srv/out". If none of
        // these exists, GTK picks the start folder.
        if (std::string start = string_option(options, "defaultPath"); !start.empty()) {
            std::error_code ec;
            const std::filesystem::path p(start);
            if (std::filesystem::is_directory(p, ec)) gtk_file_chooser_set_current_folder(chooser, p.c_str());
            else if (std::filesystem::is_regular_file(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
            else if (std::filesystem::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        }
        // dialog_response takes over the new job and deletes it.
        g_signal_connect(dialog, "response", G_CALLBACK(&Signals::dialog_response), (new DialogJob{done, multiple}));
        // Returns without waiting for the user, so the main loop goes on serving the page while
        // the dialog is open.
        gtk_widget_show(dialog);
    });
    // Blocks this worker until dialog_response, or the closing-window branch above, sets the
    // promise.
    return answer.get();
}

// Watches the socket of the instance lock from the main loop. Both objects are held by plain
// pointers, so they must outlive the loop's last run.
void gtk_watch_single_instance(SingleInstance& guard, GtkWindowDoor& door) {
    if (guard.listen_fd() < 0) return;
    struct Wake {
        SingleInstance* guard;
        GtkWindowDoor* door;
    };
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, guard.listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer p) -> gboolean {
            auto* w = static_cast<Wake*>(p);
            w->guard->accept_pending([w] { w->door->show_main(); });
            // Keeps the watch in place, so later starts are noticed as well as the first one.
            return G_SOURCE_CONTINUE;
        },
        new Wake{&guard, &door}, [](gpointer p) { delete static_cast<Wake*>(p); });
}

WindowExitHooks window_exit_hooks(AppState& state) {
    // Both hooks refer to the state without owning it, so it must outlive the door that holds
    // them.
    return {[&state] { return quit_guard_pending(state); }, [&state] { units_release_at_exit(state); }};
}

int gtk_window_run(ShellBridge& bridge, const AppContext& ctx, const AssetTable& assets, AppState& state,
                   const std::function<void()>& setup, SingleInstance* guard) {
    // The folder is copied and the lock is given back at the end of this line, so the state is not
    // held while the window runs.
    const std::optional<std::filesystem::path> data_dir = state.lock()->data_dir;
    window_env_prepare();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("the ORVANE window could not be started\n", stderr);
        return 1;
    }
    GtkWindowDoor door(bridge, ctx, assets, data_dir);
    if (auto r = door.create(); !r) {
        std::fprintf(stderr, "the ORVANE window could not be started: %s\n", r.error().c_str());
        return 1;
    }
    // Set before the loop runs, so the first close request already finds them.
    door.set_exit_hooks(window_exit_hooks(state));
    // Knocks are answered from here on (once the loop runs): a later start brings this window forward.
    if (guard && data_dir) {
        // Failing to listen is reported but does not stop the start; the window just cannot be
        // brought forward by a later one.
        if (auto listening = guard->listen(*data_dir); !listening)
            std::fprintf(stderr, "a later start cannot reach this window: %s\n", listening.error().c_str());
        gtk_watch_single_instance(*guard, door);
    }
    // Runs when the window exists and the bridge can reach it, but before the loop handles any
    // event.
    if (setup) setup();
    gtk_main();
    // A later start from here on waits for this one to end (its last writes are still to come).
    if (guard) guard->leave();
    // Catches changes whose timer had not fired yet. If the window was closed by the user it is
    // gone by now and this does nothing; delete_event has saved the state in that case.
    door.save_state();
    return door.exit_code();
}

// Needs neither a door nor a running main loop, as gtk_dialog_run brings its own. When GTK cannot
// start, for example without a display, it returns without showing anything.
void gtk_message_show(const std::string& text) {
    window_env_prepare();
    if (!gtk_init_check(nullptr, nullptr)) return;
    // The text is passed through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kMessageTitle);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    // Destroying only queues part of the work; the loop after it handles those events, so the
    // dialog leaves the screen before the caller goes on.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace orvane
