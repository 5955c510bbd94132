/*
 * Takes calls from the page, checks them, and sends them to the command table, to a built-in event
 * or dialog service, or to the release plugin. invoke is the way in: it wraps the reply in a
 * responder that travels with the call until something answers it. Messages go the other way
 * through emit and page_deliver, which need a page sink to be set. The mutex guards the listeners,
 * the exit handler and the release plugin, and is released before other code is called; the sink
 * and the dialog service are atomic pointers.
 */
#include "shell/bridge.hpp"

#include "common/text_format.hpp"
#include <memory>

#include "dispatch/dispatcher.hpp"
#include "release/release_plugin.hpp"
#include "shell/release_door.hpp"

namespace orvane {

namespace {
std::optional<std::uint64_t> as_id(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    // JSON numbers that are negative or have a fraction are refused, and so is text: 7 is an id,
    // while -7, 7.0 and "7" are not.
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}
}  // namespace

ShellBridge::ShellBridge(const AppContext& ctx, StateRegistry& states, CommandRuntime& runtime,
                         const CommandTable& table)
    : ctx_(ctx), states_(states), runtime_(runtime), table_(table), release_(release_plugin_build(ctx)) {}

void ShellBridge::set_release_plugin(std::shared_ptr<const release::ReleasePlugin> plugin) {
    std::lock_guard lock(mutex_);
    release_ = std::move(plugin);
}

void ShellBridge::request_restart() {
    // The flag is set before the exit begins, so code that runs because of the exit already sees
    // it.
    restart_requested_.store(true);
    request_exit(0);
}

void ShellBridge::set_exit_handler(std::function<void(int)> handler) {
    std::lock_guard lock(mutex_);
    exit_handler_ = std::move(handler);
}

void ShellBridge::request_exit(int code) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied and then called without the lock: a handler that came back into
        // the bridge would otherwise wait for a mutex its own thread holds.
        handler = exit_handler_;
    }
    if (handler) handler(code);
}

std::expected<std::optional<std::string>, FileDialogFailure> ShellBridge::file_dialog(const FileDialogRequest& request) {
    DialogService* dialogs = dialogs_.load();
    // The flag in the failure is true just for a missing dialog service; a dialog that ran and
    // failed gives false.
    if (!dialogs)
        return std::unexpected(FileDialogFailure{
            true, "The file dialog is not available in this window. Open Yarro's own window to choose a file."});
    nlohmann::json options = nlohmann::json::object();
    options["title"] = request.title;
    options["filters"] = nlohmann::json::array({{{"name", request.filter_name}, {"extensions", request.extensions}}});
    if (request.save) {
        options["save"] = true;
        options["name"] = request.name;
    }
    auto answer = dialogs->open(options);
    if (!answer) return std::unexpected(FileDialogFailure{false, answer.error()});
    if (answer->is_string()) return std::optional<std::string>(answer->get<std::string>());
    // Null is a cancelled dialog, which is a success with no path. An array, which a choice of
    // several files would give, falls through to the failure below.
    if (answer->is_null()) return std::optional<std::string>();
    return std::unexpected(FileDialogFailure{false, "the dialog answered no single path"});
}

void ShellBridge::invoke(const InvokeOrigin& origin, PageCall call, CommandResponder::Sink reply) {
    CommandResponder responder(std::move(reply));
    std::string name = call.name();
    // The permission check comes before both the plugin branch and the dispatcher, so a refused
    // name reaches neither.
    if (!page_may_call(ctx_, origin.window_label, origin.own_assets, name)) {
        responder.reject(Json(text_format("{} not allowed. Permissions associated with this command: none", name)));
        return;
    }
    if (name.starts_with("plugin:")) {
        plugin_call(origin, name, call.args(), std::move(responder));
        return;
    }
    // The name is moved out here, after its last use in this function. The job is shared so that
    // the catch block can still reach it when the dispatch throws.
    auto job = std::make_shared<CommandRequest>(CommandRequest{std::move(name), std::move(call.args()), &states_, this,
                                                               std::move(responder), origin.page});
    runtime_.post_sync([this, job] {
        try {
            if (!command_dispatch(std::move(*job), table_))
                job->responder.reject(Json(text_format("Command {} not found", text_echo(job->name))));
        } catch (...) {
            job->responder.reject(Json(command_fault_text(job->name)));
        }
    });
}

