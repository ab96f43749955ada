#pragma once
// Small routines of the control centre that the scale data editor and the
// new-scale wizard use.

#include <string>

#include "centre/shell/seams.h"
#include "common/service_protocol.h"
#include "platform/com/ole_object.h"

namespace centre {

// A new empty file "svcXXXXXX<extension>" created exclusively in folder (the
// private temporary folder when folder is empty); its full path. The file is
// ours: nobody can slip a link or a file in under the name between the
// choice and the use. Throws std::runtime_error when none can be created.
std::string GetTempFileNameExt(const std::string& folder, const std::string& extension);

// True when the driver's last command succeeded; otherwise shows the error
// box (or, when reading the driver fails, the driver-call error box) and
// returns false.
bool CheckDriverLastError(const com::OleObject& driver, Prompter& prompter);

// Item index in the editor's field-type lists of a user bar-code field type
// code; 0 for a code without an item. One mapping with the daemon's, which
// turns items back into codes.
using ::UserBarCodeFieldItemFromType;

struct MProgrammSettings;

// Starts the label designer of the program settings (LabelDesignerPath + "/" +
// LabelDesignerFileName) as a program of its own, never through a shell, with
// args and its folder as working folder. When no such program is there, or it
// cannot start, the error box "Label editor is not found!" is shown and false
// returned.
bool RunLabelDesigner(const MProgrammSettings& settings, const Seams& seams, QWidget* parent,
                      const QStringList& args);

}  // namespace centre
