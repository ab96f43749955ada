#include "centre/editor/core/goods_transfer.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "centre/editor/core/scale_command.h"
#include "centre/shell/strings.h"
#include "common/goods_limits.h"
#include "common/goods_record_room.h"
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
          textNo(d.Lookup("LabelText_CurrentNo")),
          message1(d.Lookup("LabelText_Message1")),
          message2(d.Lookup("LabelText_Message2")) {
        for (const TGoodsFieldRow& field : kGoodsFields)
            fields[static_cast<size_t>(field.Id)] = d.Lookup(field.Member);
        for (int line = 0; line < kGoodsMessageLines; ++line)
            lines[static_cast<size_t>(line)] = d.Lookup("Message_Line" + std::to_string(line + 1));
    }
    const com::OleObject::Member& operator[](TGoodsFieldId field) const {
        return fields[static_cast<size_t>(field)];
    }
    com::OleObject::Member add, current, lastError, textNo, message1, message2;
    std::array<com::OleObject::Member, kGoodsFieldRows> fields;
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
struct GoodsItem {
    const GoodsRow* row = nullptr;  // the texts stay in their cells
    GoodsValues values;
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
    GoodsItem item;
    if (const std::optional<GoodsRowMisfit> misfit =
            GoodsRowDoesNotFit(row, {packedTare, true}, &item.values, &item.message))
        throw TransferRefused(
            misfit->column >= 0
                ? (RowField(r, misfit->column) + QString::fromStdString(misfit->text)).toStdString()
                : "Goods row " + std::to_string(r) + ": " + misfit->text);
    item.row = &row;
    return item;
}

bool Failed(const com::OleObject& d, const GoodsMembers& m) {
    return d.Get(m.lastError).ToInt() != 0;
}

// A send that failed after the scale's goods were erased: its report keeps
// the driver's error and says what the scale holds now, read from the scale
// itself (the write may have stopped anywhere).
[[noreturn]] void FailedAfterClear(const com::OleObject& d, int sent, const TransferProgress& progress) {
    const int error = d.Get("LastError").ToInt();
    const QString message = TextOf(d.Get("LastErrorMessage"));
    QString note;
    progress("Reading how many goods the scale holds now...");
    try {
        d.Call("GetAllPLU");
        if (d.Get("LastError").ToInt() == 0)
            note = QString("The scale was cleared and holds %1 of %2 goods")
                       .arg(std::max(0, d.Get("PLUCount").ToInt()))
                       .arg(sent);
    } catch (const std::exception&) {
        // Said below: the count is not known.
    }
    if (note.isEmpty())
        note = QString("The scale was cleared; how many of the %1 goods it holds now could not be read")
                   .arg(sent);
    throw CommandFailedWith(error, message, note);
}

// The scale held for a transfer, its wait for another program's load told to the window
// and given up when the window says so. The driver asks goOn only while it waits, so its
// first question marks the wait's beginning also where the driver names no holder.
class TransferHold {
  public:
    TransferHold(const com::OleObject& d, bool write, const OtherProgramWait& wait) : wait_(wait) {
        // Held for the whole command already: its hold covers this transfer.
        if (wait_.held) return;
        hold_.emplace(
            d, write,
            [this] {
                if (!told_) Tell({});
                return !wait_.goOn || wait_.goOn();
            },
            [this](const std::u16string& holder) { Tell(QString::fromStdU16String(holder)); });
        if (told_ && wait_.waiting) wait_.waiting(false, {});
    }
    bool Failed() const { return hold_ && hold_->Failed(); }

  private:
    void Tell(const QString& holder) {
        told_ = true;
        if (wait_.waiting) wait_.waiting(true, holder);
    }
    const OtherProgramWait& wait_;
    bool told_ = false;
    std::optional<ScaleHold> hold_;
};

}  // namespace

