#pragma once
// The Qt forms of every seam, which the program (and the benchmark) runs with:
// message boxes, the file chooser, launched programs, the equipment entry
// dialog and automation objects created by ProgID.

#include "centre/shell/seams.h"

namespace centre {

Seams QtSeams();

}  // namespace centre
