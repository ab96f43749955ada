// Display read-out members.

#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/udp_module.h"

void RegisterDisplayMembers(DriverMemberTable& table) {
    AddCommand(table, u"GetDisplayInfo", 0x1C7, {},
               [](TZemtaOLEDriverImpl& d, const auto&) { d.Engine().GetDisplayInfo(); });
}
