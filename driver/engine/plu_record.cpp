#include "driver/engine/plu_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/goods_limits.h"
#include "driver/engine/protocol_util.h"
#include "platform/text/text.h"

namespace {

// Record byte positions.
constexpr int kNumberAt = 36;
constexpr int kLabelAt = 39;
constexpr int kRebateAt = 40;
constexpr int kDepAt = 41;
constexpr int kBarCodeTypeAt = 42;
constexpr int kPriceAt = 43;
constexpr int kWeightUnitAt = 47;
constexpr int kShelfTimeAt = 48;
constexpr int kMessageAt = 50;
constexpr int kPackageAt = 52;
constexpr int kTareAt = 56;
constexpr int kAddCodeAt = 59;

// The packed tare form: 14 bits of grams, 10 bits of tenths of a percent.
constexpr int kPackedTareMax = 0x3FFF;
constexpr int kPackedIceMax = 0x3FF;
// The production-date form keeps 23 bits of hours; bit 23 marks the form.
constexpr int32_t kMaxProductionHours = 0x7FFFFF;
constexpr uint8_t kProductionDateMark = 0x80;

int ReadWordBE(const uint8_t* p) {
    return (p[0] << 8) | p[1];
}

// The 2000-01-01 00:00 OLE date.
double Epoch2000() {
    return text::EncodeDate(2000, 1, 1);
}

void CheckSize(size_t size, const PLURecordFormat& format) {
    if (size < static_cast<size_t>(format.RecordSize()))
        throw std::length_error("goods record buffer smaller than the record");
}

// The text of a field without its blanks at the end (as text::TrimRight drops them), copied
// once: every record of a reading has its name taken so.
// written: the record is occupied, so the field was written (see ScaleTextView).
std::string_view TrimmedView(const uint8_t* p, int count, bool written = false) {
    std::string_view text = ScaleTextView(p, static_cast<size_t>(count), written);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

std::string TrimmedBytes(const uint8_t* p, int count, bool written = false) {
    return std::string(TrimmedView(p, count, written));
}

void WriteNameArea(const MPLUData& item, const PLURecordFormat& format, uint8_t* rec, int nameBlockNo,
                   PLURecordWriteResult& result) {
    const std::string& name = item.Name;
    if (PLUNeedsNameBlock(item, format)) {
        const std::string_view text = std::string_view(name).substr(0, kMaxNameBlockText);
        // Bytes 0-1 stay 0: that is what tells a reader the area is a reference.
        StoreWordBE(rec + 2, static_cast<uint16_t>(text.size()));
        StoreWordBE(rec + 4, static_cast<uint16_t>(nameBlockNo));
        result.HasNameBlock = true;
        result.Block = BuildNameBlock(text);
        return;
    }
    std::memset(rec, ' ', kPLUNameAreaSize);
    std::memcpy(rec, name.data(), std::min<size_t>(name.size(), kPLUNameAreaSize));
    if (format.LargeRecord && format.EnableLongText && name.size() > kPLUNameAreaSize) {
        const size_t rest = std::min<size_t>(name.size() - kPLUNameAreaSize, format.NameContinuationLength());
        std::memcpy(rec + kPLUNameContinuationOffset, name.data() + kPLUNameAreaSize, rest);
    }
}

uint8_t LabelByte(int label) {
    return static_cast<uint8_t>((1u << (static_cast<unsigned>(label) & 31u)) & 0xFFu);
}

int LabelFromByte(uint8_t b) {
    if (b == 0 || (b & 1)) return 0;
    int bit = 1;
    while (!(b & (1u << bit))) ++bit;
    return bit;
}

uint8_t RebateByte(int rebate) {
    if (rebate > 0) return static_cast<uint8_t>((100 - static_cast<int64_t>(rebate)) & 0xFF);
    if (rebate < 0) return static_cast<uint8_t>(((-static_cast<int64_t>(rebate)) & 0xFF) | 0x80);
    return 0;
}

int RebateFromByte(uint8_t b) {
    if (b & 0x80) return -(b & 0x7F);
    if (b == 0) return 0;
    return 100 - b;
}

// A positive time goes as its low 16 bits (40000 as 40 9C, which the scale's reader takes
// for a negative time); 0 or less as the magnitude with the sign bit set, so 0 is 0x8000.
uint16_t ShelfTimeWord(int shelfTime) {
    if (shelfTime > 0) return static_cast<uint16_t>(shelfTime & 0xFFFF);
    return static_cast<uint16_t>(((-static_cast<int64_t>(shelfTime)) & 0x7FFF) | 0x8000);
}

int ShelfTimeFromWord(uint16_t w) {
    return (w & 0x8000) ? -(w & 0x7FFF) : (w & 0x7FFF);
}

// The product value x scale in the general format with 15 significant digits, into
// buffer; empty when it cannot be written. Rounding to 15 digits absorbs the binary error
// of the product (0.29 x 100 = 28.999999999999996 reads 29) but keeps a real fraction.
// to_chars gives the same text as printf's "%.15Lg", at a fraction of its cost: this runs
// for several fields of every goods record sent.
std::string_view ProductText(double value, int scale, std::array<char, 64>& buffer) {
    const long double product = static_cast<long double>(value) * scale;
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), product, std::chars_format::general, 15);
    if (written.ec != std::errc()) return {};
    return std::string_view(buffer.data(), static_cast<size_t>(written.ptr - buffer.data()));
}

