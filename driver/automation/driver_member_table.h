#pragma once
// The one thing the automation object and its member files share: the type of the
// member table and the way to reach it. The object answers GetIDsOfNames and Invoke
// from the table; the member files (driver_members.h) fill it and call back into the
// object. Neither side includes the other's header through this one.

#include "platform/com/member_table.h"

class TZemtaOLEDriverImpl;

using DriverMemberTable = com::MemberTable<TZemtaOLEDriverImpl>;

// The table, built on first use (driver_members.cpp).
const DriverMemberTable& DriverMembers();
