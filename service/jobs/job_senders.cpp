// The settings, hot-key, label, font and logo jobs.

#include "service/jobs/job_senders.h"

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/service_protocol.h"
#include "common/service_records.h"
#include "common/service_utils.h"
#include "common/settings_codes.h"
#include "common/settings_password.h"
#include "common/value_limits.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"
#include "service/jobs/job_data.h"
#include "service/service_settings.h"

using com::Variant;

const std::string* TJobData::SectionValue(std::string_view key) const {
    for (const auto& [name, value] : SectionValues)
        if (ini::SameText(name, key)) return &value;
    return nullptr;
}

namespace {

void Log(const TJobContext& job, int level, const std::string& text) {
    if (job.Log) job.Log(level, text);
}

void SetState(const TJobContext& job, int state) {
    if (job.SetScaleState) job.SetScaleState(state);
}

std::string FileText(const TJobContext& job) {
    return text::Utf8ToCp1251(FileNamePart(job.DataFileName));
}

void LogLoaded(const TJobContext& job) {
    Log(job, 1, "File " + FileText(job) + " loaded.");
    SetState(job, lsStepDone);
}

// The imported file's name as a refusal names it (Windows-1251): the name it was dropped
// with when the job knows it, else its data file's.
std::string ShownFileName(const TJobContext& job) {
    return text::Utf8ToCp1251(
        FileNamePart(job.OriginalFileName.empty() ? job.DataFileName : job.OriginalFileName));
}

// Reads the section into the job's data, each key with its line; true when it carries a
// usable version: "Version" present and, as a whole number, at most 1. The file is read as
// the INI files are (the first section of the name, names without letter case, blanks and
// control characters around names and values no part of them); a second section of the
// name, which that reading would pass over, is noted in twice.
bool VersionTest(TJobContext& job, std::string_view section, std::string& twice) {
    std::ifstream in(job.DataFileName, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file " + FileText(job) + ".");
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read file " + FileText(job) + ".");
    auto& values = job.Data->SectionValues;
    auto& lines = job.Data->SectionLines;
    values.clear();
    lines.clear();
    twice.clear();
    int state = 0;  // 0 before the section, 1 inside it, 2 after it
    int first = 0;
    size_t start = 0;
    for (int number = 1; start < data.size(); ++number) {
        size_t end = data.find('\n', start);
        std::string_view line =
            std::string_view(data).substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? data.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string trimmed = text::Trim(line);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            const bool named =
                ini::SameText(text::Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2)), section);
            if (named && state == 0) {
                first = number;
            } else if (named && twice.empty()) {
                twice = ShownFileName(job) + ", line " + std::to_string(number) + ": a second section [" +
                        std::string(section) + "] (the first at line " + std::to_string(first) +
                        "), whose keys would be passed over";
            }
            state = named && state == 0 ? 1 : state == 1 ? 2 : state;
            continue;
        }
        if (state != 1 || trimmed.empty() || trimmed[0] == ';' || trimmed.find('=') == std::string::npos)
            continue;
        values.emplace_back(ini::LineName(line), ini::LineValue(line));
        lines.push_back(number);
    }
    const std::string* version = job.Data->SectionValue("Version");
    return version && text::StrToIntDef(*version, 999) <= 1;
}

// A whole number as a settings or hot-key file writes it: decimal digits, a sign first,
// blanks around them; nothing for any other text (none at all, "0x10", "1O5", "12a", "5.5").
std::optional<int64_t> WholeValue(std::string_view text) {
    int value = 0;
    if (!TryTextToInt(text, value)) return std::nullopt;
    return value;
}

// A number as a settings file writes it: decimal digits with at most one decimal mark ("."
// or ","), a sign first, blanks around; True or False as 1 or 0. Nothing for any other
// text (none at all, "0x10", "1e3", "1O").
std::optional<double> SettingsNumber(std::string_view text) {
    const std::string word = text::LowerCase(text::Trim(text));
    if (word == "true") return 1.0;
    if (word == "false") return 0.0;
    std::string_view digits = word;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    bool any = false, mark = false;
    for (const char c : digits) {
        if (c >= '0' && c <= '9')
            any = true;
        else if ((c == '.' || c == ',') && !mark)
            mark = true;
        else
            return std::nullopt;
    }
    if (!any) return std::nullopt;
    return DecimalTextValue(word);
}

