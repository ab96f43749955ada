#pragma once
// The service as a systemd unit: INSTALL writes MainZemtaService.service and
// enables it, UNINSTALL disables and removes it. systemctl is called only
// where systemd runs (/run/systemd/system exists); the unit folder is
// /etc/systemd/system unless $ZEMTA_SYSTEMD_UNIT_DIR names another.

#include <string>

inline constexpr const char* kServiceUser = "zemta";

std::string UnitFolder();
std::string UnitFilePath();
bool IsServiceInstalled();  // the unit file exists

// The unit's text for the program at programPath.
std::string UnitFileText(const std::string& programPath);

// Both return the process exit code and put their messages (UTF-8) into
// *message; error holds what went wrong.
int InstallService(const std::string& programPath, const std::string& homeFolder, std::string& message);
int UninstallService(std::string& message);
