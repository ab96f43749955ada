#pragma once

// The goods record: the fixed-size image of one goods item in the scale's goods memory
// (64 bytes, or 128 on scales with large records), and the name block that carries a
// long name outside a standard record. Pure functions over bytes: the goods transfers
// place records into packets, send the name blocks and fetch them back; everything the
// layout depends on is passed in as a PLURecordFormat.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/goods_limits.h"
#include "driver/engine/scale_data.h"

inline constexpr int kStandardPLURecordSize = 64;
inline constexpr int kLargePLURecordSize = 128;
// Bytes 0-35 of every record hold the name (or a name-block reference).
inline constexpr int kPLUNameAreaSize = 36;
// A large record continues the name at byte 64; there is room for 64 bytes there.
inline constexpr int kPLUNameContinuationOffset = 64;
inline constexpr int kMaxPLUNameContinuation = 64;
// A name block is one 256-byte block of the extended-text area.
inline constexpr int kNameBlockSize = 256;
// The longest name a name block carries: 8 header bytes, the text and CR LF fill 256.
inline constexpr int kMaxNameBlockText = kMaxGoodsNameLength;
// A name block whose length field is above this leaves the name empty.
inline constexpr int kMaxNameBlockReadText = 248;

using NameBlock = std::array<uint8_t, kNameBlockSize>;

// What a goods record's layout depends on: the scale's identity and the driver's settings.
struct PLURecordFormat {
    bool LargeRecord = false;     // 128-byte records with a name continuation
    int ExtraNameLength = 0;      // name bytes beyond 36 in a large record; 0..255 from the scale
    bool EnableLongText = true;   // long names may travel beyond the 36-byte area
    bool HasExtTextArea = false;  // the scale has an extended-text area for name blocks
    bool IcePercent = false;      // the tare bytes carry the ice percentage too
    bool ProductionDate = false;  // bytes 52-55 may carry a production date

    int RecordSize() const { return LargeRecord ? kLargePLURecordSize : kStandardPLURecordSize; }
    // Records per 256-byte packet or goods page: 4 or 2.
    int RecordsPerPacket() const { return 256 / RecordSize(); }
    // ExtraNameLength limited to the 64 bytes a large record has for it.
    int NameContinuationLength() const;
    // The longest name the record carries whole: 36 bytes, with the continuation of a
    // large record, or the 246 of a name block.
    int NameRoom() const;

    static PLURecordFormat FromScaleData(const MScaleData& data);
};

// What the transfer needs after a record has been written.
struct PLURecordWriteResult {
    bool HasNameBlock = false;  // the record refers to a name block: send Block
    NameBlock Block{};
};

// True when the item's name will travel in a name block (standard records only).
bool PLUNeedsNameBlock(const MPLUData& item, const PLURecordFormat& format);

// Writes item as one record into the first format.RecordSize() bytes of record, which are
// cleared first. A name that needs a name block refers to block nameBlockNo, and the
// block comes back in the result. Throws std::length_error when record is too small.
PLURecordWriteResult WritePLURecord(const MPLUData& item, const PLURecordFormat& format,
                                    std::span<uint8_t> record, int nameBlockNo);

// The name block of a long name (cut to 246 bytes).
NameBlock BuildNameBlock(std::string_view name);

// A record's reference to the name block that holds its name.
struct PLUNameBlockRef {
    int TextSize = 0;  // the length the record states; the block's own length is used
    int Block = 0;
};

// A slot of the goods memory whose first two bytes are FF FF holds no item.
bool IsEmptyPLUSlot(std::span<const uint8_t> record);
// The goods number a record carries (bytes 36-38, packed BCD), as the reader decodes it.
int64_t PLURecordNumber(std::span<const uint8_t> record);

// The goods numbers a reading has met, so that a page that comes twice (a late or doubled
// answer) is told from the next one. A goods number is six packed digits (1,666,665 at
// most with damaged digits): a bit for each, grown to the largest met, so that a reading of
// thousands of goods allocates nothing for each of them.
class PLUNumberSet {
  public:
    // false when the number was met before.
    bool Insert(int64_t number);
    bool Contains(int64_t number) const;

  private:
    static constexpr int64_t kBitmapNumbers = int64_t{1} << 21;
    std::vector<uint64_t> bits_;
    std::vector<int64_t> others_;  // numbers outside the bitmap (none from a real record)
};

// Decodes a record into item, which the caller has given the defaults: the fields that a
// record does not carry (or that this scale does not send) keep them. A name held in a
// name block is left empty and its reference returned; the caller fetches the block and
// sets the name from ParseNameBlock. Throws std::length_error when record is too small.
std::optional<PLUNameBlockRef> ReadPLURecord(std::span<const uint8_t> record, const PLURecordFormat& format,
                                             MPLUData& item);

// The first number field of an occupied record whose digits are not all decimal (a record
// partly erased or damaged, whose values cannot be told from real ones), by its member name.
std::optional<std::string> PLURecordFieldNotDecimal(std::span<const uint8_t> record,
                                                    const PLURecordFormat& format);

// The name a name block carries, or nothing when its length field is above 248 (the name
// then stays empty). A text that would run past the block is cut at the block's end.
std::optional<std::string> ParseNameBlock(std::span<const uint8_t> block);

// The first field of item whose value the record cannot carry (the shared table of
// common/value_limits.h): a number with more digits than its packed-BCD field, a negative
// number or price, a fraction finer than the field keeps, a value a bit field would mask
// or a word would wrap, a name longer than any scale keeps or with a character that has
// no Windows-1251 form. Nothing when every field fits. The text names the field and the
// value. Without format the tare is held to the wide field and the ice percentage not
// looked at; with it, to what that scale's record carries, and so are the name's length,
// the production date and the package fields that share its bytes.
std::optional<std::string> PLUFieldThatDoesNotFit(const MPLUData& item,
                                                  const PLURecordFormat* format = nullptr);
// Of an item that passed PLUFieldThatDoesNotFit without a format, the first field this
// scale's record cannot carry (the packed tare and the ice percentage, the name's room,
// the production date and the package fields), as PLUFieldThatDoesNotFit with the format
// would name it: a write checks its goods once before the session, and only this once the
// scale is known.
std::optional<std::string> PLUFieldThatDoesNotFitOn(const MPLUData& item, const PLURecordFormat& format);

// ---- Field codecs the record uses ----------------------------------------------------

// The amount rule: value x scale rounded to 15 significant digits; the integer when that
// is whole and fits 32 bits signed, else 0 (so 9.075 kg does not become 9.074 or 9.08).
int64_t AmountToInteger(double value, int scale);

// The packed tare form's rule: value x scale rounded to 15 significant digits, cut toward
// zero, held to 0..max (grams 0.3715 kg -> 371, 0.009 kg -> 9).
int PackedUnits(double value, int scale, int max);

// Whole hours from 2000-01-01 00:00 to the date and hour of an OLE date (minutes and
// seconds dropped); nothing for a date before 2000 or too late for 23 bits.
std::optional<int32_t> ProductionDateToHours(double date);
// The OLE date of 2000-01-01 00:00 plus hours.
double ProductionDateFromHours(int32_t hours);