// The packed rule by way of the text: the product rendered with 15 significant digits,
// read back and cut toward zero.
int PackedUnitsByText(double value, int scale, int max) {
    std::array<char, 64> buffer;
    const std::string_view text = ProductText(value, scale, buffer);
    if (text.empty()) return 0;
    double product = 0;
    const std::errc parsed = std::from_chars(text.data(), text.data() + text.size(), product).ec;
    // A product beyond a double is beyond the field too.
    if (parsed == std::errc::result_out_of_range) return text.front() == '-' ? 0 : max;
    if (parsed != std::errc()) return 0;
    const double units = std::trunc(product);
    if (!(units > 0)) return 0;
    return units >= max ? max : static_cast<int>(units);
}

void WritePackageBytes(const MPLUData& item, const PLURecordFormat& format, uint8_t* p) {
    std::optional<int32_t> hours;
    if (format.ProductionDate && item.PackageWeight <= 0 && item.ProductionDate != 0)
        hours = ProductionDateToHours(item.ProductionDate);
    if (hours) {
        p[0] = static_cast<uint8_t>(((*hours >> 16) & 0x7F) | kProductionDateMark);
        p[1] = static_cast<uint8_t>((*hours >> 8) & 0xFF);
        p[2] = static_cast<uint8_t>(*hours & 0xFF);
        p[3] = 0;
        return;
    }
    IntToBCDBytes(p, 3, AmountToInteger(item.PackageWeight, 1000));
    // Unsigned, so a package type of any size keeps only its low bits instead of overflowing.
    p[3] = static_cast<uint8_t>(
        (static_cast<unsigned>(item.PackageType) * 64u + (static_cast<unsigned>(item.Tolerance) & 0x3Fu)) &
        0xFFu);
}

void WriteTareBytes(const MPLUData& item, const PLURecordFormat& format, uint8_t* p) {
    if (!format.IcePercent) {
        IntToBCDBytes(p, 3, AmountToInteger(item.Tare, 1000));
        return;
    }
    const uint32_t v = static_cast<uint32_t>(PackedUnits(item.Tare, 1000, kPackedTareMax)) |
                       (static_cast<uint32_t>(PackedUnits(item.IcePercent, 10, kPackedIceMax)) << 14);
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

}  // namespace

std::optional<std::string> PLUFieldThatDoesNotFit(const MPLUData& item, const PLURecordFormat* format) {
    // The limits are shared with the loading daemon, which drops such items while it reads a file.
    if (std::optional<std::string> name = GoodsNameDoesNotFit(item.Name)) return name;
    TGoodsFieldValues v = GoodsFieldValuesOf(item);
    v.Message = item.Message;
    v.PackedTare = format != nullptr && format->IcePercent;
    if (std::optional<std::string> misfit = GoodsFieldThatDoesNotFit(v)) return misfit;
    if (format == nullptr) return std::nullopt;
    return PLUFieldThatDoesNotFitOn(item, *format);
}

std::optional<std::string> PLUFieldThatDoesNotFitOn(const MPLUData& item, const PLURecordFormat& format) {
    // The tare packed with the ice percentage keeps less than the wide field.
    if (format.IcePercent) {
        if (std::optional<std::string> misfit = ValueDoesNotFit(limits::GoodsPackedTare, item.Tare))
            return misfit;
        if (std::optional<std::string> misfit = ValueDoesNotFit(limits::GoodsIcePercent, item.IcePercent))
            return misfit;
    }
    // The room its name has and what bytes 52-55 keep.
    const TTextLimit name{"Name", format.NameRoom()};
    if (item.Name.size() > static_cast<size_t>(name.MaxLength))
        return *TextDoesNotFit(name, item.Name) +
               (format.EnableLongText ? " on this scale" : " with EnableLongText off");
    return GoodsDateOrPackageThatDoesNotFit(GoodsFieldValuesOf(item), format.ProductionDate);
}