// A settings or hot-key file that cannot go as it is: why in the log and for the worker's
// line of the bad job (the file, the line, the key and its value), state 4; false.
bool Refuse(TJobContext& job, const std::string& kind, const std::string& why) {
    Log(job, 5, kind + " file refused before sending: " + why + ".");
    SetState(job, lsDataRefused);
    job.RefusalReason = why;
    return false;
}

}  // namespace

bool SendResult(TJobContext& job) {
    const com::OleObject& d = *job.Driver;
    int error = d.Get("LastError").ToInt();
    if (error != 0) {
        std::string message = text::Utf16ToCp1251(d.Get("LastErrorMessage").ToText());
        error = d.Get("LastError").ToInt();
        Log(job, 5, "CommError <" + std::to_string(error) + "> - " + message);
        NoteDriverError(job, error, message);
        return false;
    }
    Log(job, 1, "File " + FileText(job) + " sended.");
    SetState(job, lsStepDone);
    return true;
}

namespace {

// A sender's body with the sender's error rule: anything raised is state 5
// and its message in the log.
template <typename Body>
bool Send(TJobContext& job, Body body) {
    try {
        if (!job.Driver || !job.Data) throw std::runtime_error("The job was sent before it was loaded.");
        body(*job.Driver);
        // Refused by the daemon's own check once the scale was read: nothing was sent.
        if (job.Refused) return false;
        return SendResult(job);
    } catch (const std::exception& e) {
        SetState(job, lsSendError);
        Log(job, 5, e.what());
        return false;
    }
}

template <typename Body>
bool Load(TJobContext& job, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        SetState(job, lsReadError);
        Log(job, 5, e.what());
        return false;
    }
}

struct SettingRow {
    const char* key;
    const char* property;
    bool text;  // a password, sent as text
    // The file keeps the editor's item index for these lists; the scale takes
    // the item's code.
    int (*itemToCode)(int) = nullptr;
};

