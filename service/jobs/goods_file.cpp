#include "service/jobs/goods_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <variant>

#include "common/goods_limits.h"
#include "common/service_protocol.h"
#include "common/service_utils.h"
#include "platform/text/text.h"

using service::MMessage;
using service::MPLUData;

namespace {

// Goods field numbers (rows of GoodsFieldNames).
enum : int {
    kNumber = 0,
    kName = 1,
    kCode = 2,
    kBarCodeType = 3,
    kPrice = 4,
    kWeightUnit = 5,
    kDep = 6,
    kTare = 7,
    kIcePercent = 8,
    kShlefTime = 9,
    kProductionDate = 10,
    kLabel = 11,
    kRebate = 12,
    kPackageType = 13,
    kPackageWeight = 14,
    kTolerance = 15,
    kFirstMessageLine = 16,
};

int ToInt(std::string_view s, int def) {
    int value = 0;
    return text::TryStrToInt(s, value) ? value : def;
}

// The file's bytes as Windows-1251 text: a byte-order mark selects UTF-8 or
// UTF-16 (either byte order); anything else is taken as it stands.
std::string DecodeFileText(std::string bytes) {
    auto starts = [&](std::string_view mark) {
        return std::string_view(bytes).substr(0, mark.size()) == mark;
    };
    // A character with no Windows-1251 form is marked, so that its line is dropped as one
    // the scale cannot carry instead of reaching it as "?".
    if (starts("\xEF\xBB\xBF")) return Utf8ToCp1251Marked(std::string_view(bytes).substr(3));
    bool le = starts("\xFF\xFE");
    if (le || starts("\xFE\xFF")) {
        std::u16string wide;
        wide.reserve((bytes.size() - 2) / 2);
        // An odd last byte is half a character and is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            auto lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
            auto hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]);
            wide.push_back(static_cast<char16_t>(lo | hi << 8));
        }
        return Utf16ToCp1251Marked(wide);
    }
    return bytes;
}

// Lines as a text list reads them: CR LF, CR and LF each end a line, and a
// break after the last line makes no empty line.
std::vector<std::string_view> SplitLines(std::string_view all) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    const size_t n = all.size();
    const char* p = all.data();
    size_t i = 0;
    while (i < n) {
        char c = p[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(all.substr(start, i - start));
            i += (c == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n) lines.push_back(all.substr(start));
    return lines;
}

// The file's bytes in one read; throws with the file's name when it cannot be read.
std::string ReadWholeFile(const std::string& path, const std::string& nameText) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Cannot open file " + nameText + ".");
    std::streamoff size = in.tellg();
    std::string bytes;
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        in.seekg(0);
        in.read(bytes.data(), size);
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("Cannot read file " + nameText + ".");
    return bytes;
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

double GoodsTextToDate(std::string_view text) {
    text = TrimRightView(text);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int parts[3] = {0, 0, 0};
    int widths[3] = {0, 0, 0};
    int part = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++widths[part] > 4) return 0;
            parts[part] = parts[part] * 10 + (c - '0');
        } else if (c == '.' && part < 2 && widths[part] > 0) {
            ++part;
        } else {
            return 0;
        }
    }
    if (part != 2 || widths[0] > 2 || widths[1] > 2 || (widths[2] != 2 && widths[2] != 4)) return 0;
    int year = widths[2] == 2 ? 2000 + parts[2] : parts[2];
    double value = 0;
    return text::TryEncodeDate(year, parts[1], parts[0], value) ? value : 0;
}

