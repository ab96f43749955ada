#pragma once
// The driver as the service meets it: like any client, an object created by
// ProgID and driven by member names (in any letter case). Each worker creates
// its own object; an object may be created on one thread and used on another,
// one thread at a time.

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ole_object.h"

inline constexpr const char* kDriverProgId = "ZemtaDriver.ZemtaOLEDriver";

// A new driver object with its progress window off (the service has no screen)
// and the sales accounts cleared after an upload. Throws com::OleError when the
// driver is not registered or cannot be created.
com::OleObject CreateServiceDriver();

// Calls a command member and returns its LastError (0 = success). Throws
// com::OleError for a member name the driver does not know.
int RunDriverCommand(const com::OleObject& driver, std::string_view name,
                     const std::vector<com::Variant>& args = {});

// LastErrorMessage as Windows-1251 text, for the journals and the log.
std::string DriverErrorMessage(const com::OleObject& driver);
