#include "service/jobs/goods_file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <variant>

#include "common/goods_limits.h"
#include "common/service_protocol.h"
#include "common/service_utils.h"
#include "platform/text/text.h"

using service::MMessage;
using service::MPLUData;

namespace {

// The first message line's field of a goods file line.
constexpr int kFirstMessageLine = kGoodsFileValueFields;

int ToInt(std::string_view s, int def) {
    int value = 0;
    return text::TryStrToInt(s, value) ? value : def;
}

// Whether bytes, fed a piece at a time, are well-formed UTF-8 (no overlong form, no
// surrogate, nothing past U+10FFFF), and whether they hold a character of more than
// one byte.
class TUtf8Check {
  public:
    void Feed(std::string_view bytes) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end && !bad_) {
            // Runs of ASCII, most of a goods file, eight bytes at a time.
            if (need_ == 0) {
                uint64_t eight = 0;
                while (end - p >= 8) {
                    std::memcpy(&eight, p, 8);
                    if ((eight & 0x8080808080808080u) != 0) break;
                    p += 8;
                }
                if (p == end) break;
            }
            const auto c = static_cast<unsigned char>(*p++);
            if (need_ > 0) {
                if (c < lo_ || c > hi_) bad_ = true;
                lo_ = 0x80, hi_ = 0xBF;
                --need_;
                continue;
            }
            if (c < 0x80) continue;
            multiByte_ = true;
            if (c >= 0xC2 && c <= 0xDF) {
                need_ = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                need_ = 2;
                if (c == 0xE0) lo_ = 0xA0;
                if (c == 0xED) hi_ = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                need_ = 3;
                if (c == 0xF0) lo_ = 0x90;
                if (c == 0xF4) hi_ = 0x8F;
            } else {
                bad_ = true;
            }
        }
    }
    bool Bad() const { return bad_; }
    // Everything fed is UTF-8 and holds a character of several bytes.
    bool MultiByteUtf8() const { return !bad_ && need_ == 0 && multiByte_; }

  private:
    int need_ = 0;  // continuation bytes still to come
    unsigned char lo_ = 0x80, hi_ = 0xBF;
    bool multiByte_ = false;
    bool bad_ = false;
};

// Appends the Windows-1251 form of a UTF-16 text, with kNoCp1251Form for each character
// that has none; each such character is noted in marks with where it stands in out, so
// that a refusal can name it rather than the mark.
void AppendMarked(std::u16string_view utf16, std::string& out,
                  std::vector<std::pair<size_t, char32_t>>& marks) {
    out.reserve(out.size() + utf16.size());
    for (size_t pos = 0; pos < utf16.size();) {
        const char16_t unit = utf16[pos];
        if (unit < 0x80) {
            out += static_cast<char>(unit);
            ++pos;
            continue;
        }
        // One character: a surrogate pair (never in Windows-1251) or one unit.
        size_t length = 1;
        char32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && pos + 1 < utf16.size() && utf16[pos + 1] >= 0xDC00 &&
            utf16[pos + 1] <= 0xDFFF) {
            length = 2;
            code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(utf16[pos + 1]) - 0xDC00);
        }
        const std::string converted = length == 1 ? text::Utf16ToCp1251(utf16.substr(pos, 1)) : std::string();
        pos += length;
        // The converter puts "?" for a character it has no byte for.
        if (converted.size() == 1 && converted[0] != '?' && converted[0] != kNoCp1251Form) {
            out += converted[0];
        } else {
            marks.emplace_back(out.size(), code);
            out += kNoCp1251Form;
        }
    }
}

// A goods file's lines as Windows-1251 text, read a piece at a time: a
// byte-order mark selects UTF-8 or UTF-16 (either byte order); without one, a
// file that is well-formed UTF-8 throughout and holds letters of several bytes
// is read as UTF-8 (Cyrillic in Windows-1251 or DOS 866 practically never forms
// UTF-8), and anything else is taken as it stands. A character with no
// Windows-1251 form is marked, so that its line is dropped as one the scale
// cannot carry instead of reaching it as "?". CR LF, CR and LF each end a line, as a text list
// reads them, and a break after the last line makes no empty line. A line
// longer than the limit is read past and comes back empty, marked overlong.
class TFileLines {
  public:
    TFileLines(const std::string& path, std::string nameText, size_t maxLine)
        : name_(std::move(nameText)), maxLine_(maxLine) {
        do fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw std::runtime_error("Cannot open file " + name_ + ".");
    }
    ~TFileLines() {
        if (fd_ >= 0) close(fd_);
    }
    TFileLines(const TFileLines&) = delete;
    TFileLines& operator=(const TFileLines&) = delete;

    // Known once the first line is read: the file is Unicode (with a byte-order mark,
    // or UTF-8 found without one), its text converted to Windows-1251.
    bool Unicode() const { return coding_ != Coding::Unknown && coding_ != Coding::Plain; }
    bool Utf8WithoutMark() const { return utf8WithoutMark_; }
    // True when the line Next gave last ended the file without a line break.
    bool EndedWithoutBreak() const { return endedWithoutBreak_; }
    // The characters of line (the last Next gave) that have no Windows-1251 form, in the
    // order of their marks in it.
    void MarksOf(std::string_view line, std::vector<char32_t>& marks) const {
        marks.clear();
        if (marks_.empty() || line.empty()) return;
        const auto from = static_cast<size_t>(line.data() - text_.data()), to = from + line.size();
        for (const auto& [at, code] : marks_)
            if (at >= from && at < to) marks.push_back(code);
    }

