/*
 * Writes command outcomes to responders, hands long reads to the application handle, and keeps the
 * commands sorted by name for lookup. command_reply_beside picks its route by what it is given: in
 * line without a handle, as a job of its own without a share key, otherwise on the log lane, where
 * calls with an equal key can wait for one read. On that shared route a collecting responder takes
 * the answer first and the waiting ones get copies.
 */
#include "dispatch/command_table.hpp"

#include <algorithm>
#include "common/text_format.hpp"

namespace orvane {

void command_reply_written(CommandResponder& responder, const std::function<void(std::string&)>& write) {
    std::string text;
    // The text is built whole before anything is sent, so a failure halfway leaves only the
    // rejection. Exceptions other than the JSON library's pass on to the caller.
    try {
        write(text);
    } catch (const nlohmann::json::exception& e) {
        // An answer is the command's data: a text that is not UTF-8 is refused, not altered.
        responder.reject(Json(text_format("JSON error: {}", e.what())));
        return;
    }
    responder.resolve(std::move(text));
}

void command_reply(CommandResponder& responder, CommandResult outcome) {
    // dump() with its default handling throws on bytes that are not UTF-8, which the catch in
    // command_reply_written turns into a rejection.
    if (outcome) command_reply_written(responder, [&](std::string& out) { out = outcome->dump(); });
    else responder.reject(error_payload_to_json(app_error_to_payload(outcome.error())));
}

void command_reply(CommandResponder& responder, std::expected<void, AppError> outcome) {
    if (outcome) responder.resolve("null");
    else responder.reject(error_payload_to_json(app_error_to_payload(outcome.error())));
}

AppError busy_error() { return app_error_coded(std::string(kBusyCode), std::string(kBusyMessage)); }

namespace {
void answer_guarded(const std::function<void(CommandResponder&)>& answer, CommandResponder& responder,
                    const std::string& name) {
    try {
        answer(responder);
    } catch (...) {
        if (!responder.answered()) responder.reject(Json(command_fault_text(name)));
    }
}

void reject_busy(CommandResponder& responder) {
    responder.reject(error_payload_to_json(app_error_to_payload(busy_error())));
}
}  // namespace

bool beside_file_small(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A name with nothing at it counts as small, as there is nothing to read; a link that leads
    // nowhere does not, since symlink_status sees the link itself.
    return ec ? !std::filesystem::exists(std::filesystem::symlink_status(path, ec)) : size <= kSmallJobBytes;
}

void command_reply_beside(CommandRequest& req, std::string_view command,
                          std::function<void(CommandResponder&)> answer, const std::string& share, bool small) {
    if (!req.app) {
        answer(req.responder);
        return;
    }
    // Shared, because std::function needs a copyable job and a responder can only be moved; this
    // copy also stays usable for the busy rejection when the job is refused.
    auto responder = std::make_shared<CommandResponder>(std::move(req.responder));
    AppHandle* app = req.app;
    ReadShares* shares = share.empty() ? nullptr : app->read_shares();
    if (share.empty()) {
        if (!app->beside([responder, name = std::string(command), answer = std::move(answer)] {
                answer_guarded(answer, *responder, name);
            }, small))
            reject_busy(*responder);
        return;
    }
    if (!shares) {
        if (!app->beside_log([responder, name = std::string(command), answer = std::move(answer)] {
                answer_guarded(answer, *responder, name);
            }))
            reject_busy(*responder);
        return;
    }
    // Calls that wait for the same thing share one read: the first posts it, the others join.
    if (!shares->join(share, responder)) return;
    // A read dropped before it ran (the program exits) leaves none of its callers waiting: they are
    // taken out and answer as they go.
    struct Joined {
        ReadShares* shares;
        std::string share;
        bool taken = false;
        Joined(ReadShares* s, std::string k) : shares(s), share(std::move(k)) {}
        Joined(const Joined&) = delete;
        Joined& operator=(const Joined&) = delete;
        ~Joined() {
            if (!taken) (void)shares->take(share);
        }
    };
    // Copies of the job share one Joined, so its destructor runs once, when the last of them is
    // gone.
    auto joined = std::make_shared<Joined>(shares, share);
    const bool posted = app->beside_log([joined, shares, share, name = std::string(command), answer = std::move(answer)] {
        // Set before the read: once the take below has freed the key, a new call may start its own
        // group there, which the destructor must not take out.
        joined->taken = true;
        bool resolved = false;
        std::string text;
        {
            // The enclosing block ends before the loop, so if the command never answered, this
            // responder's destructor has its rejection collected in time to be passed on.
            CommandResponder collect([&](bool ok, std::string t) {
                resolved = ok;
                text = std::move(t);
            });
            answer_guarded(answer, collect, name);
        }
        // Taken only after the read, so calls that joined while it ran get this answer as well.
        for (auto& r : shares->take(share)) {
            if (resolved) r->resolve(text);
            else r->reject(Json::parse(text));
        }
    });
    if (!posted) {
        // Others may have joined between join and the refusal, so whoever waits under the key is
        // told busy.
        joined->taken = true;
        for (auto& r : shares->take(share)) reject_busy(*r);
    }
}

namespace detail {
std::expected<std::reference_wrapper<AppState>, std::string> decode_state(const CommandRequest& req,
                                                                           std::string_view command) {
    if (!req.states || !req.states->app_state)
        return std::unexpected(text_format(
            "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
            command));
    return std::ref(*req.states->app_state);
}

std::expected<std::reference_wrapper<AppHandle>, std::string> decode_app(const CommandRequest& req,
                                                                          std::string_view command) {
    if (!req.app) return std::unexpected(text_format("no application handle for command `{}`", command));
    return std::ref(*req.app);
}

std::expected<ProgressChannel, std::string> decode_channel(const CommandRequest& req, std::string_view command,
                                                           std::string_view key) {
    auto text = command_arg_decode<std::string>(req, command, key);
    if (!text) return std::unexpected(text.error());
    auto id = ProgressChannel::parse(*text);
    if (!id)
        return std::unexpected(arg_failure(
            key, command, text_format("invalid value: {}, expected a channel", describe_json_value(nlohmann::json(*text)))));
    if (!req.app) return std::unexpected(text_format("no application handle for command `{}`", command));
    return ProgressChannel(req, *id);
}
}  // namespace detail

void CommandTable::add(CommandEntry entry) {
    // The first entry not less than the new name is both the place that keeps the order find
    // depends on and the only place an equal name could stand.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), entry.name,
                               [](const CommandEntry& e, const std::string& n) { return e.name < n; });
    if (it != entries_.end() && it->name == entry.name) std::abort();  // a name given twice is a build fault
    entries_.insert(it, std::move(entry));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const CommandEntry& e, std::string_view n) { return e.name < n; });
    // lower_bound gives the next greater name when this one is missing, so equality must still be
    // checked.
    if (it == entries_.end() || it->name != name) return nullptr;
    return &*it;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
}

}  // namespace orvane
