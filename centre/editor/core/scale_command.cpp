/*
 * Runs a command body on the scale driver, then reads the driver's result (LastError, its message,
 * ExtendedTextBlock) however the body ended. A CommandFailedWith keeps its own code, message and
 * note over the driver's later state.
 */
#include "centre/editor/core/scale_command.h"

#include <exception>

namespace editor {

void ReadCommandResult(const com::OleObject& driver, CommandResult& result) {
    try {
        result.lastError = driver.Get("LastError").ToInt();
        result.lastErrorMessage = QString::fromStdU16String(driver.Get("LastErrorMessage").ToText());
        result.extendedTextBlock = driver.Get("ExtendedTextBlock").ToInt();
        // Fields read before a throwing property keep their values; only read is cleared.
        result.read = true;
    } catch (const std::exception& e) {
        result.read = false;
        result.readFailure = QString::fromUtf8(e.what());
    }
}

CommandResult RunScaleCommand(const com::OleObject& driver, const std::function<void()>& body) {
    CommandResult result;
    try {
        body();
    } catch (const CommandFailedWith& e) {
        ReadCommandResult(driver, result);
        // Set even if the driver read failed, because the exception's own code and message replace
        // it.
        result.read = true;
        result.lastError = e.Error();
        result.lastErrorMessage = e.Message();
        result.note = e.Note();
        return result;
    } catch (const std::exception& e) {
        result.raised = true;
        result.failure = QString::fromUtf8(e.what());
    } catch (...) {
        result.raised = true;
    }
    // Runs after a normal end and after any other exception.
    ReadCommandResult(driver, result);
    return result;
}

}  // namespace editor
