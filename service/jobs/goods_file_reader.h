#pragma once
// The goods file reader of the goods jobs: one import file (delimited or fixed
// columns, Windows-1251, DOS 866, or UTF-8/UTF-16 with a byte-order mark; the
// service's own layout or the two layouts of the scale maker's loader program)
// turned into goods records and their messages.
//
// Everything in the file is outside input: a line of any length, any bytes
// and any field positions cost at most that line (and a line is never kept
// past kMaxLineBytes). The file is read in pieces, never whole, so a file of
// hundreds of megabytes costs a few. Defaults are worked out once per file,
// not once per record, and a line is cut into fields in one reused buffer,
// so a large file parses at the speed of reading it.

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/goods_fields.h"
#include "common/service_records.h"
#include "platform/com/ole_object.h"
#include "service/service_settings.h"

// The service's goods record and message. The driver has records of the same
// names with other members; a namespace keeps the two apart in programs (the
// tests) that see both.
inline constexpr int kMessageLineCount = 16;

namespace service {

// Texts are Windows-1251.
struct MPLUData {
    std::string Name;
    int32_t Number = 0;
    int32_t AddCode = 0;
    int32_t BarCodeType = 0;
    double Price = 0;
    int32_t WeightUnit = 0;
    int32_t Dep = 0;
    double Tare = 0;
    double IcePercent = 0;
    int32_t ShlefTime = 0;
    double ProductionDate = 0;  // OLE date; 0 = none
    int32_t Tolerance = 0;
    // Position in the message list; the item is sent with message number
    // MessageIndex + 1, so -1 sends 0, "no message".
    int32_t MessageIndex = -1;
    int32_t Label = 0;
    int32_t Rebate = 0;
    double PackageWeight = 0;
    int32_t PackageType = 0;
    // The fields whose columns the item's line reaches (a bit per TGoodsFieldId; for the
    // message, that the file gives the item one): an update keeps what the scale holds
    // for the others.
    uint32_t Reached = 0;
};

// One goods message: 16 lines of Windows-1251 text, empty when made. Only
// the lines up to the last one set take room, so a file of 100,000 items with
// a one-line text each stays small.
class MMessage {
  public:
    // Line n (0..15); empty when never set or n is out of range.
    const std::string& operator[](size_t n) const {
        static const std::string empty;
        return n < lines_.size() ? lines_[n] : empty;
    }
    // Sets line n (0..15); other n are ignored.
    void Set(size_t n, std::string_view text) {
        if (n >= static_cast<size_t>(kMessageLineCount)) return;
        if (n >= lines_.size()) lines_.resize(n + 1);
        lines_[n].assign(text);
    }

  private:
    std::vector<std::string> lines_;
};

}  // namespace service

constexpr uint32_t GoodsFieldBit(int id) {
    return uint32_t(1) << id;
}

// The daemon's record member of a goods field. How the field's text reads
// follows its kind in the shared goods-field table: a whole number (list
// codes too), a decimal number with "," or "." as the decimal mark, a text as
// it stands, a date (a whole day number as the layout's default, "d.m.yyyy"
// in a line; sent only when set), the message number (the record keeps its
// index, one less; no column). What does not read keeps the value before,
// except a line's date: a date cell that holds text but no date makes its line bad.
using TGoodsMember =
    std::variant<std::string service::MPLUData::*, int32_t service::MPLUData::*, double service::MPLUData::*>;

struct TGoodsField {
    const TGoodsFieldRow* Field;  // the field's row of the shared table
    TGoodsMember Value;
    // Worked out once with the table, not once per cell: the limit the field's value must
    // keep (nullptr: none) and its units per 1 (10 to the power of its decimals).
    const TValueLimit* Limit = nullptr;
    int Scale = 1;
};

// Every goods field of a record, in the order the transfer sets them. The
// defaults read, the parsing and the transfer all go by this table.
const std::vector<TGoodsField>& GoodsFields();
const TGoodsField& GoodsFieldOf(TGoodsFieldId id);

