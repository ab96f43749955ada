#pragma once
// The driver test fixture lives in tests/support/driver_fixture.h; this name stays for
// the tests of the daemon and the control centre that still include it.
#include "tests/support/driver_fixture.h"
