#include "dispatch/command_table.hpp"
#include "presets/templates.hpp"

namespace orvane {

namespace {
// The preset templates the page offers, answered without touching the shared state.
CommandResult preset_library_list() {
    Json list = Json::array();
    for (const auto& t : preset_template_table()) {
        Json row = Json::object();
        row["id"] = t.id;
        row["name"] = t.title;
        row["description"] = t.description;
        list.push_back(std::move(row));
    }
    return list;
}
}  // namespace

void register_library_commands(CommandTable& table) {
    table.add(command(RunMode::Now, "preset_library_list", preset_library_list));
}

}  // namespace orvane