// Rows in sending order; the user bar code goes between "En_PCS_Lb" and
// "AlignPLUName". Every setting the editor's per-scale file holds has its row.
constexpr SettingRow kRowsBeforeBarCode[] = {
    {"PaperType", "Settings_PaperType", false},
    {"LabelType", "Settings_LabelType", false},
    {"BarCodeType", "Settings_BarcodeType", false, SettingsCode::BarCodeType},
    {"DateFormat", "Settings_DateFormat", false},
    {"YearFormat", "Settings_YearFormat", false},
    {"PackageTolerance", "Settings_PackageTolerance", false},
    {"DecimalPosition", "Settings_DecimalPosition", false},
    {"TotalPricePrecision", "Settings_TotalPricePrecision", false, SettingsCode::TotalPricePrecision},
    {"Rounding", "Settings_Rounding", false, SettingsCode::Rounding},
    {"Message", "Settings_Message", false},
    {"18BarCode", "Settings_18Barcode", false},
    {"AccountType", "Settings_AccountType", false},
    {"PrintBackground", "Settings_PrintBackground", false},
    {"CheckPrintCover", "Settings_CheckPrintCover", false},
    {"PrintWeightUnitOfUnitPrice", "Settings_PrintWeightUnitOfUnitPrice", false},
    {"PrintTime", "Settings_PrintTime", false},
    {"PrintDiscountMark", "Settings_PrintDiscountMark", false},
    {"PrintWeightUnitOfWeight", "Settings_PrintWeightUnitOfWeight", false},
    {"UseOriginalPriceOnBarcode", "Settings_UseOriginalPriceOnBarcode", false},
    {"UpdateTimeFromPCOnConnect", "Settings_UpdateTimeFromPCOnConnect", false},
    {"AntiWind", "Settings_AntiWind", false},
    {"TotalPriceDiscount", "Settings_TotalPriceDiscount", false},
    {"RebateTo23Dep", "Settings_RebateTo23Dep", false},
    {"NoGapLabel", "Settings_NoGapLabel", false},
    {"UseExtShelfTime", "Settings_UseExtShelfTime", false},
    {"AllowPrintZeroWeight", "Settings_AllowPrintZeroWeight", false},
    {"AlignPaper", "Settings_PaperAlign", false, SettingsCode::PaperAlign},
    {"PrintDirection", "Settings_PrintDirection", false},
    {"DisplayBrightness", "Settings_DisplayBrightness", false},
    {"DisplayContrast", "Settings_DisplayContrast", false},
    {"LockSystemFunction", "Settings_LockSystemFunction", false},
    {"LockAccountFunction", "Settings_LockAccountFunction", false},
    {"LockPLUFunction", "Settings_LockPLUFunction", false},
    {"LockDiscountFunction", "Settings_LockDiscountFunction", false},
    {"LockPriceFunction", "Settings_LockPriceFunction", false},
    {"LockTareFunction", "Settings_LockTareFunction", false},
    {"OnlyPLUKey", "Settings_OnlyPLUKey", false},
    {"SystemPassword", "Settings_SystemPassword", true},
    {"AccountPassword", "Settings_AccountPassword", true},
    {"PLUPassword", "Settings_PLUPassword", true},
    {"DiscountPassword", "Settings_DiscountPassword", true},
    {"PricePassword", "Settings_PricePassword", true},
    {"TarePassword", "Settings_TarePassword", true},
    {"En_50g", "Settings_En_50g", false},
    {"En_g", "Settings_En_g", false},
    {"En_10g", "Settings_En_10g", false},
    {"En_100g", "Settings_En_100g", false},
    {"En_Kg", "Settings_En_Kg", false},
    {"En_Oz", "Settings_En_Oz", false},
    {"En_Lb", "Settings_En_Lb", false},
    {"En_500g", "Settings_En_500g", false},
    {"En_600g", "Settings_En_600g", false},
    {"En_PCS_g", "Settings_En_PCS_g", false},
    {"En_PCS_Kg", "Settings_En_PCS_Kg", false},
    {"En_PCS_Oz", "Settings_En_PCS_Oz", false},
    {"En_PCS_Lb", "Settings_En_PCS_Lb", false},
};
constexpr SettingRow kRowsAfterBarCode[] = {
    {"AlignPLUName", "Settings_AlignPLUName", false},
    {"PrintTestLabel", "Settings_PrintTestLabel", false},
};

// Both lists of rows, in sending order.
std::array<std::span<const SettingRow>, 2> SettingRows() {
    return {std::span<const SettingRow>(kRowsBeforeBarCode), std::span<const SettingRow>(kRowsAfterBarCode)};
}

// What the scale's settings block carries for a row; nothing for a flag.
std::optional<TValueLimit> LimitOf(const SettingRow& row) {
    return SettingsLimit(std::string_view(row.property).substr(std::strlen("Settings_")));
}

// A key the file does not hold leaves the scale's own value, as read before.
void SendRow(const TJobContext& job, const SettingRow& row) {
    const com::OleObject& d = *job.Driver;
    const std::string* fileValue = job.Data->SectionValue(row.key);
    if (!fileValue) return;
    if (row.text) {
        d.Put(row.property, Variant(text::Cp1251ToUtf16(*fileValue)));
    } else {
        // The load step read every value: a number (a fraction rounds), or True/False as 1/0.
        const std::optional<double> number = SettingsNumber(*fileValue);
        if (!number) throw std::runtime_error(std::string("Settings value ") + row.key + " is no number.");
        const Variant value(static_cast<int>(std::lround(*number)));
        d.Put(row.property, row.itemToCode ? Variant(row.itemToCode(value.ToInt())) : value);
    }
}

const char* const kUserBarCodeKeys[] = {"UserBarCodeField", "UserBarCodeFieldLength",
                                        "UserBarCodeFieldShift"};

