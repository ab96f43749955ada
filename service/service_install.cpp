#include "service/service_install.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/driver_state_folder.h"
#include "platform/io/whole_file.h"
#include "platform/registry/registry.h"
#include "service/service_settings.h"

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

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// One argument of a unit line in double quotes: systemd reads "\" and the
// quote as escapes and "%" as a specifier; in ExecStart "$" also expands.
std::string Quoted(const std::string& text, bool command) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (command && c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// Gives the folder or file at path, made when missing, the owner and the mode.
// The home belongs to the daemon's user, so a link put in place of one of its
// entries must not lead root's chown elsewhere: the entry is opened without
// following a link and changed through its descriptor.
bool Own(const std::string& path, bool folder, mode_t mode, const passwd* user, std::string& notes) {
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_RDONLY | O_DIRECTORY : O_RDWR | O_CREAT);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0) {
        notes += "Cannot open " + path + ": " + std::strerror(errno) + ".\n";
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    if (!ok) notes += path + " is not a " + (folder ? "folder" : "file") + ".\n";
    if (ok && user && fchown(fd, user->pw_uid, user->pw_gid) != 0) {
        notes += "Cannot give " + path + " to the user " + user->pw_name + ".\n";
        ok = false;
    }
    if (ok && fchmod(fd, mode) != 0) {
        notes += "Cannot set the mode of " + path + ".\n";
        ok = false;
    }
    close(fd);
    return ok;
}

// Creates the folder (and its parents) and gives it the owner and the mode; an
// existing folder gets them too, so a second INSTALL mends what was changed.
bool PrepareFolder(const std::string& folder, mode_t mode, const passwd* user, std::string& notes) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        notes += "Cannot create " + folder + ": " + error.message() + ".\n";
        return false;
    }
    return Own(folder, true, mode, user, notes);
}

// The daemon's user: made as a system user when missing (only root can).
const passwd* EnsureUser(const std::string& name, const std::string& home, std::string& notes) {
    if (const passwd* user = getpwnam(name.c_str())) return user;
    if (geteuid() != 0) {
        notes += "The user " + name + " does not exist and only root can create it.\n";
        return nullptr;
    }
    int code = Run({"useradd", "--system", "--user-group", "--home-dir", home, "--no-create-home", "--shell",
                    "/usr/sbin/nologin", "--comment", "Zemta Scale Server", name});
    const passwd* user = getpwnam(name.c_str());
    if (!user)
        notes += "useradd could not create the user " + name + " (exit code " + std::to_string(code) + ").\n";
    return user;
}

// What the daemon's drivers share with every other driver user on the machine: the
// driver's state folder, the group's to write (files made in it take the group), and the
// registry hive, which the daemon only reads. The hive's folder passes the group on, so a
// hive registered after the install is the group's too; an existing hive gets the group
// and its read access, its mode otherwise kept. Returns false with notes on failure.
bool ShareWithTheGroup(const passwd* user, std::string& notes) {
    const std::string state = DriverStateFolder();
    std::error_code error;
    fs::create_directories(state, error);
    if (error) {
        notes += "Cannot create " + state + ": " + error.message() + ".\n";
        return false;
    }
    if (!Own(state, true, kDriverStateFolderMode, user, notes)) return false;

    const std::string hive = registry::HivePath();
    const std::string hiveFolder = fs::path(hive).parent_path().string();
    fs::create_directories(hiveFolder, error);
    bool ok = true;
    auto giveGroup = [&](const std::string& path, bool folder, mode_t add) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK));
        if (fd < 0) {
            if (errno == ENOENT && !folder) return;  // registered later: it takes the folder's group
            notes += "Cannot open " + path + ": " + std::strerror(errno) + ".\n";
            ok = false;
            return;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || fchown(fd, static_cast<uid_t>(-1), user->pw_gid) != 0 ||
            fchmod(fd, (st.st_mode & 07777) | add) != 0) {
            notes += "Cannot give " + path + " to the group of " + user->pw_name + ".\n";
            ok = false;
        }
        close(fd);
    };
    giveGroup(hiveFolder, true, S_ISGID | S_IRGRP | S_IXGRP);
    giveGroup(hive, false, S_IRGRP);
    return ok;
}

}  // namespace

std::string UnitFolder() {
    return EnvOr("ZEMTA_SYSTEMD_UNIT_DIR", "/etc/systemd/system");
}

