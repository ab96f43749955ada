// Message and label-text members: the message buffer, its lines, the single message and
// the transfers. A label text is the same buffer entry seen as line 1 (LabelText_Message2)
// and lines 2..16 joined into one text (LabelText_Message1).

#include <optional>
#include <string>
#include <vector>

#include "common/value_limits.h"
#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/udp_module.h"
#include "driver/engine/value_checks.h"
#include "platform/text/text.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

constexpr int kAllMessages = 0xFFFF;

// Lines 2..16 joined by CR LF, without the blanks and control characters that end it.
std::string JoinLabelText(const MMessage& message) {
    std::string text = MessageLine(message, 2);
    for (int line = 3; line <= kMessageLineCount; ++line) text += "\r\n" + MessageLine(message, line);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    return text;
}

// The pieces of a text between line feeds (a CR LF counts as one); empty pieces are
// dropped, a lone carriage return stays inside its piece.
std::vector<std::string> SplitLabelText(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
            continue;
        }
        piece += text[i];
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// The buffer entry the current number selects; a label text has no single message.
MMessage* SelectedLabelText(MScaleData& data) {
    if (data.Message_CurrentNo < 1) return nullptr;
    return SelectedMessage(data);
}

// The message a refusal names: its number, or the single message.
std::string SelectedMessageName(const MScaleData& data) {
    return data.Message_CurrentNo > 0 ? "message " + std::to_string(data.Message_CurrentNo)
                                      : "the single message";
}

// A line is one line of text. Every layout keeps its lines apart by CR LF, so a line
// break inside a line comes back from the scale as lines of their own (and the lines
// after it move down): such a text is refused at once and nothing is stored. A lone CR
// counts too: the same text would read back otherwise on some layouts.
bool RefuseLineBreak(MScaleData& data, const std::string& member, const std::string& text, int line) {
    if (text.find_first_of("\r\n") == std::string::npos) return false;
    RefuseValue(data, member,
                SelectedMessageName(data) + ", line " + std::to_string(line) +
                    ": a line break (CR or LF) inside the line, which the scale would keep as lines of "
                    "their own",
                kResultValueRefused, "Nothing was stored.");
    return true;
}

void AddLine(DriverMemberTable& t, std::u16string name, com::DISPID id, int line) {
    const std::string member = text::Utf16ToCp1251(name);
    t.AddProperty(
        std::move(name), id, VarType::BStr,
        [line](Driver& d) {
            const MMessage* message = SelectedMessage(d.Data());
            return TextValue(message != nullptr ? MessageLine(*message, line) : std::string());
        },
        [line, member](Driver& d, const Variant& v) {
            MMessage* message = SelectedMessage(d.Data());
            if (message == nullptr) return;
            std::optional<std::string> text = TextForScale(d.Data(), member, v);
            if (!text || RefuseLineBreak(d.Data(), member, *text, line)) return;
            SetMessageLine(*message, line, std::move(*text));
        });
}

void AddCurrentNo(DriverMemberTable& t, std::u16string name, com::DISPID id) {
    t.AddProperty(
        std::move(name), id, VarType::I4, [](Driver& d) { return Variant(d.Data().Message_CurrentNo); },
        [](Driver& d, const Variant& v) { SetMessageCurrentNo(d.Data(), v.ToInt()); });
}