bool HoldsUserBarCode(const TJobData& data) {
    for (int i = 1; i <= 6; ++i)
        for (const char* key : kUserBarCodeKeys)
            if (data.SectionValue(key + std::to_string(i))) return true;
    return false;
}

// A value of a settings or hot-key file that does not read or fit, as a refusal names it:
// the file, the line, the key and its value (its start: a value may be long; a password
// never shown), then why.
std::string CellRefusal(const TJobContext& job, size_t index, const std::string& why, bool shown = true) {
    const auto& [name, value] = job.Data->SectionValues[index];
    constexpr size_t kShown = 40;
    return ShownFileName(job) + ", line " + std::to_string(job.Data->SectionLines[index]) + ": " + name +
           (shown ? " \"" + value.substr(0, kShown) + (value.size() > kShown ? "...\"" : "\"")
                  : std::string()) +
           ": " + why;
}

// The first key the reader knows that the section names twice, as a refusal names it
// (the second time: the reader would take the first and pass over this one); empty when none is.
template <typename Known>
std::string KeyTwice(const TJobContext& job, Known known) {
    const auto& values = job.Data->SectionValues;
    for (size_t k = 0; k < values.size(); ++k) {
        if (!known(values[k].first)) continue;
        for (size_t j = 0; j < k; ++j)
            if (ini::SameText(values[j].first, values[k].first))
                return CellRefusal(job, k,
                                   "the key is named a second time (first at line " +
                                       std::to_string(job.Data->SectionLines[j]) + ")",
                                   false);
    }
    return {};
}

const SettingRow* SettingRowOf(std::string_view key) {
    for (const std::span<const SettingRow> rows : SettingRows())
        for (const SettingRow& row : rows)
            if (ini::SameText(row.key, key)) return &row;
    return nullptr;
}

// The user bar code key a name is (0 type, 1 length, 2 decimals) and its field (1..6);
// nothing for any other name.
std::optional<std::pair<int, int>> UserBarCodeKeyOf(std::string_view name) {
    for (int key = 2; key >= 0; --key) {
        const std::string_view stem = kUserBarCodeKeys[key];
        if (name.size() != stem.size() + 1 || !ini::SameText(name.substr(0, stem.size()), stem)) continue;
        const char digit = name.back();
        if (digit >= '1' && digit <= '6') return std::pair{key, digit - '0'};
    }
    return std::nullopt;
}

// The first value of a settings file the scale's settings block cannot carry (a message
// number of 300 would reach it as 44), through the driver's own table, or that does not
// read as a value of its key at all, which the send would put as some other value or
// fail on; empty when all read and fit. A key the daemon sends named twice refuses it
// too. Keys the daemon does not send (the control centre's own) are left alone. A
// password is named, never shown.
std::string SettingsFileMisfit(const TJobContext& job) {
    const std::string twice = KeyTwice(job, [](std::string_view name) {
        return SettingRowOf(name) || UserBarCodeKeyOf(name) || ini::SameText(name, "Version");
    });
    if (!twice.empty()) return twice;
    const TJobData& data = *job.Data;
    for (size_t k = 0; k < data.SectionValues.size(); ++k) {
        const auto& [name, value] = data.SectionValues[k];
        if (const std::optional<std::pair<int, int>> barCode = UserBarCodeKeyOf(name)) {
            // The composer's list items: -1 is no choice.
            const std::optional<int64_t> item = WholeValue(value);
            if (!item) return CellRefusal(job, k, "no whole number (an item of the composer's list, or -1)");
            int64_t last = barCode->first == 0 ? 10 : barCode->first == 2 ? 2 : 10;
            if (barCode->first == 1) {
                const std::string* type =
                    data.SectionValue(kUserBarCodeKeys[0] + std::to_string(barCode->second));
                const std::optional<int64_t> typeItem = type ? WholeValue(*type) : std::nullopt;
                if (typeItem && *typeItem >= 0 && *typeItem <= 10)
                    last = UserBarCodeMaxLength(static_cast<int>(*typeItem));
            }
            if (*item < -1 || *item > last)
                return CellRefusal(job, k,
                                   "no item of the composer's list (-1 to " + std::to_string(last) + ")");
            continue;
        }
        const SettingRow* row = SettingRowOf(name);
        if (!row) continue;
        const std::optional<TValueLimit> limit = LimitOf(*row);
        if (row->text) {
            // The editor's rule: the scale must keep the password as it is written.
            if (!limit) continue;
            if (const std::optional<std::string> misfit = PasswordDoesNotFit(text::Trim(value)))
                return CellRefusal(job, k, *misfit, false);
            continue;
        }
        const std::optional<double> number = SettingsNumber(value);
        if (!number) return CellRefusal(job, k, "no number (digits, or True or False)");
        if (!limit) continue;
        // A list item is checked as the code it is sent as; a fraction is no item.
        std::optional<std::string> misfit;
        if (!row->itemToCode)
            misfit = ValueDoesNotFit(*limit, *number);
        else if (*number != std::trunc(*number) || std::fabs(*number) > 1e9)
            misfit = "item " + text::Trim(value) + " is no list item";
        else
            misfit = ValueDoesNotFit(*limit, int64_t{row->itemToCode(static_cast<int>(*number))});
        if (misfit) return CellRefusal(job, k, *misfit);
    }
    return {};
}

