#include "centre/remote/server_feeds.h"

#include <cctype>

namespace remote {

bool LogLineMarked(std::string_view line) {
    return line.size() >= 3 && line[0] == '{' && (line[1] == '4' || line[1] == '5') && line[2] == '}';
}

std::string LogLineShown(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t k = 0; k < line.size();) {
        if (line.substr(k, 4) == "/r/n") {
            out += ' ';
            k += 4;
        } else {
            out += line[k++];
        }
    }
    return out;
}

std::vector<std::string> TLogLineSplitter::Feed(std::string_view text) {
    std::vector<std::string> lines;
    pending_.append(text);
    size_t start = 0;
    for (size_t k = 0; k < pending_.size(); ++k) {
        char c = pending_[k];
        if (c != '\n' && c != '\r') continue;
        // A CR as the last byte may be the first half of a CR LF still on its way.
        if (c == '\r' && k + 1 == pending_.size()) break;
        lines.push_back(pending_.substr(start, k - start));
        if (c == '\r' && pending_[k + 1] == '\n') ++k;
        start = k + 1;
    }
    pending_.erase(0, start);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

const std::array<TStatRow, 7>& StatRows() {
    static const std::array<TStatRow, 7> rows = {{{"TimeWork", 4421},
                                                  {"Scales", 4422},
                                                  {"LogClient", 4423},
                                                  {"StatClient", 4424},
                                                  {"ConfigClient", 4425},
                                                  {"RetryQuery", 4426},
                                                  {"CmdStatClient", 4427}}};
    return rows;
}

std::string QueryServerStatValue(TLineClient& client, const std::string& request) {
    client.WriteLine(request);
    std::string line;
    for (;;) {
        if (!client.TryReadLn(line))
            throw ReplyError(client.Connected() ? "Read timed out." : "Connection closed gracefully.", 0);
        if (!line.empty()) return line;
    }
}

}  // namespace remote
