#include "centre/editor/goods_transfer.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "centre/shell/strings.h"
#include "common/goods_limits.h"
#include "common/value_limits.h"
#include "platform/text/text.h"

namespace editor {

namespace {

// The driver's members, looked up once per command: a long list sets
// seventeen of them per item.
struct GoodsMembers {
    explicit GoodsMembers(const com::OleObject& d)
        : add(d.Lookup("AddPLUToBuffer")),
          current(d.Lookup("PLU_CurrentNo")),
          lastError(d.Lookup("LastError")),
          number(d.Lookup("PLU_Number")),
          name(d.Lookup("PLU_Name")),
          addCode(d.Lookup("PLU_AddCode")),
          barCode(d.Lookup("PLU_BarCodeType")),
          price(d.Lookup("PLU_Price")),
          weightUnit(d.Lookup("PLU_WeightUnit")),
          dep(d.Lookup("PLU_Dep")),
          tare(d.Lookup("PLU_Tare")),
          ice(d.Lookup("PLU_IcePercent")),
          shelf(d.Lookup("PLU_ShlefTime")),
          date(d.Lookup("PLU_ProductionDate")),
          label(d.Lookup("PLU_Label")),
          rebate(d.Lookup("PLU_Rebate")),
          packageType(d.Lookup("PLU_PackageType")),
          packageWeight(d.Lookup("PLU_PackageWeight")),
          tolerance(d.Lookup("PLU_Tolerance")),
          message(d.Lookup("PLU_Message")),
          textNo(d.Lookup("LabelText_CurrentNo")),
          message1(d.Lookup("LabelText_Message1")),
          message2(d.Lookup("LabelText_Message2")) {
        for (int line = 0; line < kGoodsMessageLines; ++line)
            lines[static_cast<size_t>(line)] = d.Lookup("Message_Line" + std::to_string(line + 1));
    }
    com::OleObject::Member add, current, lastError, number, name, addCode, barCode, price, weightUnit, dep,
        tare, ice, shelf, date, label, rebate, packageType, packageWeight, tolerance, message, textNo,
        message1, message2;
    std::array<com::OleObject::Member, kGoodsMessageLines> lines;
};

com::Variant Int(int value) {
    return com::Variant(int32_t(value));
}

com::Variant Text(const QString& text) {
    return com::Variant(text.toStdU16String());
}

QString TextOf(const com::Variant& value) {
    return QString::fromStdU16String(value.ToText());
}

// One goods row as it goes to the driver, every cell read and checked.
// The record's fields carry the driver's names, so the shared table's check
// takes them as it takes the driver's and the daemon's items.
struct GoodsItem {
    int Number = 0, AddCode = 0, BarCodeType = 0, WeightUnit = 0, Dep = 0, ShlefTime = 0, Label = 0,
        Rebate = 0, PackageType = 0, Tolerance = 0;
    QString name;
    double Price = 0, Tare = 0, IcePercent = 0, PackageWeight = 0;
    double ProductionDate = 0;  // 0: none
    GoodsMessage message;
};

QString RowField(int row, int column) {
    static const std::array<QString, kGoodsColumns> header = TGoodsGrid::HeaderTexts();
    return "Goods row " + QString::number(row) + ", " + header[static_cast<size_t>(column)] + ": ";
}

QString DateText(double date) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    text::DecodeDateTime(date, year, month, day, hour, minute, second, msec);
    char out[32];
    std::snprintf(out, sizeof out, "%02d.%02d.%04d %02d:%02d:%02d", day, month, year, hour, minute, second);
    return out;
}

// The row read as the driver takes it, or the first reason it cannot go whole.
GoodsItem ReadItem(const GoodsRow& row, int r, bool packedTare) {
    const GoodsLists& lists = GoodsLists::English();
    GoodsItem item;
    int column = kColNumber;
    auto cell = [&](int c) -> const QString& {
        column = c;
        return row.cells[static_cast<size_t>(c)];
    };
    auto listIndex = [&](const QStringList& list, int c) {
        const auto index = static_cast<int>(list.indexOf(cell(c)));
        if (index < 0)
            throw TransferRefused(
                (RowField(r, c) + "'" + cell(c) + "' is none of the items of its list").toStdString());
        return index;
    };
    try {
        item.Number = CellInt(cell(kColNumber));
        item.name = cell(kColName);
        item.AddCode = CellInt(cell(kColCode));
        item.BarCodeType = BarcodeCodeFromText(cell(kColBarCodeType));
        item.Price = CellFloat(cell(kColPrice));
        item.WeightUnit = listIndex(lists.weightUnits, kColWeightUnit);
        item.Dep = CellInt(cell(kColDep));
        item.Tare = CellFloat(cell(kColTare));
        item.IcePercent = CellFloat(cell(kColIcePercent));
        item.ShlefTime = CellInt(cell(kColShlefTime));
        if (!cell(kColProductionDate).trimmed().isEmpty())
            item.ProductionDate = CellFloat(cell(kColProductionDate));
        item.Label = listIndex(lists.labelFormats, kColLabel);
        item.Rebate = RebateCodeFromText(cell(kColRebate));
        item.PackageType = listIndex(lists.packageTypes, kColPackageType);
        item.PackageWeight = CellFloat(cell(kColPackageWeight));
        item.Tolerance = CellInt(cell(kColTolerance));
        column = kColMessage1;
        item.message = GoodsMessageLines(row);
    } catch (const CellConversionError& e) {
        throw TransferRefused((RowField(r, column) + QString::fromUtf8(e.what())).toStdString());
    }
    // What the scale's record cannot carry is refused here, by the table the
    // driver and the daemon check with, before the scale is erased: the
    // driver would refuse it only after the clear.
    TGoodsFieldValues values = GoodsFieldValuesOf(item);
    values.PackedTare = packedTare;
    if (const std::optional<std::string> misfit = GoodsFieldThatDoesNotFit(values))
        throw TransferRefused("Goods row " + std::to_string(r) + ": " + *misfit);
    if (const std::optional<std::string> misfit =
            Utf8TextDoesNotFit(limits::GoodsName, item.name.toStdString()))
        throw TransferRefused("Goods row " + std::to_string(r) + ": " + *misfit);
    if (item.message.any) {
        std::string text;  // the lines without separators, as the scale counts them
        for (const QString& line : item.message.lines) text += line.toStdString();
        if (const std::optional<std::string> misfit = Utf8TextDoesNotFit(limits::MessageText, text))
            throw TransferRefused("Goods row " + std::to_string(r) + ": " + *misfit);
    }
    return item;
}

bool Failed(const com::OleObject& d, const GoodsMembers& m) {
    return d.Get(m.lastError).ToInt() != 0;
}

}  // namespace

