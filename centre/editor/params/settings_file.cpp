#include "centre/editor/params/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "centre/editor/params/label_slots.h"
#include "centre/editor/params/label_texts.h"
#include "centre/editor/params/logo_address.h"
#include "centre/editor/params/param_table.h"
#include "centre/editor/params/rebates.h"
#include "centre/editor/params/user_barcode.h"
#include "centre/shell/store/config_store.h"
#include "centre/shell/strings.h"
#include "common/service_records.h"
#include "common/value_limits.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"

namespace centre {

namespace {

using K = SettingsKeyKind;
using D = SettingsDefault;

SettingsKey Flag(std::string key, std::string control, bool def = true) {
    return {std::move(key), std::move(control), K::Flag, D::Fixed, def ? 1 : 0};
}

void Ranged(SettingsKey& k, int minimum, int maximum) {
    k.ranged = true;
    k.minimum = minimum;
    k.maximum = maximum;
}

SettingsKey Limited(SettingsKey k, int maxLength) {
    k.maxLength = maxLength;
    return k;
}

// Raises the conversion error for a value its control cannot show as it is.
void CheckNumber(const SettingsKey& k, int value) {
    if (k.ranged && (value < k.minimum || value > k.maximum))
        throw ListValueError("'" + std::to_string(value) + "' is outside " + std::to_string(k.minimum) +
                             " to " + std::to_string(k.maximum));
}

// The value itself is not repeated for a password.
void CheckText(const SettingsKey& k, const QString& value) {
    if (k.maxLength > 0 && value.size() > k.maxLength)
        throw ListValueError("the text has " + std::to_string(value.size()) + " characters, more than " +
                             std::to_string(k.maxLength));
    switch (k.textRule) {
        case SettingsTextRule::Any:
            break;
        case SettingsTextRule::Password:
            if (const QString misfit = PasswordDoesNotFit(value); !misfit.isEmpty())
                throw ListValueError(misfit.toStdString());
            break;
        case SettingsTextRule::TimeOfDay:
            if (!RebateTimeAccepted(value))
                throw ListValueError("'" + value.toStdString() + "' is no time of day (hh:mm)");
            break;
    }
}

std::vector<SettingsKey> BuildKeys() {
    std::vector<SettingsKey> keys;
    for (const char* option : {"AutoSendHotKeys", "AutoUpdateDisplayInfo", "ClearAfterGetReports", "SetPLUs",
                               "SetSettings", "SetLabels", "SetFonts"})
        keys.push_back(Flag(option, std::string("chk") + option));
    // The parameters, the name-alignment pair first, as the file's table has them.
    std::vector<const ParamControl*> rows;
    for (const ParamControl& row : ParamControls())
        if (row.nameAlignment) rows.push_back(&row);
    for (const ParamControl& row : ParamControls())
        if (!row.nameAlignment && row.kind != ParamKind::UserBarCode) rows.push_back(&row);
    for (const ParamControl* row : rows) {
        SettingsKey k{row->fileKey, row->control, K::Number, D::Driver};
        if (row->kind == ParamKind::Check) k.kind = K::Flag;
        if (row->kind == ParamKind::Password) {
            k.kind = K::Text;
            k.maxLength = kPasswordLength;
            k.textRule = SettingsTextRule::Password;
        }
        if (row->kind == ParamKind::List) Ranged(k, -1, static_cast<int>(row->items.size()) - 1);
        if (row->kind == ParamKind::Spin) Ranged(k, row->minimum, row->maximum);
        k.nameAlignment = row->nameAlignment;
        k.block = ScaleBlock::Settings;
        keys.push_back(std::move(k));
    }
    for (int slot = 0; slot < static_cast<int>(LabelSlots().size()); ++slot)
        keys.push_back(Flag(std::string("EnLabel") + LabelSlots()[slot].name, LabelCheck(slot)));
    for (int slot = 0; slot < static_cast<int>(LabelSlots().size()); ++slot)
        keys.push_back({std::string("LabelFile") + LabelSlots()[slot].name, LabelFile(slot), K::Text,
                        D::SettingsFolder, 0, LabelSlots()[slot].defaultFile});
    for (int slot = 0; slot < static_cast<int>(FontSlots().size()); ++slot)
        keys.push_back(Flag(Named("EnFont", slot), FontCheck(slot)));
    for (int slot = 0; slot < static_cast<int>(FontSlots().size()); ++slot)
        keys.push_back({Named("FontFile", slot), FontFile(slot), K::Text, D::SettingsFolder, 0,
                        FontSlots()[slot].defaultFile});
    keys.push_back(Limited({"ScaleIPAddress", "strScaleIPAddress", K::Text}, kScaleAddressLength));
    auto scales = [](SettingsKey k, ScaleBlock block) {
        k.block = block;
        return k;
    };
    keys.push_back(scales(Limited({"TextMessages_Top", "strTextMessages_Top", K::Text, D::String,
                                   kStrDefaultTopMessage, "", true},
                                  TextControls()[0].maxLength),
                          ScaleBlock::Texts));
    keys.push_back(scales(Limited({"TextMessages_Bottom1", "strTextMessages_Bottom1", K::Text, D::String,
                                   kStrDefaultBottomMessage, "", true},
                                  TextControls()[1].maxLength),
                          ScaleBlock::Texts));
    keys.push_back(scales(
        Limited({"TextMessages_Bottom2", "strTextMessages_Bottom2", K::Text}, TextControls()[2].maxLength),
        ScaleBlock::Texts));
    keys.push_back(scales(Limited({"ServiceMessage", "strServiceMessage", K::Text, D::String,
                                   kStrDefaultServiceMessage, "", true},
                                  TextControls()[3].maxLength),
                          ScaleBlock::Service));
    keys.push_back({"LogoFileName", "strLogoFileName", K::Text, D::SettingsFolder, 0, "logo.bmp"});
    for (int i = 1; i <= 6; ++i) {
        const char* names[3] = {"UserBarCodeField", "UserBarCodeFieldLength", "UserBarCodeFieldShift"};
        const std::string lists[3] = {UserBarCodeComposer::TypeList(i), UserBarCodeComposer::LengthList(i),
                                      UserBarCodeComposer::DecimalsList(i)};
        for (int k = 0; k < 3; ++k) {
            SettingsKey key{Named(names[k], i), lists[k], K::Number, D::Fixed, -1};
            key.userBarCodeField = i;
            key.block = ScaleBlock::BarCode;
            keys.push_back(std::move(key));
        }
    }
    for (int m = 0; m < kRebateModes; ++m)
        for (int s = 0; s < kRebateSections; ++s) {
            if (s < kRebateSections - 1) {
                SettingsKey value{RebateValue(m, s), RebateValue(m, s), K::Number, D::Fixed, 0};
                Ranged(value, 0, kRebateMaxPercent);
                value.block = ScaleBlock::Rebates;
                keys.push_back(std::move(value));
            }
            SettingsKey time{RebateTime(m, s), RebateTime(m, s), K::Text, D::Fixed, 0, "00:00"};
            time.textRule = SettingsTextRule::TimeOfDay;
            time.block = ScaleBlock::Rebates;
            keys.push_back(std::move(time));
        }
    return keys;
}

QString FromFile(const std::string& bytes) {
    return QString::fromStdString(text::Cp1251ToUtf8(bytes));
}

std::string ToFile(const QString& textValue) {
    return text::Utf8ToCp1251(textValue.toStdString());
}

// A driver property's value as its control holds it.
void ControlValueOf(const ParamControl& row, const com::Variant& v, int& number, QString& textValue) {
    if (row.kind == ParamKind::List)
        number = ParamItemFromCode(row, v.ToInt());
    else if (row.kind == ParamKind::Password)
        textValue = QString::fromStdString(v.ToUtf8());
    else if (row.kind == ParamKind::Check)
        number = v.ToBool() ? 1 : 0;
    else
        number = v.ToInt();
}

// The settings buffer at its defaults: the driver's reset, unless they are kept.
void ResetDefaults(const SettingsFileScope& scope) {
    if (!scope.defaults) scope.driver->Call("InitBufferSettings");
}

com::Variant DefaultValue(const SettingsFileScope& scope, const std::string& control) {
    const std::string& property = FindParamControl(control)->property;
    return scope.defaults ? scope.defaults(property) : scope.driver->Get(property);
}

// The key's default as the control holds it.
void DefaultOf(const SettingsKey& k, const SettingsFileScope& scope, int& number, QString& textValue) {
    number = k.number;
    textValue = QString::fromStdString(k.text);
    switch (k.from) {
        case D::Fixed:
            break;
        case D::String:
            textValue = Str(k.number);
            break;
        case D::SettingsFolder:
            textValue = QString::fromStdString(scope.settingsPath + "/" + k.text);
            break;
        case D::Driver:
            ControlValueOf(*FindParamControl(k.control), DefaultValue(scope, k.control), number, textValue);
            break;
    }
}

// Whether the section holds the key (any case), whatever its value.
bool Holds(const TTextLines& list, std::string_view key) {
    for (const std::string& line : list) {
        const size_t equals = line.find('=');
        if (equals != key.size()) continue;
        if (text::LowerCase(line.substr(0, equals)) == text::LowerCase(std::string(key))) return true;
    }
    return false;
}

// The scale's own values of the parameters the file does not hold, by
// control, read by one GetSettings; a value the settings block cannot carry
// back (a blank scale's passwords) is the driver's default instead, as the
// daemon's settings job has it. Empty when the scale's settings cannot be read.
constexpr const char* kUserBarCodeProperty = "Settings_UserBarCode";

struct MissingValue {
    com::Variant value;
    bool scales = false;  // the scale's own, not the driver's default
};

std::map<std::string, MissingValue> ScaleValuesOfMissingKeys(const TTextLines& list,
                                                             const SettingsFileScope& scope,
                                                             const ScaleSettingsRead* scale,
                                                             bool& barCodeFromScale, com::Variant& barCode) {
    std::map<std::string, MissingValue> defaults;
    for (const SettingsKey& k : SettingsKeys())
        if (k.from == D::Driver && (!k.nameAlignment || scope.nameAlignment) && !Holds(list, k.key))
            defaults.emplace(k.control, MissingValue{});
    bool anyBarCodeKey = false;
    for (const SettingsKey& k : SettingsKeys())
        if (k.userBarCodeField > 0 && Holds(list, k.key)) anyBarCodeKey = true;
    if (defaults.empty() && anyBarCodeKey) return {};
    ResetDefaults(scope);
    for (auto& [control, value] : defaults) value.value = DefaultValue(scope, control);
    if (!scale || !scale->Read()) return {};
    for (auto& [control, value] : defaults) {
        const std::string property = FindParamControl(control)->property;
        const auto found = scale->values.find(property);
        if (found == scale->values.end()) continue;
        const com::Variant& held = found->second;
        const std::optional<TValueLimit> limit =
            SettingsLimit(std::string_view(property).substr(property.find('_') + 1));
        const bool fits = !limit || (held.Type() == com::VarType::BStr
                                         ? !TextValueDoesNotFit(*limit, held.ToUtf8())
                                         : ValueFits(*limit, static_cast<double>(held.ToInt())));
        if (fits) value = {held, true};
    }
    if (!anyBarCodeKey) {
        if (const auto found = scale->values.find(kUserBarCodeProperty); found != scale->values.end()) {
            barCodeFromScale = true;
            barCode = found->second;
        }
    }
    return defaults;
}

ScaleBlocksWanted BlocksLacking(const TTextLines& list) {
    ScaleBlocksWanted lacking{false, false, false};
    for (const SettingsKey& k : SettingsKeys()) {
        if (Holds(list, k.key)) continue;
        if (k.block == ScaleBlock::Texts) lacking.texts = true;
        if (k.block == ScaleBlock::Service) lacking.service = true;
        if (k.block == ScaleBlock::Rebates) lacking.rebates = true;
    }
    return lacking;
}

// A text page the scale never wrote reads as nothing but the erased byte 0xFF
// ("я" in Windows-1251): no text of the scale's.
bool ErasedText(const QString& textValue) {
    const std::string bytes = ToFile(textValue);
    return !bytes.empty() && bytes.find_first_not_of('\xFF') == std::string::npos;
}

// The scale's own value of a text, service or rebate key the file lacks, as
// its control holds it; false when that record was not read.
bool HeldByScale(const SettingsKey& k, const ScaleSettingsRead* scale, int& number, QString& textValue) {
    if (!scale || !scale->BlockRead(k.block) || !scale->held.Has(k.control)) return false;
    if (k.kind == K::Text)
        textValue = scale->held.Text(k.control);
    else
        number = scale->held.Number(k.control);
    return true;
}

}  // namespace

bool ScaleSettingsRead::BlockRead(ScaleBlock block) const {
    switch (block) {
        case ScaleBlock::Settings:
        case ScaleBlock::BarCode:
            return Read();
        case ScaleBlock::Texts:
            return textsError == 0;
        case ScaleBlock::Service:
            return serviceError == 0;
        case ScaleBlock::Rebates:
            return rebatesError == 0;
        case ScaleBlock::None:
            break;
    }
    return false;
}

ScaleBlocksWanted BlocksTheFileLacks(const std::string& fileName) {
    ini::TMemIniFile file(fileName);
    return BlocksLacking(file.ReadSectionValues(kScaleSettingsSection));
}

ScaleSettingsRead ReadScaleSettings(const com::OleObject& driver, ScaleBlocksWanted wanted) {
    ScaleSettingsRead read;
    driver.Call("GetSettings");
    read.lastError = driver.Get("LastError").ToInt();
    if (read.Read()) {
        for (const SettingsKey& k : SettingsKeys())
            if (k.from == D::Driver) {
                const std::string property = FindParamControl(k.control)->property;
                read.values.emplace(property, driver.Get(property));
            }
        read.values.emplace(kUserBarCodeProperty, driver.Get(kUserBarCodeProperty));
    }
    // Each record on its own: one the scale cannot give (or a driver without
    // its member) leaves only its keys unread. After a failure the rest is
    // not asked: a scale that stopped answering would hold its worker for
    // one time-out per record, and every window of it would wait.
    int failed = read.lastError;
    auto readRecord = [&](bool wantedRecord, int& error, bool (*get)(const com::OleObject&, ParamValues&)) {
        if (!wantedRecord) return;
        if (failed != 0) {
            error = failed;
            return;
        }
        try {
            error = get(driver, read.held) ? 0 : driver.Get("LastError").ToInt();
        } catch (const std::exception&) {
            error = -1;
        }
        failed = error > 0 ? error : 0;
    };
    readRecord(wanted.texts, read.textsError, GetExtraMessages);
    readRecord(wanted.service, read.serviceError, GetServiceMessage);
    readRecord(wanted.rebates, read.rebatesError, GetRebates);
    return read;
}

const std::vector<SettingsKey>& SettingsKeys() {
    static const std::vector<SettingsKey> keys = BuildKeys();
    return keys;
}

QStringList ReadSettingsFile(const std::string& fileName, SettingsFileScope scope) {
    TTextLines list;
    {
        ini::TMemIniFile file(fileName);
        list = file.ReadSectionValues(kScaleSettingsSection);
    }
    QStringList bad;
    // What the file does not hold, from the scale when it answers.
    std::map<std::string, MissingValue> fromScale;
    bool barCodeFromScale = false;
    com::Variant scaleBarCode;
    ScaleSettingsRead asked;
    const ScaleSettingsRead* scale = scope.scaleAnswered ? scope.scale : nullptr;
    if (scope.scaleAnswered && !scale && scope.driver) {
        try {
            asked = ReadScaleSettings(*scope.driver, BlocksLacking(list));
        } catch (const std::exception&) {
            asked = ScaleSettingsRead{};
        }
        scale = &asked;
    }
    if (scope.scaleAnswered) {
        try {
            fromScale = ScaleValuesOfMissingKeys(list, scope, scale, barCodeFromScale, scaleBarCode);
        } catch (const std::exception&) {
            fromScale.clear();
            barCodeFromScale = false;
        }
    }
    if (scope.origin)
        *scope.origin = SettingsFileOrigin{!fromScale.empty() || barCodeFromScale, {}, {}, {}, {}, {}};
    bool driverReset = false;
    std::array<TUserBarCodeField, 6> fields;
    // Taken before the reading below, which adds every missing key to the list.
    QStringList barCodeLacks;
    for (const SettingsKey& k : SettingsKeys())
        if (k.userBarCodeField > 0 && !Holds(list, k.key)) barCodeLacks << QString::fromStdString(k.control);
    for (const SettingsKey& k : SettingsKeys()) {
        int def = 0;
        QString defText;
        // The name-alignment pair of a scale without it keeps the file's value
        // unread by the driver, so it passes through unchanged.
        const bool fromDriver = k.from == D::Driver && (!k.nameAlignment || scope.nameAlignment);
        try {
            if (fromDriver && !driverReset) {
                ResetDefaults(scope);
                driverReset = true;
            }
            if (k.from != D::Driver || fromDriver) DefaultOf(k, scope, def, defText);
            if (fromDriver && !Holds(list, k.key)) {
                // The scale's own value, when its control can show it as it is
                // (a list item, a spin's range, a password as typed); else the
                // driver's default, as for a scale that does not answer.
                const auto held = fromScale.find(k.control);
                bool scales = false;
                if (held != fromScale.end() && held->second.scales) {
                    const ParamControl& row = *FindParamControl(k.control);
                    int number = def;
                    QString textValue = defText;
                    ControlValueOf(row, held->second.value, number, textValue);
                    try {
                        if (k.kind == K::Text) CheckText(k, textValue);
                        if (k.kind == K::Number) CheckNumber(k, number);
                        if (row.kind == ParamKind::List && number < 0)
                            throw ListValueError("no item of the list shows it");
                        def = number;
                        defText = textValue;
                        scales = true;
                    } catch (const ListValueError&) {
                        if (scope.origin) scope.origin->scaleKeeps << QString::fromStdString(k.control);
                    }
                }
                if (scope.origin && !(held != fromScale.end() && held->second.scales && !scales))
                    (scales                    ? scope.origin->fromScale
                     : held != fromScale.end() ? scope.origin->driverDefaults
                                               : scope.origin->unread)
                        << QString::fromStdString(k.control);
            } else if (k.from == D::Driver && !fromDriver && !Holds(list, k.key) && scope.origin) {
                // The name-alignment pair of a scale without it: no value of
                // the scale's, and none of the file's either.
                scope.origin->unread << QString::fromStdString(k.control);
            } else if ((k.block == ScaleBlock::Texts || k.block == ScaleBlock::Service ||
                        k.block == ScaleBlock::Rebates) &&
                       !Holds(list, k.key)) {
                int number = def;
                QString textValue = defText;
                if (!HeldByScale(k, scale, number, textValue)) {
                    if (scope.origin) scope.origin->unread << QString::fromStdString(k.control);
                } else {
                    // The scale's own, when its edit can show it as it is. One
                    // it cannot is none the scale could take back either (a
                    // blank scale's pages, a time of 42:30): the default goes
                    // in its place, as for a parameter the block cannot carry.
                    try {
                        if (k.kind == K::Text && ErasedText(textValue))
                            throw ListValueError("an erased page holds no text");
                        if (k.kind == K::Text) CheckText(k, textValue);
                        if (k.kind == K::Number) CheckNumber(k, number);
                        def = number;
                        defText = textValue;
                        if (scope.origin) scope.origin->fromScale << QString::fromStdString(k.control);
                    } catch (const ListValueError&) {
                        if (scope.origin) scope.origin->driverDefaults << QString::fromStdString(k.control);
                    }
                }
            }
        } catch (const std::exception& e) {
            bad << QString::fromStdString(k.key) + ": " + QString::fromStdString(e.what());
        }
        try {
            switch (k.kind) {
                case K::Flag:
                    scope.values.SetFlag(k.control, ReadListFlag(list, k.key, def != 0));
                    break;
                case K::Number: {
                    // Only what the file holds is judged: a missing key gives the
                    // default as the driver has it.
                    const int value = ReadListInt(list, k.key, def);
                    if (value != def) CheckNumber(k, value);
                    if (k.userBarCodeField > 0) {
                        TUserBarCodeField& f = fields[k.userBarCodeField - 1];
                        (k.control == UserBarCodeComposer::TypeList(k.userBarCodeField)     ? f.Type
                         : k.control == UserBarCodeComposer::LengthList(k.userBarCodeField) ? f.Length
                                                                                            : f.Decimals) =
                            value;
                    } else {
                        scope.values.SetNumber(k.control, value);
                    }
                    break;
                }
                case K::Text: {
                    const bool held = Holds(list, k.key);
                    QString value = FromFile(ReadListValue(list, k.key, ToFile(defText)));
                    if (value.isEmpty() && k.emptyIsDefault && held) value = defText;
                    if (value != defText) CheckText(k, value);
                    scope.values.SetText(k.control, value);
                    break;
                }
            }
        } catch (const std::exception& e) {
            bad << QString::fromStdString(k.key) + ": " + QString::fromStdString(e.what());
            if (k.kind == K::Text)
                scope.values.SetText(k.control, defText);
            else if (k.userBarCodeField == 0)
                scope.values.SetNumber(k.control, def);
        }
    }
    scope.barCode.RestoreFields(fields);
    if (barCodeFromScale) {
        // The scale's user bar code when the composer shows it as it is; else
        // the composer's default shows and the scale keeps its own.
        const QString held = QString::fromStdString(scaleBarCode.ToUtf8());
        ParamValues probeValues;
        UserBarCodeComposer probe(probeValues);
        probe.FromHex(held);
        if (probe.Hex().compare(held, Qt::CaseInsensitive) == 0) {
            scope.barCode.FromHex(held);
            if (scope.origin) scope.origin->fromScale << QStringLiteral("grpUserBarcode");
        } else if (scope.origin) {
            scope.origin->scaleKeeps << QStringLiteral("grpUserBarcode");
        }
    } else if (barCodeLacks.size() == 18) {
        // Neither in the file nor read from the scale: the composer's
        // empty default is nobody's value.
        if (scope.origin) scope.origin->unread << QStringLiteral("grpUserBarcode");
    } else if (!barCodeLacks.isEmpty()) {
        // The file holds the user bar code in part. A field whose type it
        // lacks is the scale's own, at its place, when the scale's settings
        // were read; otherwise it is nobody's, and a Send puts the scale's
        // own there (read first).
        std::array<bool, 6> lacking{};
        for (int i = 1; i <= 6; ++i)
            lacking[i - 1] = barCodeLacks.contains(QString::fromStdString(UserBarCodeComposer::TypeList(i)));
        bool read = false;
        if (scale && scale->Read())
            if (const auto held = scale->values.find(kUserBarCodeProperty); held != scale->values.end()) {
                scope.barCode.TakeFieldsFromHex(QString::fromStdString(held->second.ToUtf8()), lacking);
                read = true;
            }
        if (scope.origin)
            for (const QString& list : barCodeLacks) {
                const int field = list.back().digitValue();
                (read && field >= 1 && field <= 6 && lacking[field - 1] ? scope.origin->fromScale
                                                                        : scope.origin->fileLacks)
                    << list;
            }
    }
    return bad;
}

std::vector<std::string> SettingsFileLines(const ParamValues& values, const std::set<std::string>* leaveOut) {
    std::vector<std::string> list{"Version=1"};
    for (const SettingsKey& k : SettingsKeys()) {
        if (leaveOut && leaveOut->count(k.control)) continue;
        if (leaveOut && k.userBarCodeField > 0 && leaveOut->count("grpUserBarcode")) continue;
        switch (k.kind) {
            case K::Flag:
                SetStringListValue(list, k.key, values.Flag(k.control));
                break;
            case K::Number:
                SetStringListValue(list, k.key, values.Number(k.control, -1));
                break;
            case K::Text:
                SetStringListValue(list, k.key, ToFile(values.Text(k.control)));
                break;
        }
    }
    return list;
}

bool WriteSettingsFile(const std::string& fileName, const ParamValues& values,
                       const std::set<std::string>* leaveOut) {
    // A file marked read-only keeps what it holds, also for a user whom the
    // system would let write it.
    struct stat st {};
    if (stat(fileName.c_str(), &st) == 0 && (!(st.st_mode & S_IWUSR) || access(fileName.c_str(), W_OK) != 0))
        return false;
    std::vector<std::string> lines = SettingsFileLines(values, leaveOut);
    // Owner-only, a new file and an older one alike: the section holds the
    // six function passwords.
    return WriteIniSection(fileName, kScaleSettingsSection, lines, 0600);
}

}  // namespace centre
