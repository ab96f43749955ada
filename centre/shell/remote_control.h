#pragma once
// The seam between the main window and the loading service's remote control,
// both ways. RemoteControl is what the window asks of the remote control: the
// server page's polling and the thread that reads each device's last load
// result; the remote control (centre/remote) keeps its own windows, clients
// and thread behind it. RemoteControlView is what the remote control asks of
// the window: the page it builds the server page on, the actions, the status
// line and the equipment list; the main window is one, and the remote room
// includes no window header.

#include <QString>
#include <vector>

#include "centre/shell/store/scale_list.h"

class QAction;
class QTabWidget;
class QWidget;

namespace centre {

class ListScaleModel;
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
    // The server page's part of the settings (the daemon's address and the
    // transfer switches): shown once the settings are loaded, taken back
    // before they are saved.
    virtual void ShowServerPageSettings() {}
    virtual void TakeServerPageSettings() {}
    // Service mode shows the statistics, the commands and the live log.
    virtual void SetServiceMode(bool /*on*/) {}
    // The window's idle tick: the server page's controls and actions enabled
    // as things stand (listBusy: the list is still coming in).
    virtual void ServerPageIdle(bool /*listBusy*/) {}
};

// Where the remote control builds the server page: the window's pages and
// the (empty) server page among them.
struct ServerPageHost {
    QTabWidget* MainPage = nullptr;
    QWidget* tabServerControl = nullptr;
};

class RemoteControlView {
  public:
    virtual ~RemoteControlView() = default;
    // The parent of the boxes the remote control shows, and of its timers.
    virtual QWidget* BoxParent() = 0;
    // The window's action of that object name (the server page's among them).
    virtual QAction* Action(const char* name) const = 0;
    virtual ServerPageHost ServerPage() const = 0;
    // Start-up has finished: the feeds may connect.
    virtual bool StartedUp() const = 0;
    // The list is still coming in: it may not be sent yet.
    virtual bool ListFilling() const = 0;
    virtual void SetStatusText(const QString& html) = 0;
    // The equipment list: the rows sent to the daemon and the load-state columns.
    virtual ListScaleModel& ScaleModel() = 0;
    // A setting of the server page changed (a switch, a settled address): saved now.
    virtual void SettingsChanged() {}
};

}  // namespace centre
