#pragma once
namespace orvane {

class CommandTable;

// Each command group adds its entries to the table; one line here per group.
void register_library_commands(CommandTable& table);
void register_midi_commands(CommandTable& table);

inline void register_command_groups(CommandTable& table) {
    register_library_commands(table);
    register_midi_commands(table);
}

}  // namespace orvane
