#pragma once
// One request of the page as the dispatcher receives it, and its one-shot reply channel.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

class AppState;

// The arguments: normally a JSON object of arguments by key; a raw byte buffer when the page sent
// bytes instead of an object.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The compact JSON text of a value, with every byte of its strings that is not UTF-8 replaced by
// U+FFFD. Every answer, rejection and delivery the page receives is written here, so a text with
// such bytes (a command name, a file name) can never stop a call.
std::string json_text(const nlohmann::ordered_json& value);
std::string json_text(const nlohmann::json& value);

// The rejection of a command whose body failed in a way nothing answered (an exception).
std::string command_fault_text(std::string_view command);

// Answers a request exactly once: resolve with a JSON text, or reject with a JSON value (a string
// or an object). A responder that is dropped unanswered rejects, so the page never waits forever.
class CommandResponder {
public:
    using Sink = std::function<void(bool resolved, std::string json_text)>;
    CommandResponder() = default;
    explicit CommandResponder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
    CommandResponder(CommandResponder&&) noexcept = default;
    CommandResponder& operator=(CommandResponder&&) noexcept;
    ~CommandResponder();

    void resolve(std::string json_text);
    void reject(const nlohmann::ordered_json& value);
    bool answered() const { return !sink_; }

private:
    void send(bool resolved, std::string text);
    std::unique_ptr<Sink> sink_;
};

// Reads in flight that later calls with the same key join: they get that read's answer, so many
// calls that wait for the same thing cost one read.
class ReadShares {
public:
    // True: the caller starts the read under `key`; false: it joined the one in flight.
    bool join(const std::string& key, std::shared_ptr<CommandResponder> responder);
    // The responders waiting under `key`, taken out: the read is done.
    std::vector<std::shared_ptr<CommandResponder>> take(const std::string& key);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::shared_ptr<CommandResponder>>> waiting_;
};

// The shell's registry of shared state objects, filled at start-up.
struct StateRegistry {
    AppState* app_state = nullptr;
};

// A native file dialog the program shows for the page: open or save, with its title, one filter
// and, for saving, the proposed file name.
struct FileDialogRequest {
    bool save = false;
    std::string title;
    std::string name;  // the proposed file name (save only)
    std::string filter_name;
    std::vector<std::string> extensions;
};

// Why a file dialog gave no path: none can be shown here, or its answer is no usable path.
struct FileDialogFailure {
    bool unavailable = false;
    std::string text;
};

// The shell's handle to the running application: the async runtime, exit, dialogs, windows.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Shows the dialog and waits for the user (never call it on the window's own thread): the
    // chosen path, none when the user cancelled, or the failure.
    virtual std::expected<std::optional<std::string>, FileDialogFailure> file_dialog(const FileDialogRequest& request) {
        (void)request;
        return std::unexpected(FileDialogFailure{true, "no file dialog can be shown here"});
    }
    // Whether file_dialog can show a dialog here. Without one, the page takes files through the
    // browser's own chooser and downloads and hands the program their text or bytes.
    virtual bool file_dialogs_present() const { return false; }
    // Runs a task on a worker of the async runtime.
    virtual void spawn(std::function<void()> task) = 0;
    // The same for a task of a command on files (posted from in_file_order's job): it keeps the
    // command's files until it is done.
    virtual void spawn_holding(std::function<void()> task) { spawn(std::move(task)); }
    // Runs the long read or write of a synchronous command beside the command thread; it keeps
    // the files of the command that posts it until it is done. `small`: it reads or writes little
    // (never more than kSmallJobBytes), so it never waits behind long ones. False: refused (too
    // many wait), the job dropped.
    virtual bool beside(std::function<void()> read, bool small) {
        (void)small;
        spawn(std::move(read));
        return true;
    }
    // The same for a read that goes through a whole log, on a lane of its own.
    virtual bool beside_log(std::function<void()> read) { return beside(std::move(read), false); }
    // Runs `job` after every earlier command on one of `files` is done (call it on the command
    // thread, in call order); at once when nothing orders the files.
    // `reads_only`: the command only reads them (at exit it may be dropped before it begins).
    virtual void in_file_order(std::vector<std::filesystem::path> files, std::function<void()> job,
                               bool reads_only) {
        (void)files;
        (void)reads_only;
        job();
    }
    // Where reads in flight are shared; none: every read runs on its own.
    virtual ReadShares* read_shares() { return nullptr; }
    virtual void request_exit(int code) = 0;
    // Hands a message to a callback the page registered (a progress channel).
    // `page` names the page that registered the callback (CommandRequest::page).
    virtual void page_deliver(std::string_view page, std::uint64_t callback_id,
                              const nlohmann::ordered_json& payload) {
        (void)page;
        (void)callback_id;
        (void)payload;
    }
};

struct CommandRequest;

// A progress channel the page hands to a command as the text "__CHANNEL__:" and a callback id.
// Messages carry their index from 0, so the page can deliver them in order; `end` closes it.
class ProgressChannel {
public:
    // A channel back to the page that sent the request (req.app must be set).
    ProgressChannel(const CommandRequest& req, std::uint64_t callback_id);
    // A channel to a page of no particular name (a caller that has no request).
    ProgressChannel(AppHandle& app, std::uint64_t callback_id) : app_(&app), id_(callback_id) {}
    static std::optional<std::uint64_t> parse(std::string_view text);
    void send(const nlohmann::ordered_json& message);
    void end();
    std::uint64_t id() const { return id_; }

private:
    AppHandle* app_;
    std::string page_;
    std::uint64_t id_;
    std::uint64_t next_index_ = 0;
};

struct CommandRequest {
    std::string name;
    CommandArgs args = nlohmann::json::object();
    StateRegistry* states = nullptr;
    AppHandle* app = nullptr;
    CommandResponder responder;
    // The page that sent it, as its front door names it; callbacks it registers go back there.
    std::string page{};
};

}  // namespace orvane