int PLURecordFormat::NameRoom() const {
    if (!EnableLongText) return kPLUNameAreaSize;
    if (LargeRecord) return kPLUNameAreaSize + NameContinuationLength();
    return HasExtTextArea ? kMaxNameBlockText : kPLUNameAreaSize;
}

int PLURecordFormat::NameContinuationLength() const {
    return std::clamp(ExtraNameLength, 0, kMaxPLUNameContinuation);
}

PLURecordFormat PLURecordFormat::FromScaleData(const MScaleData& data) {
    PLURecordFormat f;
    f.LargeRecord = data.LargePLURecord;
    f.ExtraNameLength = data.ExtraNameLength;
    f.EnableLongText = data.EnableLongText;
    f.HasExtTextArea = !data.NoExtendedTextBlock && data.ExtendedTextBlock != 0;
    f.IcePercent = data.IcePercent;
    f.ProductionDate = data.ProductionDate;
    return f;
}

bool PLUNeedsNameBlock(const MPLUData& item, const PLURecordFormat& format) {
    // Without an extended-text area a reference would point at nothing and the scale
    // would show the reference bytes as the name: such a scale gets the first 36 bytes.
    return !format.LargeRecord && format.EnableLongText && format.HasExtTextArea &&
           item.Name.size() > kPLUNameAreaSize;
}

PLURecordWriteResult WritePLURecord(const MPLUData& item, const PLURecordFormat& format,
                                    std::span<uint8_t> record, int nameBlockNo) {
    CheckSize(record.size(), format);
    uint8_t* rec = record.data();
    std::memset(rec, 0, static_cast<size_t>(format.RecordSize()));
    PLURecordWriteResult result;
    WriteNameArea(item, format, rec, nameBlockNo, result);
    IntToBCDBytes(rec + kNumberAt, 3, item.Number);
    rec[kLabelAt] = LabelByte(item.Label);
    rec[kRebateAt] = RebateByte(item.Rebate);
    IntToBCDBytes(rec + kDepAt, 1, item.Dep);
    rec[kBarCodeTypeAt] = static_cast<uint8_t>(item.BarCodeType & 0xFF);
    IntToBCDBytes(rec + kPriceAt, 4, AmountToInteger(item.Price, 100));
    rec[kWeightUnitAt] = static_cast<uint8_t>((item.WeightUnit & 0x0F) | ((item.WeightUnitHigh & 0x0F) << 4));
    const uint16_t shelf = ShelfTimeWord(item.ShlefTime);
    rec[kShelfTimeAt] = static_cast<uint8_t>(shelf & 0xFF);
    rec[kShelfTimeAt + 1] = static_cast<uint8_t>(shelf >> 8);
    rec[kMessageAt] = static_cast<uint8_t>(item.Message & 0xFF);
    rec[kMessageAt + 1] = static_cast<uint8_t>((item.Message >> 8) & 0xFF);
    WritePackageBytes(item, format, rec + kPackageAt);
    WriteTareBytes(item, format, rec + kTareAt);
    IntToBCDBytes(rec + kAddCodeAt, 5, item.AddCode);
    return result;
}

NameBlock BuildNameBlock(std::string_view name) {
    const std::string_view text = name.substr(0, kMaxNameBlockText);
    const auto len = static_cast<uint16_t>(text.size());
    NameBlock block{};
    StoreWordBE(block.data(), static_cast<uint16_t>(len + 2));
    StoreWordBE(block.data() + 4, 8);
    StoreWordBE(block.data() + 6, len);
    std::memcpy(block.data() + 8, text.data(), text.size());
    block[8 + text.size()] = 0x0D;
    block[9 + text.size()] = 0x0A;
    return block;
}

int64_t PLURecordNumber(std::span<const uint8_t> record) {
    if (record.size() < kNumberAt + 3) return -1;
    return BCDToInt(record.data() + kNumberAt, 3);
}

bool PLUNumberSet::Insert(int64_t number) {
    if (number < 0 || number >= kBitmapNumbers) {
        if (Contains(number)) return false;
        others_.push_back(number);
        return true;
    }
    const auto word = static_cast<size_t>(number / 64);
    const uint64_t bit = uint64_t{1} << (number % 64);
    if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2));
    if ((bits_[word] & bit) != 0) return false;
    bits_[word] |= bit;
    return true;
}

bool PLUNumberSet::Contains(int64_t number) const {
    if (number < 0 || number >= kBitmapNumbers)
        return std::find(others_.begin(), others_.end(), number) != others_.end();
    const auto word = static_cast<size_t>(number / 64);
    return word < bits_.size() && (bits_[word] & (uint64_t{1} << (number % 64))) != 0;
}

