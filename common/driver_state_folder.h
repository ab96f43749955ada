#pragma once
// Where the driver keeps what every driver user on the machine must share: for each
// scale, the extended-text blocks its long texts hold. The loading daemon only reads the
// registry hive, so this lives in a folder of its own that the daemon's group may write:
// "text-areas" beside the hive (/var/lib/zemta/text-areas for the default hive), or the
// folder the driver setting StateFolder names. The daemon's install step creates it.

#include <string>

// The driver's settings key below HKEY_LOCAL_MACHINE, as the control centre writes it.
inline constexpr char kDriverSettingsKey[] = "Software\\ZEMTA\\ZemtaDriver\\Settings\\";
// The REG_SZ value of that key that names another state folder (an absolute path).
inline constexpr char kStateFolderValue[] = "StateFolder";

// "text-areas" in the folder of the registry hive in use.
std::string DefaultDriverStateFolder();
// The folder StateFolder names when it is an absolute path, else the default. Reads the
// hive without writing it; a hive that cannot be read gives the default.
std::string DriverStateFolder();

// The state folder's mode: the daemon's group writes it, and files made in it take the
// folder's group (set-group-ID), whoever makes them.
inline constexpr unsigned kDriverStateFolderMode = 02770;

// Makes folder (its parent must exist) as the daemon's install step makes it: mode 2770
// whatever the maker's umask, and the group of the daemon's user (ZEMTA_SERVICE_USER, else
// "zemta") when that user exists and the maker may give its group; else the maker's. False
// with errno set when the folder cannot be made (EEXIST when it is there already).
bool CreateDriverStateFolder(const std::string& folder);
