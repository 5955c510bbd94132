// The commands that talk to units, as entries of the command table.
#include "common/text_format.hpp"
#include <set>

#include "commands/command_groups.hpp"
#include "commands/device_commands.hpp"
#include "dispatch/command_table.hpp"
#include "files/file_order.hpp"
#include "usb_watch.hpp"

namespace orvane {

// One LED colour: [index, r, g, b] or {"index", "r", "g", "b"}, each 0..255.
template <>
struct ArgReader<std::vector<LedEntry>> {
    // Stops at the first bad entry and answers its error, so a caller gets the whole list or none
    // of it. An empty array gives an empty list. Both [2, 255, 0, 16] and {"r": 255, "index": 2,
    // "b": 16, "g": 0} end as LedEntry{2, 255, 0, 16}.
    static std::expected<std::vector<LedEntry>, std::string> read(const nlohmann::json& v) {
        if (!v.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
        std::vector<LedEntry> out;
        for (const auto& item : v) {
            std::array<std::uint8_t, 4> values{};
            if (item.is_array()) {
                // The length must be exact before the loop indexes the item: [2, 255, 0] is
                // refused with "invalid length 3", and a fifth number is refused too, not dropped.
                if (item.size() != 4)
                    return std::unexpected(text_format("invalid length {}, expected an array of 4 numbers", item.size()));
                for (std::size_t k = 0; k < 4; ++k) {
                    auto n = ArgReader<std::uint8_t>::read(item[k]);
                    if (!n) return std::unexpected(n.error());
                    values[k] = *n;
                }
            } else if (item.is_object()) {
                // The order of these names is the order of the slots in `values`, because the
                // position found becomes the slot: "g" stands at position 2 and so fills
                // values[2]. Reordering them would swap colours without any error.
                static constexpr std::array<std::string_view, 4> kKeys = {"index", "r", "g", "b"};
                // `values` starts as zeros, so an absent key would look just like a given 0; this
                // set tells the two apart.
                std::set<std::string> seen;
                for (const auto& [k, val] : item.items()) {
                    auto at = std::find(kKeys.begin(), kKeys.end(), k);
                    if (at == kKeys.end()) return std::unexpected(text_format("unknown field `{}`", k));
                    auto n = ArgReader<std::uint8_t>::read(val);
                    if (!n) return std::unexpected(n.error());
                    values[static_cast<std::size_t>(at - kKeys.begin())] = *n;
                    seen.insert(k);
                }
                // Walks kKeys and not the object, so the first gap in that order is the one named:
                // {"index": 1, "b": 5} answers "missing field `r`".
                for (auto k : kKeys)
                    if (!seen.contains(std::string(k))) return std::unexpected(text_format("missing field `{}`", k));
            } else {
                return std::unexpected(std::string("invalid type: expected an array of 4 numbers or an object"));
            }
            out.push_back(LedEntry{values[0], values[1], values[2], values[3]});
        }
        return out;
    }
};

namespace {

// A configuration view goes out as it is: its answer writes its own text (json_answer_write).
template <class T>
auto json_of(std::expected<T, AppError> r) {
    // The two branches return different types. This works because `if constexpr` drops the branch
    // not taken before the `auto` return type is deduced; a plain `if` would not compile.
    if constexpr (std::is_same_v<T, ConfigState>) {
        return r;
    } else {
        if (!r) return CommandResult(std::unexpected(std::move(r.error())));
        // CommitResult is a plain struct and needs its own writer. The other result types go
        // straight into the Json constructor, so a bool becomes a JSON boolean and a list of
        // strings an array.
        if constexpr (std::is_same_v<T, CommitResult>) return CommandResult(commit_result_to_json(*r));
        else return CommandResult(Json(std::move(*r)));
    }
}

}  // namespace

// Each entry pairs a name with a body and, after it, one reader for each parameter of that body,
// in the same order. The text in key<...>("...") is the argument name callers send, and need not
// match the lambda's parameter: "preset" arrives as `p`. Changing such a text changes the
// interface.
void register_device_commands(CommandTable& table) {
    using U8 = std::uint8_t;
    using Text = std::string;
    // Conversations that hold the device-I/O lock, or may wait on a unit: tasks of the pool.
    table.add(command(RunMode::Task, "config_commit", [](AppState& s) { return json_of(config_commit(s)); },
                      state_param));
    table.add(command(
        RunMode::Task, "config_commit_slot", [](AppState& s, U8 n) { return json_of(config_commit_slot(s, n)); },
        state_param, key<U8>("n")));
    table.add(command(RunMode::Task, "commit_all", [](AppState& s) { return json_of(commit_all(s)); }, state_param));
    table.add(command(RunMode::Task, "config_reload", [](AppState& s) { return json_of(config_reload(s)); },
                      state_param));
    table.add(command(
        RunMode::Task, "config_read_slot", [](AppState& s, U8 n) { return json_of(config_read_slot(s, n)); },
        state_param, key<U8>("n")));
    table.add(command(RunMode::Task, "config_follow_stored",
                      [](AppState& s) { return json_of(config_follow_stored(s)); }, state_param));
    // A unit chosen is remembered in the session file: those that choose one name it.
    table.add(touching(command(
        RunMode::Task, "connect", [](AppState& s, Text target) { return json_of(connect(s, target)); }, state_param,
        key<Text>("target")), stored_file(StoredFile::Session)));
    table.add(command(RunMode::Task, "connection_get", [](AppState& s) { return json_of(connection_get(s)); },
                      state_param));
    table.add(command(RunMode::Task, "hid_list", [](AppState& s) { return json_of(hid_list(s)); }, state_param));
    table.add(touching(command(
        RunMode::Task, "device_select", [](AppState& s, Text id) { return json_of(device_select(s, id)); },
        state_param, key<Text>("id")), stored_file(StoredFile::Session)));
    table.add(command(RunMode::Task, "device_status", [](AppState& s) { return json_of(device_status(s)); },
                      state_param));
    // The body returns nothing that could fail, so the entry answers null itself. The return type
    // is spelled out because the lambda would otherwise return Json and not CommandResult.
    table.add(command(
        RunMode::Task, "disconnect",
        [](AppState& s, std::optional<Text> id) -> CommandResult {
            disconnect(s, id);
            return Json(nullptr);
        },
        state_param, key<std::optional<Text>>("id")));
    table.add(command(
        RunMode::Task, "preview_push", [](AppState& s, U8 p) { return json_of(preview_push(s, p)); }, state_param,
        key<U8>("preset")));
    // Bodies that answer std::expected<void, AppError> go through nothing(): json_of moves a value
    // into Json, and here there is none to move.
    table.add(command(RunMode::Task, "preview_stop", [](AppState& s) { return nothing(preview_stop(s)); },
                      state_param));
    table.add(command(
        RunMode::Task, "reboot", [](AppState& s, bool bootsel) { return nothing(reboot(s, bootsel)); }, state_param,
        key<bool>("bootsel")));

    // Short ones under the state lock alone.
    table.add(command(RunMode::Now, "device_display", [](AppState& s) { return json_of(device_display(s)); },
                      state_param));
    table.add(command(
        RunMode::Now, "poll_events", [](AppState& s, std::string page) -> CommandResult { return poll_events(s, page); },
        state_param, page_param));
    // The list shows the names of units kept in their file: it reads in order with its writers.
    table.add(reading(command(
        RunMode::Now, "devices_list", [](AppState& s) -> CommandResult { return devices_list(s); }, state_param),
        stored_file(StoredFile::Devices)));
    // Both arguments are Text, so the compiler would accept the two keys in the wrong order and
    // the unit's name would be passed as its serial. Keep them in the order of the lambda's
    // parameters.
    table.add(touching(command(
        RunMode::Now, "device_rename",
        [](AppState& s, Text serial, Text name) { return nothing(device_rename(s, serial, name)); }, state_param,
        key<Text>("serial"), key<Text>("name")), stored_file(StoredFile::Devices)));
    // This body takes the locked state itself. The guard from s.lock() is a temporary that lives
    // until the end of the return expression, so the lock is held for the whole of
    // device_watch_status and released once the answer is built.
    table.add(command(
        RunMode::Now, "device_watch",
        [](AppState& s, std::string page) -> CommandResult { return device_watch_status(*s.lock(), page); },
        state_param, page_param));
    table.add(command(
        RunMode::Now, "device_rescan",
        [](AppState& s) -> CommandResult {
            device_rescan(s);
            return Json(nullptr);
        },
        state_param));
    table.add(command(
        RunMode::Now, "device_unplugged",
        [](AppState& s, Text id) -> CommandResult {
            auto kept = device_unplugged(s, id);
            if (!kept) return std::unexpected(std::move(kept.error()));
            // A false is a normal answer, sent as JSON false; only the error above makes the
            // command fail.
            return Json(*kept);
        },
        state_param, key<Text>("id")));
    // Uses the LedEntry list reader specialised at the top. That specialisation has to stand
    // before this use, since C++ does not allow specialising a template after it was instantiated
    // for the same type.
    table.add(command(
        RunMode::Now, "led_set", [](AppState& s, std::vector<LedEntry> leds) { return nothing(led_set(s, leds)); },
        state_param, key<std::vector<LedEntry>>("leds")));
    table.add(command(RunMode::Now, "led_release", [](AppState& s) { return nothing(led_release(s)); }, state_param));
    table.add(command(RunMode::Now, "led_budget_get", [](AppState& s) { return json_of(led_budget_get(s)); },
                      state_param));
    // Three U8 arguments in a row: the keys must follow line, col, flags, as a swap would still
    // compile.
    table.add(command(
        RunMode::Now, "oled_text",
        [](AppState& s, U8 line, U8 col, U8 flags, Text text) { return nothing(oled_text(s, line, col, flags, text)); },
        state_param, key<U8>("line"), key<U8>("col"), key<U8>("flags"), key<Text>("text")));
    table.add(command(
        RunMode::Now, "oled_softkey",
        [](AppState& s, U8 index, Text text) { return nothing(oled_softkey(s, index, text)); }, state_param,
        key<U8>("index"), key<Text>("text")));
    table.add(command(
        RunMode::Now, "oled_bitmap",
        [](AppState& s, std::vector<std::uint8_t> frame) { return nothing(oled_bitmap(s, frame)); }, state_param,
        key<std::vector<std::uint8_t>>("frame")));
    table.add(command(RunMode::Now, "oled_release", [](AppState& s) { return nothing(oled_release(s)); },
                      state_param));
}

}  // namespace orvane
