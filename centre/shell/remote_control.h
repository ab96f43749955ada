#pragma once
// What the main window asks of the loading service's remote control: the
// server page's polling and the thread that reads each device's last load
// result. The remote control (centre/remote) keeps its own windows, clients
// and thread behind this.

#include <vector>

#include "centre/shell/store/scale_list.h"

class QWidget;

namespace centre {

struct MProgrammSettings;

class RemoteControl {
  public:
    virtual ~RemoteControl() = default;
    virtual void InitServerStatGrid() = 0;
    // Around every modal dialog of the main window.
    virtual void SuspendServerPolling() = 0;
    virtual void ResumeServerPolling() = 0;
    // After every change of the list, with its rows.
    virtual void StartWorkStatThread(const std::vector<ScaleRow>& rows) = 0;
    virtual void StopWorkStatThread() = 0;
    // The load-state timer runs (status panel 1 animates while it does).
    virtual bool Polling() const = 0;
    // The last server connection test succeeded.
    virtual bool ServerLink() const = 0;
    // The daemon's settings dialog, modal over the owner; true when it
    // closed with OK (the computer name and field layout are then stored in
    // the settings).
    virtual bool ShowServerSettings(QWidget* /*owner*/, MProgrammSettings& /*settings*/) { return false; }
};

}  // namespace centre
