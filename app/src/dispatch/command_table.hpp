#pragma once
// The command table is data: each command is one entry made from its name, the way it runs, its
// parameter list in order, and its body. Command groups add their entries in their own files; the
// table of every group is built above them (commands/command_groups.hpp).
//
//   table.add(command(RunMode::Now, "preset_save_file",
//                     [](AppState& s, std::uint8_t n, std::string path, bool with_osc) -> CommandResult {…},
//                     state_param, key<std::uint8_t>("n"), key<std::string>("path"), key<bool>("withOsc")));
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dispatch/arg_decode.hpp"
#include "dispatch/command_request.hpp"
#include "errors.hpp"

namespace orvane {

enum class RunMode { Now, Task };

// What a body gives back: a JSON value (null for nothing) or an AppError.
using CommandResult = std::expected<Json, AppError>;

// Sends the outcome of a body: the compact JSON text, null, or the error record.
void command_reply(CommandResponder& responder, CommandResult outcome);
void command_reply(CommandResponder& responder, std::expected<void, AppError> outcome);

// An answer that writes its own JSON text, for large answers written without building a JSON value
// first: `json_answer_write(std::string& out, const T&)`, found by argument lookup, appends the text
// that dump() of the answer's JSON value gives and throws what that dump() would throw.
template <class T>
concept WrittenAnswer = requires(std::string& out, const T& v) { json_answer_write(out, v); };

// Sends the text `write` appends, refused as a JSON value's text would be when it throws.
void command_reply_written(CommandResponder& responder, const std::function<void(std::string&)>& write);

template <WrittenAnswer T>
void command_reply(CommandResponder& responder, std::expected<T, AppError> outcome) {
    if (!outcome) {
        command_reply(responder, CommandResult(std::unexpected(std::move(outcome.error()))));
        return;
    }
    command_reply_written(responder, [&](std::string& out) { json_answer_write(out, *outcome); });
}

// What a synchronous command whose work grows with outside data gives back: its body runs on the
// command thread in call order and fixes what the answer is of (checks the arguments, takes the
// file as it stands then); `read` then runs beside the command thread and gives the answer, so no
// other command waits for it. Without a runtime (a caller of its own) it runs at once.
// A read with a `share` key goes through a whole log: it runs on the log lane, and calls made while
// a read of the same key is in flight get that read's answer (the key names what the answer is of).
// `small`: the read or write handles at most kSmallJobBytes (the body knows the file's or the
// text's size), so it never queues behind long ones.
template <class R>
struct BesideRead {
    std::function<R()> read;
    std::string share = {};
    bool small = false;
};

// What a job beside may read or write and still count as small.
inline constexpr std::uint64_t kSmallJobBytes = std::uint64_t{1} << 20;
// Whether the file at `path` is small enough for a small job (a missing one is: nothing to read).
bool beside_file_small(const std::filesystem::path& path);

template <class T>
inline constexpr bool is_beside_read = false;
template <class R>
inline constexpr bool is_beside_read<std::expected<BesideRead<R>, AppError>> = true;

// Runs `answer` with the request's responder beside the command thread (at once without a
// runtime); a read that throws is answered as a failed command, one the lane refuses as busy.
void command_reply_beside(CommandRequest& req, std::string_view command,
                          std::function<void(CommandResponder&)> answer, const std::string& share = {},
                          bool small = false);

// The refusal of a read or write beside when its lane has as many waiting as it takes.
inline constexpr std::string_view kBusyCode = "busy";
inline constexpr std::string_view kBusyMessage = "Yarro is still busy with earlier reads. Try again in a moment.";
AppError busy_error();

// The files a command reads or writes, resolved as its body resolves them; worked out on the
// command thread in call order, before the body runs. None: it touches no file of its own.
using FilesOf = std::function<std::vector<std::filesystem::path>(const CommandRequest&)>;

struct CommandEntry {
    std::string name;
    RunMode mode = RunMode::Now;
    // Reads the parameters in order, calls the body and answers the request.
    std::function<void(CommandRequest&)> run;
    // Set for a command on files: it takes effect after every earlier command on one of them.
    FilesOf files;
    // It only reads them: at exit, one not begun yet is dropped so the writes go first.
    bool reads_only = false;
};

// The entry of a command that reads or writes the files `files` names.
inline CommandEntry touching(CommandEntry entry, FilesOf files) {
    entry.files = std::move(files);
    return entry;
}
// The entry of a command that only reads the files `files` names.
inline CommandEntry reading(CommandEntry entry, FilesOf files) {
    entry.files = std::move(files);
    entry.reads_only = true;
    return entry;
}

// Parameter markers.
struct StateParam {};
inline constexpr StateParam state_param{};
struct AppParam {};
inline constexpr AppParam app_param{};
// The page that sent the request, as its front door names it (empty: the window's one page, or a
// caller that names none).
struct PageParam {};
inline constexpr PageParam page_param{};
template <class T>
struct KeyParam {
    std::string_view key;
};
template <class T>
constexpr KeyParam<T> key(std::string_view k) {
    return {k};
}
// A progress channel the page passed under that key ("__CHANNEL__:" and its callback id). Its
// messages go back to the page that sent the request, whichever door it came through.
struct ChannelParam {
    std::string_view key;
};
constexpr ChannelParam channel(std::string_view k) { return {k}; }

namespace detail {
std::expected<std::reference_wrapper<AppState>, std::string> decode_state(const CommandRequest& req,
                                                                           std::string_view command);
std::expected<std::reference_wrapper<AppHandle>, std::string> decode_app(const CommandRequest& req,
                                                                          std::string_view command);

inline auto decode_param(const CommandRequest& req, std::string_view command, StateParam) {
    return decode_state(req, command);
}
inline auto decode_param(const CommandRequest& req, std::string_view command, AppParam) {
    return decode_app(req, command);
}
inline std::expected<std::string, std::string> decode_param(const CommandRequest& req, std::string_view, PageParam) {
    return req.page;
}
std::expected<ProgressChannel, std::string> decode_channel(const CommandRequest& req, std::string_view command,
                                                           std::string_view key);
inline auto decode_param(const CommandRequest& req, std::string_view command, ChannelParam p) {
    return decode_channel(req, command, p.key);
}
template <class T>
auto decode_param(const CommandRequest& req, std::string_view command, KeyParam<T> p) {
    return command_arg_decode<T>(req, command, p.key);
}

template <class P>
using decoded_t = typename decltype(decode_param(std::declval<const CommandRequest&>(), std::string_view{},
                                                 std::declval<P>()))::value_type;
}  // namespace detail

template <class Body, class... P>
CommandEntry command(RunMode mode, std::string_view name, Body body, P... params) {
    CommandEntry e;
    e.name = std::string(name);
    e.mode = mode;
    e.run = [name = e.name, body = std::move(body), params = std::make_tuple(params...)](CommandRequest& req) {
        std::tuple<std::optional<detail::decoded_t<P>>...> values;
        std::optional<std::string> failure;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    if (failure) return;  // the first failing parameter decides; later ones are not read
                    auto v = detail::decode_param(req, name, std::get<I>(params));
                    if (v) std::get<I>(values).emplace(std::move(*v));
                    else failure = std::move(v.error());
                }(),
                ...);
        }(std::index_sequence_for<P...>{});
        if (failure) {
            req.responder.reject(Json(*failure));
            return;
        }
        auto outcome = std::apply([&](auto&... v) { return body(std::move(*v)...); }, values);
        if constexpr (is_beside_read<decltype(outcome)>) {
            if (!outcome) {
                command_reply(req.responder, CommandResult(std::unexpected(std::move(outcome.error()))));
                return;
            }
            command_reply_beside(
                req, name, [read = std::move(outcome->read)](CommandResponder& responder) { command_reply(responder, read()); },
                outcome->share, outcome->small);
        } else {
            command_reply(req.responder, std::move(outcome));
        }
    };
    return e;
}

class CommandTable {
public:
    void add(CommandEntry entry);
    const CommandEntry* find(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string_view> names() const;

private:
    std::vector<CommandEntry> entries_;  // sorted by name
};

}  // namespace orvane
