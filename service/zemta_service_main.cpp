// ZemtaService: the loading daemon. Without switches it runs in the
// foreground as systemd runs it; INSTALL and UNINSTALL (after "/" or "-", any
// case) add or remove its systemd unit, SILENT keeps those quiet.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/service_utils.h"
#include "common/system_utils.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"
#include "service/home_lock.h"
#include "service/job_processing.h"
#include "service/main_service.h"
#include "service/service_install.h"

namespace {

struct TSwitches {
    bool install = false, uninstall = false, silent = false, help = false, version = false;
    std::string unknown;  // the first argument that is none of the switches
};

constexpr const char* kUsage =
    "Usage: ZemtaService [/install | /uninstall] [/silent]\n"
    "       ZemtaService --help | --version\n"
    "\n"
    "The loading daemon of Zemta scales. Without switches it runs in the foreground\n"
    "(as systemd runs it) until SIGTERM or Ctrl+C, which stop it and save its settings.\n"
    "Files dropped into its Import folder become jobs that its workers send to every\n"
    "scale of its list (a name ending in #NNN: only to the scale whose address ends in .NNN).\n"
    "\n"
    "  /install    install the systemd unit MainZemtaService.service (as root)\n"
    "  /uninstall  remove that unit\n"
    "  /silent     with /install or /uninstall: print nothing\n"
    "  --help      print this text and end\n"
    "  --version   print the program's version and end\n"
    "  (\"-\" may stand for \"/\" and letter case does not matter)\n"
    "\n"
    "Environment:\n"
    "  ZEMTA_SERVICE_HOME     its home: ZemtaService.ini, Import, Query and Log (default:\n"
    "                         the program's folder; installed: /var/opt/zemta)\n"
    "  ZEMTA_REGISTRY         the registry hive the driver is registered in\n"
    "                         (default /var/lib/zemta/registry.reg)\n"
    "  ZEMTA_SERVICE_ADDRESS  the address its ports 6524-6527 listen on (default: all)\n"
    "\n"
    "A start that fails prints one line on standard error naming the cause, creates nothing,\n"
    "and ends with exit status 1; an unknown switch, or /silent alone, prints this text there\n"
    "and ends with 2.\n"
    "zemta-load-watch --log follows its log.\n";

TSwitches ReadSwitches(int argc, char** argv) {
    TSwitches s;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "-?" || arg == "/?") {
            s.help = true;
            continue;
        }
        std::string word;
        if (arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-'))
            word = arg.substr(arg.size() > 2 && arg[0] == '-' && arg[1] == '-' ? 2 : 1);
        if (ini::SameText(word, "help"))
            s.help = true;
        else if (ini::SameText(word, "version"))
            s.version = true;
        else if (ini::SameText(word, "INSTALL"))
            s.install = true;
        else if (ini::SameText(word, "UNINSTALL"))
            s.uninstall = true;
        else if (ini::SameText(word, "SILENT"))
            s.silent = true;
        else if (s.unknown.empty())
            s.unknown = arg;
    }
    return s;
}

void StartFailed(const std::string& why) {
    std::fprintf(stderr, "ZemtaService: %s\n", why.c_str());
    std::fflush(stderr);
}

int RunService(TMainZemtaService& service) {
    // SIGTERM and SIGINT reach the service as a stop request through one
    // thread that waits for them; SIGUSR2 only ends that thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread signalThread([&] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0 || received == SIGUSR2) return;
            service.WriteLog("ServiceStop: Signal " + std::to_string(received) + " received.", 1);
            service.RequestStop();
        }
    });

    int exitCode = 0;
    std::string failure;
    std::thread serviceThread([&] {
        try {
            if (service.ServiceStart()) {
                // Where to reach it and where it writes, on the terminal it was started on
                // (under systemd, in the journal).
                std::fputs(service.StartedText().c_str(), stdout);
                std::fflush(stdout);
                // It runs, but will never load anything: said where the administrator
                // looks, not only in the log.
                if (service.Settings().Copy().FieldsConfigError)
                    StartFailed(text::Cp1251ToUtf8(service.NoGoodsLayoutText()));
                if (service.Settings().ScaleStatesCopy().empty())
                    StartFailed(text::Cp1251ToUtf8(service.EmptyScaleListText()));
                service.ServiceExecute();
            } else {
                failure = service.StartError();
                exitCode = 1;
            }
        } catch (const std::exception& e) {
            service.WriteLog(std::string("ServiceStart: ") + e.what(), 5);
            failure = e.what();
            exitCode = 1;
        }
    });
    serviceThread.join();
    pthread_kill(signalThread.native_handle(), SIGUSR2);
    signalThread.join();
    // In the foreground the administrator reads it here; under systemd it goes
    // to the journal (the log has it too).
    if (exitCode != 0) StartFailed(failure.empty() ? "the start failed; the log says why." : failure);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    TSwitches switches = ReadSwitches(argc, argv);
    // Asking costs nothing: no folder, no log, no port.
    if (switches.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A mistyped switch must not start a daemon on every address.
    if (!switches.unknown.empty()) {
        std::fprintf(stderr, "ZemtaService: unknown switch %s\n\n%s", switches.unknown.c_str(), kUsage);
        return 2;
    }
    // Alone it would start a daemon that was asked to install or uninstall quietly.
    if (switches.silent && !switches.install && !switches.uninstall) {
        std::fprintf(stderr, "ZemtaService: /silent goes with /install or /uninstall\n\n%s", kUsage);
        return 2;
    }
    if (switches.version) {
        std::printf("ZemtaService %s\n", GetFileVersionStr(GetExeName()).c_str());
        return 0;
    }
    // Installing writes its log line into the home the unit gives the daemon.
    std::string home = switches.install || switches.uninstall ? InstalledHomeFolder() : ServiceHomeFolder();
    // A second daemon on this home is turned away before it touches any file:
    // at once when the home has its lock file, else once the start's checks
    // have passed (a start that fails creates neither the home nor the file).
    THomeLock lock;
    if (!switches.install && !switches.uninstall) {
        std::error_code error;
        std::string why;
        if (std::filesystem::exists(home + "/" + kHomeLockFileName, error) && !lock.Acquire(home, why)) {
            StartFailed(why);
            return 1;
        }
    }
    const char* address = std::getenv("ZEMTA_SERVICE_ADDRESS");
    TMainZemtaService service(ServiceSettings(), home, address ? address : "");
    InstallJobProcessing(service);
    service.SetHomeClaim([&lock, home]() -> std::string {
        std::string why;
        if (!lock.Held() && !lock.Acquire(home, why)) return why;
        return {};
    });

    if (switches.install || switches.uninstall) {
        // Installing twice quietly changes nothing.
        if (switches.install && switches.silent && IsServiceInstalled()) return 0;
        std::string message, notes;
        int code = switches.install ? InstallService(GetExeName(), InstalledHomeFolder(), message, notes)
                                    : UninstallService(message, notes);
        if (code == 0)
            service.WriteLog(switches.install ? "Service: Install service." : "Service: Delete service.", 1);
        if (!switches.silent) {
            std::printf("%s\n", message.c_str());
            std::fputs(notes.c_str(), stderr);
        }
        return code;
    }
    return RunService(service);
}