void ShellBridge::plugin_call(const InvokeOrigin& origin, std::string_view name, const CommandArgs& args,
                              CommandResponder responder) {
    // Must live as long as the function, because `a` may refer to it. Arguments that are not JSON
    // are read as this empty object, so a listen call with them is refused for its missing fields.
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& a = std::holds_alternative<nlohmann::json>(args) ? std::get<nlohmann::json>(args) : empty;
    if (name == "plugin:event|listen") {
        auto handler = as_id(a, "handler");
        if (!a.is_object() || !a.contains("event") || !a["event"].is_string() || !handler) {
            responder.reject(Json("invalid args for command `listen`: it needs `event` and `handler`"));
            return;
        }
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            // Ids start at 1 and are not given out again after an unlisten, so a late unlisten
            // cannot remove a newer listener.
            id = next_event_id_++;
            listeners_[id] = {a["event"].get<std::string>(), origin.page, *handler};
        }
        responder.resolve(std::to_string(id));
        return;
    }
    if (name == "plugin:event|unlisten") {
        auto id = as_id(a, "eventId");
        if (id) {
            std::lock_guard lock(mutex_);
            listeners_.erase(*id);
        }
        // An unknown or malformed id is answered with null as well, so unlistening twice does no
        // harm.
        responder.resolve("null");
        return;
    }
    if (name == "plugin:dialog|open") {
        DialogService* dialogs = dialogs_.load();
        if (!dialogs) {
            responder.reject(Json("The file dialog is not available in this window. Open Yarro's own window to choose a file."));
            return;
        }
        // A dialog waits on the user: never on the command thread.
        auto shared = std::make_shared<CommandResponder>(std::move(responder));
        // The options are copied into the task, because `a` refers to the caller's arguments,
        // which may be gone when the task runs.
        runtime_.spawn([dialogs, shared, options = a] {
            try {
                auto r = dialogs->open(options);
                if (r) shared->resolve(json_text(*r));
                else shared->reject(Json(r.error()));
            } catch (...) {
                shared->reject(Json(command_fault_text("plugin:dialog|open")));
            }
        });
        return;
    }
    constexpr std::string_view release_prefix = "plugin:orvane-release|";
    if (name.starts_with(release_prefix)) {
        std::shared_ptr<const release::ReleasePlugin> plugin;
        {
            std::lock_guard lock(mutex_);
            // The local pointer keeps the plugin alive for this call, even if set_release_plugin
            // swaps it meanwhile.
            plugin = release_;
        }
        if (plugin) {
            release_plugin_call(std::move(plugin), name.substr(release_prefix.size()), args, *this,
                                [this] { request_restart(); }, std::move(responder));
            return;
        }
    }
    // Reached by plugin names that match no branch above, and by release calls while no plugin is
    // set.
    responder.reject(Json(text_format("{} is not available on this platform", name)));
}

void ShellBridge::page_deliver(std::string_view page, std::uint64_t callback_id, const Json& payload) {
    if (PageSink* sink = sink_.load()) sink->deliver(page, callback_id, payload);
}

void ShellBridge::emit(std::string_view event, const Json& payload) {
    PageSink* sink = sink_.load();
    if (!sink) return;
    struct Target {
        std::uint64_t id;
        std::string page;
        std::uint64_t handler;
    };
    std::vector<Target> targets;
    {
        std::lock_guard lock(mutex_);
        // The targets are copied so that deliver runs without the lock. A listener removed after
        // this point can still get this one event. The map is ordered by id, so listeners are
        // served in the order they registered.
        for (const auto& [id, l] : listeners_)
            if (l.event == event) targets.push_back({id, l.page, l.handler});
    }
    for (const auto& t : targets) {
        Json message = Json::object();
        message["event"] = event;
        message["id"] = t.id;
        message["payload"] = payload;
        sink->deliver(t.page, t.handler, message);
    }
}

void ShellBridge::forget_page(std::string_view page) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.page == page; });
}

}  // namespace orvane
