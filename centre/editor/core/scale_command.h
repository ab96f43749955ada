#pragma once
// A command of the editor's windows run on the open scale's worker: the body
// makes the driver calls there; what the driver then says (LastError, its
// message, ExtendedTextBlock), or what the body raised, comes back with the
// body's own result for the window to show. The window's command frame turns
// it into the status bar's report.

#include <QString>
#include <functional>
#include <stdexcept>
#include <utility>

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
    // What the report adds to the driver's message (what a failed send left
    // on the scale).
    QString note;
    bool Ok() const { return !raised && read && lastError == 0; }
};

// Thrown by a command's body that failed with the driver's error and then
// asked the scale more (which changed LastError): the result carries the
// failure's own code and message, and the note.
class CommandFailedWith : public std::runtime_error {
  public:
    CommandFailedWith(int error, QString message, QString note)
        : std::runtime_error(message.toStdString()),
          error_(error),
          message_(std::move(message)),
          note_(std::move(note)) {}
    int Error() const { return error_; }
    const QString& Message() const { return message_; }
    const QString& Note() const { return note_; }

  private:
    int error_;
    QString message_, note_;
};

// A command's hold of the scale (ScaleHold) that waits while another program of this
// computer loads it. goOn is asked while the wait lasts: false ends it, and nothing of the
// command reaches the scale. waiting is told true when the wait begins (again when the
// driver names the holder: its lock's own words, empty when it names nothing) and false
// when it ends, whichever way.
struct OtherProgramWait {
    std::function<bool()> goOn;
    std::function<void(bool waiting, const QString& holder)> waiting;
    // The command holds the scale already, from before its first packet to after its
    // last: a transfer inside it takes no hold of its own (a second one would be refused).
    bool held = false;
};

// The driver's result as the report shows it; read stays false when a member raised.
void ReadCommandResult(const com::OleObject& driver, CommandResult& result);

// Runs body on driver and reads the driver's result after it (also after an
// exception, as the window's report did on its own driver).
CommandResult RunScaleCommand(const com::OleObject& driver, const std::function<void()>& body);

}  // namespace editor