// The hot key a name is (1..kHotKeyCount, "Key" and the number as the scale's table
// writes it); 0 for any other name.
int HotKeyOf(std::string_view name) {
    if (name.size() < 4 || name.size() > 6 || !ini::SameText(name.substr(0, 3), "Key") || name[3] == '0')
        return 0;
    int key = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9') return 0;
        key = key * 10 + (c - '0');
    }
    return key <= kHotKeyCount ? key : 0;
}

// The first key of a hot-key file that does not read, or that the scale cannot keep as
// given; empty when all read and fit. Every key of the section is the version or a hot
// key (Key1 to Key224; the scale keeps 168), each named once, each a goods number.
std::string HotKeysFileMisfit(const TJobContext& job) {
    const TJobData& data = *job.Data;
    for (size_t k = 0; k < data.SectionValues.size(); ++k) {
        const std::string& name = data.SectionValues[k].first;
        if (!ini::SameText(name, "Version") && HotKeyOf(name) == 0)
            return CellRefusal(
                job, k,
                "no key of a hot-key file (Version, or Key1 to Key" + std::to_string(kHotKeyCount) + ")");
    }
    if (std::string twice = KeyTwice(job, [](std::string_view) { return true; }); !twice.empty())
        return twice;
    for (size_t k = 0; k < data.SectionValues.size(); ++k) {
        const auto& [name, value] = data.SectionValues[k];
        const int key = HotKeyOf(name);
        if (key == 0) continue;
        const std::optional<int64_t> number = WholeValue(value);
        if (!number) return CellRefusal(job, k, "no whole number (a goods number, or 0 for none)");
        if (std::optional<std::string> misfit = ValueDoesNotFit(limits::HotKeyGoods, *number))
            return CellRefusal(job, k, *misfit);
        if (key > static_cast<int>(limits::HotKeyNumber.Max) && *number != 0)
            return CellRefusal(job, k,
                               "the key is past the " +
                                   std::to_string(static_cast<int>(limits::HotKeyNumber.Max)) +
                                   " keys a scale keeps");
    }
    return {};
}

// The composer's eighteen lists as the file keeps them; a missing key or one
// that is not a number is no choice.
TUserBarCodeFields UserBarCodeFields(const TJobData& data) {
    auto number = [&](const char* key, int i) {
        const std::string* value = data.SectionValue(key + std::to_string(i));
        return value ? static_cast<int>(WholeValue(*value).value_or(-1)) : -1;
    };
    TUserBarCodeFields fields;
    for (int i = 1; i <= 6; ++i) {
        fields[i - 1].Type = number(kUserBarCodeKeys[0], i);
        fields[i - 1].Length = number(kUserBarCodeKeys[1], i);
        fields[i - 1].Decimals = number(kUserBarCodeKeys[2], i);
    }
    return fields;
}

