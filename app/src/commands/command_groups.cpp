/*
 * Fills the table on the first call, thread-safely as a function-local static; later calls share
 * that instance.
 */
#include "commands/command_groups.hpp"

namespace orvane {

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        register_command_groups(t);
        return t;
    }();
    return table;
}

}  // namespace orvane
