#pragma once
// The shell side of the page's bridge, shared by both front doors (the window and the loopback HTTP
// door): every call is checked against the page permissions, the application's own commands go to
// the dispatcher, and the few shell services the page uses are answered here.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_groups.hpp"
#include "context/app_context.hpp"
#include "dispatch/command_request.hpp"
#include "dispatch/command_table.hpp"
#include "shell/page_call.hpp"
#include "shell/runtime.hpp"

namespace orvane::release {
class ReleasePlugin;
}

namespace orvane {

// Who is calling: the window's label, whether its page is the application's own, and which page
// it is as the door names it (the serve door can have several pages at once; empty: the only one).
struct InvokeOrigin {
    std::string window_label = "main";
    bool own_assets = true;
    std::string page;
};

// Delivers a message to a callback that one page registered (events, progress channels).
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual void deliver(std::string_view page, std::uint64_t callback_id, const Json& payload) = 0;
};

// The native open dialog; answers the chosen path, null when cancelled, or a failure text.
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual std::expected<Json, std::string> open(const nlohmann::json& options) = 0;
};

class ShellBridge final : public AppHandle {
public:
    ShellBridge(const AppContext& ctx, StateRegistry& states, CommandRuntime& runtime,
                const CommandTable& table = command_table());

    // Answers through `reply` exactly once, whatever the command does (also when it throws).
    void invoke(const InvokeOrigin& origin, PageCall call, CommandResponder::Sink reply);

    // Sends an event to every listener of that name, on whichever page it listens.
    void emit(std::string_view event, const Json& payload);
    // Drops the listeners of a page its door no longer serves.
    void forget_page(std::string_view page);

    void set_page_sink(PageSink* sink) { sink_.store(sink); }
    void set_dialogs(DialogService* dialogs) { dialogs_.store(dialogs); }
    void set_exit_handler(std::function<void(int)> handler);
    // The plugin "orvane-release"; the program's own is registered at construction.
    void set_release_plugin(std::shared_ptr<const release::ReleasePlugin> plugin);
    // Ends the program like request_exit(0), and asks the start to run it again afterwards.
    void request_restart();
    bool restart_requested() const { return restart_requested_.load(); }

    void spawn(std::function<void()> task) override { runtime_.spawn(std::move(task)); }
    void spawn_holding(std::function<void()> task) override { runtime_.spawn_holding(std::move(task)); }
    bool beside(std::function<void()> read, bool small) override {
        return runtime_.post_beside(std::move(read), small);
    }
    bool beside_log(std::function<void()> read) override { return runtime_.post_log_read(std::move(read)); }
    void in_file_order(std::vector<std::filesystem::path> files, std::function<void()> job, bool reads_only) override {
        runtime_.after_files(std::move(files), std::move(job), reads_only);
    }
    ReadShares* read_shares() override { return &shares_; }
    void request_exit(int code) override;
    std::expected<std::optional<std::string>, FileDialogFailure> file_dialog(const FileDialogRequest& request) override;
    bool file_dialogs_present() const override { return dialogs_.load() != nullptr; }
    void page_deliver(std::string_view page, std::uint64_t callback_id, const Json& payload) override;

    const AppContext& context() const { return ctx_; }

private:
    void plugin_call(const InvokeOrigin& origin, std::string_view name, const CommandArgs& args,
                     CommandResponder responder);

    const AppContext& ctx_;
    StateRegistry& states_;
    CommandRuntime& runtime_;
    const CommandTable& table_;
    ReadShares shares_;
    std::atomic<PageSink*> sink_{nullptr};
    std::atomic<DialogService*> dialogs_{nullptr};
    std::atomic<bool> restart_requested_{false};

    std::mutex mutex_;
    std::function<void(int)> exit_handler_;
    std::shared_ptr<const release::ReleasePlugin> release_;
    struct Listener {
        std::string event;
        std::string page;
        std::uint64_t handler;
    };
    std::map<std::uint64_t, Listener> listeners_;  // by event id
    std::uint64_t next_event_id_ = 1;
};

}  // namespace orvane
