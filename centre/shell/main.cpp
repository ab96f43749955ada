// Kalmetor, the scale control centre.

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "centre/remote/remote_control_impl.h"

#include "centre/shell/config_store.h"
#include "centre/shell/main_window.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/seams.h"
#include "centre/shell/strings.h"

// Starts the control centre: builds the settings, the remote control and the main window in that
// order, attaches the remote to the window, and runs the event loop only if StartUp succeeds. The
// seams are made outside the try block, so their prompter can still show an error box for any
// exception. Every path returns 0.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(centre::Str(4106));
    centre::Seams seams = centre::QtSeams();
    try {
        centre::MProgrammSettings settings;
        remote::TRemoteControl remote(*seams.prompter);
        centre::TMainControlSoftForm window(seams, remote, settings, QApplication::arguments());
        remote.Attach(window, settings);
        // Stopped on purpose (the driver recovery): the window saves nothing.
        if (!window.StartUp()) return 0;
        window.show();
        app.exec();
    } catch (const std::exception& e) {
        seams.prompter->Show(nullptr, centre::Str(4106), QString::fromUtf8(e.what()), centre::BoxIcon::Error);
    } catch (...) {
        seams.prompter->Show(nullptr, centre::Str(4106), QString(), centre::BoxIcon::Error);
    }
    return 0;
}
