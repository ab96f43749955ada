// The keyboard lock and unlock of the selected scale: its keys and its three
// key zones, each command's result read before the next.

#include <QCoreApplication>

#include "centre/shell/main_window.h"
#include "centre/shell/strings.h"

namespace centre {

void TMainControlSoftForm::ActionPopup_LockScaleKeyboardExecute(int tag) {
    const int row = CurrentRow();
    if (row < 0) return;
    const com::OleObject& driver = ScaleDriver;
    SetStatusText(Str(kStrCommandRunning));
    QCoreApplication::processEvents();
    try {
        // Terminals get the same commands: the outcome is what the driver makes of them.
        const bool lock = tag == 1;
        // Each command's result is read: a scale that did not answer must
        // not look locked. The zones are not tried after a failed key
        // command, so a silent scale costs one wait, not two.
        auto failed = [&] {
            const int error = driver.Get("LastError").ToInt();
            if (error == 0) return false;
            SetStatusText(
                "<B><FONT color=\"#FF0000\">" + Str(lock ? kStrKeyboardLockError : kStrKeyboardUnlockError) +
                " (" + QString::number(error) + " - " +
                QString::fromStdU16String(driver.Get("LastErrorMessage").ToText()) + ")</FONT></B>");
            return true;
        };
        driver.Put("IPAddress", com::Variant(model->Cell(row, kColIPAddress).toStdU16String()));
        driver.Call(lock ? "KeyboardLock" : "KeyboardUnlock");
        if (failed()) return;
        driver.Call("SSSKeyboardLock", {com::Variant(lock), com::Variant(lock), com::Variant(lock)});
        if (failed()) return;
        SetStatusText({});
    } catch (const std::exception& e) {
        ShowDriverCallError(e);
        SetStatusText(Str(kStrDriverCallError));
    }
}

}  // namespace centre
