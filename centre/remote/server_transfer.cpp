#include "centre/remote/server_transfer.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <set>

#include "centre/remote/remote_settings.h"
#include "common/service_utils.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace remote {

namespace {

constexpr size_t kBlockBytes = 65536;
constexpr size_t kLineBytes = 128;

// A line the daemon sends as a reply: three digits and a blank (or the
// digits alone).
bool IsReplyLine(const std::string& line, int& code) {
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ')) return false;
    for (int k = 0; k < 3; ++k)
        if (!std::isdigit(static_cast<unsigned char>(line[static_cast<size_t>(k)]))) return false;
    code = std::atoi(line.substr(0, 3).c_str());
    return true;
}

// Reads the daemon's text line before a 200 reply ("Scale list saved.",
// "File saved."). A refusal comes without that text, as its reply line
// alone: it is taken as the reply at once instead of waiting the read
// time-out for one that never comes.
void ReadTextThenReply(TLineClient& client) {
    const auto deadline = client.Deadline();  // for the text and its reply together
    std::string line;
    do {
        if (!client.ReadLineBy(deadline, line)) throw ReplyError(client.ReadFailure(), 0);
    } while (line.empty());
    int code = 0;
    if (IsReplyLine(line, code)) {
        if (code != 200) throw ReplyError(line.size() > 4 ? line.substr(4) : line, code);
        return;
    }
    client.GetResponse(200, deadline);
}

void SendScaleList(TLineClient& client, const std::vector<centre::ScaleRow>& rows) {
    client.WriteLine("SetScaleList");
    for (size_t i = 0; i < rows.size(); ++i)
        client.WriteLine("Scale" + std::to_string(i + 1) + "=" + rows[i].Cell(centre::kColIPAddress));
    client.WriteLine(kListEndLine);
    ReadTextThenReply(client);
}

// Greeting, the body, and the connection closed on every way out.
template <typename Body>
void OverCommandLink(TLineClient& client, Body body) {
    OpenCommandLink(client);
    try {
        body();
    } catch (...) {
        ForceDisconnect(client);
        throw;
    }
    ForceDisconnect(client);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string UploadName(const std::string& address, const std::string& path) {
    fs::path file = fs::path(path).filename();
    int octet = GetIPOctet(address, 3);
    // An octet is 0..255, but the buffer takes any int, so no number is ever cut.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", octet < 0 ? 0 : octet);
    return file.stem().string() + "#" + digits + file.extension().string();
}

std::string HexLine(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(count * 2, '0');
    for (size_t k = 0; k < count; ++k) {
        text[2 * k] = kDigits[bytes[k] >> 4];
        text[2 * k + 1] = kDigits[bytes[k] & 15];
    }
    return text;
}

void OpenCommandLink(TLineClient& client) {
    try {
        client.Connect();
        client.GetResponse(200);
    } catch (...) {
        ForceDisconnect(client);
        throw;
    }
}

bool SendHexFile(TLineClient& client, const std::string& address, const std::string& path,
                 const std::function<void(const std::string&)>& status, std::string* why) {
    auto skip = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error)) return skip("the file does not exist");
    const std::string name = UploadName(address, path);
    if (name.find_first_of("\r\n") != std::string::npos) return skip("its name holds a line break");
    // The daemon's port is 7-bit: any other character would arrive as "?".
    if (!IsAscii(name)) return skip("its name holds characters outside ASCII");
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return skip("the file cannot be opened");
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return skip("the file cannot be read");
    long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return skip("the file cannot be read");
    const size_t size = static_cast<size_t>(end);

    // From here on the daemon is inside the upload: any failure leaves it
    // waiting for lines, so the link is opened afresh.
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        ForceDisconnect(client);
        OpenCommandLink(client);
        return false;
    };
    try {
        client.WriteLine("SetHexFile");
        client.WriteLine(name);
        client.GetResponse(200);
        std::vector<unsigned char> block(kBlockBytes);
        size_t left = size;
        while (left > 0) {
            size_t want = std::min(left, kBlockBytes);
            if (std::fread(block.data(), 1, want, file.get()) != want)
                return fail("the file could not be read whole");
            for (size_t at = 0; at < want; at += kLineBytes) {
                client.WriteLine(HexLine(block.data() + at, std::min(kLineBytes, want - at)));
                client.GetResponse(200);
            }
            left -= want;
        }
        client.WriteLine(kListEndLine);
        client.GetResponse(200);
        ReadTextThenReply(client);
    } catch (const ReplyError& e) {
        return fail(std::string("the server did not take it (") + e.what() + ")");
    } catch (const ConnectError& e) {
        return fail(std::string("the connection broke (") + e.what() + ")");
    }
    if (status) status("File is transmitted to the server.");
    return true;
}