QString ProductionDateWithMinutes(int row, double date) {
    if (date == 0 || ProductionDateKept(date)) return {};
    return RowField(row, kColProductionDate) + DateText(date) +
           " has minutes or seconds; the scale keeps the production date in whole hours";
}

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
                              const GoodsSendOptions& options, const TransferProgress& progress,
                              const OtherProgramWait& wait) {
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
    // What else only the scale's kind decides is checked here too, before the clear:
    // the driver would refuse it only after the scale had been emptied.
    const bool datesKept = d.Get("ProductionDate").ToBool();
    const bool longTexts = d.Get("EnableLongText").ToBool();
    // How long a name the scale's record carries: the daemon asks the same and judges
    // a name by the same rule.
    const int32_t nameRoom = PLUNameRoom(d);
    std::unordered_set<int64_t> numbers;
    std::vector<GoodsItem> items;
    items.reserve(static_cast<size_t>(goods.RowCount() - 1));
    for (int r = 1; r < goods.RowCount(); ++r) {
        items.push_back(ReadItem(goods.Row(r), r, packedTare));
        const GoodsItem& item = items.back();
        if (const QString minutes = ProductionDateWithMinutes(r, item.values[gfProductionDate]);
            !minutes.isEmpty())
            throw TransferRefused(minutes.toStdString());
        TGoodsFieldValues limited;
        for (const TGoodsFieldRow& field : kGoodsFields)
            if (field.LimitsMember != nullptr) limited.*field.LimitsMember = item.values[field.Id];
        if (const std::optional<std::string> misfit = GoodsDateOrPackageThatDoesNotFit(limited, datesKept))
            throw TransferRefused("Goods row " + std::to_string(r) + ": " + *misfit + ": nothing was sent");
        if (!numbers.insert(static_cast<int64_t>(item.values[gfNumber])).second)
            throw TransferRefused(
                "Goods row " + std::to_string(r) + ": goods " +
                std::to_string(static_cast<int64_t>(item.values[gfNumber])) +
                " is in the list more than once, and the scale keeps one record per number: "
                "nothing was sent");
        const std::string name =
            text::Utf16ToCp1251(item.row->cells[static_cast<size_t>(kColName)].toStdU16String());
        if (const std::optional<std::string> misfit = GoodsNameRoomMisfit(name.size(), nameRoom, longTexts))
            throw TransferRefused((RowField(r, kColName)).toStdString() + *misfit + ": nothing was sent");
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
        for (const TGoodsFieldRow& field : kGoodsFields) {
            const double value = item.values[field.Id];
            switch (field.Kind) {
                case TGoodsValueKind::Text:
                    d.Put(m[field.Id], Text(item.row->cells[static_cast<size_t>(field.GridColumn)]));
                    break;
                case TGoodsValueKind::Whole:
                case TGoodsValueKind::ListCoded:
                    d.Put(m[field.Id], Int(static_cast<int>(value)));
                    break;
                case TGoodsValueKind::Decimal:
                    d.Put(m[field.Id], com::Variant(value));
                    break;
                case TGoodsValueKind::Date:
                    if (value != 0) d.Put(m[field.Id], com::Variant::FromDate(value));
                    break;
                case TGoodsValueKind::MessageNo:
                    break;  // with the message's lines below
            }
        }
        if (item.message.any) {
            ++texts;
            d.Put(m[gfMessage], Int(texts));
            d.Put(m.textNo, Int(texts));
            // The buffer's messages start empty: only lines with text are put.
            for (int line = 0; line < kGoodsMessageLines; ++line)
                if (!item.message.lines[static_cast<size_t>(line)].isEmpty())
                    d.Put(m.lines[static_cast<size_t>(line)],
                          Text(item.message.lines[static_cast<size_t>(line)]));
        }
    }
    // From the clear to the texts no other program of this computer reads the scale half
    // sent, nor writes between them: the daemon's goods load holds it the same way. A send
    // given up while it waits for such a load has sent nothing, the clear included.
    const TransferHold hold(d, true, wait);
    if (hold.Failed()) {
        report.ok = false;
        return report;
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
        if (options.clearFirst) FailedAfterClear(d, static_cast<int>(items.size()), progress);
        report.ok = false;
        return report;
    }
    report.goods = static_cast<int>(items.size());
    d.Call("SetAllLabelTexts");
    if (Failed(d, m)) {
        if (options.clearFirst) FailedAfterClear(d, static_cast<int>(items.size()), progress);
        report.ok = false;
    }
    return report;
}

