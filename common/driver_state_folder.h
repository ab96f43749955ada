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