std::vector<std::string> GetServerScaleList(TLineClient& client) {
    std::vector<std::string> addresses;
    OverCommandLink(client, [&] {
        client.WriteLine("GetScaleList");
        std::vector<std::string> lines = ReadStarBlock(client);
        for (const std::string& line : lines) {
            // "ScaleN=address"; the title and the empty line carry no "=".
            size_t eq = line.find('=');
            if (eq == std::string::npos || line.compare(0, 5, "Scale") != 0) continue;
            std::string address = text::Trim(line.substr(eq + 1));
            if (!address.empty()) addresses.push_back(address);
        }
        client.WriteLine("quit");
        client.GetResponse(200);
    });
    return addresses;
}

std::vector<std::string> ScalesRemovedBy(const std::vector<std::string>& serverList,
                                         const std::vector<centre::ScaleRow>& rows) {
    std::set<std::string> ours;
    for (const centre::ScaleRow& row : rows) ours.insert(text::Trim(row.Cell(centre::kColIPAddress)));
    std::vector<std::string> removed;
    std::set<std::string> seen;
    for (const std::string& address : serverList)
        if (!ours.count(address) && seen.insert(address).second) removed.push_back(address);
    return removed;
}

TTransferResult TransferToServer(TLineClient& client, const std::vector<centre::ScaleRow>& rows,
                                 const TTransferKinds& kinds, const std::function<void(int)>& step,
                                 const std::function<void(const std::string&)>& status) {
    TTransferResult result;
    int done = 0;
    auto advance = [&] {
        if (step) step(++done);
    };
    auto send = [&](size_t row, const std::string& path) {
        std::string why;
        const std::string& address = rows[row].Cell(centre::kColIPAddress);
        if (!SendHexFile(client, address, path, status, &why))
            result.Skipped.push_back({static_cast<int>(row) + 1, address, path, why});
    };
    // An empty path means no such file for that device: nothing to send,
    // nothing skipped.
    auto sendColumn = [&](bool wanted, int column) {
        if (wanted)
            for (size_t r = 0; r < rows.size(); ++r)
                if (!rows[r].Cell(column).empty()) send(r, rows[r].Cell(column));
        advance();
    };
    // Only an enable cell of exactly "1" sends its file.
    auto sendEnabled = [&](bool wanted, int firstColumn, int count) {
        if (wanted)
            for (size_t r = 0; r < rows.size(); ++r)
                for (int j = 0; j < count; ++j)
                    if (rows[r].Cell(firstColumn + 2 * j) == "1")
                        send(r, rows[r].Cell(firstColumn + 2 * j + 1));
        advance();
    };
    OverCommandLink(client, [&] {
        SendScaleList(client, rows);
        advance();
        sendColumn(kinds.Settings, centre::kColSettingsFile);
        sendColumn(kinds.HotKeys, centre::kColHotKeysFile);
        sendColumn(kinds.Logo, centre::kColLogoFile);
        sendEnabled(kinds.Labels, centre::kColFirstLabel, centre::kLabelFormats);
        sendEnabled(kinds.Fonts, centre::kColFirstFont, centre::kFonts);
        // Success only when every file went; otherwise the caller reports
        // what was left out.
        if (status && result.Skipped.empty()) status("Data communication to server was successful.");
        client.WriteLine("quit");
        client.GetResponse(200);
    });
    return result;
}

std::string SkippedReport(const TTransferResult& result, size_t maxLines) {
    std::string text;
    for (size_t i = 0; i < result.Skipped.size() && i < maxLines; ++i) {
        const TSkippedFile& f = result.Skipped[i];
        text += "Row " + std::to_string(f.Row) + " (" + f.Address + "): " + f.Path + ": " + f.Reason + "\n";
    }
    if (result.Skipped.size() > maxLines)
        text += "... and " + std::to_string(result.Skipped.size() - maxLines) + " more.\n";
    return text;
}

bool SendServerCommand(TLineClient& client, const std::string& command) {
    bool done = false;
    OverCommandLink(client, [&] {
        client.WriteLine(command);
        try {
            client.GetResponse(200);
            done = true;
        } catch (const ReplyError& e) {
            if (e.Code == 0) throw;  // no reply at all: an error, not a refusal
        }
        if (done) {
            client.WriteLine("quit");
            client.GetResponse(200);
        }
    });
    return done;
}

}  // namespace remote