std::string UnitFilePath() {
    return UnitFolder() + "/MainZemtaService.service";
}

bool IsServiceInstalled() {
    return fs::exists(UnitFilePath());
}

std::string ServiceUser() {
    return EnvOr("ZEMTA_SERVICE_USER", kServiceUser);
}

std::string InstalledHomeFolder() {
    std::string home = EnvOr("ZEMTA_SERVICE_HOME", kInstalledHome);
    home = fs::absolute(home).lexically_normal().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string UnitFileText(const std::string& programPath, const std::string& homeFolder,
                         const std::string& registryPath) {
    const std::string user = ServiceUser();
    for (const std::string* text : {&programPath, &homeFolder, &registryPath, &user})
        if (HasControl(*text)) return {};
    std::string environment = "Environment=" + Quoted("ZEMTA_SERVICE_HOME=" + homeFolder, false) + "\n";
    if (!registryPath.empty())
        environment += "Environment=" + Quoted("ZEMTA_REGISTRY=" + registryPath, false) + "\n";
    return "[Unit]\n"
           "Description=Zemta Scale Server\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           Quoted(programPath, true) + "\n" + environment + "User=" + user + "\nGroup=" + user +
           "\n"
           "UMask=0077\n"
           "# Whether a producer of another account still writes a file in Import: the\n"
           "# kernel tells (a read lease, given back at once) only with this right.\n"
           "AmbientCapabilities=CAP_LEASE\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int InstallService(const std::string& programPath, const std::string& homeFolder, std::string& message,
                   std::string& notes) {
    const std::string registry = EnvOr("ZEMTA_REGISTRY", "");
    const std::string text = UnitFileText(programPath, homeFolder, registry);
    if (text.empty()) {
        message =
            "A path holds a control character and cannot go into a unit: " + programPath + ", " + homeFolder;
        return 1;
    }

    // The user and its folders come first: a unit that systemd could start
    // before its home exists would only fail.
    const std::string userName = ServiceUser();
    const passwd* user = EnsureUser(userName, homeFolder, notes);
    // The home and its Log and Query folders are the daemon's alone; Import is
    // group-writable (and hands its group on), so a producer whose account is
    // in the daemon's group can drop files there.
    bool folders = PrepareFolder(homeFolder, 0750, user, notes) &&
                   PrepareFolder(homeFolder + "/Log", 0750, user, notes) &&
                   PrepareFolder(homeFolder + "/Query", 0750, user, notes) &&
                   PrepareFolder(homeFolder + "/Import", 02770, user, notes);
    // The settings file, and the log this run writes its line to, must be the
    // daemon's before root touches them: a file root made would stay closed to it.
    for (const std::string& file : {homeFolder + "/" + kServiceProgramName + ".ini",
                                    homeFolder + "/Log/" + kServiceProgramName + ".log"})
        folders = folders && Own(file, false, 0600, user, notes);
    folders = folders && user && ShareWithTheGroup(user, notes);
    if (!folders || !user) {
        message = "The daemon's user or folders are not ready; no unit is written.";
        return 1;
    }

    std::error_code error;
    fs::create_directories(UnitFolder(), error);
    try {
        io::ReplaceFileWhole(UnitFilePath(), text, 0644);
    } catch (const std::system_error&) {
        message = "Cannot write " + UnitFilePath() + ".";
        return 1;
    }
    if (SystemdRuns()) {
        Run({"systemctl", "daemon-reload"});
        if (Run({"systemctl", "enable", "MainZemtaService.service"}) != 0) {
            message = "The unit " + UnitFilePath() + " is written, but systemctl could not enable it.";
            return 1;
        }
    } else {
        notes += "systemd does not run here: the unit " + UnitFilePath() +
                 " is written but not enabled; once systemd runs, enable it with"
                 " \"systemctl daemon-reload && systemctl enable --now MainZemtaService\".\n";
    }
    message = std::string("Сервер автоматической загрузки весов Zemta установлен.\n\n") + kSupport;
    return 0;
}

int UninstallService(std::string& message, std::string& notes) {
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
    // Settings, jobs, journals and logs are the shop's data, and a system user
    // that still owns files is not removed: both stay.
    notes += "The daemon's home folder and the user " + ServiceUser() + " are kept.\n";
    message = std::string("Спасибо за использование комплекса ПО для весов Zemta.\n\n") + kSupport;
    return 0;
}
