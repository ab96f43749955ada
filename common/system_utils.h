#pragma once
// Small questions to the operating system, and the dotted IPv4 text.
// Texts and paths are UTF-8. None of these functions raises: a failure gives
// an empty text or 0.

#include <cstdint>
#include <string>
#include <string_view>

// Dotted IPv4 text to a number with the first part in the highest byte.
// Blanks around the text are ignored; the first four parts must each be a
// non-empty decimal number 0..255, the first and the fourth not 0; text after
// the fourth part is not examined. Anything else gives 0.
uint32_t IPStrToInt(std::string_view address);

std::string GetUserNameStr();      // the effective user's login name
std::string GetComputerNameStr();  // the host name up to its first '.'

// The private per-user temporary folder, ending in "/": $TMPDIR when set,
// else /tmp/zemta-<uid>/, created with mode 0700 and refused (empty text) when
// it is a symbolic link, not a folder or not owned by us.
std::string GetTempPathStr();

// Size of the first entry (by name order) matching pattern, whose last
// component may hold the wildcards '*' and '?'; 0 when nothing matches or the
// entry is a folder.
uint64_t GetFileSize64(const std::string& pattern);

// The canonical path of the shared object or program that contains the
// address; nullptr means the host program. Empty when unknown.
std::string GetModuleFullName(const void* addressInModule);
// Its folder, ending in "/".
std::string GetModuleFolder(const void* addressInModule);
// GetFileVersionStr of that module.
std::string GetModuleVersion(const void* addressInModule);

// The four-part version stamped into a program or library by the build
// ("1.0.0.1"); empty path = the host program; empty text without a stamp.
std::string GetFileVersionStr(const std::string& path);

// Canonical path of the running program.
std::string HostProgramPath();

// Last-write time as a local OLE date, to the even second below; 0 for a
// missing file.
double GetFileDate(const std::string& path);