// A name that begins with "яя" (0xFF 0xFF in Windows-1251) begins as an empty slot does: a
// record's goods number tells them apart, as erased flash holds no decimal digits there.
bool IsEmptyPLUSlot(std::span<const uint8_t> record) {
    if (record.size() < 2 || record[0] != 0xFF || record[1] != 0xFF) return false;
    return record.size() < kNumberAt + 3 || !IsDecimalBCD(record.data() + kNumberAt, 3);
}

std::optional<PLUNameBlockRef> ReadPLURecord(std::span<const uint8_t> record, const PLURecordFormat& format,
                                             MPLUData& item) {
    CheckSize(record.size(), format);
    const uint8_t* rec = record.data();
    std::optional<PLUNameBlockRef> ref;
    // The writer fills the name area with blanks after the name and the continuation with
    // zeros: in an occupied record (its goods number decimal digits) an area of 0xFF bytes
    // alone holds a name of "я" letters, and so does a continuation after a name that
    // filled its area, not erased flash.
    const bool occupied = IsDecimalBCD(rec + kNumberAt, 3);
    if (!format.HasExtTextArea || rec[0] != 0 || rec[1] != 0) {
        item.Name.assign(TrimmedView(rec, kPLUNameAreaSize, occupied));
    } else {
        ref = PLUNameBlockRef{ReadWordBE(rec + 2), ReadWordBE(rec + 4)};
        item.Name.clear();
    }
    if (format.LargeRecord) {
        const bool areaFull = !ref && rec[kPLUNameAreaSize - 1] != ' ' && rec[kPLUNameAreaSize - 1] != 0;
        const std::string rest = TrimmedBytes(rec + kPLUNameContinuationOffset,
                                              format.NameContinuationLength(), occupied && areaFull);
        // A long name continues right after byte 35, so its first part keeps a blank
        // that falls on the boundary; only a name without continuation loses its tail.
        if (!rest.empty() && !ref)
            item.Name = std::string(reinterpret_cast<const char*>(rec), kPLUNameAreaSize) + rest;
        else
            item.Name += rest;
    }
    item.Number = static_cast<int>(BCDToInt(rec + kNumberAt, 3));
    item.Label = LabelFromByte(rec[kLabelAt]);
    item.Rebate = RebateFromByte(rec[kRebateAt]);
    item.Dep = static_cast<int>(BCDToInt(rec + kDepAt, 1));
    item.BarCodeType = rec[kBarCodeTypeAt];
    // Dividing gives the double nearest the decimal amount, so 12.34 reads back as 12.34.
    item.Price = static_cast<double>(BCDToInt(rec + kPriceAt, 4)) / 100.0;
    item.WeightUnit = rec[kWeightUnitAt] & 0x0F;
    item.WeightUnitHigh = rec[kWeightUnitAt] >> 4;
    item.ShlefTime =
        ShelfTimeFromWord(static_cast<uint16_t>(rec[kShelfTimeAt] | (rec[kShelfTimeAt + 1] << 8)));
    item.Message = static_cast<int16_t>(rec[kMessageAt] | (rec[kMessageAt + 1] << 8));
    const uint8_t* pkg = rec + kPackageAt;
    if (format.ProductionDate && (pkg[0] & kProductionDateMark)) {
        item.ProductionDate = ProductionDateFromHours(((pkg[0] & 0x7F) << 16) | (pkg[1] << 8) | pkg[2]);
    } else {
        item.PackageWeight = static_cast<double>(BCDToInt(pkg, 3)) / 1000.0;
        item.PackageType = pkg[3] >> 6;
        item.Tolerance = pkg[3] & 0x3F;
    }
    const uint8_t* tare = rec + kTareAt;
    if (format.IcePercent) {
        const uint32_t v = (tare[0] << 16) | (tare[1] << 8) | tare[2];
        item.Tare = static_cast<double>(v & kPackedTareMax) / 1000.0;
        item.IcePercent = static_cast<double>(v >> 14) / 10.0;
    } else {
        item.Tare = static_cast<double>(BCDToInt(tare, 3)) / 1000.0;
    }
    // Ten digits may exceed the field; the low 32 bits stand, as the scale's own reader does.
    item.AddCode = static_cast<int32_t>(static_cast<uint32_t>(BCDToInt(rec + kAddCodeAt, 5)));
    return ref;
}