const std::vector<TGoodsField>& GoodsFields() {
    using K = TGoodsFieldKind;
    static const std::vector<TGoodsField> fields{
        {kNumber, "PLU_Number", "PLU_Number_Def", &MPLUData::Number, K::Whole},
        {kName, "PLU_Name", "PLU_Name_Def", &MPLUData::Name, K::Text},
        {kCode, "PLU_AddCode", "PLU_AddCode_Def", &MPLUData::AddCode, K::Whole},
        {kBarCodeType, "PLU_BarCodeType", "PLU_BarCodeType_Def", &MPLUData::BarCodeType, K::Whole},
        {kPrice, "PLU_Price", "PLU_Price_Def", &MPLUData::Price, K::Decimal},
        {kWeightUnit, "PLU_WeightUnit", "PLU_WeightUnit_Def", &MPLUData::WeightUnit, K::Whole},
        {kDep, "PLU_Dep", "PLU_Dep_Def", &MPLUData::Dep, K::Whole},
        {kTare, "PLU_Tare", "PLU_Tare_Def", &MPLUData::Tare, K::Decimal},
        {kShlefTime, "PLU_ShlefTime", "PLU_ShlefTime_Def", &MPLUData::ShlefTime, K::Whole},
        {kLabel, "PLU_Label", "PLU_Label_Def", &MPLUData::Label, K::Whole},
        {kRebate, "PLU_Rebate", "PLU_Rebate_Def", &MPLUData::Rebate, K::Whole},
        {-1, "PLU_Message", "PLU_Message_Def", &MPLUData::MessageIndex, K::MessageNo},
        {kPackageType, "PLU_PackageType", "PLU_PackageType_Def", &MPLUData::PackageType, K::Whole},
        {kPackageWeight, "PLU_PackageWeight", "PLU_PackageWeight_Def", &MPLUData::PackageWeight, K::Decimal},
        {kTolerance, "PLU_Tolerance", "PLU_Tolerance_Def", &MPLUData::Tolerance, K::Whole},
        {kProductionDate, "PLU_ProductionDate", nullptr, &MPLUData::ProductionDate, K::Date},
        {kIcePercent, "PLU_IcePercent", "PLU_IcePercent_Def", &MPLUData::IcePercent, K::Decimal},
    };
    return fields;
}

MPLUData ReadGoodsDefaults(const com::OleObject& driver) {
    MPLUData d;
    for (const TGoodsField& field : GoodsFields()) {
        if (!field.DefaultMember) continue;
        const com::Variant value = driver.Get(field.DefaultMember);
        if (field.Kind == TGoodsFieldKind::MessageNo)
            d.MessageIndex = static_cast<int32_t>(static_cast<int64_t>(value.ToInt()) - 1);
        else if (auto text = std::get_if<std::string MPLUData::*>(&field.Value))
            d.** text = text::Utf16ToCp1251(value.ToText());
        else if (auto whole = std::get_if<int32_t MPLUData::*>(&field.Value))
            d.** whole = value.ToInt();
        else
            d.*std::get<double MPLUData::*>(field.Value) = value.ToDouble();
    }
    return d;
}

namespace {

// Reads text into the record's field by the field's kind; false when the kind
// takes nothing from the text.
bool ReadGoodsValue(const TGoodsField& field, std::string_view text, MPLUData& r, bool isDefault) {
    switch (field.Kind) {
        case TGoodsFieldKind::Text:
            (r.*std::get<std::string MPLUData::*>(field.Value)).assign(text);
            return true;
        case TGoodsFieldKind::Whole: {
            int32_t& value = r.*std::get<int32_t MPLUData::*>(field.Value);
            value = ToInt(text, value);
            return true;
        }
        case TGoodsFieldKind::Decimal: {
            double& value = r.*std::get<double MPLUData::*>(field.Value);
            value = GoodsTextToFloat(text, value);
            return true;
        }
        case TGoodsFieldKind::Date: {
            double& value = r.*std::get<double MPLUData::*>(field.Value);
            value = isDefault ? ToInt(text, 0) : GoodsTextToDate(text);
            return true;
        }
        case TGoodsFieldKind::MessageNo:
            return false;
    }
    return false;
}

}  // namespace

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
    if (log_) log_(level, text);
}

void TGoodsFileReader::LogIp(int level, const std::string& text) const {
    if (log_) log_(level, "<" + ip_ + text);
}

