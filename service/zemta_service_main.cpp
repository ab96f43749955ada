// ZemtaService: the loading daemon. Without switches it runs in the
// foreground as systemd runs it; INSTALL and UNINSTALL (after "/" or "-", any
// case) add or remove its systemd unit, SILENT keeps those quiet.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/service_utils.h"
#include "platform/ini/ini_file.h"
#include "service/main_service.h"
#include "service/query_worker.h"
#include "service/service_install.h"

namespace {

struct TSwitches {
    bool install = false, uninstall = false, silent = false;
};

TSwitches ReadSwitches(int argc, char** argv) {
    TSwitches s;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
        std::string word = arg.substr(1);
        if (ini::SameText(word, "INSTALL"))
            s.install = true;
        else if (ini::SameText(word, "UNINSTALL"))
            s.uninstall = true;
        else if (ini::SameText(word, "SILENT"))
            s.silent = true;
    }
    return s;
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
    std::thread serviceThread([&] {
        try {
            if (service.ServiceStart())
                service.ServiceExecute();
            else
                exitCode = 1;
        } catch (const std::exception& e) {
            service.WriteLog(std::string("ServiceStart: ") + e.what(), 5);
            exitCode = 1;
        }
    });
    serviceThread.join();
    pthread_kill(signalThread.native_handle(), SIGUSR2);
    signalThread.join();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    TSwitches switches = ReadSwitches(argc, argv);
    // Installing writes its log line into the home the unit gives the daemon.
    std::string home = switches.install || switches.uninstall ? InstalledHomeFolder() : ServiceHomeFolder();
    const char* address = std::getenv("ZEMTA_SERVICE_ADDRESS");
    TMainZemtaService service(ServiceSettings(), home, address ? address : "");
    InstallJobProcessing(service);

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