std::optional<std::string> PLURecordFieldNotDecimal(std::span<const uint8_t> record,
                                                    const PLURecordFormat& format) {
    CheckSize(record.size(), format);
    const uint8_t* rec = record.data();
    struct Field {
        const char* name;
        const uint8_t* at;
        int bytes;
    };
    const uint8_t* pkg = rec + kPackageAt;
    const bool packageWeight = !(format.ProductionDate && (pkg[0] & kProductionDateMark));
    const Field fields[] = {
        {"Number", rec + kNumberAt, 3},
        {"Dep", rec + kDepAt, 1},
        {"Price", rec + kPriceAt, 4},
        {"AddCode", rec + kAddCodeAt, 5},
        {"PackageWeight", packageWeight ? pkg : nullptr, 3},
        {"Tare", format.IcePercent ? nullptr : rec + kTareAt, 3},
    };
    for (const Field& field : fields)
        if (field.at != nullptr && !IsDecimalBCD(field.at, field.bytes)) return std::string(field.name);
    // (The packed forms of the same bytes, a production date or a tare with its ice share,
    // read all ones as the largest value a client may write: erased flash cannot be told
    // from it there.)
    return std::nullopt;
}

std::optional<std::string> ParseNameBlock(std::span<const uint8_t> block) {
    if (block.size() < 8) return std::nullopt;
    const size_t offset = static_cast<size_t>(ReadWordBE(block.data() + 4));
    const size_t length = static_cast<size_t>(ReadWordBE(block.data() + 6));
    if (length > kMaxNameBlockReadText) return std::nullopt;
    if (offset >= block.size()) return std::string();
    // The block says how long its text is, so erased memory shows as a length past the
    // largest (refused above), never inside the text: a 0xFF there is the letter it
    // stands for, and only a NUL ends the text early.
    const size_t count = std::min(length, block.size() - offset);
    const uint8_t* text = block.data() + offset;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(text, 0, count));
    return std::string(reinterpret_cast<const char*>(text),
                       nul != nullptr ? static_cast<size_t>(nul - text) : count);
}

int64_t AmountToInteger(double value, int scale) {
    // The 15-significant-digit rule is the shared one of the value limits, so that what
    // the limits let through is exactly what goes on.
    const std::optional<int64_t> units = WholeUnits(value, scale);
    if (!units || *units < std::numeric_limits<int32_t>::min() ||
        *units > std::numeric_limits<int32_t>::max())
        return 0;
    return *units;
}

int PackedUnits(double value, int scale, int max) {
    // The rule is rounding to 15 significant digits, then cutting toward zero, and it is
    // decided in arithmetic as AmountToInteger decides it: rounding to 15 digits moves a
    // product by at most half a unit u of its 15th digit, so it changes the cut only for a
    // product just below a whole number. Within u/4 of a whole number the rounding gives
    // that number; u*3/4 and more away from every whole number the cut is that of the
    // product itself; only the band between goes by the text. This runs twice for every
    // goods record of a scale with the packed tare.
    // A whole number of units by the limits' rule (every value that passed them) is that
    // number, so what the limits let through is exactly what goes on.
    if (const std::optional<int64_t> whole = WholeUnits(value, scale))
        return static_cast<int>(std::clamp<int64_t>(*whole, 0, max));
    const long double product = static_cast<long double>(value) * scale;
    if (!(product > 0)) return 0;    // also NaN
    if (product >= max) return max;  // also infinity: the rounding cannot fall below max
    long double unit = 1e-15L;       // u for a product below 1
    for (long double decade = 1; product >= decade; decade *= 10) unit *= 10;
    const long double whole = std::nearbyint(product);
    const long double distance = std::fabs(product - whole);
    long double units = 0;
    if (distance <= unit * 0.25L)
        units = whole;
    else if (distance >= unit * 0.75L)
        units = std::floor(product);
    else
        return PackedUnitsByText(value, scale, max);
    if (!(units > 0)) return 0;
    return units >= max ? max : static_cast<int>(units);
}

std::optional<int32_t> ProductionDateToHours(double date) {
    // Checked before decoding so that no far-off value reaches the calendar arithmetic.
    if (!std::isfinite(date) || date < Epoch2000() || date >= Epoch2000() + kMaxProductionHours / 24 + 1)
        return std::nullopt;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    text::DecodeDateTime(date, year, month, day, hour, minute, second, msec);
    const double dayStart = text::EncodeDate(year, month, day);
    const int64_t hours = (static_cast<int64_t>(dayStart - Epoch2000())) * 24 + hour;
    if (hours < 0 || hours > kMaxProductionHours) return std::nullopt;
    return static_cast<int32_t>(hours);
}

double ProductionDateFromHours(int32_t hours) {
    return Epoch2000() + hours / 24 + (hours % 24) / 24.0;
}
