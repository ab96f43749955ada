// A goods file dropped into the import folder: any bytes in any of the layouts,
// code pages and field positions the daemon's settings allow. The records that come
// out are whole (number, name and price set), their messages exist, and a line a
// program writes with quoted fields reads back as the fields it wrote.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/text/text.h"
#include "service/jobs/goods_file_reader.h"

namespace {

// The input: byte 0 the mode bits, byte 1 the separator, 96 bytes of field positions
// (Pos, PosHome, PosEnd of each field), one byte of the driver's default message,
// a line of layout defaults parted by byte 1, then the file.
constexpr size_t kHeader = 2 + 3 * kGoodsFieldCount + 1;

// A field as a program writes it: quoted, inner quotes doubled.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void RoundTrip(char separator, std::string_view file) {
    if (separator == '"' || separator == '\r' || separator == '\n' || separator == '\v') return;
    std::vector<std::string> texts;
    std::string text;
    for (char c : file.substr(0, 400)) {
        if (c == '\n' && texts.size() < 5) {
            texts.push_back(text);
            text.clear();
        } else if (c != '\r' && c != '\n' && c != '\v') {
            text += c;
        }
    }
    texts.push_back(text);
    MServiceValues settings;
    settings.ImportSimpleSeparator = std::string(1, separator);
    settings.ImportEncodingWindows = true;
    settings.FieldConfig[0].Pos = 1;  // number
    settings.FieldConfig[1].Pos = 2;  // name
    settings.FieldConfig[4].Pos = 3;  // price
    for (size_t i = 1; i < texts.size(); ++i) settings.FieldConfig[15 + i].Pos = static_cast<int32_t>(3 + i);
    TGoodsFileReader reader(settings, service::MPLUData{}, "10.0.0.1", nullptr, nullptr);
    std::string line = Quoted("17") + separator + Quoted(texts[0]) + separator + Quoted("2.5");
    for (size_t i = 1; i < texts.size(); ++i) line += separator + Quoted(texts[i]);
    FUZZ_CHECK(reader.ParseDelimitedLine(line));
    FUZZ_CHECK(reader.PLUs.size() == 1);
    FUZZ_CHECK(reader.PLUs[0].Number == 17);
    FUZZ_CHECK(reader.PLUs[0].Name == texts[0]);
    FUZZ_CHECK(reader.PLUs[0].Price == 2.5);
    bool blank = true;
    for (size_t i = 1; i < texts.size(); ++i)
        blank = blank && texts[i].find_first_not_of(" \t") == std::string::npos;
    if (texts.size() > 1 && blank) {
        // Message cells of blanks alone give no message.
        FUZZ_CHECK(reader.Messages.empty() && reader.PLUs[0].MessageIndex == -1);
    } else if (texts.size() > 1) {
        FUZZ_CHECK(reader.Messages.size() == 1 && reader.PLUs[0].MessageIndex == 0);
        // A text of blanks alone is no message line.
        for (size_t i = 1; i < texts.size(); ++i)
            FUZZ_CHECK(reader.Messages[0][i - 1] ==
                       (texts[i].find_first_not_of(" \t") == std::string::npos ? std::string() : texts[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const std::string_view bytes = fuzz::Bytes(data, size);
    const auto mode = static_cast<unsigned char>(bytes[0]);
    MServiceValues settings;
    settings.ImportExtraFormat = mode & 3;
    settings.ImportFileFixField = (mode & 4) != 0;
    settings.ImportEncodingWindows = (mode & 8) == 0;
    settings.DigiCSVShelfLifeInDays = (mode & 16) != 0;
    if (bytes[1] != 0) settings.ImportSimpleSeparator = std::string(1, bytes[1]);
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        MFieldConfig& f = settings.FieldConfig[static_cast<size_t>(i)];
        f.Pos = static_cast<unsigned char>(bytes[2 + 3 * i]);
        f.PosHome = static_cast<unsigned char>(bytes[3 + 3 * i]);
        f.PosEnd = static_cast<unsigned char>(bytes[4 + 3 * i]);
    }
    service::MPLUData defaults;
    defaults.MessageIndex = static_cast<unsigned char>(bytes[kHeader - 1]) % 4 - 1;
    std::string_view rest = bytes.substr(kHeader);
    const size_t eol = rest.find('\n');
    std::string_view defaultsLine = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    for (int i = 0; i < kGoodsFieldCount && !defaultsLine.empty(); ++i) {
        size_t cut = defaultsLine.find(bytes[1]);
        settings.FieldConfig[static_cast<size_t>(i)].DefVal =
            text::Cp1251ToUtf16(defaultsLine.substr(0, cut));
        defaultsLine = cut == std::string_view::npos ? std::string_view() : defaultsLine.substr(cut + 1);
    }

    int state = -1;
    TGoodsFileReader reader(settings, defaults, "10.0.0.1", nullptr, [&](int s) { state = s; });
    reader.Update = (mode & 32) != 0;
    const std::string file = fuzz::WriteScratchFile("goods.dat", rest);
    const bool loaded = reader.LoadIntoLists(file);
    // Records came out, or the file was refused as a whole (state 3: an item with more
    // than 16 ingredient lines refuses the file whatever it held before).
    FUZZ_CHECK(loaded ? !reader.PLUs.empty() && state == 0 : reader.PLUs.empty() || state == 3);
    FUZZ_CHECK(reader.BadLines >= 0 && static_cast<size_t>(reader.BadLines) <= rest.size());
    for (const service::MPLUData& r : reader.PLUs) {
        // An update's line may leave the name or the price to the scale's record.
        FUZZ_CHECK(r.Number != 0);
        FUZZ_CHECK(!r.Name.empty() || (reader.Update && !(r.Reached & GoodsFieldBit(gfName))));
        FUZZ_CHECK(r.Price != 0 || (reader.Update && !(r.Reached & GoodsFieldBit(gfPrice))));
        // A line cut short is no item: a full load's item reached its name and price, or
        // the layout gives them a default, and no line is a goods number alone.
        for (const TGoodsFieldId id : {gfName, gfPrice})
            FUZZ_CHECK(reader.Update || (r.Reached & GoodsFieldBit(id)) ||
                       !settings.FieldConfig[static_cast<size_t>(id)].DefVal.empty());
        FUZZ_CHECK(r.Reached != GoodsFieldBit(gfNumber));
        // Either a message of this file, none (message cells of blanks) or the driver's
        // default number.
        FUZZ_CHECK(r.MessageIndex == defaults.MessageIndex || r.MessageIndex == -1 ||
                   (r.MessageIndex >= 0 && static_cast<size_t>(r.MessageIndex) < reader.Messages.size()));
    }
    // Every message of the file has a text: blank cells make none.
    for (const service::MMessage& message : reader.Messages) {
        bool text = false;
        for (size_t n = 0; n < 16 && !text; ++n)
            text = message[n].find_first_not_of(" \t\r\n") != std::string::npos;
        FUZZ_CHECK(text);
    }
    // A refusal names a character with no Windows-1251 form, never its mark.
    FUZZ_CHECK(reader.DroppedItemLine.find('\x98') == std::string::npos);

    RoundTrip(bytes[1] == 0 ? ',' : bytes[1], rest);

    // A cell a number column takes holds digits, a decimal mark in a decimal column, a sign
    // where the field takes one, blanks around them, and nothing else.
    const std::string_view cell = rest.substr(0, 48);
    for (const TGoodsField& field : GoodsFields()) {
        service::MPLUData read;
        const bool reads = !ReadGoodsCell(field, cell, "column 1", read);
        // A decimal cell that reads holds the nearest double to its digits, as the general
        // conversion reads them.
        if (reads && field.Field->Kind == TGoodsValueKind::Decimal) {
            std::string digits;
            for (char c : cell)
                if (c != ' ' && c != '\t' && c != '+') digits += c == ',' ? '.' : c;
            if (!digits.empty())
                FUZZ_CHECK(read.*std::get<double service::MPLUData::*>(field.Value) ==
                           std::strtod(digits.c_str(), nullptr));
        }
        if (!reads || field.Field->Kind == TGoodsValueKind::Text ||
            field.Field->Kind == TGoodsValueKind::Date || field.Field->Kind == TGoodsValueKind::MessageNo)
            continue;
        const bool decimal = field.Field->Kind == TGoodsValueKind::Decimal;
        for (char c : cell)
            FUZZ_CHECK((c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '-' || c == '+' ||
                       (decimal && (c == '.' || c == ',')));
    }
    return 0;
}