GoodsTransferReport GetGoods(const com::OleObject& d, TGoodsGrid& goods, THotKeyMap& keys, bool withHotKeys,
                             const GoodsDefaults& defaults, const std::function<void()>& rowsComing,
                             const OtherProgramWait& wait) {
    GoodsTransferReport report;
    const GoodsMembers m(d);
    auto failed = [&] {
        report.ok = !Failed(d, m);
        return !report.ok;
    };
    {
        // The goods, their texts and the hot keys as one moment of the scale: a load of
        // another program of this computer is waited for, never read half done.
        const TransferHold hold(d, false, wait);
        if (hold.Failed()) {
            report.ok = false;
            return report;
        }
        d.Call("GetAllPLU");
        if (failed()) return report;
        d.Call("GetAllLabelTexts");
        if (failed()) return report;
        if (withHotKeys) {
            d.Call("GetHotKeys");
            if (failed()) return report;
        }
    }
    // The map is taken from the driver only when it was read with the goods
    // (a scale with no goods has its keys all the same); otherwise the
    // driver's buffer holds nothing of this scale and the map stays, with
    // column 1 rebuilt for the new goods.
    if (withHotKeys) keys.ReadFromDriver(d);
    const int count = std::max(0, d.Get("PLUCount").ToInt());
    goods.SetRowCount(count + 1);
    if (count == 0) {
        keys.RebuildButtons(goods);
        return report;
    }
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
        for (const TGoodsFieldRow& field : kGoodsFields) {
            if (field.GridColumn < 0) continue;
            const com::Variant value = d.Get(m[field.Id]);
            switch (field.Kind) {
                case TGoodsValueKind::Text:
                    set(field.GridColumn, TextOf(value));
                    break;
                case TGoodsValueKind::Whole:
                    set(field.GridColumn, QString::number(value.ToInt()));
                    break;
                case TGoodsValueKind::Decimal:
                    set(field.GridColumn, FloatText(value.ToDouble()));
                    break;
                case TGoodsValueKind::Date: {
                    const double date = value.ToDate();
                    set(field.GridColumn, date == 0 ? QString() : FloatText(date));
                    break;
                }
                case TGoodsValueKind::ListCoded:
                    set(field.GridColumn, TextOfCode(field.Codes, value.ToInt(), defaults.Whole(field.Id)));
                    break;
                case TGoodsValueKind::MessageNo:
                    break;
            }
        }
        // No item keeps another's message lines or picture.
        for (int c = kColMessage1; c <= kColMessage16; ++c) set(c, {});
        if (!goods.Picture(n).isNull()) goods.SetPicture(n, QImage());
        const int message = d.Get(m[gfMessage]).ToInt();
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
    keys.RebuildButtons(goods);
    return report;
}

void CheckHotKeys(const THotKeyMap& keys) {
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
        if (!keys.Known(key)) continue;
        int value = 0;
        try {
            value = keys.Number(key);
        } catch (const CellConversionError& e) {
            throw TransferRefused("Hot key " + std::to_string(key) + ": " + e.what());
        }
        if (const std::optional<std::string> misfit = ValueDoesNotFit(limits::HotKeyGoods, int64_t{value}))
            throw TransferRefused("Hot key " + std::to_string(key) + ": " + *misfit);
    }
}

void SendHotKeys(const com::OleObject& driver, const THotKeyMap& keys) {
    CheckHotKeys(keys);
    // The scale takes its keys as one table: the keys nobody gave go back as
    // the scale holds them, read first; a scale whose keys cannot be read is
    // sent nothing, and the read's error is the send's.
    if (!keys.AnyScaleKeyKnown()) return;
    if (!keys.UnreadScaleKeys().empty()) {
        driver.Call("GetHotKeys");
        if (driver.Get("LastError").ToInt() != 0) return;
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