QString GoodsRowThatDoesNotFit(const TGoodsGrid& goods, int row) {
    try {
        // The tare is checked against the wide field, as the daemon's reader
        // checks it: the scale's record form is not known here.
        ReadItem(goods.Row(row), row, false);
        return {};
    } catch (const TransferRefused& e) {
        return QString::fromUtf8(e.what());
    }
}

GoodsTransferReport SendGoods(const com::OleObject& d, const TGoodsGrid& goods,
                              const GoodsSendOptions& options, const TransferProgress& progress) {
    GoodsTransferReport report;
    if (goods.RowCount() <= 1) return report;
    const GoodsMembers m(d);
    // What the scale holds (its count of messages, the form of its record)
    // comes from its link test: the window ran one at opening; a scale that
    // did not answer then is asked now, before anything is checked or sent.
    int capacity = d.Get("MaxMessages").ToInt();
    if (capacity <= 0) {
        d.Call("TestLink");
        if (Failed(d, m)) {
            report.ok = false;
            return report;
        }
        capacity = d.Get("MaxMessages").ToInt();
    }
    // A scale that keeps the ice percentage packs the tare with it in a smaller field.
    const bool packedTare = d.Get("IcePercent").ToBool();
    std::vector<GoodsItem> items;
    items.reserve(static_cast<size_t>(goods.RowCount() - 1));
    for (int r = 1; r < goods.RowCount(); ++r) {
        items.push_back(ReadItem(goods.Row(r), r, packedTare));
        const GoodsItem& item = items.back();
        if (item.ProductionDate != 0 && !ProductionDateKept(item.ProductionDate))
            throw TransferRefused(
                (RowField(r, kColProductionDate) + DateText(item.ProductionDate) +
                 " has minutes or seconds; the scale keeps the production date in whole hours")
                    .toStdString());
        if (item.message.any) ++report.messages;
    }
    if (capacity > 0 && report.messages > capacity)
        throw TransferRefused(std::to_string(report.messages) +
                              " goods rows have a message, but the scale holds " + std::to_string(capacity) +
                              " messages: nothing was sent");
    // The buffers are filled first: a list longer than the scale holds stops
    // the command before the scale's goods are erased or written.
    d.Call("InitBufferPLU");
    d.Call("InitBufferLabelTexts");
    int texts = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const GoodsItem& item = items[i];
        d.Call(m.add);
        if (Failed(d, m)) {  // past the scale's capacity
            report.ok = false;
            return report;
        }
        d.Put(m.current, Int(static_cast<int>(i + 1)));
        d.Put(m.number, Int(item.Number));
        d.Put(m.name, Text(item.name));
        d.Put(m.addCode, Int(item.AddCode));
        d.Put(m.barCode, Int(item.BarCodeType));
        d.Put(m.price, com::Variant(item.Price));
        d.Put(m.weightUnit, Int(item.WeightUnit));
        d.Put(m.dep, Int(item.Dep));
        d.Put(m.tare, com::Variant(item.Tare));
        d.Put(m.ice, com::Variant(item.IcePercent));
        d.Put(m.shelf, Int(item.ShlefTime));
        if (item.ProductionDate != 0) d.Put(m.date, com::Variant::FromDate(item.ProductionDate));
        d.Put(m.label, Int(item.Label));
        d.Put(m.rebate, Int(item.Rebate));
        d.Put(m.packageType, Int(item.PackageType));
        d.Put(m.packageWeight, com::Variant(item.PackageWeight));
        d.Put(m.tolerance, Int(item.Tolerance));
        if (item.message.any) {
            ++texts;
            d.Put(m.message, Int(texts));
            d.Put(m.textNo, Int(texts));
            // The buffer's messages start empty: only lines with text are put.
            for (int line = 0; line < kGoodsMessageLines; ++line)
                if (!item.message.lines[static_cast<size_t>(line)].isEmpty())
                    d.Put(m.lines[static_cast<size_t>(line)],
                          Text(item.message.lines[static_cast<size_t>(line)]));
        }
    }
    if (options.clearFirst) {
        progress(centre::Str(centre::kStrFullResetRunning));
        d.Call("ClearAllPLUAndLabelTexts");
        if (Failed(d, m)) {
            report.ok = false;
            return report;
        }
        progress(centre::Str(centre::kStrSendingToScale));
    }
    d.Call("SetAllPLU");
    if (Failed(d, m)) {
        report.ok = false;
        return report;
    }
    report.goods = static_cast<int>(items.size());
    d.Call("SetAllLabelTexts");
    if (Failed(d, m)) report.ok = false;
    return report;
}

