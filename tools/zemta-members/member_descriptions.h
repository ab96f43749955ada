#pragma once
// One line of meaning for every member of IZemtaOLEDriver, keyed by the member's
// name. The reference program refuses to run (and so the build stops) while a
// member of the driver's table has no line here or a line here names no member.

#include <map>
#include <string>

// Names as the member table spells them.
const std::map<std::u16string, const char*>& MemberDescriptions();
