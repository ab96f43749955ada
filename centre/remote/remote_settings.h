#pragma once
// The fifteen daemon settings the settings dialog shows, and the two
// exchanges that read them from and write them (with the import field layout)
// to the daemon's command port. No window here: the dialog is a thin layer
// over these.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "centre/shell/store/config_store.h"
#include "common/line_client.h"
#include "common/service_protocol.h"

namespace remote {

using TFieldsConfig = std::array<centre::MFieldConfig, centre::kGoodsFieldCount>;

// Values as the dialog's controls hold them; the defaults are those of the
// dialog before a load. -1 in a list index means "no item selected".
struct TRemoteSettings {
    std::string QueryPath;
    bool EnableLogFile = false;
    bool EnableQueryArchive = false;
    std::string JournalsPath;
    bool EnableJournals = false;
    int MaxLogLevelEvent = -1;
    int SendThreadsCount = 5;  // 1..255, the daemon's range
    std::string ImportPath;
    int ImportInterval = 20;  // seconds, 1..60000
    std::string FileMask_DividerIP = "#";
    bool ImportEncodingWindows = true;  // "Windows", else "DOS"
    bool ImportSimpleText = true;       // "Text", else "CVS"
    bool ImportFileFixField = false;    // "fixed", else "delimited"
    std::string ImportSimpleSeparator = ";";
    int ImportExtraFormat = -1;
    bool operator==(const TRemoteSettings&) const = default;
};

// The daemon's ranges (common/service_protocol.h): a value outside one is
// shown as its default, as the daemon runs with it.
constexpr int kThreadsMin = ServiceSetting::SendThreadsCount.Min,
              kThreadsMax = ServiceSetting::SendThreadsCount.Max;
constexpr int kIntervalMin = ServiceSetting::ImportInterval.Min,
              kIntervalMax = ServiceSetting::ImportInterval.Max;
constexpr int kLoadSteps = 4, kSaveSteps = 50;

// Called after each step of an exchange with (position, maximum); the
// dialog repaints its progress bar from it.
using TProgressFn = std::function<void(int, int)>;

// A value the daemon holds that its control cannot take (a boolean or a
// number that is none): the key, the value and why.
struct TUnreadableSetting {
    std::string Key, Value, Why;
};

// Fills the settings from the "key=value" lines of the daemon's settings
// block; a key the block lacks leaves its value as it was. A value that does
// not fit its control gives that control its value before any load and is
// listed in the result; a number outside the daemon's range is shown as the
// default the daemon runs with instead.
std::vector<TUnreadableSetting> ApplySettingsLines(const std::vector<std::string>& lines,
                                                   TRemoteSettings& settings);

// The fifteen "key=value" texts in the order they are sent.
std::vector<std::string> SettingsToSend(const TRemoteSettings& settings);
// The 128 field lines of SetFieldsConfig, in the goods field order.
std::vector<std::string> FieldLines(const TFieldsConfig& fields);

// The block the daemon answers GetAllSettings and GetScaleList with: a line
// of stars, the title and its lines, a closing line of stars, then a 200
// reply; all of it within one read time-out. Gives the lines between the
// stars (the title first).
std::vector<std::string> ReadStarBlock(TLineClient& client);

// GetAllSettings over a connected-or-not client whose Host is set: greeting,
// the whole settings block up to its closing line, "quit". The client is
// disconnected on every path. The block's lines go to `lines`. Gives the values
// that could not be read (their controls at their defaults).
std::vector<TUnreadableSetting> LoadRemoteSettings(TLineClient& client, TRemoteSettings& settings,
                                                   std::vector<std::string>& lines,
                                                   const TProgressFn& progress = {});

// SetSettings for each of the fifteen, SetFieldsConfig with the layout,
// ReloadSettings, "quit". Every value is checked for line breaks before
// anything is sent. The reply lines of the SetSettings go to `lines`.
void SaveRemoteSettings(TLineClient& client, const TRemoteSettings& settings, const TFieldsConfig& fields,
                        std::vector<std::string>& lines, const TProgressFn& progress = {});

// "Version" over an open link and the version line; throws ReplyError when
// no line, or an empty one, arrives within the read time-out.
std::string AskVersion(TLineClient& client);
// The version line of the daemon ("Version"); throws as the exchanges do.
std::string QueryServerVersion(TLineClient& client);

// Presets of "Import format specific:": 1 the fixed-width "Simple" layout,
// 2 the "CSV." layout; 0 changes nothing.
void ApplyImportPreset(int preset, TRemoteSettings& settings, TFieldsConfig& fields);

// The host the daemon is reached at, from the computer field: a "user@"
// prefix and the brackets of an IPv6 address dropped.
std::string HostOfComputer(const std::string& computer);

}  // namespace remote
