#pragma once

// For a test that holds more sockets or files at once than a login's usual limit of
// open files (1,024) allows.

#include <string>

namespace testutil {

// Raises this process's soft limit of open files to at least count, as far as its hard
// limit allows. Empty when the limit stands at count or more; otherwise why it cannot,
// with both limits, for the test to say so.
std::string RaiseOpenFileLimit(unsigned long count);

}  // namespace testutil
