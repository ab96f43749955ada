#pragma once
// The loaders and senders of every job kind. Each records the scale's load
// state and writes its journal-facing log lines through the job's callbacks;
// none raises. Loaders fill job.Data, senders use it.

#include <string>
#include <utility>
#include <vector>

#include "service/jobs/job_context.h"

// Goods (commands 1 and 2). A goods file takes long to read: the load step
// ends in state 6 (read, the transfer begins), 3 (it cannot be read) or 4 (no
// line of it makes a goods record), so the state port says which.
bool LoadGoodsFile(TJobContext& job);
bool SendGoods(TJobContext& job);

// Settings (0), hot keys (4), label (3), font (5), logo (6).
bool LoadScaleSettingsFile(TJobContext& job);
bool SendScaleSettings(TJobContext& job);
bool LoadHotKeysFile(TJobContext& job);
bool SendHotKeys(TJobContext& job);
bool LoadLabelFile(TJobContext& job);
bool SendLabelFile(TJobContext& job);
bool LoadFontFile(TJobContext& job);
bool SendFontFile(TJobContext& job);
bool LoadLogoFile(TJobContext& job);
bool SendLogoFile(TJobContext& job);

// Every key of a settings file the daemon sends, with the driver property it reaches (the
// eighteen user bar code keys all reach Settings_UserBarCode), in sending order.
std::vector<std::pair<std::string, std::string>> SettingsFileKeys();

// The driver's outcome of a send, as every sender ends: its error in the log and
// NoteDriverError, false; or the step done, true.
bool SendResult(TJobContext& job);

// True when the driver's LastError (its result code minus 400) says the data
// did not get through (no answer, a link or port error, a busy scale, a stop):
// a later attempt may succeed. Any other code refuses the data itself.
bool IsTransferFailure(int lastError);

// Records a driver error after a transfer: state 2, the log line, and, for an
// error no retry can mend, the job's refusal.
void NoteDriverError(TJobContext& job, int lastError, const std::string& message);

inline constexpr int kGoodsBatchSize = 100;
inline constexpr long long kMaxLabelFileSize = 200000;
inline constexpr int kHotKeyCount = 224;
