// Kalmetor, the scale control centre.

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "centre/editor/editor_windows.h"
#include "centre/remote/remote_control_impl.h"

#include "centre/shell/main_window.h"
#include "centre/shell/qt_seams.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/store/config_store.h"
#include "centre/shell/strings.h"

namespace {

constexpr const char* kUsage =
    "Usage: Kalmetor [/NODB]\n"
    "The scale control centre: the list of the shop's scales and terminals, their\n"
    "connection tests and firmware updates, the scale search, the scale data editor\n"
    "(one scale's goods, messages, settings, labels and fonts, hot keys and sales\n"
    "reports, sent to and read from the scale), and the remote control of the\n"
    "loading service ZemtaService. Memory dumps and the other service-mode tools\n"
    "appear only where the service-mode driver is installed.\n"
    "\n"
    "  /NODB, -NODB   start without the goods database (any letter case)\n"
    "  --help, -h     this text; nothing is started or written\n"
    "\n"
    "Settings and the equipment list are kept in Kalmetor.xml in the user's\n"
    "configuration folder: $ZEMTA_CENTRE_HOME when set, else $XDG_CONFIG_HOME/zemta,\n"
    "else ~/.config/zemta. A Kalmetor.xml beside the program is copied there once.\n"
    "The goods of every scale are kept in the goods database Kalmetor.mdb (SQLite)\n"
    "in the same folder; without it (/NODB) each scale's goods stay in its own file.\n"
    "The scale driver is found through the registry hive $ZEMTA_REGISTRY\n"
    "(default /var/lib/zemta/registry.reg).\n";

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: asking for help starts nothing and writes nothing.
    if (AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(centre::Str(centre::kStrProgramTitle));
    centre::Seams seams = centre::QtSeams();
    try {
        centre::MProgrammSettings settings;
        // The user's own folder: the program's folder belongs to root once installed.
        settings.HomeFolder = centre::UserConfigFolder();
        remote::TRemoteControl remote(*seams.prompter);
        // Outlives the window, whose closing shows the editor's wait window.
        editor::TScaleEditors editors;
        centre::TMainControlSoftForm window(seams, remote, settings, QApplication::arguments());
        remote.Attach(window, settings);
        window.AttachEditors(editors);
        // Stopped on purpose (the driver recovery): the window saves nothing.
        if (!window.StartUp()) return 0;
        window.show();
        app.exec();
    } catch (const std::exception& e) {
        seams.prompter->Show(nullptr, centre::Str(centre::kStrProgramTitle), QString::fromUtf8(e.what()),
                             centre::BoxIcon::Error);
    } catch (...) {
        seams.prompter->Show(nullptr, centre::Str(centre::kStrProgramTitle), QString(),
                             centre::BoxIcon::Error);
    }
    // The settings and the list are saved by now. A worker still waiting on a
    // silent scale is not waited for: the program ends around it rather than
    // run the libraries' teardown under a thread that is still inside one.
    // The shell's, the editor's and the keyboard's workers are all of one
    // kind, so one wait covers them (a keyboard unlock on its way gets it).
    if (!centre::ScaleWorker::WaitThreadsEnded(centre::ScaleWorker::kExitWait)) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
