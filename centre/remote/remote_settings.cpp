/*
 * Reads and writes the daemon's settings over its command port, and asks for its version. Every
 * exchange goes through Exchange: connect, a 200 greeting, the body, then "quit" and its 200, with
 * the connection closed on every path and a shared position counter reported as progress. Loading
 * reads the whole settings block in one go and applies each known key to a TRemoteSettings,
 * falling back per key when a value cannot be read. Saving checks every value first, then sends
 * the settings one by one, the goods field configuration as one list, and a reload request. The
 * preset and host helpers only change local data.
 */
#include "centre/remote/remote_settings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/service_protocol.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"

namespace remote {

namespace {

// A failed parse throws std::runtime_error, which ApplySettingsLines catches to fall back to the
// default value.
int ToInt(const std::string& text) {
    int v = 0;
    if (!ReadProtocolInt(text, v)) throw std::runtime_error("'" + text + "' is not a valid integer value");
    return v;
}

// The trimmed text is matched against "True" and "False" with ini::SameText first, then read as an
// integer where any nonzero value is true: "1" gives true, "0" false, and "yes" throws.
bool ToBool(const std::string& text) {
    if (ini::SameText(text::Trim(text), "True")) return true;
    if (ini::SameText(text::Trim(text), "False")) return false;
    int v = 0;
    if (ReadProtocolInt(text, v)) return v != 0;
    throw std::runtime_error("'" + text + "' is not a valid boolean value");
}

// Writes the same two words ToBool accepts, so a sent flag reads back unchanged.
const char* BoolText(bool b) {
    return b ? "True" : "False";
}

// Runs the exchange body between the greeting and "quit", closing the
// connection on every path.
template <typename Body>
void Exchange(TLineClient& client, const TProgressFn& progress, int maximum, int& position, Body body) {
    // Exchange steps twice itself (after connecting and after the greeting), so the body's first
    // step reports position 3.
    auto step = [&] {
        ++position;
        if (progress) progress(position, maximum);
    };
    // Any exception closes the connection and is rethrown unchanged, so the caller sees the
    // original failure.
    try {
        client.Connect();
        step();
        client.GetResponse(200);
        step();
        body(step);
        client.WriteLine("quit");
        client.GetResponse(200);
    } catch (...) {
        ForceDisconnect(client);
        throw;
    }
    ForceDisconnect(client);
}

}  // namespace

// Lines before the first star line make the reply unexpected, and lines between the two star lines
// are returned without the stars. For the sequence stars, title, two keys, stars, the result is
// three lines, followed by a 200 code awaited under the same deadline. More than kMaxReplyLines
// lines throws.
std::vector<std::string> ReadStarBlock(TLineClient& client) {
    // One deadline for the block and its code.
    const auto deadline = client.Deadline();
    std::vector<std::string> lines;
    std::string line;
    int stars = 0;
    while (stars < 2) {
        if (!client.ReadLineBy(deadline, line)) throw ReplyError(client.ReadFailure(), 0);
        if (IsBlockStarsLine(line)) {
            ++stars;
            continue;
        }
        if (stars == 0) throw ReplyError("Unexpected reply: " + line, 0);
        if (lines.size() >= kMaxReplyLines) throw ReplyError("Too many lines in the reply.", 0);
        lines.push_back(line);
    }
    client.GetResponse(200, deadline);
    return lines;
}

std::vector<TUnreadableSetting> ApplySettingsLines(const std::vector<std::string>& lines,
                                                   TRemoteSettings& s) {
    // Finds the first line whose text before its first '=' matches the key, and keeps everything
    // after that '=' verbatim. Later duplicates of a key are ignored.
    auto value = [&](const char* key, std::string& out) {
        for (const std::string& line : lines) {
            size_t eq = line.find('=');
            if (eq != std::string::npos && ini::SameText(line.substr(0, eq), key)) {
                out = line.substr(eq + 1);
                return true;
            }
        }
        return false;
    };
    // One value the daemon holds but the dialog cannot show must not keep
    // the administrator from the others (nor from mending it): its control
    // gets the value it has before any load, and the key is reported.
    const TRemoteSettings defaults;
    std::vector<TUnreadableSetting> unreadable;
    std::string v;
    // A key absent from the block leaves the field as it was. A value that fails to convert sets
    // the field to the default and records the key, the raw text and the error. Only
    // std::runtime_error is caught.
    auto take = [&](const char* key, auto& field, auto convert, const auto& fallback) {
        if (!value(key, v)) return;
        try {
            field = convert(v);
        } catch (const std::runtime_error& e) {
            field = fallback;
            unreadable.push_back({key, v, e.what()});
        }
    };
    auto text = [](const std::string& t) { return t; };
    auto integer = [](const std::string& t) { return ToInt(t); };
    // The parsed number passes through the setting's Used before it is stored.
    auto threads = [](const std::string& t) { return ServiceSetting::SendThreadsCount.Used(ToInt(t)); };
    auto interval = [](const std::string& t) { return ServiceSetting::ImportInterval.Used(ToInt(t)); };
    // Only the first character is kept, so "__" becomes "_", and an empty value stays empty.
    auto divider = [](const std::string& t) { return t.substr(0, 1); };
    take(ServiceSetting::QueryPath.Key, s.QueryPath, text, defaults.QueryPath);
    take(ServiceSetting::EnableLogFile.Key, s.EnableLogFile, ToBool, defaults.EnableLogFile);
    take(ServiceSetting::EnableQueryArchive.Key, s.EnableQueryArchive, ToBool, defaults.EnableQueryArchive);
    take(ServiceSetting::JournalsPath.Key, s.JournalsPath, text, defaults.JournalsPath);
    take(ServiceSetting::EnableJournals.Key, s.EnableJournals, ToBool, defaults.EnableJournals);
    take(ServiceSetting::MaxLogLevelEvent.Key, s.MaxLogLevelEvent, integer, defaults.MaxLogLevelEvent);
    take(ServiceSetting::SendThreadsCount.Key, s.SendThreadsCount, threads, defaults.SendThreadsCount);
    take(ServiceSetting::ImportPath.Key, s.ImportPath, text, defaults.ImportPath);
    take(ServiceSetting::ImportInterval.Key, s.ImportInterval, interval, defaults.ImportInterval);
    take(ServiceSetting::FileMask_DividerIP.Key, s.FileMask_DividerIP, divider, defaults.FileMask_DividerIP);
    take(ServiceSetting::ImportEncodingWindows.Key, s.ImportEncodingWindows, ToBool,
         defaults.ImportEncodingWindows);
    take(ServiceSetting::ImportSimpleText.Key, s.ImportSimpleText, ToBool, defaults.ImportSimpleText);
    take(ServiceSetting::ImportFileFixField.Key, s.ImportFileFixField, ToBool, defaults.ImportFileFixField);
    take(ServiceSetting::ImportSimpleSeparator.Key, s.ImportSimpleSeparator, text,
         defaults.ImportSimpleSeparator);
    take(ServiceSetting::ImportExtraFormat.Key, s.ImportExtraFormat, integer, defaults.ImportExtraFormat);
    return unreadable;
}

// The lines go out in this fixed order, each as key=value, with flags written as True or False.
std::vector<std::string> SettingsToSend(const TRemoteSettings& s) {
    using namespace ServiceSetting;
    auto line = [](const auto& setting, const std::string& value) {
        return std::string(setting.Key) + "=" + value;
    };
    auto flag = [&](const TFlagSetting& setting, bool value) { return line(setting, BoolText(value)); };
    auto number = [&](const TIntSetting& setting, int value) { return line(setting, std::to_string(value)); };
    return {
        line(FileMask_DividerIP, s.FileMask_DividerIP),
        number(SendThreadsCount, s.SendThreadsCount),
        flag(EnableQueryArchive, s.EnableQueryArchive),
        flag(EnableLogFile, s.EnableLogFile),
        line(QueryPath, s.QueryPath),
        line(JournalsPath, s.JournalsPath),
        flag(EnableJournals, s.EnableJournals),
        number(ImportExtraFormat, s.ImportExtraFormat),
        line(ImportPath, s.ImportPath),
        number(ImportInterval, s.ImportInterval),
        number(MaxLogLevelEvent, s.MaxLogLevelEvent),
        flag(ImportEncodingWindows, s.ImportEncodingWindows),
        flag(ImportSimpleText, s.ImportSimpleText),
        line(ImportSimpleSeparator, s.ImportSimpleSeparator),
        flag(ImportFileFixField, s.ImportFileFixField),
    };
}

// Writes four lines per goods field, with the default value converted to UTF-8, so the list holds
// 4 × kGoodsFieldCount lines.
std::vector<std::string> FieldLines(const TFieldsConfig& fields) {
    std::vector<std::string> lines;
    for (int i = 0; i < centre::kGoodsFieldCount; ++i) {
        const centre::MFieldConfig& f = fields[i];
        lines.push_back(FieldConfigKey(i, "_DefVal") + "=" + text::Utf16ToUtf8(f.DefVal));
        lines.push_back(FieldConfigKey(i, "_Pos") + "=" + std::to_string(f.Pos));
        lines.push_back(FieldConfigKey(i, "_PosHome") + "=" + std::to_string(f.PosHome));
        lines.push_back(FieldConfigKey(i, "_PosEnd") + "=" + std::to_string(f.PosEnd));
    }
    return lines;
}

std::vector<TUnreadableSetting> LoadRemoteSettings(TLineClient& client, TRemoteSettings& settings,
                                                   std::vector<std::string>& lines,
                                                   const TProgressFn& progress) {
    std::vector<TUnreadableSetting> unreadable;
    int position = 0;
    // The steps counted here are two from Exchange plus one after the block is read and one after
    // it is applied.
    Exchange(client, progress, kLoadSteps, position, [&](auto step) {
        client.WriteLine("GetAllSettings");
        lines.clear();
        // The whole block: a line of stars, the title, the keys, the closing
        // stars. Then its reply code.
        lines = ReadStarBlock(client);
        step();
        unreadable = ApplySettingsLines(lines, settings);
        step();
    });
    return unreadable;
}

void SaveRemoteSettings(TLineClient& client, const TRemoteSettings& settings, const TFieldsConfig& fields,
                        std::vector<std::string>& lines, const TProgressFn& progress) {
    // The checks run before Exchange connects, so a value with a line break or a non-ASCII
    // character fails without any connection being made.
    std::vector<std::string> values = SettingsToSend(settings);
    std::vector<std::string> fieldLines = FieldLines(fields);
    // Nothing goes out unless every value can travel as one 7-bit line.
    for (const std::string& v : values) {
        RefuseLineBreak(v, "The setting " + v.substr(0, v.find('=')));
        RefuseNonAscii(v, "The setting " + v.substr(0, v.find('=')));
    }
    for (const std::string& v : fieldLines) {
        RefuseLineBreak(v, "The field " + v.substr(0, v.find('=')));
        RefuseNonAscii(v, "The field " + v.substr(0, v.find('=')));
    }
    int position = 0;
    // Progress advances two steps in Exchange, then one step per setting, then one step per field
    // (every fourth field line).
    Exchange(client, progress, kSaveSteps, position, [&](auto step) {
        for (const std::string& keyValue : values) {
            client.WriteLine("SetSettings " + keyValue);
            const auto deadline = client.Deadline();
            std::string line;
            if (!client.ReadLineBy(deadline, line)) throw ReplyError(client.ReadFailure(), 0);
            lines.push_back(line);
            // A key the daemon does not have is answered by its reply line
            // alone ("201 Value not found. (...)"): taken as the reply, not
            // waited past.
            std::string t = text::Trim(line);
            // The first character must be a digit and the fourth a space. For "201 Value not
            // found.", code 201 throws with the text "Value not found." and the code. Any other
            // line is treated as text, and the 200 is then awaited under the same deadline.
            if (t.size() >= 4 && t[3] == ' ' && std::isdigit(static_cast<unsigned char>(t[0]))) {
                int code = std::atoi(t.substr(0, 3).c_str());
                if (code != 200) throw ReplyError(t.substr(4), code);
            } else {
                client.GetResponse(200, deadline);
            }
            step();
        }
        client.WriteLine("SetFieldsConfig");
        for (size_t i = 0; i < fieldLines.size(); ++i) {
            client.WriteLine(fieldLines[i]);
            if (i % 4 == 3) step();
        }
        // Each of the last two commands is answered by one text line, which is discarded, and then
        // a 200 code. Both must arrive before a single deadline.
        auto textThenReply = [&] {
            const auto deadline = client.Deadline();
            std::string text;
            if (!client.ReadLineBy(deadline, text)) throw ReplyError(client.ReadFailure(), 0);
            client.GetResponse(200, deadline);
        };
        // Ends the field list opened by "SetFieldsConfig". Its answer comes only after this line.
        client.WriteLine(kListEndLine);
        textThenReply();
        client.WriteLine("ReloadSettings");
        textThenReply();
    });
}

std::string AskVersion(TLineClient& client) {
    client.WriteLine("Version");
    // No version line in time is a failure, never an empty version.
    std::string version;
    // A version line that does not arrive, or one that is only blanks, is a failure and never
    // returns an empty version.
    if (!client.TryReadLn(version)) throw ReplyError(client.ReadFailure(), 0);
    if (text::Trim(version).empty()) throw ReplyError("No version in the reply.", 0);
    return version;
}

std::string QueryServerVersion(TLineClient& client) {
    std::string version;
    int position = 0;
    // No progress callback is passed and the maximum is 0. The steps still advance the local
    // position, but nothing is reported.
    Exchange(client, {}, 0, position, [&](auto) { version = AskVersion(client); });
    return version;
}

// Preset 1 sets fixed-width columns and preset 2 sets ';'-separated positions. Any other preset
// value changes nothing. set applies to every field whose GoodsFieldKey equals the name, and a
// name with no such field changes nothing.
void ApplyImportPreset(int preset, TRemoteSettings& s, TFieldsConfig& fields) {
    auto set = [&](const char* name, auto apply) {
        for (int i = 0; i < centre::kGoodsFieldCount; ++i)
            if (GoodsFieldKey(i) == name) apply(fields[i]);
    };
    if (preset == 1) {
        s.ImportEncodingWindows = true;
        s.ImportSimpleText = true;
        s.ImportFileFixField = true;
        // Every field is reset first, so fields not named in the table keep only these reset
        // values.
        for (int i = 0; i < centre::kGoodsFieldCount; ++i) fields[i] = {u"", i + 1, 0, 0};
        struct {
            const char* name;
            int home, end;
        } columns[] = {{"Number", 14, 28}, {"Name", 54, 133}, {"Code", 4, 8},
                       {"Price", 39, 46},  {"Dep", 2, 3},     {"ShlefTime", 47, 49}};
        for (auto& c : columns)
            set(c.name, [&](centre::MFieldConfig& f) {
                f.PosHome = c.home;
                f.PosEnd = c.end;
            });
        set("BarCodeType", [](centre::MFieldConfig& f) { f.DefVal = u"7"; });
    } else if (preset == 2) {
        s.ImportEncodingWindows = true;
        s.ImportSimpleText = true;
        s.ImportFileFixField = false;
        s.ImportSimpleSeparator = ";";
        // Every field is cleared before the positions are set. Dep and Code both read position 3,
        // and Name and BarCodeType both read position 8.
        for (auto& f : fields) f = {u"", 0, 0, 0};
        struct {
            const char* name;
            int pos;
        } positions[] = {{"MessageString1", 1}, {"Number", 2},    {"Dep", 3},  {"Code", 3},
                         {"Price", 4},          {"ShlefTime", 7}, {"Name", 8}, {"BarCodeType", 8}};
        for (auto& p : positions) set(p.name, [&](centre::MFieldConfig& f) { f.Pos = p.pos; });
        set("BarCodeType", [](centre::MFieldConfig& f) { f.DefVal = u"7"; });
    }
}

// The text is trimmed, everything up to the last '@' is dropped, and one pair of enclosing
// brackets is removed. For example, " user@[::1] " gives "::1", "box" stays "box", and a lone "["
// is kept because it is shorter than two characters.
std::string HostOfComputer(const std::string& computer) {
    std::string host = text::Trim(computer);
    size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace remote