void AddMessages(DriverMemberTable& t) {
    t.AddReadOnly(u"MessageCount", 0x131, VarType::I4,
                  [](Driver& d) { return Variant(MessageCount(d.Data())); });
    AddCurrentNo(t, u"Message_CurrentNo", 0x132);

    struct LineMember {
        const char16_t* name;
        com::DISPID id;
    };
    static constexpr LineMember kLines[kMessageLineCount] = {
        {u"Message_Line1", 0x133},  {u"Message_Line2", 0x134},  {u"Message_Line3", 0x135},
        {u"Message_Line4", 0x136},  {u"Message_Line5", 0x137},  {u"Message_Line6", 0x138},
        {u"Message_Line7", 0x139},  {u"Message_Line8", 0x13A},  {u"Message_Line9", 0xF0},
        {u"Message_Line10", 0x18A}, {u"Message_Line11", 0x198}, {u"Message_Line12", 0x199},
        {u"Message_Line13", 0x19A}, {u"Message_Line14", 0x19B}, {u"Message_Line15", 0x19C},
        {u"Message_Line16", 0x19D},
    };
    for (int line = 1; line <= kMessageLineCount; ++line)
        AddLine(t, kLines[line - 1].name, kLines[line - 1].id, line);

    AddCommand(t, u"InitBufferMessages", 0x13B, {},
               [](Driver& d, const auto&) { d.Engine().InitBufferMessages(); });
    AddCommand(t, u"AddMessageToBuffer", 0x13C, {},
               [](Driver& d, const auto&) { d.Engine().AddMessageToBuffer(); });
    AddCommand(t, u"SetAllMessages", 0xDA, {},
               [](Driver& d, const auto&) { d.Engine().SetAllMessages(kAllMessages, false); });
    AddCommand(t, u"UpdateAllMessages", 0x187, {},
               [](Driver& d, const auto&) { d.Engine().UpdateAllMessages(); });
    AddCommand(t, u"GetAllMessages", 0xD6, {},
               [](Driver& d, const auto&) { d.Engine().GetAllMessages(kAllMessages); });

    t.AddProperty(
        u"Message_OneNo", 0x1A0, VarType::I4, [](Driver& d) { return Variant(d.Data().Message_OneNo); },
        [](Driver& d, const Variant& v) { SetMessageOneNo(d.Data(), v.ToInt()); });
    AddCommand(t, u"SetOneMessage", 0x19F, {}, [](Driver& d, const auto&) { d.Engine().SetOneMessage(); });
    AddCommand(t, u"UpdateOneMessage", 0x1A4, {},
               [](Driver& d, const auto&) { d.Engine().UpdateOneMessage(); });
    AddCommand(t, u"GetOneMessage", 0x19E, {}, [](Driver& d, const auto&) { d.Engine().GetOneMessage(); });
}

void AddLabelTexts(DriverMemberTable& t) {
    AddCurrentNo(t, u"LabelText_CurrentNo", 0x1DE);
    t.AddProperty(
        u"LabelText_Message1", 0x1DF, VarType::BStr,
        [](Driver& d) {
            const MMessage* message = SelectedLabelText(d.Data());
            return TextValue(message != nullptr ? JoinLabelText(*message) : std::string());
        },
        [](Driver& d, const Variant& v) {
            MMessage* message = SelectedLabelText(d.Data());
            if (message == nullptr) return;
            const std::optional<std::string> text = TextForScale(d.Data(), "LabelText_Message1", v);
            if (!text) return;
            const std::vector<std::string> pieces = SplitLabelText(*text);
            // Fifteen lines below line 1 take the pieces, fewer leave the rest empty. More
            // would be lost: such a text is refused at once and nothing is stored.
            if (pieces.size() > static_cast<size_t>(limits::kLabelTextLines)) {
                RefuseValue(d.Data(), "LabelText_Message1",
                            "label text " + std::to_string(d.Data().Message_CurrentNo) + ": " +
                                std::to_string(pieces.size()) + " lines, more than the " +
                                std::to_string(limits::kLabelTextLines) + " a label text keeps",
                            kResultValueRefused, "Nothing was stored.");
                return;
            }
            // A carriage return without its line feed stays inside its piece: a line
            // break inside a line all the same.
            for (size_t k = 0; k < pieces.size(); ++k)
                if (RefuseLineBreak(d.Data(), "LabelText_Message1", pieces[k], static_cast<int>(k) + 2))
                    return;
            for (int k = 1; k < kMessageLineCount; ++k)
                SetMessageLine(*message, k + 1,
                               static_cast<size_t>(k) <= pieces.size() ? pieces[k - 1] : std::string());
        });
    AddLine(t, u"LabelText_Message2", 0x1E0, 1);

    AddCommand(t, u"InitBufferLabelTexts", 0x1E4, {},
               [](Driver& d, const auto&) { d.Engine().InitBufferMessages(); });
    AddCommand(t, u"SetAllLabelTexts", 0x1E1, {},
               [](Driver& d, const auto&) { d.Engine().SetAllMessages(kAllMessages, false); });
    AddCommand(t, u"UpdateAllLabelTexts", 0x1E2, {},
               [](Driver& d, const auto&) { d.Engine().UpdateAllMessages(); });
    AddCommand(t, u"GetAllLabelTexts", 0x1E3, {},
               [](Driver& d, const auto&) { d.Engine().GetAllMessages(kAllMessages); });
}

}  // namespace

void RegisterMessageMembers(DriverMemberTable& table) {
    AddMessages(table);
    AddLabelTexts(table);
}
