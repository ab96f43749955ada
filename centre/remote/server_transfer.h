#pragma once
// The command-port exchanges of the server page: the link test, the transfer
// of the equipment list and of every device's files (as hexadecimal lines),
// and the three service commands. No window here: the page shows what these
// report.

#include <functional>
#include <string>
#include <vector>

#include "centre/shell/store/scale_list.h"
#include "common/line_client.h"

namespace remote {

// The name a file is uploaded under for a device: the file's own name with
// "#", the device's last octet as three digits and the file's extension put
// in place of its extension ("192.168.0.120.ini" for 192.168.0.120 becomes
// "192.168.0.120#120.ini", "logo" for 10.0.0.5 "logo#005"). The daemon takes
// the last three characters before the extension as the octet; fewer digits
// would make it load the file into every listed device. An address that is
// no valid IPv4 address gives octet 0.
std::string UploadName(const std::string& address, const std::string& path);

// The file's bytes as upper-case hexadecimal lines of 256 characters (128
// bytes) each, the last one shorter; blocks of 65536 bytes are cut apart as
// the file is read, which a multiple of 128 makes invisible on the wire.
std::string HexLine(const unsigned char* bytes, size_t count);

// Connects the client (Host and Port set) and waits for the daemon's 200
// greeting; drops the connection and throws when either fails.
void OpenCommandLink(TLineClient& client);

// Uploads one file for the device at address over an open command link.
// False, with nothing sent, when the file is missing or unreadable; false
// when the daemon refuses it or a reply does not come. After such a failed
// wait the link is dropped and opened again, so that a late reply cannot
// be taken for the answer to what comes next; when reopening fails, this
// throws. status gets "File is transmitted to the server." on success.
// why gets the reason when it returns false.
bool SendHexFile(TLineClient& client, const std::string& address, const std::string& path,
                 const std::function<void(const std::string&)>& status = {}, std::string* why = nullptr);

// The daemon's scale list (GetScaleList), its addresses in its order, over
// its own exchange: greeting, the list, "quit"; the connection is closed on
// every way out.
std::vector<std::string> GetServerScaleList(TLineClient& client);
// The addresses of the daemon's list that the rows do not hold: what sending
// the rows as the list would remove from the daemon.
std::vector<std::string> ScalesRemovedBy(const std::vector<std::string>& serverList,
                                         const std::vector<centre::ScaleRow>& rows);

// A file the transfer did not deliver: its device row (from 1), the
// device's address, the path and why.
struct TSkippedFile {
    int Row = 0;
    std::string Address, Path, Reason;
};
struct TTransferResult {
    std::vector<TSkippedFile> Skipped;
};
// One line per skipped file ("Row 2 (10.0.0.5): /path/a.ini: the file does
// not exist"), at most maxLines of them and a count of the rest.
std::string SkippedReport(const TTransferResult& result, size_t maxLines = 20);

struct TTransferKinds {
    bool Settings = false, HotKeys = false, Logo = false, Labels = false, Fonts = false;
};

// The whole transfer over the client (Host and Port set): greeting, the
// equipment list (always), then the chosen kinds of files row by row inside
// each kind, then "quit". step(n) is called after each of the six parts
// (n = 1..6); status gets the status texts, the closing "successful" only
// when every file went. Throws ConnectError when the daemon cannot be
// reached and ReplyError when it refuses the list, the greeting or the
// "quit"; a single file that fails does not stop it but is listed in the
// result. The connection is closed on every way out.
TTransferResult TransferToServer(TLineClient& client, const std::vector<centre::ScaleRow>& rows,
                                 const TTransferKinds& kinds, const std::function<void(int)>& step = {},
                                 const std::function<void(const std::string&)>& status = {});

// One of "DeleteSendQueries", "RestartTCPServers", "RestartQueryThreads":
// greeting, the command, and "quit" after a 200 reply. False when the daemon
// answered the command with another code (no "quit" is sent then). Throws
// ConnectError when it cannot be reached and ReplyError for the greeting or
// the "quit". The connection is closed on every way out.
bool SendServerCommand(TLineClient& client, const std::string& command);

}  // namespace remote