    bool Next(std::string_view& line, bool& overlong) {
        overlong = false;
        endedWithoutBreak_ = false;
        for (;;) {
            const char* p = text_.data();
            const size_t n = text_.size();
            // The line's end: the first LF, or a CR before it (two searches of the library,
            // each many bytes at a time, where a look at every byte costs a goods line more
            // than the rest of its reading).
            size_t i = n;
            if (scan_ < n) {
                const void* lf = std::memchr(p + scan_, '\n', n - scan_);
                const size_t until = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
                const void* cr = std::memchr(p + scan_, '\r', until - scan_);
                i = cr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : until;
            }
            if (i < n) {
                // A CR at the end of what is read may be the first half of CR LF.
                if (p[i] == '\r' && i + 1 == n && !eof_) {
                    scan_ = i;
                    Compact();
                    Fill();
                    continue;
                }
                const size_t next = i + ((p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1);
                // A line may end in the piece after the one that passed the limit.
                overlong = skipping_ || i - pos_ > maxLine_;
                line = overlong ? std::string_view() : std::string_view(text_).substr(pos_, i - pos_);
                skipping_ = false;
                pos_ = scan_ = next;
                return true;
            }
            if (eof_) {
                if (pos_ >= n && !skipping_) return false;
                overlong = skipping_ || n - pos_ > maxLine_;
                line = overlong ? std::string_view() : std::string_view(text_).substr(pos_);
                skipping_ = false;
                endedWithoutBreak_ = true;
                pos_ = scan_ = n;
                return true;
            }
            if (n - pos_ > maxLine_) {
                // No goods line comes near the limit: the rest of this one is not kept.
                skipping_ = true;
                pos_ = scan_ = n;
            } else {
                scan_ = n;
            }
            Compact();
            Fill();
        }
    }

  private:
    enum class Coding { Unknown, Plain, Utf8, Utf16LE, Utf16BE };
    static constexpr size_t kPiece = size_t(1) << 20;

    // Drops the text before the current line.
    void Compact() {
        if (pos_ == 0) return;
        if (!marks_.empty()) {
            std::erase_if(marks_, [&](const std::pair<size_t, char32_t>& mark) { return mark.first < pos_; });
            for (auto& mark : marks_) mark.first -= pos_;
        }
        text_.erase(0, pos_);
        scan_ -= pos_;
        pos_ = 0;
    }

    // Reads the next piece and appends it to the text; at the end of the file sets eof_.
    void Fill() {
        // The bytes kept from the piece before (a character cut at its end) stay first;
        // the buffer keeps its room from piece to piece, so it is not cleared for each.
        const size_t had = rawSize_;
        if (raw_.size() < had + kPiece) raw_.resize(had + kPiece);
        size_t got = 0;
        // The first piece must hold a byte-order mark whole, if there is one.
        while (got < kPiece && (got == 0 || (coding_ == Coding::Unknown && had + got < 3))) {
            ssize_t r = read(fd_, raw_.data() + had + got, kPiece - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw std::runtime_error("Cannot read file " + name_ + ".");
            if (r == 0) {
                eof_ = true;
                break;
            }
            got += static_cast<size_t>(r);
        }
        rawSize_ = had + got;
        std::string_view bytes(raw_.data(), rawSize_);
        if (coding_ == Coding::Unknown) {
            auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
            if (starts("\xEF\xBB\xBF")) {
                coding_ = Coding::Utf8;
                bytes.remove_prefix(3);
            } else if (starts("\xFF\xFE")) {
                coding_ = Coding::Utf16LE;
                bytes.remove_prefix(2);
            } else if (starts("\xFE\xFF")) {
                coding_ = Coding::Utf16BE;
                bytes.remove_prefix(2);
            } else if (WholeFileIsUtf8()) {
                coding_ = Coding::Utf8;
                utf8WithoutMark_ = true;
            } else {
                coding_ = Coding::Plain;
            }
        }
        size_t used = bytes.size();
        switch (coding_) {
            case Coding::Unknown:
            case Coding::Plain:
                text_.append(bytes);
                break;
            case Coding::Utf8: {
                // A character cut by the end of the piece waits for the rest of it.
                if (!eof_) {
                    size_t lead = bytes.size();
                    for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
                        auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
                        if ((c & 0xC0) != 0x80) {
                            lead = bytes.size() - back;
                            break;
                        }
                    }
                    if (lead < bytes.size()) {
                        auto c = static_cast<unsigned char>(bytes[lead]);
                        size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                        if (lead + length > bytes.size()) used = lead;
                    }
                }
                AppendMarked(text::Utf8ToUtf16(bytes.substr(0, used)), text_, marks_);
                break;
            }
            case Coding::Utf16LE:
            case Coding::Utf16BE: {
                const bool le = coding_ == Coding::Utf16LE;
                used = bytes.size() & ~size_t(1);  // an odd last byte is half a character
                wide_.clear();
                for (size_t i = 0; i < used; i += 2) {
                    auto lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
                    auto hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]);
                    wide_.push_back(static_cast<char16_t>(lo | hi << 8));
                }
                // The first half of a pair waits for its second.
                if (!eof_ && !wide_.empty() && wide_.back() >= 0xD800 && wide_.back() <= 0xDBFF) {
                    wide_.pop_back();
                    used -= 2;
                }
                AppendMarked(wide_, text_, marks_);
                if (eof_) used = bytes.size();
                break;
            }
        }
        const size_t kept = bytes.size() - used;
        std::memmove(raw_.data(), raw_.data() + rawSize_ - kept, kept);
        rawSize_ = kept;
    }

    // The whole file read once ahead, apart from the reading of its lines.
    bool WholeFileIsUtf8() const {
        TUtf8Check check;
        std::string piece(size_t(64) << 10, '\0');
        for (off_t at = 0;;) {
            const ssize_t r = pread(fd_, piece.data(), piece.size(), at);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw std::runtime_error("Cannot read file " + name_ + ".");
            if (r == 0) break;
            check.Feed(std::string_view(piece.data(), static_cast<size_t>(r)));
            if (check.Bad()) return false;
            at += r;
        }
        return check.MultiByteUtf8();
    }

    int fd_ = -1;
    std::string name_;
    size_t maxLine_;
    Coding coding_ = Coding::Unknown;
    std::vector<char> raw_;  // bytes read, the first rawSize_ of them not yet decoded
    size_t rawSize_ = 0;
    std::u16string wide_;
    std::string text_;  // decoded text from the current line on
    size_t pos_ = 0;    // where the current line starts in text_
    size_t scan_ = 0;   // how far text_ is known to hold no line break
    bool eof_ = false;
    bool skipping_ = false;  // within a line past the limit
    bool utf8WithoutMark_ = false;
    bool endedWithoutBreak_ = false;
    // Where text_ holds a character with no Windows-1251 form, and which.
    std::vector<std::pair<size_t, char32_t>> marks_;
};

// The characters of DOS 866 with their Windows-1251 form, kNoCp1251Form for those that have
// none (the box-drawing characters and the like), and their code in Unicode: worked out
// once, so a line converts at a byte's look-up a character.
struct TDosTable {
    std::array<char, 256> Cp1251{};
    std::array<char32_t, 256> Code{};
    TDosTable() {
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            const std::string converted = text::Cp866ToCp1251(one);
            const std::u16string wide = text::Cp866ToUtf16(one);
            Code[b] = wide.size() == 1 ? wide[0] : 0xFFFD;
            Cp1251[b] =
                converted.size() == 1 && (converted[0] != '?' || b == '?') ? converted[0] : kNoCp1251Form;
        }
    }
};

const TDosTable& DosTable() {
    static const TDosTable table;
    return table;
}

// A refusal's text with each character mark in it replaced by the character it stands
// for, as U+ and its code (the log is Windows-1251, which has no form for it), taken in
// order from the line's marks; a malformed sequence as such.
std::string Readable(std::string text, const std::vector<char32_t>& marks) {
    size_t next = 0;
    for (size_t at = text.find(kNoCp1251Form); at != std::string::npos; at = text.find(kNoCp1251Form, at)) {
        std::string shown = "<no Windows-1251 form>";
        if (next < marks.size()) {
            const char32_t code = marks[next++];
            char hex[16];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(code));
            shown = code == 0xFFFD ? std::string("<malformed>") : "<U+" + std::string(hex) + ">";
        }
        text.replace(at, 1, shown);
        at += shown.size();
    }
    return text;
}

std::string_view TrimRightView(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// Characters first..last (1-based, inclusive) when both lie in the line and
// are in order; empty otherwise.
std::string_view Columns(std::string_view line, int32_t first, int32_t last) {
    const auto length = static_cast<int64_t>(line.size());
    if (first > 0 && first <= length && last > 0 && last <= length && first <= last)
        return line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
    return {};
}

}  // namespace

double GoodsTextToFloat(std::string_view text, double def) {
    // Plain digits with an optional sign and one decimal mark read directly.
    // The files have no thousands separators, so "," and "." are both the
    // decimal mark, whatever the locale: a file written under another locale
    // than the service's reads the same. Anything else goes through the
    // general conversion, which accepts the same texts and more.
    size_t i = 0;
    if (!text.empty() && text[0] == '-') i = 1;
    bool digits = false, plain = i < text.size() && text.size() < 64;
    int points = 0;
    for (size_t k = i; k < text.size() && plain; ++k) {
        char c = text[k];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if ((c == '.' || c == ',') && points == 0) {
            ++points;
        } else {
            plain = false;
        }
    }
    if (plain && digits) {
        char buffer[64];
        for (size_t k = 0; k < text.size(); ++k) buffer[k] = text[k] == ',' ? '.' : text[k];
        double value = 0;
        auto result = std::from_chars(buffer, buffer + text.size(), value);
        if (result.ec == std::errc() && result.ptr == buffer + text.size() && std::isfinite(value))
            return value;
    }
    return StrToFloatAnySep(text, def);
}

std::optional<double> GoodsTextToDate(std::string_view text) {
    text = TrimRightView(text);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty()) return 0.0;
    // An hour first, "hh:mm ", as the control centre writes the production date.
    double time = 0;
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        const size_t blank = text.find(' ', colon);
        if (colon == 0 || colon > 2 || blank != colon + 3) return std::nullopt;
        int hour = 0, minute = 0;
        for (size_t k = 0; k < blank; ++k) {
            if (k == colon) continue;
            const char c = text[k];
            if (c < '0' || c > '9') return std::nullopt;
            int& value = k < colon ? hour : minute;
            value = value * 10 + (c - '0');
        }
        if (!text::TryEncodeTime(hour, minute, 0, 0, time)) return std::nullopt;
        text.remove_prefix(blank + 1);
    }
    int parts[3] = {0, 0, 0};
    int widths[3] = {0, 0, 0};
    int part = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++widths[part] > 4) return std::nullopt;
            parts[part] = parts[part] * 10 + (c - '0');
        } else if (c == '.' && part < 2 && widths[part] > 0) {
            ++part;
        } else {
            return std::nullopt;
        }
    }
    if (part != 2 || widths[0] > 2 || widths[1] > 2 || (widths[2] != 2 && widths[2] != 4))
        return std::nullopt;
    int year = widths[2] == 2 ? 2000 + parts[2] : parts[2];
    double value = 0;
    if (!text::TryEncodeDate(year, parts[1], parts[0], value)) return std::nullopt;
    return value + time;
}

