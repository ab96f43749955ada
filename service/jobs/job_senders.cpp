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

// Reads the section into the job's data; true when it carries a usable
// version: "Version" present and, as a whole number, at most 1.
bool VersionTest(TJobContext& job, std::string_view section) {
    ini::TMemIniFile file(job.DataFileName);
    auto& values = job.Data->SectionValues;
    values.clear();
    for (const std::string& line : file.ReadSectionValues(section))
        values.emplace_back(ini::LineName(line), ini::LineValue(line));
    const std::string* version = job.Data->SectionValue("Version");
    return version && text::StrToIntDef(*version, 999) <= 1;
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

// A settings value as the whole number the property receives: a number (a
// fraction rounds), or True/False as 1/0; anything else raises.
Variant WholeNumber(const std::string& value) {
    std::string word = text::LowerCase(text::Trim(value));
    if (word == "true") return Variant(1);
    if (word == "false") return Variant(0);
    return Variant(Variant(text::Cp1251ToUtf16(value)).ToInt());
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
        Variant value = WholeNumber(*fileValue);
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

// The first value of a settings file the scale's settings block cannot carry (a message
// number of 300 would reach it as 44), through the driver's own table; empty when all fit.
// A password is named, never shown.
std::string SettingsFileMisfit(const TJobData& data) {
    for (const std::span<const SettingRow> rows : SettingRows()) {
        for (const SettingRow& row : rows) {
            const std::string* value = data.SectionValue(row.key);
            const std::optional<TValueLimit> limit = LimitOf(row);
            if (value == nullptr || !limit) continue;
            if (row.text) {
                // The editor's rule: the scale must keep the password as it is written.
                if (const std::optional<std::string> misfit = PasswordDoesNotFit(text::Trim(*value)))
                    return std::string(row.key) + ": " + *misfit;
                continue;
            }
            // A text that is no number (nor True or False) fails the send as it always did.
            const std::string word = text::LowerCase(text::Trim(*value));
            const std::optional<double> number = word == "true"    ? 1.0
                                                 : word == "false" ? 0.0
                                                                   : DecimalTextValue(*value);
            if (!number) continue;
            // A list item is checked as the code it is sent as; a fraction is no item.
            std::optional<std::string> misfit;
            if (!row.itemToCode)
                misfit = ValueDoesNotFit(*limit, *number);
            else if (*number != std::trunc(*number) || std::fabs(*number) > 1e9)
                misfit = "item " + text::Trim(*value) + " is no list item";
            else
                misfit = ValueDoesNotFit(*limit, int64_t{row.itemToCode(static_cast<int>(*number))});
            if (misfit) return std::string(row.key) + ": " + *misfit;
        }
    }
    return {};
}

// The first hot key of a file the scale cannot keep as given; empty when all fit.
std::string HotKeysFileMisfit(const TJobData& data) {
    for (int i = 1; i <= kHotKeyCount; ++i) {
        const std::string* value = data.SectionValue("Key" + std::to_string(i));
        // A value that is no number leaves its key empty, as it always did.
        int number = 0;
        if (value == nullptr || !text::TryStrToInt(*value, number)) continue;
        if (std::optional<std::string> misfit = ValueDoesNotFit(limits::HotKeyGoods, int64_t{number}))
            return "Key" + std::to_string(i) + ": " + *misfit;
        if (i > static_cast<int>(limits::HotKeyNumber.Max) && number != 0)
            return "Key" + std::to_string(i) + " is past the " +
                   std::to_string(static_cast<int>(limits::HotKeyNumber.Max)) + " keys a scale keeps";
    }
    return {};
}

// The composer's eighteen lists as the file keeps them; a missing key or one
// that is not a number is no choice.
TUserBarCodeFields UserBarCodeFields(const TJobData& data) {
    auto number = [&](const char* key, int i) {
        const std::string* value = data.SectionValue(key + std::to_string(i));
        return value ? text::StrToIntDef(*value, -1) : -1;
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
        if (!VersionTest(job, "ScaleSettings")) {
            Log(job, 5, "Wrong settings version.");
            SetState(job, lsDataRefused);
            return false;
        }
        // The scale cannot print a longer bar code; the editor refuses to send one too.
        int digits = PackUserBarCode(UserBarCodeFields(*job.Data)).Digits;
        if (digits > kUserBarCodeMaxDigits) {
            Log(job, 5,
                "User barcode of " + std::to_string(digits) + " digits, more than " +
                    std::to_string(kUserBarCodeMaxDigits) + ".");
            SetState(job, 4);
            return false;
        }
        if (const std::string misfit = SettingsFileMisfit(*job.Data); !misfit.empty()) {
            Log(job, 5, "Settings file refused before sending: " + misfit + ".");
            SetState(job, lsDataRefused);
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
        // has the parts it lacks as the scale holds them, read above.
        std::optional<TPackedUserBarCode> barCode;
        if (HoldsWholeUserBarCode(*job.Data)) {
            barCode = PackUserBarCode(UserBarCodeFields(*job.Data));
        } else if (HoldsUserBarCode(*job.Data)) {
            const std::string held = d.Get("Settings_UserBarCode").ToUtf8();
            std::string defaulted;
            barCode = PackUserBarCode(UserBarCodeWithTheScales(*job.Data, held, defaulted));
            if (!defaulted.empty())
                Log(job, 4,
                    "The scale's user barcode (" + held + ") has no field its settings carry at field(s) " +
                        defaulted + "; the parts the file lacks there are the driver's default, no field.");
            if (barCode->Digits > kUserBarCodeMaxDigits) {
                const std::string why = "with the scale's own parts the file lacks, the user barcode has " +
                                        std::to_string(barCode->Digits) + " digits, more than " +
                                        std::to_string(kUserBarCodeMaxDigits);
                Log(job, 5, "Settings file refused, nothing was sent: " + why + ".");
                SetState(job, lsDataRefused);
                job.Refused = true;
                job.RefusalReason = why;
                return;
            }
        }
        for (const SettingRow& row : kRowsBeforeBarCode) SendRow(job, row);
        if (barCode) d.Put("Settings_UserBarCode", Variant::FromUtf8(BytesToHex12(barCode->Bytes)));
        for (const SettingRow& row : kRowsAfterBarCode) SendRow(job, row);
        d.Call("SetSettings");
    });
}

bool LoadHotKeysFile(TJobContext& job) {
    return Load(job, [&] {
        if (!VersionTest(job, "HotKeys")) {
            SetState(job, lsDataRefused);
            Log(job, 5, "Wrong hotkeys version.");
            return false;
        }
        if (const std::string misfit = HotKeysFileMisfit(*job.Data); !misfit.empty()) {
            Log(job, 5, "Hotkeys file refused before sending: " + misfit + ".");
            SetState(job, lsDataRefused);
            return false;
        }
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
                d.Call("SetHotKeyValue", {Variant(i), Variant(value ? text::StrToIntDef(*value, 0) : 0)});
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