void TGoodsFileReader::MakeTemplate() {
    // The driver's defaults, each replaced by the layout's default when it gives one;
    // a field without a driver default starts from zero. Without a message of its
    // own an item carries the driver's default message number (0, "no message"),
    // never the number of another item's.
    template_ = defaults_;
    const TFieldConfigTable& fc = settings_.FieldConfig;
    for (const TGoodsField& field : GoodsFields()) {
        if (!field.DefaultMember) std::visit([&](auto member) { template_.*member = {}; }, field.Value);
        if (field.Key < 0 || fc[field.Key].DefVal.empty()) continue;
        ReadGoodsValue(field, text::Utf16ToCp1251(fc[field.Key].DefVal), template_, true);
    }
}

void TGoodsFileReader::SetPLUDefaults(MPLUData& record) const {
    record = template_;
}

MMessage* TGoodsFileReader::NewMessageFor(int32_t number) {
    if (number == 0) return nullptr;
    auto found = firstByNumber_.find(number);
    if (found == firstByNumber_.end()) return nullptr;
    Log(0, "Load ingridient PLU " + std::to_string(found->second));
    Messages.emplace_back();
    repointed_ = {found->second, PLUs[found->second].MessageIndex};
    PLUs[found->second].MessageIndex = static_cast<int32_t>(Messages.size() - 1);
    return &Messages.back();
}

