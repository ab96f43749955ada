// The settings, hot-key, label, font and logo jobs.

#include "service/jobs/job_senders.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/service_utils.h"
#include "common/settings_codes.h"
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

// The send result every sender ends with.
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

// A sender's body with the sender's error rule: anything raised is state 5
// and its message in the log.
template <typename Body>
bool Send(TJobContext& job, Body body) {
    try {
        if (!job.Driver || !job.Data) throw std::runtime_error("The job was sent before it was loaded.");
        body(*job.Driver);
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

}  // namespace

bool IsTransferFailure(int lastError) {
    switch (lastError + 400) {
        case 401:  // connection error
        case 405:  // sending to the channel
        case 406:  // receiving from the channel (no answer)
        case 408:  // stopped
        case 409:  // the scale is busy with another transfer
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
        LogLoaded(job);
        return true;
    });
}

bool SendScaleSettings(TJobContext& job) {
    return Send(job, [&](const com::OleObject& d) {
        // The scale's own settings first: what the file does not hold keeps the
        // scale's value, never the driver's default. A scale that does not answer
        // is a failed transfer, retried.
        d.Call("GetSettings");
        if (d.Get("LastError").ToInt() != 0) return;
        for (const SettingRow& row : kRowsBeforeBarCode) SendRow(job, row);
        if (HoldsUserBarCode(*job.Data))
            d.Put("Settings_UserBarCode",
                  Variant::FromUtf8(BytesToHex12(PackUserBarCode(UserBarCodeFields(*job.Data)).Bytes)));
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
        LogLoaded(job);
        return true;
    });
}

bool SendHotKeys(TJobContext& job) {
    return Send(job, [&](const com::OleObject& d) {
        d.Call("InitBufferHotKey");
        for (int i = 1; i <= kHotKeyCount; ++i) {
            const std::string* value = job.Data->SectionValue("Key" + std::to_string(i));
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
