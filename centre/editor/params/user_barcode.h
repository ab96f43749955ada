#pragma once
// The user bar code composer: six fields, each a type list, a length list and
// (for a weight) a decimals list, kept in ParamValues as comboBarCodeF1..6,
// comboBarCodeFL1..6 and comboBarCodeFS1..6; the composer keeps what the
// pages show beside them (the length items, which lists are shown, the
// counted fields' texts, the total) and the six packed bytes the scale gets.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <string>

#include "centre/editor/params/param_values.h"
#include "common/settings_codes.h"

namespace centre {

class UserBarCodeComposer {
  public:
    explicit UserBarCodeComposer(ParamValues& values);
    // A composer in other's state over values (a copy of other's values, for
    // a command that works on its own copy).
    UserBarCodeComposer(const UserBarCodeComposer& other, ParamValues& values);

    // The composer's lists by field (1..6).
    static std::string TypeList(int field) { return Named("comboBarCodeF", field); }
    static std::string LengthList(int field) { return Named("comboBarCodeFL", field); }
    static std::string DecimalsList(int field) { return Named("comboBarCodeFS", field); }
    static std::string ResultEdit(int slot) { return Named("strBarCodeResF", slot); }
    static QStringList TypeItems();

    // After a change of one of the eighteen lists (by name): the length
    // items of a type list's field are rebuilt; the results and the total are
    // recomputed; with rebuild the packed bytes follow the lists.
    void Update(const std::string& list, bool rebuild);
    // A list changed by the user.
    void ListChanged(const std::string& list) { Update(list, true); }
    // Every field cleared.
    void Reset();
    // A structure read from the scale: the lists show what they can, the
    // bytes stay as read.
    void FromHex(const QString& text);
    // The fields marked in fields (1..6 at 0..5) as the structure text shows
    // them at their places, the others as they are: the lists show what they
    // can, and those fields' bytes are the text's.
    void TakeFieldsFromHex(const QString& text, const std::array<bool, 6>& fields);
    // The six bytes of a structure text (the scale's Settings_UserBarCode):
    // up to sixteen hexadecimal digits, the low 48 bits; all 0 for no such text.
    static std::array<uint8_t, 6> BytesOfHex(const QString& text);
    // ours with the bytes of the fields marked in fields taken from scales.
    static QString MergeHex(const QString& ours, const QString& scales, const std::array<bool, 6>& fields);
    // The fields as the lists hold them (the settings file restores a field
    // by type, then length and decimals, each followed by an update).
    void RestoreField(int field, int type, int length, int decimals);
    // The six fields of a settings file, each at its own place: a field the
    // file marks empty stays an empty place between the others, as the scale
    // laid it out, so a file written from what the scale held sends back the
    // same bytes. A change of a list packs them again.
    void RestoreFields(const TUserBarCodeFields& fields);
    // The six bytes with each field's at its own place, as the lists show them
    // (Bytes() differs where a change packed them, or a byte shows no field).
    std::array<uint8_t, 6> ListBytes() const;

    QStringList LengthItems(int field) const { return lengthItems_[field - 1]; }
    QString LengthLabel(int field) const;
    bool LengthShown(int field) const { return lengthShown_[field - 1]; }
    bool DecimalsShown(int field) const { return decimalsShown_[field - 1]; }
    QString Result(int slot) const { return results_[slot - 1]; }
    int Total() const { return total_; }
    bool TooLong() const { return total_ > kUserBarCodeMaxDigits; }
    QString LengthHtml() const;
    const std::array<uint8_t, 6>& Bytes() const { return bytes_; }
    QString Hex() const;
    TUserBarCodeFields Fields() const;

  private:
    // Field i's lists from its byte; its byte is left as it is.
    void ShowByte(int field, uint8_t byte);
    ParamValues& values_;
    std::array<QStringList, 6> lengthItems_;
    std::array<bool, 6> lengthShown_{};
    std::array<bool, 6> decimalsShown_{};
    std::array<QString, 6> results_;
    std::array<uint8_t, 6> bytes_{};
    int total_ = 0;
};

}  // namespace centre
