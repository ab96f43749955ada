#include "service/service_install.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool SystemdRuns() {
    return fs::exists("/run/systemd/system");
}

// Runs a program with its arguments (no shell); its exit code, or -1.
int Run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kSupport =
    "По вопросам работы и настройки обращайтесь в службу технической поддержки поставщика весов.";

}  // namespace

std::string UnitFolder() {
    const char* folder = std::getenv("ZEMTA_SYSTEMD_UNIT_DIR");
    return folder && *folder ? folder : "/etc/systemd/system";
}

std::string UnitFilePath() {
    return UnitFolder() + "/MainZemtaService.service";
}

bool IsServiceInstalled() {
    return fs::exists(UnitFilePath());
}

std::string UnitFileText(const std::string& programPath) {
    return "[Unit]\n"
           "Description=Zemta Scale Server\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           programPath +
           "\n"
           "User=" +
           kServiceUser + "\nGroup=" + kServiceUser +
           "\n"
           "UMask=0077\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int InstallService(const std::string& programPath, const std::string& homeFolder, std::string& message) {
    std::error_code error;
    fs::create_directories(UnitFolder(), error);
    std::string temp = UnitFilePath() + ".new";
    {
        std::ofstream unit(temp, std::ios::binary | std::ios::trunc);
        unit << UnitFileText(programPath);
        unit.close();
        if (!unit) {
            fs::remove(temp, error);
            message = "Cannot write " + UnitFilePath() + ".";
            return 1;
        }
    }
    fs::permissions(temp, fs::perms(0644), error);
    fs::rename(temp, UnitFilePath(), error);
    if (error) {
        fs::remove(temp, error);
        message = "Cannot write " + UnitFilePath() + ".";
        return 1;
    }
    if (SystemdRuns()) {
        // The daemon runs as its own system user, which owns its folders.
        if (!getpwnam(kServiceUser))
            Run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kServiceUser});
        if (passwd* user = getpwnam(kServiceUser)) {
            for (const char* sub : {"Log", "Query", "Import"}) {
                std::string folder = homeFolder + "/" + sub;
                fs::create_directories(folder, error);
                [[maybe_unused]] int ignored = chown(folder.c_str(), user->pw_uid, user->pw_gid);
            }
            std::string ini = homeFolder + "/ZemtaService.ini";
            if (!fs::exists(ini)) std::ofstream(ini, std::ios::binary).flush();
            [[maybe_unused]] int ignored = chown(ini.c_str(), user->pw_uid, user->pw_gid);
        }
        Run({"systemctl", "daemon-reload"});
        if (Run({"systemctl", "enable", "MainZemtaService.service"}) != 0) {
            message = "The unit " + UnitFilePath() + " is written, but systemctl could not enable it.";
            return 1;
        }
    }
    message = std::string("Сервер автоматической загрузки весов Zemta установлен.\n\n") + kSupport;
    return 0;
}

int UninstallService(std::string& message) {
    if (!IsServiceInstalled()) {
        message = "The service MainZemtaService is not installed (" + UnitFilePath() + " not found).";
        return 1;
    }
    if (SystemdRuns()) Run({"systemctl", "disable", "--now", "MainZemtaService.service"});
    std::error_code error;
    fs::remove(UnitFilePath(), error);
    if (error) {
        message = "Cannot remove " + UnitFilePath() + ": " + error.message();
        return 1;
    }
    if (SystemdRuns()) Run({"systemctl", "daemon-reload"});
    message = std::string("Спасибо за использование комплекса ПО для весов Zemta.\n\n") + kSupport;
    return 0;
}
