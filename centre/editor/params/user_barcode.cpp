/*
 * Keeps the six user bar code fields as type, length and decimals lists in ParamValues, and
 * derives from them what the pages show and the six bytes the scale gets. Update goes from lists
 * to bytes. It rebuilds a type list's length items, drops lengths those items lack, packs the
 * fields into the result edits and the total, and with rebuild replaces the bytes. FromHex and
 * TakeFieldsFromHex go from bytes to lists through ShowByte, which updates without rebuild, so the
 * bytes stay as read.
 */
#include "centre/editor/params/user_barcode.h"

#include "centre/shell/centre_utils.h"
#include "centre/shell/strings.h"
#include "common/name_tables.h"
#include "common/service_utils.h"
#include "platform/text/text.h"

namespace centre {

// Copies all derived state from other but binds to values, so every read and write goes to the
// copy's lists.
UserBarCodeComposer::UserBarCodeComposer(const UserBarCodeComposer& other, ParamValues& values)
    : values_(values),
      lengthItems_(other.lengthItems_),
      lengthShown_(other.lengthShown_),
      decimalsShown_(other.decimalsShown_),
      results_(other.results_),
      bytes_(other.bytes_),
      total_(other.total_) {}

// Each field starts as no field, with its length list holding only the no-field item.
UserBarCodeComposer::UserBarCodeComposer(ParamValues& values) : values_(values) {
    for (int i = 1; i <= 6; ++i) {
        lengthItems_[i - 1] = QStringList{Str(kStrBarcodeNoField)};
        values_.SetNumber(TypeList(i), -1);
        values_.SetNumber(LengthList(i), -1);
        values_.SetNumber(DecimalsList(i), -1);
    }
}

// Rows with no English name are skipped, and Update looks names up by a field's type number.
QStringList UserBarCodeComposer::TypeItems() {
    QStringList items;
    for (const TNameRow& row : UserBarCodePartNames())
        if (!row[kEnglishColumn].empty())
            items << QString::fromStdString(text::Cp1251ToUtf8(row[kEnglishColumn]));
    return items;
}

QString UserBarCodeComposer::LengthLabel(int field) const {
    return values_.Number(TypeList(field), -1) == kUserBarCodePrefixType ? QString("2")
                                                                         : Str(kStrBarcodeLength);
}

TUserBarCodeFields UserBarCodeComposer::Fields() const {
    TUserBarCodeFields fields;
    for (int i = 1; i <= 6; ++i) {
        fields[i - 1].Type = values_.Number(TypeList(i), -1);
        fields[i - 1].Length = lengthShown_[i - 1] ? values_.Number(LengthList(i), -1) : -1;
        fields[i - 1].Decimals = values_.Number(DecimalsList(i), -1);
    }
    return fields;
}

// Only a type list's name rebuilds a field's items. A length or decimals list name only reclears
// lengths, recomputes the results and, with rebuild, repacks.
void UserBarCodeComposer::Update(const std::string& list, bool rebuild) {
    results_.fill(QString());
    if (rebuild) bytes_.fill(0);
    for (int i = 1; i <= 6; ++i) {
        if (list != TypeList(i)) continue;
        const int type = values_.Number(list, -1);
        const int maximum = UserBarCodeMaxLength(type);
        QStringList items{Str(kStrBarcodeNoField)};
        // After the leading no-field item, item k stands for length k. A prefix shows only the
        // last digit, so a maximum of 12 gives 1 to 9, 0, 1, 2.
        for (int k = 1; k <= maximum; ++k)
            items << QString::number(type == kUserBarCodePrefixType ? k % 10 : k);
        lengthItems_[i - 1] = items;
        lengthShown_[i - 1] = type >= 0 && type <= 10;
        // A changed type takes its longest length, whose index equals maximum because of the
        // leading no-field item.
        values_.SetNumber(LengthList(i), maximum);
        const bool decimals = type == kUserBarCodeWeightType;
        // Decimals reset to 2 only when a field turns into or out of a weight, so a weight's
        // chosen decimals survive other updates.
        if (decimals != decimalsShown_[i - 1]) values_.SetNumber(DecimalsList(i), 2);
        decimalsShown_[i - 1] = decimals;
    }
    // A length that its list does not hold shows no item.
    for (int i = 1; i <= 6; ++i) {
        int length = values_.Number(LengthList(i), -1);
        // A maximum of 5 gives six items, so a length of 6 or more becomes -1.
        if (length >= lengthItems_[i - 1].size()) values_.SetNumber(LengthList(i), -1);
    }
    const TUserBarCodeFields fields = Fields();
    const TPackedUserBarCode packed = PackUserBarCode(fields);
    const QStringList names = TypeItems();
    for (int k = 0; k < packed.Count; ++k) {
        const TUserBarCodeField& f = fields[packed.Fields[k]];
        results_[k] = f.Type == kUserBarCodePrefixType
                          ? names[f.Type] + " (2)"
                          : names[f.Type] + " (" + QString::number(f.Length) + ")";
        values_.SetText(ResultEdit(k + 1), results_[k]);
    }
    for (int k = packed.Count; k < 6; ++k) values_.SetText(ResultEdit(k + 1), QString());
    total_ = packed.Digits;
    if (rebuild) bytes_ = packed.Bytes;
}

void UserBarCodeComposer::Reset() {
    for (int i = 1; i <= 6; ++i) {
        values_.SetNumber(TypeList(i), -1);
        Update(TypeList(i), true);
        values_.SetNumber(LengthList(i), -1);
        values_.SetNumber(DecimalsList(i), -1);
        Update(LengthList(i), true);
    }
}

// The first Update sets the type's maximum length and may reset decimals, so the given values must
// come after it. The second Update, by a length list's name, only clamps, recomputes and repacks.
void UserBarCodeComposer::RestoreField(int field, int type, int length, int decimals) {
    values_.SetNumber(TypeList(field), type);
    Update(TypeList(field), true);
    values_.SetNumber(LengthList(field), length);
    values_.SetNumber(DecimalsList(field), decimals);
    Update(LengthList(field), true);
}

void UserBarCodeComposer::RestoreFields(const TUserBarCodeFields& fields) {
    for (int i = 1; i <= 6; ++i)
        RestoreField(i, fields[i - 1].Type, fields[i - 1].Length, fields[i - 1].Decimals);
    // Each field's byte at its own place replaces what packing made, so an empty field between
    // others stays empty.
    bytes_ = ListBytes();
}

std::array<uint8_t, 6> UserBarCodeComposer::ListBytes() const {
    return PlacedUserBarCode(Fields());
}

// A non-hex character, an empty text or more than sixteen digits gives all zero.
// "0102030405060708" gives the bytes 03 04 05 06 07 08.
std::array<uint8_t, 6> UserBarCodeComposer::BytesOfHex(const QString& text) {
    // Up to sixteen hexadecimal digits convert; the low 48 bits are the bytes.
    uint64_t number = 0;
    bool ok = !text.isEmpty();
    for (QChar c : text) {
        int digit = QString(c).toInt(&ok, 16);
        if (!ok) break;
        number = number << 4 | static_cast<uint64_t>(digit);
    }
    if (!ok || text.size() > 16) number = 0;
    std::array<uint8_t, 6> bytes{};
    for (int k = 0; k < 6; ++k) bytes[k] = static_cast<uint8_t>(number >> (8 * (5 - k)));
    return bytes;
}

QString UserBarCodeComposer::MergeHex(const QString& ours, const QString& scales,
                                      const std::array<bool, 6>& fields) {
    std::array<uint8_t, 6> bytes = BytesOfHex(ours);
    const std::array<uint8_t, 6> theirs = BytesOfHex(scales);
    for (int k = 0; k < 6; ++k)
        if (fields[k]) bytes[k] = theirs[k];
    return QString::fromStdString(BytesToHex12(bytes));
}

// The high nibble 1 to 3 marks a weight with that many decimals, and the low nibble is the length.
// For example, 0x25 shows a weight of length 5 with decimals item 1. A byte with no length that is
// not a weight shows no field.
void UserBarCodeComposer::ShowByte(int i, uint8_t byte) {
    const int high = byte >> 4, length = byte & 15;
    const bool weight = high >= 1 && high <= 3;
    const int decimals = weight ? high : 0;
    values_.SetNumber(TypeList(i),
                      length == 0 && decimals == 0 ? -1 : UserBarCodeFieldItemFromType(weight ? 1 : high));
    Update(TypeList(i), false);
    values_.SetNumber(LengthList(i), length);
    values_.SetNumber(DecimalsList(i), weight ? decimals - 1 : 0);
    Update(LengthList(i), false);
}

void UserBarCodeComposer::FromHex(const QString& text) {
    bytes_ = BytesOfHex(text);
    for (int i = 1; i <= 6; ++i) ShowByte(i, bytes_[i - 1]);
}

void UserBarCodeComposer::TakeFieldsFromHex(const QString& text, const std::array<bool, 6>& fields) {
    const std::array<uint8_t, 6> bytes = BytesOfHex(text);
    for (int i = 1; i <= 6; ++i) {
        if (!fields[i - 1]) continue;
        bytes_[i - 1] = bytes[i - 1];
        ShowByte(i, bytes[i - 1]);
    }
}

QString UserBarCodeComposer::LengthHtml() const {
    return Str(kStrBarcodeLengthOpen) + QString::number(total_) + "</B></P></FONT>";
}

QString UserBarCodeComposer::Hex() const {
    return QString::fromStdString(BytesToHex12(bytes_));
}

}  // namespace centre
