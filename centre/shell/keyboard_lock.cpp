// The keyboard lock and unlock of the selected scale: its keys and its three
// key zones, each command's result read before the next. The commands run on
// the scale's worker: a scale that does not answer costs the driver's whole
// reply time, which the window never waits for.

#include "centre/shell/main_window.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/strings.h"

namespace centre {

void TMainControlSoftForm::ActionPopup_LockScaleKeyboardExecute(int tag) {
    const int row = CurrentRow();
    if (row < 0) return;
    const QString address = model->Cell(row, kColIPAddress);
    ScaleWorker& worker = WorkerFor(address);
    // One command at a time per scale: a second click while the first still
    // waits for a silent scale is not queued behind it.
    if (worker.Busy()) {
        SetStatusText(Str(kStrCommandRunning));
        return;
    }
    const bool lock = tag == 1;
    SetStatusText(Str(kStrCommandRunning));
    worker.Post(
        this,
        [this, address = address.toStdU16String(), lock](const com::OleObject& driver) -> ScaleWorker::Reply {
            // Each command's result is read: a scale that did not answer must
            // not look locked. The zones are not tried after a failed key
            // command, so a silent scale costs one wait, not two.
            driver.Put("IPAddress", com::Variant(address));
            driver.Call(lock ? "KeyboardLock" : "KeyboardUnlock");
            int error = driver.Get("LastError").ToInt();
            if (error == 0) {
                driver.Call("SSSKeyboardLock", {com::Variant(lock), com::Variant(lock), com::Variant(lock)});
                error = driver.Get("LastError").ToInt();
            }
            QString message;
            if (error != 0) message = QString::fromStdU16String(driver.Get("LastErrorMessage").ToText());
            return [this, lock, error, message, address] {
                if (error == 0) {
                    SetStatusText({});
                    return;
                }
                SetStatusText(CommandErrorText(
                    "<B><FONT color=\"#FF0000\">" +
                        Str(lock ? kStrKeyboardLockError : kStrKeyboardUnlockError).toHtmlEscaped() + " (",
                    error, message, QString::fromStdU16String(address)));
            };
        },
        [this](const QString& raised) {
            seams_.prompter->Show(this, Str(kStrErrorCaption), Str(kStrDriverCallError) + "(" + raised + ")",
                                  BoxIcon::Error);
            SetStatusText(Str(kStrDriverCallError));
        });
}

namespace {

// A worker over a driver object of its own, made on the worker's thread.
// Its jobs take the turn of address in the program's queue of that scale.
std::unique_ptr<ScaleWorker> MakeWorker(const Seams& seams, const char* progId, const QString& address) {
    return std::make_unique<ScaleWorker>(
        [create = seams.createObject, progId] {
            com::OleObject driver = create(progId);
            // A worker shows no progress window: it has no screen of its own.
            try {
                driver.Put("Driver_EnableShowProgress", com::Variant(false));
            } catch (const std::exception&) {
            }
            return driver;
        },
        address.trimmed());
}

}  // namespace

ScaleWorker& TMainControlSoftForm::WorkerFor(const QString& address) {
    std::unique_ptr<ScaleWorker>& worker = scaleWorkers_[address.trimmed()];
    if (!worker) {
        worker = MakeWorker(seams_, "ZemtaDriver.ZemtaOLEDriver", address);
        worker->SetWaitNotice(this,
                              [this, address = address.trimmed()](bool waiting, const QString& busyWith) {
                                  ShowWaitingForScale(address, waiting, busyWith);
                              });
    }
    return *worker;
}

ScaleWorker& TMainControlSoftForm::ServiceWorkerFor(const QString& address) {
    std::unique_ptr<ScaleWorker>& worker = serviceWorkers_[address.trimmed()];
    if (!worker) {
        worker = MakeWorker(seams_, "ZemtaServiceDriver.ZemtaServiceOLEDriver", address);
        if (!address.trimmed().isEmpty())
            worker->SetWaitNotice(this,
                                  [this, address = address.trimmed()](bool waiting, const QString& busyWith) {
                                      ShowWaitingForScale(address, waiting, busyWith);
                                  });
    }
    return *worker;
}

void TMainControlSoftForm::ShowWaitingForScale(const QString& address, bool waiting,
                                               const QString& busyWith) {
    if (waiting) {
        const QString text = ScaleQueue::WaitingText(address, busyWith).toHtmlEscaped();
        const QString before = StatusText();
        waitingStatus_[address] = {text, before};
        SetStatusText(text);
        return;
    }
    const auto shown = waitingStatus_.find(address);
    if (shown == waitingStatus_.end()) return;
    if (StatusText() == shown->second.first) SetStatusText(shown->second.second);
    waitingStatus_.erase(shown);
}

}  // namespace centre
