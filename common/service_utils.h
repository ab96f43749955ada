#pragma once
// Small stateless helpers of the loading service; the control centre uses
// GetIPOctet, GetUniqueTempName and BytesToHex12. Paths are UTF-8. None of
// them raises. (The user bar-code item/type mapping is the protocol's, in
// common/service_protocol.h.)

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/service_protocol.h"

// Part n (0 = first .. 3 = last) of a dotted IPv4 address; 0 for an invalid
// address (IPStrToInt gives 0) or n outside 0..3.
int32_t GetIPOctet(std::string_view address, int n);

// A full path in folder, "svc" + a stamp of the current time in microseconds +
// a process-wide counter + ".tmp", that did not exist when it was made: the file
// is created exclusively and removed again at once. The stamp grows with time,
// so a name is never handed out twice, not even after its file is gone. Empty
// when the folder is empty or no file can be made in it.
std::string GetUniqueTempName(const std::string& folder);

// Creates folder and any missing folder above it, each readable by its owner
// alone whatever the umask (job files and journals name scales, goods and
// passwords). True when the folder exists afterwards; error gets the reason.
bool CreateOwnerOnlyFolders(const std::string& folder, std::string* error = nullptr);

// Copies the file, replacing the target. The copy is written under a temporary
// name beside the target and renamed over it, so the target is either the old
// file or the whole new one. True on success.
bool CopyFileOverwrite(const std::string& source, const std::string& target);
// The same from an open file, read from its start: the caller has checked what
// the descriptor is, and no name can be swapped under the copy.
bool CopyDescriptorOverwrite(int sourceFd, const std::string& target);
// CopyFileOverwrite to folder + "/" + the source's file name.
bool CopyFileToFolder(const std::string& source, const std::string& folder);

// Full path of the running program.
std::string GetExeName();

// A decimal number with the process's decimal separator; failing that, with
// every "." read as ","; failing that too, def. Blanks around the text, a sign
// and an exponent are allowed, thousands separators are not.
double StrToFloatAnySep(std::string_view text, double def);

// Six bytes as twelve upper-case hexadecimal digits, first byte first.
std::string BytesToHex12(const std::array<uint8_t, 6>& bytes);
