#pragma once
// The application's command table, made of every command group's entries.
#include "dispatch/command_table.hpp"

namespace orvane {

// Each command group adds its entries to the table; one line here per group.
void register_library_commands(CommandTable& table);
void register_preset_commands(CommandTable& table);
void register_midi_commands(CommandTable& table);
void register_config_commands(CommandTable& table);
void register_file_commands(CommandTable& table);
void register_desktop_commands(CommandTable& table);
void register_device_commands(CommandTable& table);
void register_osc_commands(CommandTable& table);
void register_bench_commands(CommandTable& table);
void register_firmware_commands(CommandTable& table);

inline void register_command_groups(CommandTable& table) {
    register_library_commands(table);
    register_preset_commands(table);
    register_midi_commands(table);
    register_config_commands(table);
    register_file_commands(table);
    register_desktop_commands(table);
    register_device_commands(table);
    register_osc_commands(table);
    register_bench_commands(table);
    register_firmware_commands(table);
}

// The answer of a command that answers nothing but its failure.
inline CommandResult nothing(std::expected<void, AppError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(nullptr);
}

// The application's commands, built once from every command group.
const CommandTable& command_table();

}  // namespace orvane
