/*
 * Defines the one table of parameter controls and moves their values between the editor's
 * ParamValues and a driver's settings buffer. BuildTable fills the table once, in the order Send
 * puts the rows; SendParams, SettingsToControls and SettingsProperties all walk it, with
 * SettingsToControls reading the name-alignment rows and the lid sensor row at other places. List
 * rows convert between item index and driver code through ParamItemFromCode and ParamCodeFromItem,
 * and the user bar code row travels as hex through the composer. Send checks spins and passwords,
 * then calls GetSettings, PutRow for each row and SetSettings, so a throw before SetSettings sends
 * nothing.
 */
#include "centre/editor/params/param_table.h"

#include <QRegularExpression>

#include <optional>
#include <stdexcept>
#include <string>

#include "centre/editor/params/user_barcode.h"
#include "common/name_tables.h"
#include "common/settings_codes.h"
#include "common/settings_password.h"
#include "common/value_limits.h"
#include "platform/text/text.h"

namespace centre {

namespace {

// Display names of the bar code formats, taken from the English column of the shared name table
// and converted from CP1251 to UTF-8. Rows with an empty English name are left out, so an item's
// index is its place among the named rows, not its place in the table.
QStringList BarCodeFormatItems() {
    QStringList items;
    for (const TNameRow& row : BarCodeFormatNames())
        if (!row[kEnglishColumn].empty())
            items << QString::fromStdString(text::Cp1251ToUtf8(row[kEnglishColumn]));
    return items;
}

// Decimal strings from from to to, inclusive; with plus, positive numbers get a leading '+'.
// Numbers(-8, 8, true) gives 17 items, "-8" ... "0" ... "+8", with "0" at index 8. The list is
// empty when from exceeds to.
QStringList Numbers(int from, int to, bool plus = false) {
    QStringList items;
    for (int n = from; n <= to; ++n) items << (plus && n > 0 ? "+" : "") + QString::number(n);
    return items;
}

// A drop-down row; map tells how its item index converts to the driver's code, and by default the
// code is the index itself.
ParamControl List(const char* control, const char* property, const char* key, int page, const char* group,
                  const char* caption, QStringList items, ParamMap map = ParamMap::Index) {
    ParamControl row{control, property, ParamKind::List, key, page, group, caption, std::move(items)};
    row.map = map;
    return row;
}

// A check box row: it has no items and keeps the Index map.
ParamControl Check(const char* control, const char* property, const char* key, int page, const char* group,
                   const char* caption) {
    return {control, property, ParamKind::Check, key, page, group, caption, {}};
}

// Every password row sits on page 4 with no group and the same caption and hint; only the three
// names differ.
ParamControl Password(const char* control, const char* property, const char* key) {
    ParamControl row{control, property, ParamKind::Password, key, 4, "", "Password:", {}};
    row.hint = "Password for use function. <BR>Must be contains only digit.";
    return row;
}

// The push_back order is the order Send puts the rows into the driver and, apart from the
// exceptions SettingsToControls notes, the order they are read back, so moving a row changes both.
std::vector<ParamControl> BuildTable() {
    const char* print = "Print format";
    const char* defaults = "Defaults for good, created on scale";
    const char* system = "System parameters";
    const char* rebate = "Rebate parameters";
    const char* units = "Enable use";
    std::vector<ParamControl> t;
    t.push_back(List("comboPaperType", "Settings_PaperType", "PaperType", 1, print,
                     "Paper type:", {"Labels", "Receipt (type1)", "Receipt (type2)"}));
    t.push_back(List("comboLabelType", "Settings_LabelType", "LabelType", 2, defaults,
                     "Label format:", {"A0", "A1", "B0", "B1", "C0", "C1", "D0", "D1"}));
    t.push_back(List("comboBarCodeType", "Settings_BarCodeType", "BarCodeType", 2, defaults,
                     "Barcode type:", BarCodeFormatItems(), ParamMap::BarCodeType));
    t.push_back(List("comboDateFormat", "Settings_DateFormat", "DateFormat", 1, "",
                     "Date format:", {"Day-Mons-Year", "Mons-Day-Year", "Year-Mons-Day"}));
    t.push_back(
        List("comboYearFormat", "Settings_YearFormat", "YearFormat", 1, "", "Year format:", {"YY", "YYYY"}));
    ParamControl tolerance{"strPackageTolerance",
                           "Settings_PackageTolerance",
                           ParamKind::Spin,
                           "PackageTolerance",
                           2,
                           "",
                           "Tolerance package weight:",
                           {}};
    // The comma operator chains these assignments into one statement. SendParams checks spins
    // against SettingsLimit, not against these minimum and maximum fields.
    tolerance.minimum = 1, tolerance.maximum = 20,
    tolerance.hint = "Tolerance package weight. <BR>from 1 to 20";
    t.push_back(tolerance);
    t.push_back(List("comboDecimalPosition", "Settings_DecimalPosition", "DecimalPosition", 1, "",
                     "Decimal devider position:", {"0", "0,0", "0,00", "0,000"}));
    t.push_back(List("comboTotalPricePrecision", "Settings_TotalPricePrecision", "TotalPricePrecision", 2, "",
                     "Total rounding mode:", {"N.N0", "N.NN", "N.N"}, ParamMap::TotalPricePrecision));
    t.push_back(List("comboRounding", "Settings_Rounding", "Rounding", 1, "", "Rounding mode:",
                     {"2,445 to 2,5 and 2,444 to 2,4", "2,45 to 2,5 and 2,44 to 2,4",
                      "2,46 to 2,5 and 2,45 to 2,4", "2,47 to 2,5 and 2,46 to 2,4",
                      "2,48 to 2,5 and 2,47 to 2,4", "2,49 to 2,5 and 2,48 to 2,4", "No rounding"},
                     ParamMap::Rounding));
    ParamControl message{"strMessage", "Settings_Message", ParamKind::Spin, "Message", 2, "", "Message:", {}};
    // The scale's settings block keeps the message number in one byte: a larger
    // one would arrive as another message.
    message.minimum = 0, message.maximum = static_cast<int>(limits::SettingsByte.Max),
    message.hint = "Message number for PLU";
    t.push_back(message);
    t.push_back(List("combo18BarCode", "Settings_18BarCode", "18BarCode", 3, "",
                     "18-barcode:", {"Width int 2/5", "Narrow int 2/5", "EAN 128", "Narrow EAN 128"}));
    t.push_back(List("comboAccountType", "Settings_AccountType", "AccountType", 2, "",
                     "Account type:", {"By sum", "By weight", "By quantity"}));
    t.push_back(Check("chkPrintBackground", "Settings_PrintBackground", "PrintBackground", 1, "",
                      "Print background"));
    ParamControl cover = Check("chkCheckPrintCover", "Settings_CheckPrintCover", "CheckPrintCover", 2, "",
                               "Check the printer lid sensor");
    cover.hint = "Disable print when the print lid is open";
    t.push_back(cover);
    t.push_back(Check("chkPrintWeightUnitOfUnitPrice", "Settings_PrintWeightUnitOfUnitPrice",
                      "PrintWeightUnitOfUnitPrice", 1, "", "Print weight unit of unit price"));
    t.push_back(Check("chkPrintTime", "Settings_PrintTime", "PrintTime", 1, "", "Print time on shelf live"));
    t.push_back(Check("chkPrintDiscountMark", "Settings_PrintDiscountMark", "PrintDiscountMark", 1, "",
                      "Print price does not rebate"));
    t.push_back(Check("chkPrintWeightUnitOfWeight", "Settings_PrintWeightUnitOfWeight",
                      "PrintWeightUnitOfWeight", 1, "", "Print weight unit of weight"));
    t.push_back(Check("chkUseOriginalPriceOnBarcode", "Settings_UseOriginalPriceOnBarcode",
                      "UseOriginalPriceOnBarcode", 2, rebate, "Use original price in barcode"));
    t.push_back(Check("chkUpdateTimeFromPCOnConnect", "Settings_UpdateTimeFromPCOnConnect",
                      "UpdateTimeFromPCOnConnect", 2, "", "Set time on PC connect"));
    t.push_back(Check("chkAntiWind", "Settings_AntiWind", "AntiWind", 1, "", "Anti-wind"));
    t.push_back(Check("chkTotalPriceDiscount", "Settings_TotalPriceDiscount", "TotalPriceDiscount", 1, "",
                      "Print price does not rebate"));
    t.push_back(Check("chkRebateTo23Dep", "Settings_RebateTo23Dep", "RebateTo23Dep", 2, rebate,
                      "Rebate to 23 department"));
    t.push_back(Check("chkNoGapLabel", "Settings_NoGapLabel", "NoGapLabel", 1, "", "Labels no gap"));
    ParamControl shelf = Check("chkUseExtShelfTime", "Settings_UseExtShelfTime", "UseExtShelfTime", 1, "",
                               "Use new shelf mode");
    shelf.hint =
        "При включеннии, если задать у товара срок годности равный 364 - скрок годности печататься не будет. "
        "Если 365 - не печатается срок годности и дата упаковки.";
    t.push_back(shelf);
    t.push_back(Check("chkAllowPrintZeroWeight", "Settings_AllowPrintZeroWeight", "AllowPrintZeroWeight", 1,
                      "", "Allow print zero weight"));
    // Seventeen offsets from -8 to +8; ParamMap::AlignPaper sends index + 1, so "0" at index 8
    // goes out as code 9.
    t.push_back(List("comboAlignPaper", "Settings_PaperAlign", "AlignPaper", 1, print,
                     "Выравнивание этикетки:", Numbers(-8, 8, true), ParamMap::AlignPaper));
    t.push_back(List("comboPrintDirection", "Settings_PrintDirection", "PrintDirection", 1, print,
                     "Print direction:", {"Horizontally", "Vertically", "Rotate on 180 deg"}));
    ParamControl bright = List("comboDisplayBrightness", "Settings_DisplayBrightness", "DisplayBrightness", 2,
                               system, "Display brightness:", {"Normal", "Bright", "Dark"});
    bright.hint = "Use only vertical display";
    t.push_back(bright);
    t.push_back(List("comboDisplayContrast", "Settings_DisplayContrast", "DisplayContrast", 2, system,
                     "Display contrast:", Numbers(0, 15)));
    // Each lock check box is on page 4, like the six Password rows pushed after the loop.
    const char* locks[][4] = {
        {"chkSystemPas", "Settings_LockSystemFunction", "LockSystemFunction",
         "Use password on system function"},
        {"chkAccountPas", "Settings_LockAccountFunction", "LockAccountFunction",
         "Use password on account function"},
        {"chkPLUPas", "Settings_LockPLUFunction", "LockPLUFunction", "Use password on edit function"},
        {"chkDiscountPas", "Settings_LockDiscountFunction", "LockDiscountFunction",
         "Use password on discount function"},
        {"chkPricePas", "Settings_LockPriceFunction", "LockPriceFunction", "Use password on price function"},
        {"chkTarePas", "Settings_LockTareFunction", "LockTareFunction", "Use password on tare function"},
    };
    for (const auto& l : locks) t.push_back(Check(l[0], l[1], l[2], 4, "", l[3]));
    t.push_back(Check("chkOnlyPLUKey", "Settings_OnlyPLUKey", "OnlyPLUKey", 4, "", "Use extended hotkeys"));
    t.push_back(Password("strSystemPas", "Settings_SystemPassword", "SystemPassword"));
    t.push_back(Password("strAccountPas", "Settings_AccountPassword", "AccountPassword"));
    t.push_back(Password("strPLUPas", "Settings_PLUPassword", "PLUPassword"));
    t.push_back(Password("strDiscountPas", "Settings_DiscountPassword", "DiscountPassword"));
    t.push_back(Password("strPricePas", "Settings_PricePassword", "PricePassword"));
    t.push_back(Password("strTarePas", "Settings_TarePassword", "TarePassword"));
    // Thirteen weight-unit check boxes, on page 2 in the "Enable use" group; the user bar code row
    // follows them.
    const char* unitRows[][4] = {
        {"chkWeight_50g", "Settings_En_50g", "En_50g", "50 g"},
        {"chkWeight_g", "Settings_En_g", "En_g", "g"},
        {"chkWeight_10g", "Settings_En_10g", "En_10g", "10 g"},
        {"chkWeight_100g", "Settings_En_100g", "En_100g", "100 g"},
        {"chkWeight_Kg", "Settings_En_Kg", "En_Kg", "Kg"},
        {"chkWeight_Oz", "Settings_En_Oz", "En_Oz", "Oz"},
        {"chkWeight_Lb", "Settings_En_Lb", "En_Lb", "Lb"},
        {"chkWeight_500g", "Settings_En_500g", "En_500g", "500 g"},
        {"chkWeight_600g", "Settings_En_600g", "En_600g", "600 g"},
        {"chkWeight_pcs_g", "Settings_En_PCS_g", "En_PCS_g", "pcs (g)"},
        {"chkWeight_pcs_kg", "Settings_En_PCS_Kg", "En_PCS_Kg", "pcs (Kg)"},
        {"chkWeight_pcs_oz", "Settings_En_PCS_Oz", "En_PCS_Oz", "pcs (Oz)"},
        {"chkWeight_pcs_lb", "Settings_En_PCS_Lb", "En_PCS_Lb", "pcs (Lb)"},
    };
    for (const auto& u : unitRows) t.push_back(Check(u[0], u[1], u[2], 2, units, u[3]));
    // No file key, caption or items: PutRow and ReadRow move this row as hex through
    // scope.barCode, not through scope.values.
    t.push_back({"grpUserBarcode", "Settings_UserBarCode", ParamKind::UserBarCode, "", 3, "", "", {}});
    // The two name-alignment rows come last. Send puts them and SettingsToControls reads them,
    // first of all, only while scope.nameAlignment is set.
    ParamControl align = List("comboAlignPLUName", "Settings_AlignPLUName", "AlignPLUName", 1,
                              "Print parameters", "Align name:", {"Center", "Left", "Right"});
    align.nameAlignment = true;
    t.push_back(align);
    ParamControl test = Check("chkPrintTestLabel", "Settings_PrintTestLabel", "PrintTestLabel", 1,
                              "Print parameters", "Print test label");
    test.nameAlignment = true;
    t.push_back(test);
    return t;
}

// Writes one row's value from scope into its driver property. An unset list reads as item -1
// before ParamCodeFromItem converts it, an unset check or spin reads as 0, and a password goes out
// as UTF-8 text.
void PutRow(const com::OleObject& d, const ParamControl& row, ParamScope& scope) {
    switch (row.kind) {
        case ParamKind::List:
            d.Put(row.property, com::Variant(ParamCodeFromItem(row, scope.values.Number(row.control, -1))));
            break;
        case ParamKind::Check:
            d.Put(row.property, com::Variant(scope.values.Flag(row.control)));
            break;
        case ParamKind::Spin:
            d.Put(row.property, com::Variant(scope.values.Number(row.control)));
            break;
        case ParamKind::Password:
            d.Put(row.property, com::Variant::FromUtf8(scope.values.Text(row.control).toStdString()));
            break;
        case ParamKind::UserBarCode: {
            // A field nobody gave (the settings file lacks it, and the scale
            // was not read) goes back as the scale holds it, at its place:
            // the driver's buffer holds the scale's settings read just before.
            std::array<bool, 6> unread{};
            bool anyUnread = false;
            for (int i = 1; i <= 6; ++i) {
                unread[i - 1] = scope.scaleKeeps && scope.scaleKeeps->count(UserBarCodeComposer::TypeList(i));
                anyUnread = anyUnread || unread[i - 1];
            }
            // When no field is kept by the scale, the composer's hex goes out as it is.
            QString hex = scope.barCode.Hex();
            if (anyUnread) {
                hex = UserBarCodeComposer::MergeHex(hex, QString::fromStdString(d.Get(row.property).ToUtf8()),
                                                    unread);
                // The merged hex is decoded into a throwaway composer with values of its own, so
                // the length check leaves scope.values and scope.barCode as they were.
                ParamValues probeValues;
                UserBarCodeComposer probe{probeValues};
                probe.FromHex(hex);
                // This length counts the fields the scale keeps, which the TooLong check at the
                // top of SendParams does not see. The throw comes between GetSettings and
                // SetSettings, so nothing is sent.
                if (probe.TooLong())
                    throw std::runtime_error("The user barcode with the scale's own fields has " +
                                             std::to_string(probe.Total()) + " digits, more than " +
                                             std::to_string(kUserBarCodeMaxDigits) + ": nothing was sent.");
            }
            d.Put(row.property, com::Variant::FromUtf8(hex.toStdString()));
            break;
        }
    }
}

// Reads one row's property through get into scope. A list code with no matching item becomes -1,
// meaning no selection; a spin takes the raw integer with no range check; the user bar code
// replaces the composer's content from hex.
void ReadRow(const SettingsGetter& get, const ParamControl& row, ParamScope& scope) {
    com::Variant v = get(row.property);
    switch (row.kind) {
        case ParamKind::List:
            scope.values.SetNumber(row.control, ParamItemFromCode(row, v.ToInt()));
            break;
        case ParamKind::Check:
            scope.values.SetFlag(row.control, v.ToBool());
            break;
        case ParamKind::Spin:
            scope.values.SetNumber(row.control, v.ToInt());
            break;
        case ParamKind::Password:
            scope.values.SetText(row.control, QString::fromStdString(v.ToUtf8()));
            break;
        case ParamKind::UserBarCode:
            scope.barCode.FromHex(QString::fromStdString(v.ToUtf8()));
            break;
    }
}

}  // namespace

// Built once on the first call, since a function-local static is initialised only once even with
// concurrent callers, and never changed afterwards, so pointers returned by FindParamControl stay
// valid for the whole run.
const std::vector<ParamControl>& ParamControls() {
    static const std::vector<ParamControl> table = BuildTable();
    return table;
}

// Linear search by object name: the first row with that name, or nullptr when no row has it.
const ParamControl* FindParamControl(std::string_view control) {
    for (const ParamControl& row : ParamControls())
        if (control == row.control) return &row;
    return nullptr;
}

// Driver code to list index: the map converts first, then any index outside the row's items
// becomes -1. AlignPaper code 9 gives item 8 ("0") and code 0 gives -1. An Index row such as the
// paper type, which has three items, gives -1 for code 5.
int ParamItemFromCode(const ParamControl& row, int code) {
    int item = code;
    switch (row.map) {
        case ParamMap::Index:
            break;
        case ParamMap::BarCodeType:
            item = SettingsItem::BarCodeType(code);
            break;
        case ParamMap::TotalPricePrecision:
            item = SettingsItem::TotalPricePrecision(code);
            break;
        case ParamMap::Rounding:
            item = SettingsItem::Rounding(code);
            break;
        case ParamMap::AlignPaper:
            item = code - 1;
            break;
    }
    return item >= 0 && item < row.items.size() ? item : -1;
}

// Index to driver code, the inverse of ParamItemFromCode, with no range check: an Index row sends
// -1 unchanged, and AlignPaper item 16 ("+8") sends 17.
int ParamCodeFromItem(const ParamControl& row, int item) {
    switch (row.map) {
        case ParamMap::Index:
            return item;
        case ParamMap::BarCodeType:
            return SettingsCode::BarCodeType(item);
        case ParamMap::TotalPricePrecision:
            return SettingsCode::TotalPricePrecision(item);
        case ParamMap::Rounding:
            return SettingsCode::Rounding(item);
        case ParamMap::AlignPaper:
            return item + 1;
    }
    // Reached only for a map value outside the enumerators; the index then goes out unchanged.
    return item;
}

QString PasswordDoesNotFit(const QString& password) {
    // The daemon's settings jobs ask the same rule of a settings file.
    const std::optional<std::string> misfit = ::PasswordDoesNotFit(password.toStdString());
    // When the shared rule finds no misfit, the result is an empty QString, which callers test
    // with isEmpty.
    return misfit ? QString::fromStdString(*misfit) : QString();
}

void SendParams(const com::OleObject& driver, ParamScope scope) {
    // The scale cannot print it; the page keeps its Send disabled, and no other caller sends it either.
    if (scope.barCode.TooLong())
        throw std::runtime_error("The user barcode has " + std::to_string(scope.barCode.Total()) +
                                 " digits, more than " + std::to_string(kUserBarCodeMaxDigits) + ".");
    // A value that came from the settings file is refused here as the pages refuse it
    // while it is typed: what the scale keeps must be what the pages show.
    for (const ParamControl& row : ParamControls()) {
        // Copied into a std::string so that substr and the error messages can use it.
        const std::string property = row.property;
        if (row.kind == ParamKind::Spin) {
            // Limits are keyed by the property name without its prefix, so
            // "Settings_PackageTolerance" looks up "PackageTolerance". With no '_', find returns
            // npos and npos + 1 wraps to 0, so the whole name is used. A spin that has no limit is
            // not checked.
            const std::optional<TValueLimit> limit = SettingsLimit(property.substr(property.find('_') + 1));
            if (!limit) continue;
            // Widened to int64_t for ValueDoesNotFit; an unset spin is checked as 0.
            if (auto misfit = ValueDoesNotFit(*limit, int64_t{scope.values.Number(row.control)}))
                throw std::runtime_error(property + ": " + *misfit);
        } else if (row.kind == ParamKind::Password) {
            if (QString misfit = PasswordDoesNotFit(scope.values.Text(row.control)); !misfit.isEmpty())
                throw std::runtime_error(property + ": " + misfit.toStdString());
        }
    }
    // The scale's own settings first, as the daemon's settings job reads them:
    // what no control of the pages holds keeps the scale's value. A scale whose
    // settings cannot be read is sent nothing, and the read's error is the
    // send's: the driver's defaults would go out over the scale's own values.
    driver.Call("GetSettings");
    // The driver's LastError stays set for the caller to read, and no row has been put yet.
    if (driver.Get("LastError").ToInt() != 0) return;
    // A name-alignment row is put only when the scope shows those controls. A row named in
    // scaleKeeps is not put, so the driver buffer keeps the value GetSettings just read; keeping
    // single user bar code fields is handled inside PutRow.
    for (const ParamControl& row : ParamControls())
        if ((!row.nameAlignment || scope.nameAlignment) &&
            !(scope.scaleKeeps && scope.scaleKeeps->count(row.control)))
            PutRow(driver, row, scope);
    // Only this call sends; every throw above it leaves the scale as it was.
    driver.Call("SetSettings");
}

// On failure the controls are left untouched; on success every row is read from the buffer that
// GetSettings filled.
bool GetParams(const com::OleObject& driver, ParamScope scope) {
    driver.Call("GetSettings");
    if (driver.Get("LastError").ToInt() != 0) return false;
    SettingsToControls(driver, scope);
    return true;
}

// InitBufferSettings loads the driver's defaults into its buffer, which is then read into the
// controls. Nothing is sent, and LastError is not checked here.
void ResetParams(const com::OleObject& driver, ParamScope scope) {
    driver.Call("InitBufferSettings");
    SettingsToControls(driver, scope);
}

// Reads in the same order as the driver version, from a getter that holds stored defaults.
void ResetParams(const SettingsGetter& defaults, ParamScope scope) {
    SettingsToControls(defaults, scope);
}

void SettingsToControls(const com::OleObject& driver, ParamScope scope) {
    // The lambda holds driver by reference and is used only during this call.
    SettingsToControls([&driver](const std::string& property) { return driver.Get(property); }, scope);
}

// One property per row, in table order, including the user bar code and name-alignment rows
// whatever the scope.
std::vector<std::string> SettingsProperties() {
    std::vector<std::string> properties;
    for (const ParamControl& row : ParamControls()) properties.emplace_back(row.property);
    return properties;
}

// ReadRow sets values through the ParamValues setters, so Written fires for each list, check, spin
// and password row in this reading order, and Changed fires for each row whose value differs.
void SettingsToControls(const SettingsGetter& get, ParamScope scope) {
    const auto& table = ParamControls();
    // The name-alignment pair is read first, the user bar code last, and the
    // lid sensor after the unit price's weight unit (the send puts it before).
    if (scope.nameAlignment)
        for (const ParamControl& row : table)
            if (row.nameAlignment) ReadRow(get, row, scope);
    // The lid sensor row is found by name and skipped by address in the loop; it is read once,
    // right after chkPrintWeightUnitOfUnitPrice, not at its own place in the table.
    const ParamControl* cover = FindParamControl("chkCheckPrintCover");
    for (const ParamControl& row : table) {
        if (row.nameAlignment || &row == cover) continue;
        ReadRow(get, row, scope);
        if (std::string_view(row.control) == "chkPrintWeightUnitOfUnitPrice") ReadRow(get, *cover, scope);
    }
}

}  // namespace centre
