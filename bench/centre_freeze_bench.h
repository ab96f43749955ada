#pragma once

namespace bench {

// The window thread's longest stall while the main window asks a scale or the
// daemon that does not answer (the keyboard lock and unlock, a row's link test,
// the server link test against a silent and a garbage daemon, the firmware
// update, the full reset and the live weight window), how long the live weight
// window takes to close while a poll waits, and how long Exit takes while the
// load-state thread polls 50 rows, 47 of them silent; real reply times. Each
// figure against 0.2 s (Exit: 0.5 s). Returns the exit status.
int MeasureWindowFreeze();

}  // namespace bench