// A driver member's value (a goods field, or its default) into the record's member:
// the message number as its index, one less.
void SetGoodsMember(const TGoodsField& field, const com::Variant& value, service::MPLUData& r);

// The driver's read-only goods defaults (PLU_..._Def) as a record, read once
// per file; throws com::OleError.
service::MPLUData ReadGoodsDefaults(const com::OleObject& driver);

// A value per goods number: a table for the numbers a goods record carries
// (six digits), a map for any other number. The reader's ingredient lines and
// the goods jobs keep per-number facts in it, so a file of millions of lines
// costs at most the numbers it names, never its lines.
class TNumberTable {
  public:
    TNumberTable() = default;
    explicit TNumberTable(int32_t none) : none_(none) {}
    // The value of number; `none` when never set.
    int32_t Get(int32_t number) const;
    void Set(int32_t number, int32_t value);
    // The numbers the table has room for without growing.
    size_t Room() const { return dense_.capacity(); }
    // Every number set, in increasing order of the table's numbers first, then
    // the others in no particular order.
    template <typename Fn>
    void ForEach(Fn fn) const {
        for (size_t n = 0; n < dense_.size(); ++n)
            if (dense_[n] != none_) fn(static_cast<int32_t>(n), dense_[n]);
        for (const auto& [number, value] : sparse_)
            if (value != none_) fn(number, value);
    }

  private:
    // Goods numbers have six digits: below this the table, a map above.
    static constexpr int32_t kDenseNumbers = 1000000;
    int32_t none_ = 0;
    std::vector<int32_t> dense_;
    std::unordered_map<int32_t, int32_t> sparse_;
};

class TGoodsFileReader {
  public:
    using LogFn = std::function<void(int level, const std::string& text)>;
    using StateFn = std::function<void(int state)>;

    // settings: the job's copy; ipAddress: the driver's IPAddress, for the
    // log lines. log and setState may be empty.
    TGoodsFileReader(const MServiceValues& settings, const service::MPLUData& defaults, std::string ipAddress,
                     LogFn log, StateFn setState);

    // Parses the file (UTF-8 path) into PLUs and Messages; true when at least
    // one goods record results. Records load state 0 on success and 3 when the
    // file cannot be read or its layout cannot be used.
    bool LoadIntoLists(const std::string& fileName);

    // What ReadGoodsFile hands over as each line is read: the line's goods item
    // and its message, the message with its index in the whole file (the
    // number a full load gives it, less one). A false answer stops the reading.
    struct TSink {
        std::function<bool(const service::MPLUData&)> Item;
        std::function<bool(int32_t index, const service::MMessage&)> Message;
    };
    // Reads the file as LoadIntoLists does, with the same log lines, states
    // and result, but hands every record to the sink as its line is read and
    // keeps none: memory stays the same whatever the file's size. In the maker's
    // layouts an ingredient line gives its text to an item read before it;
    // the items go out with the message index they had when their line was
    // read, and IngredientMessages says afterwards which message each got.
    bool ReadGoodsFile(const std::string& fileName, const TSink& sink);
    // A second reading of a file read before: no log lines and no states, and
    // in the maker's layouts each goods number's first item goes out with the
    // message the first reading's IngredientMessages gave it.
    void RereadWith(TNumberTable ingredientMessages);

    // Maker's layouts, after a reading: by goods number, the message index of
    // the number's first item (-1: no message; unset: no item of that number).
    const TNumberTable& IngredientMessages() const { return firstMessage_; }
    TNumberTable TakeIngredientMessages() { return std::move(firstMessage_); }
    // True for the maker's layouts, whose ingredient lines find their item by number.
    bool IngredientLayout() const;

    // One line of Windows-1251 text (after any code-page conversion): false
    // when it made nothing. Exposed for the tests and the bench.
    bool ParseDelimitedLine(std::string_view line);
    bool ParseFixedLine(std::string_view line);