GoodsTransferReport GetGoods(const com::OleObject& d, TGoodsGrid& goods, THotKeyMap& keys, bool withHotKeys,
                             const GoodsDefaults& defaults, const std::function<void()>& rowsComing) {
    GoodsTransferReport report;
    const GoodsMembers m(d);
    auto failed = [&] {
        report.ok = !Failed(d, m);
        return !report.ok;
    };
    d.Call("GetAllPLU");
    if (failed()) return report;
    d.Call("GetAllLabelTexts");
    if (failed()) return report;
    if (withHotKeys) {
        d.Call("GetHotKeys");
        if (failed()) return report;
        keys.ClearScaleKeys();
    }
    const int count = std::max(0, d.Get("PLUCount").ToInt());
    const GoodsLists& lists = GoodsLists::English();
    goods.SetRowCount(count + 1);
    if (count == 0) return report;
    rowsComing();
    struct Update {
        TGoodsGrid& grid;
        explicit Update(TGoodsGrid& g) : grid(g) { grid.BeginUpdate(); }
        ~Update() { grid.EndUpdate(); }
    } update(goods);
    for (int n = 1; n <= count; ++n) {
        d.Put(m.current, Int(n));
        auto set = [&](int c, const QString& text) { goods.SetCell(n, c, text); };
        set(kColNo, QString::number(n));
        set(kColButton, {});
        set(kColNumber, QString::number(d.Get(m.number).ToInt()));
        set(kColName, TextOf(d.Get(m.name)));
        set(kColCode, QString::number(d.Get(m.addCode).ToInt()));
        set(kColBarCodeType, BarcodeTextFromCode(d.Get(m.barCode).ToInt()));
        set(kColPrice, FloatText(d.Get(m.price).ToDouble()));
        set(kColWeightUnit, ListText(lists.weightUnits, d.Get(m.weightUnit).ToInt(), defaults.weightUnit));
        set(kColDep, QString::number(d.Get(m.dep).ToInt()));
        set(kColTare, FloatText(d.Get(m.tare).ToDouble()));
        set(kColIcePercent, FloatText(d.Get(m.ice).ToDouble()));
        set(kColShlefTime, QString::number(d.Get(m.shelf).ToInt()));
        const double date = d.Get(m.date).ToDate();
        set(kColProductionDate, date == 0 ? QString() : FloatText(date));
        set(kColLabel, ListText(lists.labelFormats, d.Get(m.label).ToInt(), defaults.label));
        set(kColRebate, RebateTextFromCode(d.Get(m.rebate).ToInt()));
        set(kColPackageType,
            ListText(lists.packageTypes, d.Get(m.packageType).ToInt(), defaults.packageType));
        set(kColPackageWeight, FloatText(d.Get(m.packageWeight).ToDouble()));
        set(kColTolerance, QString::number(d.Get(m.tolerance).ToInt()));
        // No item keeps another's message lines or picture.
        for (int c = kColMessage1; c <= kColMessage16; ++c) set(c, {});
        if (!goods.Picture(n).isNull()) goods.SetPicture(n, QImage());
        const int message = d.Get(m.message).ToInt();
        if (message != 0) {
            // Line 1 is the additional line, lines 2 to 16 the message column
            // as the goods dialog edits it: sent again, they give the same lines.
            d.Put(m.textNo, Int(message));
            set(kColMessage1, TextOf(d.Get(m.message1)));
            set(kColMessage2, TextOf(d.Get(m.message2)));
            ++report.messages;
        }
    }
    report.goods = count;
    // The map is taken from the driver only when it was read with the goods;
    // otherwise the driver's buffer holds nothing of this scale and the map
    // stays, with column 1 rebuilt for the new goods.
    if (withHotKeys) keys.ReadFromDriver(d);
    keys.RebuildButtons(goods);
    return report;
}