const std::vector<TGoodsField>& GoodsFields() {
    static const std::vector<TGoodsField> fields = [] {
        std::vector<TGoodsField> table{
            {&GoodsField(gfNumber), &MPLUData::Number},
            {&GoodsField(gfName), &MPLUData::Name},
            {&GoodsField(gfAddCode), &MPLUData::AddCode},
            {&GoodsField(gfBarCodeType), &MPLUData::BarCodeType},
            {&GoodsField(gfPrice), &MPLUData::Price},
            {&GoodsField(gfWeightUnit), &MPLUData::WeightUnit},
            {&GoodsField(gfDep), &MPLUData::Dep},
            {&GoodsField(gfTare), &MPLUData::Tare},
            {&GoodsField(gfShlefTime), &MPLUData::ShlefTime},
            {&GoodsField(gfLabel), &MPLUData::Label},
            {&GoodsField(gfRebate), &MPLUData::Rebate},
            {&GoodsField(gfMessage), &MPLUData::MessageIndex},
            {&GoodsField(gfPackageType), &MPLUData::PackageType},
            {&GoodsField(gfPackageWeight), &MPLUData::PackageWeight},
            {&GoodsField(gfTolerance), &MPLUData::Tolerance},
            {&GoodsField(gfProductionDate), &MPLUData::ProductionDate},
            {&GoodsField(gfIcePercent), &MPLUData::IcePercent},
        };
        for (TGoodsField& field : table) {
            field.Limit = field.Field->LimitsMember ? GoodsValueLimit(field.Field->LimitsMember) : nullptr;
            for (int k = 0; field.Limit && k < field.Limit->Decimals; ++k) field.Scale *= 10;
        }
        return table;
    }();
    return fields;
}

const TGoodsField& GoodsFieldOf(TGoodsFieldId id) {
    for (const TGoodsField& field : GoodsFields())
        if (field.Field->Id == id) return field;
    throw std::logic_error("no goods field " + std::to_string(id));
}

void SetGoodsMember(const TGoodsField& field, const com::Variant& value, MPLUData& r) {
    if (field.Field->Kind == TGoodsValueKind::MessageNo)
        r.MessageIndex = static_cast<int32_t>(static_cast<int64_t>(value.ToInt()) - 1);
    else if (field.Field->Kind == TGoodsValueKind::Date)
        r.*std::get<double MPLUData::*>(field.Value) = value.ToDate();
    else if (auto text = std::get_if<std::string MPLUData::*>(&field.Value))
        r.** text = text::Utf16ToCp1251(value.ToText());
    else if (auto whole = std::get_if<int32_t MPLUData::*>(&field.Value))
        r.** whole = value.ToInt();
    else
        r.*std::get<double MPLUData::*>(field.Value) = value.ToDouble();
}

MPLUData ReadGoodsDefaults(const com::OleObject& driver) {
    MPLUData d;
    for (const TGoodsField& field : GoodsFields())
        if (field.Field->DefaultMember) SetGoodsMember(field, driver.Get(field.Field->DefaultMember), d);
    return d;
}