void TGoodsFileReader::FillPLUFromFields(const std::vector<std::string_view>& fields) {
    PLUs.emplace_back();
    MPLUData& r = PLUs.back();
    SetPLUDefaults(r);
    const TFieldConfigTable& fc = settings_.FieldConfig;
    const int layout = settings_.ImportExtraFormat;
    auto field = [&](int k) -> const std::string_view* {
        int32_t pos = fc[k].Pos;
        return pos > 0 && static_cast<size_t>(pos) <= fields.size() ? &fields[pos - 1] : nullptr;
    };
    for (const TGoodsField& goodsField : GoodsFields()) {
        if (goodsField.Key < 0) continue;
        const std::string_view* f = field(goodsField.Key);
        if (!f) continue;
        std::string_view text = *f;
        if (layout == 2) {
            // The maker's layout keeps the department in the first two characters
            // of the code, and no bar-code type.
            if (goodsField.Key == kBarCodeType) continue;
            if (goodsField.Key == kCode) {
                if (text.size() <= 2) continue;
                text = text.substr(2);
            } else if (goodsField.Key == kDep) {
                if (text.size() <= 1) continue;
                text = text.substr(0, 2);
            }
        }
        ReadGoodsValue(goodsField, text, r, false);
    }
    if (layout == 2 && field(kShlefTime)) {
        if (r.ShlefTime > 500)
            r.ShlefTime -= 65536;
        else if (!settings_.DigiCSVShelfLifeInDays && r.ShlefTime != 364 && r.ShlefTime != 365)
            r.ShlefTime = static_cast<int32_t>(0 - static_cast<uint32_t>(r.ShlefTime));
    }

    if (layout == 1 || layout == 2) return;
    bool any = false;
    for (int j = kFirstMessageLine; j < kGoodsFieldCount && !any; ++j) any = field(j) != nullptr;
    if (!any) return;
    Messages.emplace_back();
    r.MessageIndex = static_cast<int32_t>(Messages.size() - 1);
    MMessage& message = Messages.back();
    // A column holding line breaks (written as vertical tabs) gives one message
    // line per piece; the columns after it move down by as many lines. Only
    // text that finds no line is an error: empty lines past the last are not.
    size_t at = 0;
    for (int j = kFirstMessageLine; j < kGoodsFieldCount; ++j) {
        const std::string_view* f = field(j);
        if (!f) continue;
        at = std::max(at, static_cast<size_t>(j - kFirstMessageLine));
        std::string_view rest = *f;
        for (;;) {
            const size_t end = rest.find("\r\n");
            const std::string_view piece = rest.substr(0, end);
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
    fieldText_.clear();
    fieldSpans_.clear();
    // A field's text with doubled quotes made single, lone quotes dropped and
    // vertical tabs made line breaks.
    auto addField = [&](std::string_view f) {
        size_t start = fieldText_.size();
        // An empty field may have no data pointer at all, which memchr must not see.
        if (f.empty() || (std::memchr(f.data(), '"', f.size()) == nullptr &&
                          std::memchr(f.data(), '\v', f.size()) == nullptr)) {
            fieldText_.append(f);
        } else {
            for (size_t i = 0; i < f.size(); ++i) {
                char c = f[i];
                if (c == '"') {
                    if (i + 1 < f.size() && f[i + 1] == '"') {
                        fieldText_ += '"';
                        ++i;
                    }
                } else if (c == '\v') {
                    fieldText_ += "\r\n";
                } else {
                    fieldText_ += c;
                }
            }
        }
        fieldSpans_.emplace_back(start, fieldText_.size() - start);
    };

    // The line closed with the separator, so its last field reads like the
    // others; a line that is closed already is not closed again, or it would
    // gain an empty field after its last (and with it, say, a message).
    std::string& work = lineBuf_;
    work.assign(line);
    if (work.empty() || work.back() != sep) work += sep;
    const size_t n = work.size();
    size_t w = 0;
    while (w < n) {
        size_t p = work.find(sep, w);
        if (p == std::string::npos) break;
        size_t count = p - w + 1;  // characters up to and including the separator
        if (work[w] == '"') {
            ++w;
            // The closing quote ends the first run of quotes of odd length that
            // has a character after it, or is the text's last character.
            size_t closing = std::string::npos;
            for (size_t i = w; i < n;) {
                if (work[i] != '"') {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < n && work[j] == '"') ++j;
                if (j == n || (j - i) % 2 == 1) {
                    closing = j - 1;
                    break;
                }
                i = j;
            }
            if (closing == std::string::npos) {
                addField({});
            } else {
                addField(std::string_view(work).substr(w, closing - w));
                w = closing + 1;
            }
            size_t next = work.find(sep, w);
            if (next != std::string::npos) count = next - w + 1;
            w = std::min(n, w + count);
        } else {
            addField(std::string_view(work).substr(w, p - w));
            w = p + 1;
        }
    }
    if (w < n) {
        std::string_view rest = std::string_view(work).substr(w);
        if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
        if (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
        addField(rest);
    }
    fields_.clear();
    for (auto [start, length] : fieldSpans_) fields_.emplace_back(fieldText_.data() + start, length);

    if (fields_.size() <= 1) return false;
    if (settings_.ImportExtraFormat != 2) {
        FillPLUFromFields(fields_);
        return true;
    }
    if (fields_[0].empty() || fields_.size() < 3) return false;
    char type = text::UpperCase(fields_[0].substr(0, 1))[0];
    if (type == 'I') {
        MMessage* message = NewMessageFor(ToInt(fields_[1], 0));
        if (!message) return false;
        size_t line = 0;
        for (size_t i = 2; i < fields_.size(); ++i) {
            if (fields_[i].empty()) continue;
            if (line == kMessageLineCount)
                throw std::runtime_error("More than 16 ingredient lines for one item.");
            message->Set(line++, fields_[i]);
            Log(0, "Ingridient" + std::to_string(i - 2) + ": " + std::string(fields_[i]));
        }
        return true;
    }
    if (type != 'A') return false;
    FillPLUFromFields(fields_);
    if (fields_.size() >= 6) {
        bool grams = ToInt(fields_[4], 0) != 0;
        bool pieces = ToInt(fields_[5], 0) != 0;
        PLUs.back().WeightUnit = !grams ? (!pieces ? 4 : 3) : (!pieces ? 9 : 10);
    }
    return true;
}

bool TGoodsFileReader::ParseFixedLine(std::string_view line) {
    const auto length = static_cast<int64_t>(line.size());
    if (length == 0) return false;
    const int layout = settings_.ImportExtraFormat;
    const TFieldConfigTable& fc = settings_.FieldConfig;
    if (layout == 1) {
        char type = text::UpperCase(line.substr(0, 1))[0];
        if (type == 'I') {
            if (length <= 16) return false;
            MMessage* message = NewMessageFor(ToInt(line.substr(1, 15), 0));
            if (!message) return false;
            // Words after column 16, parted by runs of character 3.
            std::string_view rest = line.substr(16);
            size_t lineNo = 0;
            for (int word = 1; word <= 15 && !rest.empty(); ++word) {
                size_t start = rest.find_first_not_of('\x03');
                if (start == std::string_view::npos) break;
                rest.remove_prefix(start);
                size_t end = rest.find('\x03');
                std::string_view w = TrimRightView(rest.substr(0, end));
                rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
                if (w.empty()) continue;
                message->Set(lineNo++, w);
                Log(0, "Ingridient" + std::to_string(word - 1) + ": " + std::string(w));
            }
            return true;
        }
        if (type != 'A') return false;
    }

    std::array<std::string_view, kGoodsFieldCount> fields{};
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        const MFieldConfig& entry = fc[i];
        if (entry.Pos < 1 || entry.Pos > kGoodsFieldCount)
            throw std::runtime_error("Field " + std::to_string(i) + " has the position " +
                                     std::to_string(entry.Pos) +
                                     ", which is outside 1..32 in fixed field mode.");
        std::string_view t = TrimRightView(Columns(line, entry.PosHome, entry.PosEnd));
        fields[entry.Pos - 1] = t;
        if (layout == 1 && i == kShlefTime && length >= static_cast<int64_t>(entry.PosEnd) + 2 &&
            ToInt(t, 0) > 500) {
            // Shelf lives above 500 stand in a column two characters wider, as
            // 65536 minus the number of hours; the name then starts two later.
            int32_t v = ToInt(Columns(line, entry.PosHome, entry.PosEnd + 2), 0);
            shelfText_ = "-" + std::to_string(65536 - static_cast<int64_t>(v));
            fields[entry.Pos - 1] = shelfText_;
            const MFieldConfig& name = fc[kName];
            int64_t home = static_cast<int64_t>(name.PosHome) + 2,
                    end = static_cast<int64_t>(name.PosEnd) + 2;
            if (home > 0 && home <= length && end > 0 && end <= length) {
                int64_t width = std::max<int64_t>(0, static_cast<int64_t>(name.PosEnd) - name.PosHome + 3);
                fields[name.Pos - 1] = line.substr(static_cast<size_t>(home - 1), static_cast<size_t>(width));
            }
        }
    }
    fields_.assign(fields.begin(), fields.end());
    FillPLUFromFields(fields_);
    if (layout == 1 && length > 38) {
        bool c37 = line[36] == '0', c38 = line[37] == '0';
        PLUs.back().WeightUnit = c37 ? (c38 ? 4 : 3) : (c38 ? 10 : 9);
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
    // as the scale's record format is not known here.
    return GoodsFieldThatDoesNotFit(GoodsFieldValuesOf(item)).value_or(std::string());
}

std::string TGoodsFileReader::MessageMisfit() const {
    if (!lineMisfit_.empty()) return lineMisfit_;
    if (Messages.size() > static_cast<size_t>(kMaxGoodsMessageNo))
        return "Message " + std::to_string(Messages.size()) + " is beyond the " +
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

bool TGoodsFileReader::LoadGoodsFile(const std::string& fileName) {
    BadLines = 0;
    // Only the maker's layouts have ingredient lines that look their item up.
    const bool indexNumbers = settings_.ImportExtraFormat == 1 || settings_.ImportExtraFormat == 2;
    firstByNumber_.clear();
    if (indexNumbers)
        for (size_t i = 0; i < PLUs.size(); ++i) firstByNumber_.emplace(PLUs[i].Number, i);
    const std::string fileText = text::Utf8ToCp1251(fileName);
    LogIp(1, "> Load data from " + fileText + ".");
    try {
        std::string bytes = ReadWholeFile(fileName, fileText);
        const std::string all = DecodeFileText(std::move(bytes));
        const std::vector<std::string_view> lines = SplitLines(all);
        if (lines.empty()) return false;

        LogIp(1, "> File loaded. " + std::to_string(lines.size()) + " lines.");
        const bool fixed = settings_.ImportFileFixField;
        LogIp(1, fixed ? "> Fix field mode. " : "> Delimiter field mode. ");
        std::string dosLine;
        size_t lastBad = 0;
        // One record per line at most: the lists grow once, not by copying.
        PLUs.reserve(PLUs.size() + lines.size());
        bool messageColumns = false;
        for (int j = kFirstMessageLine; j < kGoodsFieldCount; ++j)
            messageColumns = messageColumns || settings_.FieldConfig[j].Pos != 0;
        if (messageColumns && settings_.ImportExtraFormat != 1 && settings_.ImportExtraFormat != 2)
            Messages.reserve(Messages.size() + lines.size());
        for (size_t n = 0; n < lines.size(); ++n) {
            std::string_view line = lines[n];
            if (!settings_.ImportEncodingWindows) {
                LogIp(1, "> Encoding from DOS. ");
                dosLine = text::Cp866ToCp1251(line);
                line = dosLine;
            }
            const size_t before = PLUs.size(), messagesBefore = Messages.size();
            repointed_.reset();
            lineMisfit_.clear();
            bool good = fixed ? ParseFixedLine(line) : ParseDelimitedLine(line);
            // What the scale could not carry is dropped here, with its line: the driver
            // would refuse the whole job for it after the scale's goods were cleared.
            std::string misfit = Messages.size() > messagesBefore ? MessageMisfit() : std::string();
            if (PLUs.size() > before) {
                const MPLUData& last = PLUs.back();
                if (misfit.empty()) misfit = ItemMisfit(last);
                if (last.Number == 0 || last.Name.empty() || last.Price == 0 || !misfit.empty()) {
                    PLUs.pop_back();
                    good = false;
                } else if (indexNumbers) {
                    firstByNumber_.emplace(last.Number, PLUs.size() - 1);
                }
            } else if (!misfit.empty()) {
                good = false;
            }
            if (!good && Messages.size() > messagesBefore) {
                // The line's message goes with it; an item it was given keeps its former one.
                Messages.resize(messagesBefore);
                if (repointed_ && repointed_->first < PLUs.size())
                    PLUs[repointed_->first].MessageIndex = repointed_->second;
            }
            if (!good) {
                ++BadLines;
                lastBad = n + 1;
                // The first few by number, with why when the item does not fit a
                // scale's record; a file of nothing but bad lines must not write a
                // log line for each of them.
                if (BadLines <= kBadLinesNamed) {
                    LogIp(5, "> Bad PLU string. String No: " + std::to_string(n + 1) + ".");
                    if (!misfit.empty())
                        LogIp(5, "> String No: " + std::to_string(n + 1) + ": " + misfit + ".");
                }
            }
        }
        if (BadLines > kBadLinesNamed)
            LogIp(5, "> " + std::to_string(BadLines - kBadLinesNamed) +
                         " more bad PLU strings, the last String No: " + std::to_string(lastBad) + ".");
        LogIp(1, "> Loaded:" + std::to_string(PLUs.size()) + " PLUs.");
        if (PLUs.empty()) return false;
        if (setState_) setState_(lsStepDone);
        return true;
    } catch (const std::exception& e) {
        if (setState_) setState_(lsReadError);
        Log(5, e.what());
        return false;
    }
}