bool HoldsWholeUserBarCode(const TJobData& data) {
    for (int i = 1; i <= 6; ++i)
        for (const char* key : kUserBarCodeKeys)
            if (!data.SectionValue(key + std::to_string(i))) return false;
    return true;
}

// The six bytes of the scale's structure (Settings_UserBarCode, twelve hexadecimal
// digits, byte 0 first); nothing for any other text.
std::optional<std::array<uint8_t, 6>> UserBarCodeBytes(const std::string& hex) {
    if (hex.size() != 12) return std::nullopt;
    std::array<uint8_t, 6> bytes{};
    for (size_t k = 0; k < hex.size(); ++k) {
        const char c = hex[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        bytes[k / 2] = static_cast<uint8_t>(bytes[k / 2] << 4 | digit);
    }
    return bytes;
}

// One byte of the scale's structure as the composer's lists hold a field (0: no
// field); nothing when the lists cannot hold it so that it packs back the same.
std::optional<TUserBarCodeField> UserBarCodeFieldOfByte(uint8_t byte) {
    if (byte == 0) return TUserBarCodeField{};
    const int high = byte >> 4;
    TUserBarCodeField field;
    if (high >= 1 && high <= 3) {
        field.Type = kUserBarCodeWeightType;
        field.Decimals = high - 1;
    } else {
        field.Type = UserBarCodeFieldItemFromType(high);
    }
    field.Length = byte & 15;
    const TPackedUserBarCode packed = PackUserBarCode({field});
    if (packed.Count != 1 || packed.Bytes[0] != byte) return std::nullopt;
    return field;
}

// The user bar code of a file that holds only some of its eighteen keys: each key
// the file holds as it says, each it lacks as the scale holds that part of that
// field (a decimals choice only for a weight). A field of the scale's that is no
// field its settings carry (a blank scale's reads as FF) is the driver's default,
// no field, as for every other setting; such fields are named in defaulted.
TUserBarCodeFields UserBarCodeWithTheScales(const TJobData& data, const std::string& held,
                                            std::string& defaulted) {
    TUserBarCodeFields fields = UserBarCodeFields(data);
    const std::optional<std::array<uint8_t, 6>> bytes = UserBarCodeBytes(held);
    for (int i = 1; i <= 6; ++i) {
        TUserBarCodeField& field = fields[i - 1];
        auto lacks = [&](int key) { return !data.SectionValue(kUserBarCodeKeys[key] + std::to_string(i)); };
        const bool type = lacks(0), length = lacks(1);
        if (!type && !length && (!lacks(2) || field.Type != kUserBarCodeWeightType)) continue;
        std::optional<TUserBarCodeField> scales =
            bytes ? UserBarCodeFieldOfByte((*bytes)[i - 1]) : std::nullopt;
        if (!scales) {
            defaulted += (defaulted.empty() ? "" : ", ") + std::to_string(i);
            scales = TUserBarCodeField{};
        }
        if (type) field.Type = scales->Type;
        if (length) field.Length = scales->Length;
        if (lacks(2) && field.Type == kUserBarCodeWeightType) field.Decimals = scales->Decimals;
    }
    return fields;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SettingsFileKeys() {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const SettingRow& row : kRowsBeforeBarCode) keys.emplace_back(row.key, row.property);
    for (int i = 1; i <= 6; ++i)
        for (const char* key : kUserBarCodeKeys)
            keys.emplace_back(key + std::to_string(i), "Settings_UserBarCode");
    for (const SettingRow& row : kRowsAfterBarCode) keys.emplace_back(row.key, row.property);
    return keys;
}

bool IsTransferFailure(int lastError) {
    switch (lastError + 400) {
        case 401:  // connection error
        case 405:  // sending to the channel
        case 406:  // receiving from the channel (no answer)
        case 408:  // stopped
        case 409:  // the scale is busy with another transfer
        case 448:  // the scale's lock file cannot be had (until the folder is mended)
        case 449:  // another program holds the scale
        case 421:  // the scale's own communication error
        case 436:  // no channel chosen
        case 437:  // serial port cannot be opened
        case 438:  // serial port write
            return true;
        default:
            return false;
    }
}

void NoteDriverError(TJobContext& job, int lastError, const std::string& message) {
    SetState(job, lsDriverError);
    if (IsTransferFailure(lastError)) return;
    job.Refused = true;
    job.RefusedByScale = true;
    job.RefusalReason = "error " + std::to_string(lastError + 400) + " (" + text::TrimRight(message) + ")";
}

bool LoadScaleSettingsFile(TJobContext& job) {
    return Load(job, [&] {
        std::string twice;
        if (!VersionTest(job, "ScaleSettings", twice)) {
            Log(job, 5, "Wrong settings version.");
            SetState(job, lsDataRefused);
            return false;
        }
        // Every value the daemon sends reads as a value of its key before anything else is
        // worked out from it: one that does not would reach the scale as some other value.
        const std::string misfit = twice.empty() ? SettingsFileMisfit(job) : twice;
        if (!misfit.empty()) return Refuse(job, "Settings", misfit);
        // The scale cannot print a longer bar code; the editor refuses to send one too.
        int digits = PackUserBarCode(UserBarCodeFields(*job.Data)).Digits;
        if (digits > kUserBarCodeMaxDigits) {
            Log(job, 5,
                "User barcode of " + std::to_string(digits) + " digits, more than " +
                    std::to_string(kUserBarCodeMaxDigits) + ".");
            SetState(job, 4);
            return false;
        }
        LogLoaded(job);
        return true;
    });
}

bool SendScaleSettings(TJobContext& job) {
    return Send(job, [&](const com::OleObject& d) {
        // The scale's own settings first: what the file does not hold keeps the
        // scale's value, never the driver's default. A scale that does not answer
        // is a failed transfer, retried.
        // A value the scale holds that its settings block cannot carry back (a blank
        // scale's passwords read as 16665) would have the whole write refused: the
        // driver's default goes in its place, as it did for every setting before.
        std::vector<std::pair<const SettingRow*, Variant>> defaults;
        d.Call("InitBufferSettings");
        for (const std::span<const SettingRow> rows : SettingRows())
            for (const SettingRow& row : rows)
                if (!job.Data->SectionValue(row.key) && LimitOf(row))
                    defaults.emplace_back(&row, d.Get(row.property));
        d.Call("GetSettings");
        if (d.Get("LastError").ToInt() != 0) return;
        for (const auto& [row, value] : defaults) {
            const Variant held = d.Get(row->property);
            const TValueLimit limit = *LimitOf(*row);
            const bool fits = row->text ? !TextValueDoesNotFit(limit, held.ToUtf8())
                                        : ValueFits(limit, static_cast<double>(held.ToInt()));
            if (fits) continue;
            d.Put(row->property, value);
            Log(job, 4,
                std::string("The scale's ") + row->key +
                    " is no value its settings carry; the driver's default is sent in its place.");
        }
        // A file without the user bar code leaves the scale's; one holding it in part
        // has the parts it lacks as the scale holds them, read above. Each field goes at
        // its own place, an empty one too, as the editor sends the same file.
        std::optional<TUserBarCodeFields> barCode;
        if (HoldsWholeUserBarCode(*job.Data)) {
            barCode = UserBarCodeFields(*job.Data);
        } else if (HoldsUserBarCode(*job.Data)) {
            const std::string held = d.Get("Settings_UserBarCode").ToUtf8();
            std::string defaulted;
            barCode = UserBarCodeWithTheScales(*job.Data, held, defaulted);
            if (!defaulted.empty())
                Log(job, 4,
                    "The scale's user barcode (" + held + ") has no field its settings carry at field(s) " +
                        defaulted + "; the parts the file lacks there are the driver's default, no field.");
            const int digits = PackUserBarCode(*barCode).Digits;
            if (digits > kUserBarCodeMaxDigits) {
                const std::string why = "with the scale's own parts the file lacks, the user barcode has " +
                                        std::to_string(digits) + " digits, more than " +
                                        std::to_string(kUserBarCodeMaxDigits);
                Log(job, 5, "Settings file refused, nothing was sent: " + why + ".");
                SetState(job, lsDataRefused);
                job.Refused = true;
                job.RefusalReason = why;
                return;
            }
        }
        for (const SettingRow& row : kRowsBeforeBarCode) SendRow(job, row);
        if (barCode)
            d.Put("Settings_UserBarCode", Variant::FromUtf8(BytesToHex12(PlacedUserBarCode(*barCode))));
        for (const SettingRow& row : kRowsAfterBarCode) SendRow(job, row);
        d.Call("SetSettings");
    });
}

bool LoadHotKeysFile(TJobContext& job) {
    return Load(job, [&] {
        std::string twice;
        if (!VersionTest(job, "HotKeys", twice)) {
            SetState(job, lsDataRefused);
            Log(job, 5, "Wrong hotkeys version.");
            return false;
        }
        const std::string misfit = twice.empty() ? HotKeysFileMisfit(job) : twice;
        if (!misfit.empty()) return Refuse(job, "Hotkeys", misfit);
        LogLoaded(job);
        return true;
    });
}

bool SendHotKeys(TJobContext& job) {
    return Send(job, [&](const com::OleObject& d) {
        // A key the file does not name is left as the scale has it, so the scale's
        // table is read first; a file naming every key the scale keeps needs no read
        // and goes as it always did. A key named with 0 (or with no number) is no goods.
        bool namesEvery = true;
        for (int i = 1; i <= static_cast<int>(limits::HotKeyNumber.Max) && namesEvery; ++i)
            namesEvery = job.Data->SectionValue("Key" + std::to_string(i)) != nullptr;
        if (namesEvery) {
            d.Call("InitBufferHotKey");
        } else {
            d.Call("GetHotKeys");
            if (d.Get("LastError").ToInt() != 0) {
                Log(job, 5,
                    "The scale's hot keys could not be read, so none was sent: the keys " + FileText(job) +
                        " does not name are to stay as the scale has them.");
                return;
            }
        }
        for (int i = 1; i <= kHotKeyCount; ++i) {
            const std::string* value = job.Data->SectionValue("Key" + std::to_string(i));
            if (value || namesEvery)
                d.Call("SetHotKeyValue",
                       {Variant(i), Variant(value ? static_cast<int>(WholeValue(*value).value_or(0)) : 0)});
        }
        d.Call("SetHotKeys");
    });
}

bool LoadLabelFile(TJobContext& job) {
    return Load(job, [&] {
        // The size is checked before anything is read, so a huge file costs nothing.
        std::error_code error;
        auto size = std::filesystem::file_size(job.DataFileName, error);
        if (error) throw std::runtime_error("Cannot open file " + FileText(job) + ".");
        if (size == 0 || size > static_cast<uintmax_t>(kMaxLabelFileSize)) {
            Log(job, 5, "Wrong size bin file.");
            SetState(job, lsDataRefused);
            return false;
        }
        std::ifstream in(job.DataFileName, std::ios::binary);
        if (!in) throw std::runtime_error("Cannot open file " + FileText(job) + ".");
        job.Data->LabelBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error("Cannot read file " + FileText(job) + ".");
        LogLoaded(job);
        return true;
    });
}

bool SendLabelFile(TJobContext& job) {
    return Send(
        job, [&](const com::OleObject& d) { d.Call("SetLabelFile", {Variant::FromUtf8(job.DataFileName)}); });
}

bool LoadFontFile(TJobContext& job) {
    // No standard font named by the job: the worker logs the bad job.
    if (job.FontNumber < 0) return false;
    LogLoaded(job);
    return true;
}

bool SendFontFile(TJobContext& job) {
    return Send(job, [&](const com::OleObject& d) {
        d.Call("SetFontFile", {Variant::FromUtf8(job.DataFileName), Variant(job.FontNumber)});
    });
}

bool LoadLogoFile(TJobContext& job) {
    LogLoaded(job);
    return true;
}

bool SendLogoFile(TJobContext& job) {
    return Send(
        job, [&](const com::OleObject& d) { d.Call("SetLogoFile", {Variant::FromUtf8(job.DataFileName)}); });
}
