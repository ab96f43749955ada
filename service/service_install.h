#pragma once
// The service as a systemd unit: INSTALL writes MainZemtaService.service and
// enables it, UNINSTALL disables and removes it. systemctl is called only
// where systemd runs (/run/systemd/system exists); the unit folder is
// /etc/systemd/system unless $ZEMTA_SYSTEMD_UNIT_DIR names another.
//
// The installed daemon runs as its own system user ("zemta", or the one
// $ZEMTA_SERVICE_USER names) and keeps its settings, folders and logs in a
// home of its own: the program's folder stays root's, so the daemon cannot
// change its own program or the driver. The home is /var/opt/zemta unless
// $ZEMTA_SERVICE_HOME names another when installing; the unit hands it (and
// $ZEMTA_REGISTRY, when set) to the daemon. INSTALL also makes the driver's state
// folder (common/driver_state_folder.h) the group's, mode 2770, and gives the registry
// hive and its folder the daemon's group, so the daemon can read the hive and every
// driver user in the group can keep the extended-text records there.

#include <string>

inline constexpr const char* kServiceUser = "zemta";
inline constexpr const char* kInstalledHome = "/var/opt/zemta";

std::string UnitFolder();
std::string UnitFilePath();
bool IsServiceInstalled();  // the unit file exists

// The user the unit runs the daemon as.
std::string ServiceUser();
// The home the installed daemon gets.
std::string InstalledHomeFolder();

// The unit's text for the program at programPath, the daemon's home and, when
// not empty, the registry hive. Empty when a path holds a control character,
// which no unit line can carry.
std::string UnitFileText(const std::string& programPath, const std::string& homeFolder,
                         const std::string& registryPath);

// Both return the process exit code and put their messages (UTF-8) into
// *message; error holds what went wrong. *notes gets what the administrator
// still has to do (empty when nothing).
int InstallService(const std::string& programPath, const std::string& homeFolder, std::string& message,
                   std::string& notes);
int UninstallService(std::string& message, std::string& notes);
