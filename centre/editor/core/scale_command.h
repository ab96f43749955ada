#pragma once
// A command of the editor's windows run on the open scale's worker: the body
// makes the driver calls there; what the driver then says (LastError, its
// message, ExtendedTextBlock), or what the body raised, comes back with the
// body's own result for the window to show. The window's command frame turns
// it into the status bar's report.

#include <QString>
#include <functional>

#include "platform/com/ole_object.h"

namespace editor {

struct CommandResult {
    // The body raised: its message (the report says the command failed,
    // whatever LastError holds).
    bool raised = false;
    QString failure;
    // The driver's result after the body; read is false when even that
    // raised (readFailure: its message).
    bool read = false;
    QString readFailure;
    int lastError = 0;
    QString lastErrorMessage;
    int extendedTextBlock = 0;
    bool Ok() const { return !raised && read && lastError == 0; }
};

// The driver's result as the report shows it; read stays false when a member raised.
void ReadCommandResult(const com::OleObject& driver, CommandResult& result);

// Runs body on driver and reads the driver's result after it (also after an
// exception, as the window's report did on its own driver).
CommandResult RunScaleCommand(const com::OleObject& driver, const std::function<void()>& body);

}  // namespace editor
