#pragma once
// The goods file reader of the goods jobs: one import file (delimited or fixed
// columns, Windows-1251, DOS 866, or UTF-8/UTF-16 with a byte-order mark; the
// service's own layout or the two layouts of the scale maker's loader program)
// turned into goods records and their messages.
//
// Everything in the file is outside input: a line of any length, any bytes
// and any field positions cost at most that line. Defaults are worked out
// once per file, not once per record, and a line is cut into fields in one
// reused buffer, so a large file parses at the speed of reading it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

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

// How a goods field's text becomes its value, whether the text is the field
// layout's default (DefVal) or a column of an import line; what does not read
// keeps the value before.
enum class TGoodsFieldKind {
    Text,       // as it stands
    Whole,      // a whole number
    Decimal,    // a decimal number, "," or "." as the decimal mark
    Date,       // a whole day number as a default, "d.m.yyyy" in a line; sent only when set
    MessageNo,  // the message number (the record keeps its index, one less); no column
};

using TGoodsMember =
    std::variant<std::string service::MPLUData::*, int32_t service::MPLUData::*, double service::MPLUData::*>;

// One goods field: its column in the field layout, the driver members that
// send it and give its default, the record's member and how its text reads.
struct TGoodsField {
    int Key;                    // row of the goods field table (GoodsFieldNames); -1: no column
    const char* Member;         // the driver's member the transfer sets: "PLU_Price"
    const char* DefaultMember;  // the driver's read-only default: "PLU_Price_Def"; nullptr: none (zero)
    TGoodsMember Value;
    TGoodsFieldKind Kind;
};

// Every goods field of a record, in the order the transfer sets them. The
// defaults read, the parsing and the transfer all go by this table.
const std::vector<TGoodsField>& GoodsFields();

// The driver's read-only goods defaults (PLU_..._Def) as a record, read once
// per file; throws com::OleError.
service::MPLUData ReadGoodsDefaults(const com::OleObject& driver);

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
    bool LoadGoodsFile(const std::string& fileName);

    // One line of Windows-1251 text (after any code-page conversion): false
    // when it made nothing. Exposed for the tests and the bench.
    bool ParseDelimitedLine(std::string_view line);
    bool ParseFixedLine(std::string_view line);

    std::vector<service::MPLUData> PLUs;
    std::vector<service::MMessage> Messages;
    char Separator = ',';

    // Lines counted as bad by the last LoadGoodsFile.
    int BadLines = 0;

  private:
    void FillPLUFromFields(const std::vector<std::string_view>& fields);
    void SetPLUDefaults(service::MPLUData& record) const;
    void MakeTemplate();
    // The message for the first goods record numbered number, or nullptr.
    service::MMessage* NewMessageFor(int32_t number);
    // Why an item or the newest message cannot reach a scale whole; empty when it can.
    std::string ItemMisfit(const service::MPLUData& item) const;
    std::string MessageMisfit() const;
    void Log(int level, const std::string& text) const;
    void LogIp(int level, const std::string& text) const;

    const MServiceValues& settings_;
    service::MPLUData defaults_;
    std::string ip_;
    LogFn log_;
    StateFn setState_;
    service::MPLUData template_;  // a record with every default applied
    std::unordered_map<int32_t, size_t> firstByNumber_;
    // The item the current line's ingredient text was given to, and its message before.
    std::optional<std::pair<size_t, int32_t>> repointed_;
    // Why the current line's message cannot be sent whole; empty when it can.
    std::string lineMisfit_;

    // Reused per line: the fields' text and where each field stands in it.
    std::string lineBuf_;
    std::string shelfText_;
    std::string fieldText_;
    std::vector<std::pair<size_t, size_t>> fieldSpans_;
    std::vector<std::string_view> fields_;
};

// ---- Conversions the reader uses, exposed for the tests ----
// A date "d.m.yyyy" ("dd.MM.yyyy" as the control centre writes it), date
// only; 0 for any other text.
double GoodsTextToDate(std::string_view text);
// A decimal number with "," or "." as the decimal mark, whatever the locale;
// def otherwise.
double GoodsTextToFloat(std::string_view text, double def);