    std::vector<service::MPLUData> PLUs;
    std::vector<service::MMessage> Messages;
    char Separator = ',';
    // Read for an update: a line that does not reach the name or the price column is not
    // left out for it, as the scale's record of the item gives them.
    bool Update = false;
    // The number of the line being read (from 1), while a sink is handed its records.
    int64_t LineNumber() const { return lineNumber_; }

    // Lines counted as bad, goods records read and messages made by the last reading.
    int BadLines = 0;
    int64_t GoodsRead = 0;
    int64_t MessagesMade = 0;
    // True when the last reading ended because the file could not be read or
    // its layout could not be used (load state 3), not for want of goods.
    bool ReadFailed = false;
    // The first line of the last reading that named a goods item and was dropped
    // all the same, because a cell of it does not read (a date that is none) or a
    // value of it does not fit a scale's record, as "line N, goods G: why"; empty
    // when there was none. Sent without that line, a full load would erase the
    // item from the scale and an update would leave it as it was, both counted
    // as done: the goods jobs refuse such a file whole. A line producers leave
    // out on purpose (goods number 0, no name, price 0) and a line too long to
    // be a goods line are not counted here.
    std::string DroppedItemLine;

    // The longest line read as a line; a longer one is a bad line, read past
    // without being kept. No goods line comes near it.
    static constexpr size_t kMaxLineBytes = size_t(1) << 20;

  private:
    bool ReadLines(const std::string& fileName, const TSink* sink);
    // reached: a bit per field number (from 1), set for the fields the line reaches. byField:
    // fields holds the layout's fields in their own order (fixed columns), not by _Pos;
    // cut then has a bit per field the line ends inside of.
    void FillPLUFromFields(const std::vector<std::string_view>& fields, uint64_t reached = ~uint64_t(0),
                           bool byField = false, uint64_t cut = 0);
    // Where layout field k stands in a line, as a bad cell's line names it: "column 5", or
    // "characters 13-18" in fixed columns. Worked out once per reader.
    const std::string& WhereOf(int k) const { return where_[static_cast<size_t>(k)]; }
    // Why the current line's item cannot go for what its line does not hold: a column the
    // item needs that it does not reach, or nothing but the goods number; empty when none.
    std::string ShortLineMisfit(const service::MPLUData& item) const;
    // Fixed columns: throws when layout field k has characters that make no column.
    void CheckFixedColumn(int k) const;
    void SetPLUDefaults(service::MPLUData& record) const;
    void MakeTemplate();
    // The message for the first goods record numbered number, or nullptr.
    service::MMessage* NewMessageFor(int32_t number);
    // The index the next message gets in the whole file.
    int32_t NextMessageIndex() const;
    // Why an item or the newest message cannot reach a scale whole; empty when it can.
    std::string ItemMisfit(const service::MPLUData& item) const;
    std::string MessageMisfit() const;
    void Log(int level, const std::string& text) const;
    void LogIp(int level, const std::string& text) const;
    void SetState(int state) const;