namespace {

// Reads a layout's default text into the record's field by the field's kind: what
// does not read keeps the value before. False when the kind takes nothing from a text.
bool ReadGoodsDefault(const TGoodsField& field, std::string_view text, MPLUData& r) {
    switch (field.Field->Kind) {
        case TGoodsValueKind::Text:
            (r.*std::get<std::string MPLUData::*>(field.Value)).assign(text);
            return true;
        case TGoodsValueKind::Whole:
        case TGoodsValueKind::ListCoded: {
            int32_t& value = r.*std::get<int32_t MPLUData::*>(field.Value);
            value = ToInt(text, value);
            return true;
        }
        case TGoodsValueKind::Decimal: {
            double& value = r.*std::get<double MPLUData::*>(field.Value);
            value = GoodsTextToFloat(text, value);
            return true;
        }
        case TGoodsValueKind::Date: {
            // Days since the date system's start, as the layout keeps a default date.
            r.*std::get<double MPLUData::*>(field.Value) = ToInt(text, 0);
            return true;
        }
        case TGoodsValueKind::MessageNo:
            return false;
    }
    return false;
}

// A cell of blanks, tabs and line breaks alone (or none): no text.
bool Blank(std::string_view s) {
    for (const char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Blanks around a cell (a right-aligned column, a blank after the separator) are no part
// of its value.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A sign a cell begins with, taken off, where its field takes negative values (the
// field's limit goes below 0): true for a "-".
bool TakeSign(std::string_view& cell, const TValueLimit* limit) {
    if (cell.empty() || !limit || limit->Min >= 0 || (cell[0] != '-' && cell[0] != '+')) return false;
    const bool negative = cell[0] == '-';
    cell.remove_prefix(1);
    return negative;
}

// A cell of a whole-number column: decimal digits (leading zeros too), a sign before
// them where the field takes negative values. Digits past any field's range are kept
// only as far as they show the number is out of it.
std::optional<int64_t> WholeCellValue(std::string_view cell, const TValueLimit* limit) {
    const bool negative = TakeSign(cell, limit);
    if (cell.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : cell) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value < int64_t(1) << 50) value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The powers of ten a decimal cell of up to 16 characters divides its digits by.
constexpr double kTens[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                            1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// A cell of a decimal column: digits with at most one decimal mark, "." or "," alike
// whatever the locale (the files have no thousands separators), at least one digit, a
// sign where the field takes negative values. No exponent, no blanks inside.
std::optional<double> DecimalCellValue(std::string_view cell, const TValueLimit* limit) {
    const bool negative = TakeSign(cell, limit);
    constexpr size_t kLongest = 40;
    if (cell.empty() || cell.size() > kLongest) return std::nullopt;
    char buffer[kLongest];
    bool digits = false, mark = false;
    for (size_t k = 0; k < cell.size(); ++k) {
        const char c = cell[k];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if ((c == '.' || c == ',') && !mark) {
            mark = true;
        } else {
            return std::nullopt;
        }
        buffer[k] = c == ',' ? '.' : c;
    }
    if (!digits) return std::nullopt;
    // Up to 15 digits the digits are a whole number a double holds exactly, and so is the
    // power of ten below them: their quotient is the nearest double, as the general
    // conversion gives it, at a fraction of its cost.
    if (cell.size() <= 16) {
        int64_t whole = 0;
        size_t decimals = 0, count = 0;
        bool after = false;
        for (size_t k = 0; k < cell.size(); ++k) {
            if (buffer[k] == '.') {
                after = true;
                continue;
            }
            whole = whole * 10 + (buffer[k] - '0');
            ++count;
            if (after) ++decimals;
        }
        if (count <= 15) {
            const double value = static_cast<double>(whole) / kTens[decimals];
            return negative ? -value : value;
        }
    }
    double value = 0;
    const auto result = std::from_chars(buffer, buffer + cell.size(), value);
    if (result.ec != std::errc() || result.ptr != buffer + cell.size()) return std::nullopt;
    return negative ? -value : value;
}

// The limit the value of a goods field must keep; nullptr for a field without one.
const TValueLimit* LimitOf(const TGoodsField& field) {
    return field.Limit;
}

// What a whole-number or decimal column is not, and what it takes, as a bad cell's line
// says it.
std::pair<const char*, std::string> ColumnTakes(const TGoodsField& field) {
    const TValueLimit* limit = LimitOf(field);
    const std::string sign = limit && limit->Min < 0 ? ", a \"-\" before them for a negative value" : "";
    if (field.Field->Kind == TGoodsValueKind::Decimal)
        return {"number", "digits with \".\" or \",\" as the decimal mark" + sign};
    return {"whole number", sign.empty() ? "digits only" : "digits" + sign};
}

// The whole-number cell nearly every line has, read at one look at each character: plain
// digits, nine at most. Nothing for any other cell, for the full reading.
std::optional<int32_t> PlainWholeCell(std::string_view cell) {
    if (cell.empty() || cell.size() > 9) return std::nullopt;
    int32_t value = 0;
    for (const char c : cell) {
        const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
        if (digit > 9) return std::nullopt;
        value = value * 10 + static_cast<int32_t>(digit);
    }
    return value;
}

// The decimal cell nearly every line has, read the same way: plain digits (fifteen at
// most) with at most one decimal mark, no more decimals than the field keeps but for zeros
// after the last, so that the value keeps whole units of its field; DecimalCellValue's
// value of the same digits. Nothing for any other cell (blanks, a sign, a finer fraction).
std::optional<double> PlainDecimalCell(std::string_view cell, const TValueLimit* limit) {
    if (cell.empty() || cell.size() > 16) return std::nullopt;
    int64_t whole = 0;
    int digits = 0, decimals = 0, zeros = 0;
    bool mark = false;
    for (const char c : cell) {
        const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
        if (digit <= 9) {
            whole = whole * 10 + digit;
            ++digits;
            if (mark) {
                ++decimals;
                zeros = digit == 0 ? zeros + 1 : 0;
            }
        } else if ((c == '.' || c == ',') && !mark) {
            mark = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || digits > 15 || (limit && decimals - zeros > limit->Decimals)) return std::nullopt;
    return static_cast<double>(whole) / kTens[decimals];
}

// ReadGoodsCell's way of a cell that reads, without what a refusal needs: true when the
// cell reads into the record as ReadGoodsCell reads it; false, the record as it was, for
// ReadGoodsCell to say why (or to read it after all). A goods file's cells nearly all read,
// and a look that builds no text and returns none costs them a fraction of the full one.
// wholeUnits, when given, is set when the cell was a plain number, its value known to keep
// whole units of its field.
[[gnu::always_inline]] inline bool CellReads(const TGoodsField& field, std::string_view cell, MPLUData& r,
                                             bool* wholeUnits = nullptr) {
    switch (field.Field->Kind) {
        case TGoodsValueKind::Text:
            (r.*std::get<std::string MPLUData::*>(field.Value)).assign(cell);
            return true;
        case TGoodsValueKind::Whole:
        case TGoodsValueKind::ListCoded: {
            if (const std::optional<int32_t> plain = PlainWholeCell(cell)) {
                r.*std::get<int32_t MPLUData::*>(field.Value) = *plain;
                if (wholeUnits) *wholeUnits = true;
                return true;
            }
            const std::string_view value = TrimBlanks(cell);
            if (value.empty()) return true;
            const std::optional<int64_t> number = WholeCellValue(value, field.Limit);
            if (!number || *number < INT32_MIN || *number > INT32_MAX) return false;
            r.*std::get<int32_t MPLUData::*>(field.Value) = static_cast<int32_t>(*number);
            return true;
        }
        case TGoodsValueKind::Decimal: {
            if (const std::optional<double> plain = PlainDecimalCell(cell, field.Limit)) {
                r.*std::get<double MPLUData::*>(field.Value) = *plain;
                if (wholeUnits) *wholeUnits = true;
                return true;
            }
            const std::string_view value = TrimBlanks(cell);
            if (value.empty()) return true;
            const std::optional<double> number = DecimalCellValue(value, field.Limit);
            if (!number || (field.Limit && !WholeUnits(*number, field.Scale))) return false;
            r.*std::get<double MPLUData::*>(field.Value) = *number;
            return true;
        }
        case TGoodsValueKind::Date: {
            const std::optional<double> date = GoodsTextToDate(cell);
            if (!date) return false;
            r.*std::get<double MPLUData::*>(field.Value) = *date;
            return true;
        }
        case TGoodsValueKind::MessageNo:
            return true;
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadGoodsCell(const TGoodsField& field, std::string_view cell,
                                         std::string_view where, MPLUData& r) {
    // The field, the cell as the file has it (its start: a cell may be long), and what
    // its place takes.
    auto bad = [&](const std::string& what, const std::string& takes) {
        constexpr size_t kShown = 40;
        const bool many = where.rfind("characters", 0) == 0;
        return std::string(field.Field->Key) + " \"" + std::string(cell.substr(0, kShown)) +
               (cell.size() > kShown ? "...\"" : "\"") + " is no " + what + " (" + std::string(where) +
               (many ? " take " : " takes ") + takes + ")";
    };
    // Nearly every cell reads; only one that does not is looked at again for why.
    if (CellReads(field, cell, r)) return std::nullopt;
    const TValueLimit* limit = LimitOf(field);
    switch (field.Field->Kind) {
        case TGoodsValueKind::Whole:
        case TGoodsValueKind::ListCoded: {
            const std::optional<int64_t> number = WholeCellValue(TrimBlanks(cell), limit);
            if (!number) return std::apply(bad, ColumnTakes(field));
            // Beyond every field: the record's member could not even hold it.
            if (limit)
                if (std::optional<std::string> misfit = ValueDoesNotFit(*limit, *number)) return misfit;
            return bad("whole number of any field", "digits only");
        }
        case TGoodsValueKind::Decimal: {
            const std::optional<double> number = DecimalCellValue(TrimBlanks(cell), limit);
            if (!number) return std::apply(bad, ColumnTakes(field));
            // A fraction finer than the field keeps would reach the scale as another value;
            // zeros after the last decimal the field keeps are no fraction (12.500).
            if (limit)
                if (std::optional<std::string> misfit = ValueDoesNotFit(*limit, *number)) return misfit;
            r.*std::get<double MPLUData::*>(field.Value) = *number;
            return std::nullopt;
        }
        case TGoodsValueKind::Date:
            return bad("date", "dd.MM.yyyy, or hh:mm dd.MM.yyyy with the hour first");
        case TGoodsValueKind::Text:
        case TGoodsValueKind::MessageNo:
            break;
    }
    return std::nullopt;
}

TGoodsFileReader::TGoodsFileReader(const MServiceValues& settings, const MPLUData& defaults,
                                   std::string ipAddress, LogFn log, StateFn setState)
    : settings_(settings),
      defaults_(defaults),
      ip_(std::move(ipAddress)),
      log_(std::move(log)),
      setState_(std::move(setState)) {
    Separator = settings_.ImportSimpleSeparator.empty() ? ',' : settings_.ImportSimpleSeparator[0];
    MakeTemplate();
}

void TGoodsFileReader::Log(int level, const std::string& text) const {
    if (log_ && !quiet_) log_(level, text);
}

void TGoodsFileReader::LogIp(int level, const std::string& text) const {
    if (log_ && !quiet_) log_(level, "<" + ip_ + text);
}

void TGoodsFileReader::SetState(int state) const {
    if (setState_ && !quiet_) setState_(state);
}

void TGoodsFileReader::RereadWith(TNumberTable ingredientMessages) {
    quiet_ = true;
    finalMessage_ = std::move(ingredientMessages);
}

bool TGoodsFileReader::IngredientLayout() const {
    return settings_.ImportExtraFormat == 1 || settings_.ImportExtraFormat == 2;
}

int32_t TGoodsFileReader::NextMessageIndex() const {
    return messageBase_ + static_cast<int32_t>(Messages.size());
}

void TGoodsFileReader::MakeTemplate() {
    // The driver's defaults, each replaced by the layout's default when it gives one;
    // a field without a driver default starts from zero. Without a message of its
    // own an item carries the driver's default message number (0, "no message"),
    // never the number of another item's.
    template_ = defaults_;
    const TFieldConfigTable& fc = settings_.FieldConfig;
    // The fields and message lines the layout places, worked out once: a line reaches no
    // other, and its reading does not look at them.
    placedFields_.clear();
    placedMessageLines_.clear();
    auto placed = [&](int k) { return settings_.ImportFileFixField ? fc[k].PosHome != 0 : fc[k].Pos > 0; };
    for (const TGoodsField& field : GoodsFields())
        if (field.Field->FilePosition >= 0 && placed(field.Field->FilePosition))
            placedFields_.push_back(
                {&field, field.Field->Id, GoodsFieldBit(field.Field->Id), field.Field->FilePosition,
                 static_cast<size_t>(settings_.ImportFileFixField ? field.Field->FilePosition
                                                                  : fc[field.Field->FilePosition].Pos - 1)});
    for (int j = kFirstMessageLine; j < kGoodsFieldCount; ++j)
        if (placed(j)) placedMessageLines_.push_back(j);
    layoutCells_ = layoutChars_ = 0;
    for (const MFieldConfig& entry : fc) {
        layoutCells_ = std::max<int64_t>(layoutCells_, entry.Pos);
        if (entry.PosHome > 0) layoutChars_ = std::max<int64_t>(layoutChars_, entry.PosEnd);
    }
    for (size_t k = 0; k < where_.size(); ++k)
        where_[k] = settings_.ImportFileFixField
                        ? "characters " + std::to_string(fc[k].PosHome) + "-" + std::to_string(fc[k].PosEnd)
                        : "column " + std::to_string(fc[k].Pos);
    for (const TGoodsField& field : GoodsFields()) {
        if (!field.Field->DefaultMember)
            std::visit([&](auto member) { template_.*member = {}; }, field.Value);
        const int position = field.Field->FilePosition;
        if (position < 0 || fc[position].DefVal.empty()) continue;
        ReadGoodsDefault(field, text::Utf16ToCp1251(fc[position].DefVal), template_);
    }
}

void TGoodsFileReader::SetPLUDefaults(MPLUData& record) const {
    record = template_;
}

MMessage* TGoodsFileReader::IngredientMessage(std::string_view numberCell, std::string_view where) {
    MPLUData read;
    if (std::optional<std::string> misfit = ReadGoodsCell(GoodsFieldOf(gfNumber), numberCell, where, read)) {
        numberUnread_ = std::string(numberCell);
        numberCellMisfit_ = std::move(*misfit);
        return nullptr;
    }
    if (read.Number == 0) {
        Skip("Ingredient line without a goods number");
        return nullptr;
    }
    MMessage* message = NewMessageFor(read.Number);
    if (!message)
        Skip("Ingredient line for goods " + std::to_string(read.Number) +
             ", which no goods line before it names");
    return message;
}

MMessage* TGoodsFileReader::NewMessageFor(int32_t number) {
    if (number == 0) return nullptr;
    const int32_t before = firstMessage_.Get(number);
    if (before == kNoItem) return nullptr;
    Log(0, "Load ingridient PLU " + std::to_string(number));
    repointed_ = {number, before};
    firstMessage_.Set(number, NextMessageIndex());
    Messages.emplace_back();
    return &Messages.back();
}

void TGoodsFileReader::CheckFixedColumn(int k) const {
    const MFieldConfig& entry = settings_.FieldConfig[static_cast<size_t>(k)];
    if (entry.PosHome == 0) return;  // placed nowhere: no line reaches it
    if (entry.PosHome < 0 || entry.PosEnd < entry.PosHome)
        throw std::runtime_error("Field " + std::to_string(k) + " has the characters " +
                                 std::to_string(entry.PosHome) + "-" + std::to_string(entry.PosEnd) +
                                 ", which are no column in fixed field mode.");
}

std::string TGoodsFileReader::ShortLineMisfit(const MPLUData& item) const {
    const TFieldConfigTable& fc = settings_.FieldConfig;
    // The goods number alone changes nothing and gives an item nothing to go with: a line
    // cut after its first cell.
    if ((item.Reached & GoodsFieldBit(gfNumber)) && (item.Reached & ~GoodsFieldBit(gfNumber)) == 0)
        return "the line holds the goods number only";
    // An update keeps what the scale holds where its line ends; a full load gives the
    // other columns their defaults. The number, the name and the price have none that
    // makes an item: without a default of the layout's, a line that ends before them
    // is a line cut short, not one left out.
    for (const TGoodsFieldId id : {gfNumber, gfName, gfPrice}) {
        if (Update && id != gfNumber) continue;
        if (item.Reached & GoodsFieldBit(id)) continue;
        const int k = GoodsField(id).FilePosition;
        if (!fc[static_cast<size_t>(k)].DefVal.empty()) continue;
        const bool placed = settings_.ImportFileFixField ? fc[static_cast<size_t>(k)].PosHome > 0
                                                         : fc[static_cast<size_t>(k)].Pos > 0;
        const std::string key = GoodsField(id).Key;
        return placed ? "the line ends before " + key + " (" + WhereOf(k) + "), which has no default"
                      : "the layout places no " + key + " column and gives it no default";
    }
    return {};
}

void TGoodsFileReader::FillPLUFromFields(const std::vector<std::string_view>& fields, uint64_t reached,
                                         bool byField, uint64_t cut) {
    // The record of a line read before, when there is one: its name keeps its room.
    PLUs.push_back(std::move(spare_));
    MPLUData& r = PLUs.back();
    SetPLUDefaults(r);
    wholeUnits_ = 0;
    const TFieldConfigTable& fc = settings_.FieldConfig;
    const int layout = settings_.ImportExtraFormat;
    auto field = [&](int k) -> const std::string_view* {
        if (byField)
            return static_cast<size_t>(k) < fields.size() && (reached >> k & 1)
                       ? &fields[static_cast<size_t>(k)]
                       : nullptr;
        int32_t pos = fc[k].Pos;
        return pos > 0 && static_cast<size_t>(pos) <= fields.size() &&
                       (pos > 64 || (reached >> (pos - 1) & 1))
                   ? &fields[pos - 1]
                   : nullptr;
    };
    for (const TPlacedField& placed : placedFields_) {
        const TGoodsField& goodsField = *placed.Field;
        const TGoodsFieldId id = placed.Id;
        // The field's text, where the line reaches it (as field() finds it).
        if (placed.Cell >= fields.size() || (placed.Cell < 64 && !(reached >> placed.Cell & 1))) continue;
        std::string_view text = fields[placed.Cell];
        // The maker's layout has no bar-code type, and keeps the department in the first
        // two characters of the code.
        if (layout == 2 && id == gfBarCodeType) continue;
        r.Reached |= placed.Bit;
        if (layout == 2) {
            if (id == gfAddCode) {
                if (text.size() <= 2) continue;
                text = text.substr(2);
            } else if (id == gfDep) {
                if (text.size() <= 1) continue;
                text = text.substr(0, 2);
            }
        }
        const int k = placed.Position;
        const std::string& where = WhereOf(k);
        // A number or a date the line ends inside of may be cut ("77.77" read as 77, a
        // year as its first two digits): it cannot go as the line has it.
        if (byField && (cut >> k & 1) && goodsField.Field->Kind != TGoodsValueKind::Text &&
            cutMisfit_.empty())
            cutMisfit_ = std::string(goodsField.Field->Key) + " \"" + std::string(text) +
                         "\" may be cut: the line ends inside its " + where;
        // Loaded without the cell's value, the item would reach the scale with its
        // default, or an update would overwrite what the scale holds with it, and the load
        // would still count as done: the line cannot go.
        std::optional<std::string> misfit;
        bool wholeUnits = false;
        if (!CellReads(goodsField, text, r, &wholeUnits))
            misfit = ReadGoodsCell(goodsField, text, where, r);
        else if (wholeUnits)
            wholeUnits_ |= placed.Bit;
        if (!misfit) {
            // Only a first line may be a heading.
            if (lineNumber_ <= 1 && !TrimBlanks(text).empty()) valueFields_ |= GoodsFieldBit(id);
            continue;
        }
        unreadFields_ |= GoodsFieldBit(id);
        if (id == gfNumber) {
            numberUnread_ = std::string(text);
            numberCellMisfit_ = *misfit;
        } else if (id == gfPrice) {
            priceCellMisfit_ = *misfit;
        }
        if (id != gfNumber && cellMisfit_.empty()) {
            cellMisfit_ = std::move(*misfit);
        }
    }
    if (layout == 2 && field(gfShlefTime)) {
        if (r.ShlefTime > 500)
            r.ShlefTime -= 65536;
        else if (!settings_.DigiCSVShelfLifeInDays && r.ShlefTime != 364 && r.ShlefTime != 365)
            r.ShlefTime = static_cast<int32_t>(0 - static_cast<uint32_t>(r.ShlefTime));
    }

    if (layout == 1 || layout == 2) return;
    // A message column the line reaches gives the item the message of its text; message
    // columns of blanks alone (a tab, a quoted "") give it none, in a full load as in an
    // update, in delimited and in fixed columns (whose columns are padded with blanks).
    bool any = false, text = false;
    for (const int j : placedMessageLines_) {
        if (text) break;
        if (const std::string_view* f = field(j)) {
            any = true;
            text = !Blank(*f);
        }
    }
    if (!any) return;
    r.Reached |= GoodsFieldBit(gfMessage);
    if (!text) {
        r.MessageIndex = -1;
        return;
    }
    r.MessageIndex = NextMessageIndex();
    Messages.emplace_back();
    MMessage& message = Messages.back();
    // A column holding line breaks (written as vertical tabs) gives one message
    // line per piece; the columns after it move down by as many lines. Only
    // text that finds no line is an error: empty lines past the last are not.
    size_t at = 0;
    for (const int j : placedMessageLines_) {
        const std::string_view* f = field(j);
        if (!f) continue;
        at = std::max(at, static_cast<size_t>(j - kFirstMessageLine));
        std::string_view rest = *f;
        for (;;) {
            const size_t end = rest.find("\r\n");
            // A line of blanks is an empty one: a cell of blanks gives no message.
            std::string_view piece = rest.substr(0, end);
            if (TrimBlanks(piece).empty()) piece = {};
            if (at < static_cast<size_t>(kMessageLineCount))
                message.Set(at, piece);
            else if (!piece.empty())
                lineMisfit_ = "Message text of more than " + std::to_string(kMessageLineCount) + " lines";
            ++at;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 2);
        }
    }
}

bool TGoodsFileReader::ParseDelimitedLine(std::string_view line) {
    const char sep = Separator;
    // The line closed with the separator, so its last field reads like the
    // others; a line that is closed already is not closed again, or it would
    // gain an empty field after its last (and with it, say, a message).
    std::string& work = lineBuf_;
    work.assign(line);
    if (work.empty() || work.back() != sep) work += sep;
    const size_t n = work.size();
    const char* const data = work.data();
    // A field's text with doubled quotes made single, lone quotes dropped and vertical
    // tabs made line breaks goes to fieldText_, which has room for every field of the
    // line (a vertical tab becomes two characters) and so never moves while the line's
    // fields point into it; a field with neither is taken as the line has it.
    fieldText_.clear();
    fieldText_.reserve(2 * n);
    fields_.clear();
    auto addField = [&](size_t from, size_t length, bool special) {
        if (!special) {
            fields_.emplace_back(data + from, length);
            return;
        }
        const size_t start = fieldText_.size();
        for (size_t i = from; i < from + length; ++i) {
            const char c = data[i];
            if (c == '"') {
                if (i + 1 < from + length && data[i + 1] == '"') {
                    fieldText_ += '"';
                    ++i;
                }
            } else if (c == '\v') {
                fieldText_ += "\r\n";
            } else {
                fieldText_ += c;
            }
        }
        fields_.emplace_back(fieldText_.data() + start, fieldText_.size() - start);
    };
    // Whether a run of the line holds a quote or a vertical tab.
    auto special = [&](size_t from, size_t length) {
        return std::memchr(data + from, '"', length) || std::memchr(data + from, '\v', length);
    };

    // The characters a field's cutting stops at, as a table worked out for the separator.
    if (sepTableFor_ != static_cast<unsigned char>(sep)) {
        sepTable_.fill(0);
        sepTable_[static_cast<unsigned char>('"')] = 2;
        sepTable_[static_cast<unsigned char>('\v')] = 2;
        sepTable_[static_cast<unsigned char>(sep)] = 1;
        sepTableFor_ = static_cast<unsigned char>(sep);
    }
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    size_t w = 0;
    while (w < n) {
        if (data[w] == '"') {
            // A separator follows w (the line ends with one), as the cut of the field before needs.
            size_t count =
                static_cast<size_t>(static_cast<const char*>(std::memchr(data + w, sep, n - w)) - data) - w +
                1;  // characters up to and including the separator
            ++w;
            // The closing quote ends the first run of quotes of odd length that
            // has a character after it, or is the text's last character.
            size_t closing = std::string::npos;
            for (size_t i = w; i < n;) {
                const void* quote = std::memchr(data + i, '"', n - i);
                if (!quote) break;
                i = static_cast<size_t>(static_cast<const char*>(quote) - data);
                size_t j = i;
                while (j < n && data[j] == '"') ++j;
                if (j == n || (j - i) % 2 == 1) {
                    closing = j - 1;
                    break;
                }
                i = j;
            }
            if (closing == std::string::npos) {
                addField(w, 0, false);
            } else {
                addField(w, closing - w, special(w, closing - w));
                w = closing + 1;
            }
            if (const void* next = w < n ? std::memchr(data + w, sep, n - w) : nullptr)
                count = static_cast<size_t>(static_cast<const char*>(next) - data) - w + 1;
            w = std::min(n, w + count);
        } else {
            // Up to the separator, noting a quote or a vertical tab on the way: the line
            // ends with a separator, so the look stops there at the latest.
            size_t p = w;
            bool marks = false;
            for (;;) {
                while (sepTable_[bytes[p]] == 0) ++p;
                if (data[p] == sep) break;
                marks = true;
                ++p;
            }
            addField(w, p - w, marks);
            w = p + 1;
        }
    }
    lineCells_ = static_cast<int64_t>(fields_.size());

    if (fields_.size() <= 1) {
        // A line of a goods number alone ("4" or "4,") is a goods line cut after its first
        // cell, told as such; any other single cell makes no goods line.
        MPLUData number;
        if (settings_.ImportExtraFormat != 2 && settings_.FieldConfig[gfNumber].Pos == 1 &&
            !fields_.empty() && !TrimBlanks(fields_[0]).empty() &&
            !ReadGoodsCell(GoodsFieldOf(gfNumber), fields_[0], "column 1", number) && number.Number != 0) {
            FillPLUFromFields(fields_);
            return true;
        }
        return Skip(line.empty() ? "Empty line" : "One field only: no goods line");
    }
    if (settings_.ImportExtraFormat != 2) {
        FillPLUFromFields(fields_);
        return true;
    }
    if (fields_[0].empty()) return Skip("No record type: neither a goods (A) nor an ingredient (I) line");
    // A goods line of fewer than 3 fields is one cut short: its item is told as such.
    if (fields_.size() < 3 && text::UpperCase(fields_[0].substr(0, 1)) == "A") {
        FillPLUFromFields(fields_);
        return true;
    }
    if (fields_.size() < 3) return Skip("Fewer than 3 fields: no goods or ingredient line");
    char type = text::UpperCase(fields_[0].substr(0, 1))[0];
    if (type == 'I') {
        bool text = false;
        for (size_t i = 2; i < fields_.size() && !text; ++i) text = !Blank(fields_[i]);
        // No text, no message: the item keeps what it has.
        if (!text) return Skip("Ingredient line of blank cells: no text");
        MMessage* message = IngredientMessage(fields_[1], "column 2");
        if (!message) return false;
        size_t line = 0;
        for (size_t i = 2; i < fields_.size(); ++i) {
            if (TrimBlanks(fields_[i]).empty()) continue;  // a cell of blanks gives no line
            if (line == kMessageLineCount)
                throw std::runtime_error("More than 16 ingredient lines for one item.");
            message->Set(line++, fields_[i]);
            Log(0, "Ingridient" + std::to_string(i - 2) + ": " + std::string(fields_[i]));
        }
        return true;
    }
    if (type != 'A')
        return Skip("Record type \"" + std::string(fields_[0].substr(0, 1)) + "\" is neither A nor I");
    FillPLUFromFields(fields_);
    if (fields_.size() >= 6) {
        // Two columns of marks, 0 or another whole number, for grams and for pieces.
        auto mark = [&](size_t i) {
            MPLUData read;
            std::optional<std::string> misfit = ReadGoodsCell(GoodsFieldOf(gfWeightUnit), fields_[i],
                                                              "column " + std::to_string(i + 1), read);
            if (misfit && cellMisfit_.empty()) cellMisfit_ = std::move(*misfit);
            return !misfit && read.WeightUnit != 0;
        };
        const bool grams = mark(4), pieces = mark(5);
        PLUs.back().WeightUnit = !grams ? (!pieces ? 4 : 3) : (!pieces ? 9 : 10);
        PLUs.back().Reached |= GoodsFieldBit(gfWeightUnit);
    }
    return true;
}

bool TGoodsFileReader::ParseFixedLine(std::string_view line) {
    const auto length = static_cast<int64_t>(line.size());
    if (length == 0) return Skip("Empty line");
    const int layout = settings_.ImportExtraFormat;
    const TFieldConfigTable& fc = settings_.FieldConfig;
    if (layout == 1) {
        char type = text::UpperCase(line.substr(0, 1))[0];
        if (type == 'I') {
            if (length <= 16) return Skip("Ingredient line of 16 characters or fewer: no text");
            // Words after column 16, parted by runs of character 3; a word is read without
            // the blanks and control characters after it.
            std::array<std::string_view, 15> words{};
            size_t count = 0;
            std::string_view rest = line.substr(16);
            for (int word = 1; word <= 15 && !rest.empty(); ++word) {
                size_t start = rest.find_first_not_of('\x03');
                if (start == std::string_view::npos) break;
                rest.remove_prefix(start);
                size_t end = rest.find('\x03');
                words[static_cast<size_t>(word - 1)] = TrimRightView(rest.substr(0, end));
                count = static_cast<size_t>(word);
                rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
            }
            // No text, no message: the item keeps what it has.
            if (std::all_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count),
                            [](std::string_view w) { return w.empty(); }))
                return Skip("Ingredient line of blank words: no text");
            MMessage* message = IngredientMessage(line.substr(1, 15), "characters 2-16");
            if (!message) return false;
            size_t lineNo = 0;
            for (size_t k = 0; k < count; ++k) {
                if (words[k].empty()) continue;
                message->Set(lineNo++, words[k]);
                Log(0, "Ingridient" + std::to_string(k) + ": " + std::string(words[k]));
            }
            return true;
        }
        if (type != 'A')
            return Skip("Record type \"" + std::string(line.substr(0, 1)) + "\" is neither A nor I");
    }

    // The fields in the layout's own order: in fixed columns a field is placed by its
    // characters, and _Pos plays no part.
    std::array<std::string_view, kGoodsFieldCount> fields{};
    uint64_t reached = 0, cut = 0;
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        const MFieldConfig& entry = fc[i];
        CheckFixedColumn(i);
        // A line that ends inside a field gives what it has of it (a number or a date then
        // cannot go); one that ends before the field does not reach it, as no line reaches
        // a field the layout does not place.
        const bool reaches = entry.PosHome > 0 && entry.PosHome <= length;
        if (!reaches) continue;
        std::string_view t =
            TrimRightView(Columns(line, entry.PosHome, std::min<int64_t>(entry.PosEnd, length)));
        fields[static_cast<size_t>(i)] = t;
        reached |= uint64_t(1) << i;
        if (entry.PosEnd > length) cut |= uint64_t(1) << i;
        if (layout == 1 && i == gfShlefTime && length >= static_cast<int64_t>(entry.PosEnd) + 2 &&
            ToInt(t, 0) > 500) {
            // Shelf lives above 500 stand in a column two characters wider, as
            // 65536 minus the number of hours; the name then starts two later.
            int32_t v = ToInt(Columns(line, entry.PosHome, entry.PosEnd + 2), 0);
            shelfText_ = "-" + std::to_string(65536 - static_cast<int64_t>(v));
            fields[static_cast<size_t>(i)] = shelfText_;
            const MFieldConfig& name = fc[gfName];
            int64_t home = static_cast<int64_t>(name.PosHome) + 2,
                    end = static_cast<int64_t>(name.PosEnd) + 2;
            if (home > 0 && home <= length && end > 0 && end <= length) {
                int64_t width = std::max<int64_t>(0, static_cast<int64_t>(name.PosEnd) - name.PosHome + 3);
                fields[gfName] = line.substr(static_cast<size_t>(home - 1), static_cast<size_t>(width));
            }
        }
    }
    fields_.assign(fields.begin(), fields.end());
    FillPLUFromFields(fields_, reached, true, cut);
    if (layout == 1 && length > 38) {
        bool c37 = line[36] == '0', c38 = line[37] == '0';
        PLUs.back().WeightUnit = c37 ? (c38 ? 4 : 3) : (c38 ? 10 : 9);
        PLUs.back().Reached |= GoodsFieldBit(gfWeightUnit);
    }
    return true;
}

namespace {
constexpr int kBadLinesNamed = 20;
}  // namespace

std::string TGoodsFileReader::ItemMisfit(const MPLUData& item) const {
    // The driver's own check of a goods write, field for field: a line it would refuse
    // after the scale's goods were cleared is dropped here.
    if (std::optional<std::string> name = GoodsNameDoesNotFit(item.Name)) return *name;
    // The message number is checked with the messages; the tare against the wide field,
    // as the scale's record format is not known here. Nearly every item fits plainly, field
    // by field, by the limits of the goods-field table: the full check (which names what
    // does not fit, and weighs the date against the package weight) only when one does not.
    struct TPlainCheck {
        const TValueLimit* Limit;
        int32_t MPLUData::*Whole;
        double MPLUData::*Decimal;
        uint32_t Bit;
    };
    // The limited number fields of the table, worked out once.
    static const std::vector<TPlainCheck> checks = [] {
        std::vector<TPlainCheck> table;
        for (const TGoodsField& field : GoodsFields()) {
            const TGoodsFieldId id = field.Field->Id;
            if (!field.Limit || id == gfMessage || id == gfIcePercent) continue;
            if (const auto* whole = std::get_if<int32_t MPLUData::*>(&field.Value))
                table.push_back({field.Limit, *whole, nullptr, GoodsFieldBit(id)});
            else if (const auto* decimal = std::get_if<double MPLUData::*>(&field.Value))
                table.push_back({field.Limit, nullptr, *decimal, GoodsFieldBit(id)});
        }
        return table;
    }();
    bool plain = item.PackageWeight > 0 || item.ProductionDate == 0;
    for (size_t k = 0; k < checks.size() && plain; ++k) {
        const TPlainCheck& check = checks[k];
        const double value = check.Whole ? static_cast<double>(item.*check.Whole) : item.*check.Decimal;
        // A value its line's cell gave in whole units of the field needs its bounds only.
        plain = (wholeUnits_ & check.Bit) ? value >= check.Limit->Min && value <= check.Limit->Max
                                          : ValuePlainlyFits(*check.Limit, value);
    }
    if (!plain)
        if (std::optional<std::string> misfit = GoodsFieldThatDoesNotFit(GoodsFieldValuesOf(item)))
            return *misfit;
    // Where the date travels (no package weight) the scale keeps its hour only: a date
    // with minutes would arrive cut, so its line is refused, as a direct send refuses it.
    if (item.PackageWeight <= 0 && item.ProductionDate != 0)
        if (std::optional<std::string> minutes = ProductionDateHasMinutes(item.ProductionDate))
            return *minutes;
    return {};
}

std::string TGoodsFileReader::MessageMisfit() const {
    if (!lineMisfit_.empty()) return lineMisfit_;
    if (NextMessageIndex() > kMaxGoodsMessageNo)
        return "Message " + std::to_string(NextMessageIndex()) + " is beyond the " +
               std::to_string(kMaxGoodsMessageNo) + " messages a scale holds";
    const MMessage& message = Messages.back();
    size_t total = 0;
    for (int line = 0; line < kMessageLineCount; ++line) total += message[static_cast<size_t>(line)].size();
    if (total > static_cast<size_t>(kMaxGoodsMessageText))
        return "Message text of " + std::to_string(total) + " characters is longer than " +
               std::to_string(kMaxGoodsMessageText);
    for (int line = 0; line < kMessageLineCount; ++line)
        if (std::optional<std::string> misfit =
                TextDoesNotFit(limits::MessageText, message[static_cast<size_t>(line)]))
            return *misfit;
    return {};
}

bool TGoodsFileReader::LoadIntoLists(const std::string& fileName) {
    PLUs.clear();
    Messages.clear();
    const bool loaded = ReadLines(fileName, nullptr);
    if (IngredientLayout()) {
        // Each number's first item takes the text its ingredient lines gave it.
        TNumberTable seen;
        for (MPLUData& item : PLUs) {
            if (seen.Get(item.Number) != 0) continue;
            seen.Set(item.Number, 1);
            item.MessageIndex = firstMessage_.Get(item.Number);
            if (item.MessageIndex >= 0) item.Reached |= GoodsFieldBit(gfMessage);
        }
    }
    return loaded;
}

bool TGoodsFileReader::ReadGoodsFile(const std::string& fileName, const TSink& sink) {
    PLUs.clear();
    Messages.clear();
    return ReadLines(fileName, &sink);
}

bool TGoodsFileReader::ReadLines(const std::string& fileName, const TSink* sink) {
    BadLines = 0;
    GoodsRead = MessagesMade = 0;
    ReadFailed = false;
    DroppedItemLine.clear();
    messageBase_ = 0;
    firstMessage_ = TNumberTable(kNoItem);
    itemLines_ = 0;
    fewestReach_ = INT64_MAX;
    // Only the maker's layouts have ingredient lines that look their item up.
    const bool indexNumbers = IngredientLayout();
    const std::string fileText = text::Utf8ToCp1251(fileName);
    LogIp(1, "> Load data from " + fileText + ".");
    bool stopped = false;
    try {
        TFileLines lines(fileName, fileText, kMaxLineBytes);
        const bool fixed = settings_.ImportFileFixField;
        std::string dosLine;
        size_t lastBad = 0, lineCount = 0;
        std::string_view line;
        bool overlong = false;
        while (!stopped && lines.Next(line, overlong)) {
            const size_t n = lineCount++;
            lineNumber_ = static_cast<int64_t>(n + 1);
            if (n == 0 && lines.Utf8WithoutMark())
                LogIp(1, "> UTF-8 text without a byte-order mark: the file is read as UTF-8.");
            // A Unicode file is converted already: DOS 866 is a code page of 8-bit files. A
            // character with no Windows-1251 form is marked, as in a Unicode file, so that its
            // line is refused rather than sent with "?".
            if (!settings_.ImportEncodingWindows && !lines.Unicode()) {
                LogIp(1, "> Encoding from DOS. ");
                const TDosTable& dos = DosTable();
                dosLine.resize(line.size());
                lineMarks_.clear();
                for (size_t k = 0; k < line.size(); ++k) {
                    const auto byte = static_cast<unsigned char>(line[k]);
                    dosLine[k] = dos.Cp1251[byte];
                    if (dosLine[k] == kNoCp1251Form) lineMarks_.push_back(dos.Code[byte]);
                }
                line = dosLine;
            } else {
                lines.MarksOf(line, lineMarks_);
            }
            const size_t before = PLUs.size(), messagesBefore = Messages.size();
            repointed_.reset();
            lineMisfit_.clear();
            cellMisfit_.clear();
            numberUnread_.reset();
            numberCellMisfit_.clear();
            priceCellMisfit_.clear();
            cutMisfit_.clear();
            valueFields_ = unreadFields_ = 0;
            skipReason_.clear();
            bool good = false;
            std::string misfit;
            if (overlong) {
                misfit = "Line longer than " + std::to_string(kMaxLineBytes) + " bytes";
            } else {
                lineCells_ = 0;
                good = fixed ? ParseFixedLine(line) : ParseDelimitedLine(line);
                // What the scale could not carry is dropped here, with its line: the driver
                // would refuse the whole job for it after the scale's goods were cleared.
                misfit = Messages.size() > messagesBefore ? MessageMisfit() : std::string();
            }
            // A line that names an item but cannot go is told by its number (as the line
            // has it when the number itself does not read).
            auto drop = [&](const std::string& goods, const std::string& why) {
                if (DroppedItemLine.empty())
                    DroppedItemLine = "line " + std::to_string(n + 1) + ", goods " +
                                      Readable(goods, lineMarks_) + ": " + Readable(why, lineMarks_);
            };
            // The goods a dropped line names: its number as the line has it; "(none)" when
            // the line ends before its number.
            auto named = [&](const MPLUData& item) {
                if (numberUnread_) return *numberUnread_;
                if (!(item.Reached & GoodsFieldBit(gfNumber))) return std::string("(none)");
                return std::to_string(item.Number);
            };
            std::string skipped = skipReason_;
            // A first line whose number cell holds no digit at all is a heading (the column
            // names a spreadsheet puts first), not an item, unless its other cells read as
            // goods: a name, a price and a code (where the line has one) are no column
            // names, and its number is a typo ("O" for 0) that no other line would pass.
            const uint32_t goodsLike = GoodsFieldBit(gfName) | GoodsFieldBit(gfPrice);
            const bool heading =
                n == 0 && numberUnread_ && !IngredientLayout() &&
                numberUnread_->find_first_of("0123456789") == std::string::npos &&
                ((valueFields_ & goodsLike) != goodsLike || (unreadFields_ & GoodsFieldBit(gfAddCode)) != 0);
            if (PLUs.size() > before) {
                MPLUData& last = PLUs.back();
                // Which comes first: more cells than the layout places, a number or date
                // field the line ends inside of, a number that does not read, a line that
                // ends before its number, a number 0 (the producer's way of leaving an item
                // out), a line of the number only or one that ends before a column an item
                // needs, a last line that may be cut, a price that does not read,
                // no name or a price 0 (left out too: a bad cell beside them does not
                // matter), another cell that does not read, then what a scale's record
                // cannot carry.
                const std::string shortLine = ShortLineMisfit(last);
                // How far the line reaches: its cells, or in fixed columns its characters.
                const int64_t reach = fixed ? static_cast<int64_t>(line.size()) : lineCells_;
                const int64_t layoutReach = fixed ? layoutChars_ : layoutCells_;
                const char* unit = fixed ? " characters" : " cells";
                std::string cutLast;
                // The last line without the line break every other line has, and shorter than
                // the layout and than every other goods line: the file's end may have cut it
                // (a producer still writing, a copy broken off), and its later columns would
                // load as their defaults.
                if (lines.EndedWithoutBreak() && itemLines_ > 0 && reach < layoutReach &&
                    reach < fewestReach_)
                    cutLast =
                        "the file's last line has no line break, as every other line has, and ends after " +
                        std::to_string(reach) + unit + ", fewer than the " + std::to_string(layoutReach) +
                        " of the layout and the " + std::to_string(fewestReach_) +
                        " every other goods line reaches: it may be cut";
                std::string tooWide;
                // More cells than the layout places: a separator inside a cell that is not quoted
                // has moved every cell after it into the next column.
                if (!fixed && settings_.ImportExtraFormat == 0 && lineCells_ > layoutCells_)
                    tooWide = "the line has " + std::to_string(lineCells_) + " cells, more than the " +
                              std::to_string(layoutCells_) +
                              " the layout places: a separator inside a cell that is not quoted moves "
                              "every cell after it";
                if (!heading) {
                    ++itemLines_;
                    fewestReach_ = std::min(fewestReach_, reach);
                }
                if (heading)
                    skipped = "Heading: " + numberCellMisfit_;
                else if (!tooWide.empty())
                    misfit = tooWide;
                else if (!cutMisfit_.empty())
                    misfit = cutMisfit_;
                else if (numberUnread_)
                    misfit = numberCellMisfit_;
                else if (!(last.Reached & GoodsFieldBit(gfNumber)) && !shortLine.empty())
                    misfit = shortLine;
                else if (last.Number == 0)
                    skipped = "Goods number 0: the line is left out";
                else if (!shortLine.empty())
                    misfit = shortLine;
                else if (!cutLast.empty())
                    misfit = cutLast;
                else if (!priceCellMisfit_.empty())
                    misfit = priceCellMisfit_;
                else if (last.Name.empty() && (!Update || (last.Reached & GoodsFieldBit(gfName))))
                    skipped = "No name: the line is left out";
                else if (last.Price == 0 && (!Update || (last.Reached & GoodsFieldBit(gfPrice))))
                    skipped = "Price 0: the line is left out";
                else if (!cellMisfit_.empty())
                    misfit = cellMisfit_;
                else if (misfit.empty())
                    misfit = ItemMisfit(last);
                if (!skipped.empty() || !misfit.empty()) {
                    if (skipped.empty()) drop(named(last), misfit);
                    spare_ = std::move(last);
                    PLUs.pop_back();
                    good = false;
                } else if (indexNumbers && firstMessage_.Get(last.Number) == kNoItem) {
                    firstMessage_.Set(last.Number, last.MessageIndex);
                    // A second reading gives the first item the text the first reading found for it.
                    if (finalMessage_) last.MessageIndex = finalMessage_->Get(last.Number);
                    // A goods line of these layouts reaches no message column: the item has a
                    // message of the file when an ingredient line gave it one.
                    if (last.MessageIndex >= 0) last.Reached |= GoodsFieldBit(gfMessage);
                }
            } else if (numberUnread_) {
                // An ingredient line whose goods number does not read: its text would be lost.
                misfit = numberCellMisfit_;
                drop(*numberUnread_, misfit);
            } else if (!misfit.empty()) {
                good = false;
                // An ingredient line for an item read before: without it that item would
                // go with another text or none.
                if (repointed_) drop(std::to_string(repointed_->first), misfit);
            }
            if (!good && Messages.size() > messagesBefore) {
                // The line's message goes with it; an item it was given keeps its former one.
                Messages.resize(messagesBefore);
                if (repointed_) firstMessage_.Set(repointed_->first, repointed_->second);
            }
            if (!good) {
                ++BadLines;
                lastBad = n + 1;
                // The first few by number, with why when the item does not fit a
                // scale's record; a file of nothing but bad lines must not write a
                // log line for each of them.
                if (BadLines <= kBadLinesNamed) {
                    LogIp(5, "> Bad PLU string. String No: " + std::to_string(n + 1) + ".");
                    const std::string& why = misfit.empty() ? skipped : misfit;
                    if (!why.empty())
                        LogIp(5, "> String No: " + std::to_string(n + 1) + ": " + Readable(why, lineMarks_) +
                                     ".");
                }
            }
            GoodsRead += static_cast<int64_t>(PLUs.size() - before);
            if (sink) {
                // Handed over and dropped: the reading keeps no record past its line.
                for (const MPLUData& item : PLUs)
                    if (!sink->Item(item)) stopped = true;
                for (size_t k = 0; k < Messages.size() && !stopped; ++k)
                    if (!sink->Message(messageBase_ + static_cast<int32_t>(k), Messages[k])) stopped = true;
                messageBase_ += static_cast<int32_t>(Messages.size());
                if (!PLUs.empty()) spare_ = std::move(PLUs.back());
                PLUs.clear();
                Messages.clear();
            }
        }
        MessagesMade = NextMessageIndex();
        if (stopped) return false;
        if (lineCount == 0) return false;
        LogIp(1, "> File loaded. " + std::to_string(lineCount) + " lines.");
        LogIp(1, fixed ? "> Fix field mode. " : "> Delimiter field mode. ");
        if (BadLines > kBadLinesNamed)
            LogIp(5, "> " + std::to_string(BadLines - kBadLinesNamed) +
                         " more bad PLU strings, the last String No: " + std::to_string(lastBad) + ".");
        LogIp(1, "> Loaded:" + std::to_string(GoodsRead) + " PLUs.");
        if (GoodsRead == 0) return false;
        SetState(lsStepDone);
        return true;
    } catch (const std::exception& e) {
        ReadFailed = true;
        SetState(lsReadError);
        Log(5, e.what());
        return false;
    }
}

int32_t TNumberTable::Get(int32_t number) const {
    if (number >= 0 && static_cast<size_t>(number) < dense_.size())
        return dense_[static_cast<size_t>(number)];
    if (number >= 0 && number < kDenseNumbers) return none_;
    auto found = sparse_.find(number);
    return found == sparse_.end() ? none_ : found->second;
}

void TNumberTable::Set(int32_t number, int32_t value) {
    if (number >= 0 && number < kDenseNumbers) {
        if (static_cast<size_t>(number) >= dense_.size()) {
            if (value == none_) return;
            // Room for every six-digit number at the first: a file in increasing order then
            // never copies the table. The room costs address space only; memory is taken as
            // the numbers reach it, as the highest number of the file alone decides.
            if (dense_.capacity() < static_cast<size_t>(kDenseNumbers)) dense_.reserve(kDenseNumbers);
            dense_.resize(static_cast<size_t>(number) + 1, none_);
        }
        dense_[static_cast<size_t>(number)] = value;
        return;
    }
    sparse_[number] = value;
}