void SendHotKeys(const com::OleObject& driver, const THotKeyMap& keys) {
    const std::vector<int> lost = keys.KeysTheScaleLoses();
    if (!lost.empty()) {
        QStringList names;
        for (int key : lost) names << QString::number(key);
        throw TransferRefused(("Hot keys " + names.join(", ") +
                               " hold goods, but the scale keeps keys 1 to " +
                               QString::number(kScaleHotKeys) + " only: nothing was sent")
                                  .toStdString());
    }
    for (int key = 1; key <= kScaleHotKeys; ++key) {
        int value = 0;
        try {
            value = keys.Number(key);
        } catch (const CellConversionError& e) {
            throw TransferRefused("Hot key " + std::to_string(key) + ": " + e.what());
        }
        if (const std::optional<std::string> misfit = ValueDoesNotFit(limits::HotKeyGoods, int64_t{value}))
            throw TransferRefused("Hot key " + std::to_string(key) + ": " + *misfit);
    }
    keys.PutIntoDriver(driver);
    driver.Call("SetHotKeys");
}

bool GetHotKeys(const com::OleObject& driver, THotKeyMap& keys, TGoodsGrid& goods) {
    driver.Call("GetHotKeys");
    if (driver.Get("LastError").ToInt() != 0) return false;
    keys.ReadFromDriver(driver);
    keys.RebuildButtons(goods);
    return true;
}

}  // namespace editor