    const MServiceValues& settings_;
    service::MPLUData defaults_;
    std::string ip_;
    LogFn log_;
    StateFn setState_;
    bool quiet_ = false;
    int64_t lineNumber_ = 0;
    service::MPLUData template_;  // a record with every default applied
    std::array<std::string, kGoodsFieldCount> where_;
    // Maker's layouts: by goods number, the message index of its first item
    // (kNoItem before it), and what a first reading found (rereading only).
    static constexpr int32_t kNoItem = INT32_MIN;
    TNumberTable firstMessage_{kNoItem};
    std::optional<TNumberTable> finalMessage_;
    // Messages handed to a sink and dropped: the index of Messages[0] in the file.
    int32_t messageBase_ = 0;
    // The number whose first item the current line's ingredient text was given to, and its message before.
    std::optional<std::pair<int32_t, int32_t>> repointed_;
    // Why the current line's message cannot be sent whole; empty when it can.
    std::string lineMisfit_;
    // Why the current line's item cannot be read as the file has it: the first cell
    // but the number's that holds no value of its column, named; empty when every cell reads.
    std::string cellMisfit_;
    // The current line's goods-number cell when it does not read, and why.
    std::optional<std::string> numberUnread_;
    std::string numberCellMisfit_;
    // Why the current line's price cell does not read; empty when it does.
    std::string priceCellMisfit_;
    // Fixed columns: the current line's first number or date field that the line ends
    // inside of, named; empty when none.
    std::string cutMisfit_;
    // The current line's goods fields (a bit per TGoodsFieldId) whose cell holds a value
    // that reads, and those whose cell does not read.
    uint32_t valueFields_ = 0;
    uint32_t unreadFields_ = 0;
    // The current line's goods fields (a bit per TGoodsFieldId) whose cell gave a value known
    // to keep whole units of its field, and a record of a line before, kept for its room.
    uint32_t wholeUnits_ = 0;
    service::MPLUData spare_;
    // Why the current line made nothing, when it did not even name an item (an empty
    // line, a record of another type, an ingredient line without its item).
    std::string skipReason_;
    // Notes why the current line made nothing; false.
    bool Skip(std::string why) {
        skipReason_ = std::move(why);
        return false;
    }
    // The message for the ingredient line whose goods-number cell is given (where: the
    // cell's place, for a cell that does not read), or nullptr, with why.
    service::MMessage* IngredientMessage(std::string_view numberCell, std::string_view where);

    // The goods fields (in the table's order) and the message lines the layout places.
    // Worked out once per file for each placed field: its field number (a bit of Reached), and
    // the place of its text in the fields a line is cut into (its column less one when
    // delimited, its field number in fixed columns).
    struct TPlacedField {
        const TGoodsField* Field;
        TGoodsFieldId Id;
        uint32_t Bit;
        int Position;
        size_t Cell;
    };
    std::vector<TPlacedField> placedFields_;
    std::vector<int> placedMessageLines_;
    // The cells a delimited layout places (its highest _Pos) and the characters a fixed one
    // does (its furthest _PosEnd), worked out once per reader.
    int64_t layoutCells_ = 0, layoutChars_ = 0;
    // The current line's cells (delimited); the goods lines read before it and the fewest
    // cells (characters, in fixed columns) any of them reached.
    int64_t lineCells_ = 0, itemLines_ = 0, fewestReach_ = 0;
    // The characters with no Windows-1251 form the current line holds, in order.
    std::vector<char32_t> lineMarks_;
    // Reused per line: the fields' text and where each field stands in it.
    std::string lineBuf_;
    std::string shelfText_;
    std::string fieldText_;
    // What ends a delimited field's cut (1: the separator) or is looked at in it (2: a quote,
    // a vertical tab), by character, worked out for the separator sepTableFor_ (-1: none yet).
    std::array<unsigned char, 256> sepTable_{};
    int sepTableFor_ = -1;
    std::vector<std::string_view> fields_;
};

// ---- Conversions the reader uses, exposed for the tests ----
// A date "d.m.yyyy", or with its hour first, "hh:mm dd.MM.yyyy" (as the
// control centre writes the production date); 0 (no date) for a text of blanks
// or none; nothing for any other text, which is no date.
std::optional<double> GoodsTextToDate(std::string_view text);
// Reads a goods-file cell into the record's field. A cell of blanks or none keeps the
// field's default. A number column takes digits (a decimal one "." or "," as its decimal
// mark, once), blanks around them, a "-" or "+" first only where the field takes negative
// values (shelf life, rebate); no exponent, no hexadecimal, no thousands separator. A
// decimal value finer than its field keeps, or a whole number beyond any field, does not
// fit. A date column takes what GoodsTextToDate reads; a text column anything. Nothing
// when the cell reads, else why, naming the field, the cell and where (the caller's
// "column 5" or "characters 13-18").
std::optional<std::string> ReadGoodsCell(const TGoodsField& field, std::string_view cell,
                                         std::string_view where, service::MPLUData& r);
// A decimal number with "," or "." as the decimal mark, whatever the locale;
// def otherwise (a layout's default text).
double GoodsTextToFloat(std::string_view text, double def);
