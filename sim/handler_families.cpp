#include "sim/command_table.h"

namespace sim {

// One line per command family; a new family adds its source file and its line here.
void RegisterAllHandlers(CommandTable& table) {
    RegisterSessionHandlers(table);
    RegisterPageHandlers(table);
    RegisterInfoHandlers(table);
    RegisterMessageCountHandlers(table);
    RegisterMessageHandlers(table);
    RegisterGoodsHandlers(table);
    RegisterEraseHandlers(table);
    RegisterSalesHandlers(table);  // after the wipe family, whose sales rows it replaces
    RegisterFirmwareHandlers(table);
    RegisterFileHandlers(table);
}

}  // namespace sim
