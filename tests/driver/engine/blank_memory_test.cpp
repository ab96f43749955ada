// A scale's blank memory reads as nothing, not as data: every number and text field the
// driver decodes from a scale, read from a scale whose memory nobody wrote (erased flash,
// 0xFF bytes), and beside it what real data in the same fields reads as.

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/value_limits.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/protocol_util.h"
#include "driver/engine/scale_tables.h"
#include "driver/engine/settings_block.h"
#include "sim/file_commands.h"
#include "sim/goods_commands.h"
#include "sim/sales_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

// The rule itself, on the bytes: a number whose digits are not decimal is none; NUL
// padding and what follows it is no text; a field of erased flash alone holds none; the
// letter "я" (0xFF) inside or at the end of a text stays.
TEST(ScaleFieldTest, ErasedOrPaddedBytesAreNoValue) {
    const std::string ya = "\xFF";  // "я" in Windows-1251
    const struct {
        std::vector<uint8_t> bytes;
        std::string text;
    } texts[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, ""},
        {{0, 0, 0, 0}, ""},
        {{'A', 'B', 0, 0}, "AB"},
        {{'A', 'B', 0, 0xFF}, "AB"},
        {{'A', 0xFF, 0, 0}, "A" + ya},
        {{0xFF, 0xFF, 0, 0}, ya + ya},
        {{'A', 0xFF, 0xFF, 0xFF}, "A" + ya + ya + ya},
        {{'A', 0, 'B', 0}, std::string("A\0B", 3)},
        {{' ', 'A', ' ', ' '}, " A  "},
    };
    for (const auto& c : texts)
        EXPECT_EQ(ScaleText(c.bytes.data(), c.bytes.size()), c.text) << testing::PrintToString(c.bytes);
    // Where what the write puts beside a field shows it written, a field of 0xFF alone is
    // the letter filling it; the other rules stay.
    for (const auto& c : texts) {
        const bool allFF = std::all_of(c.bytes.begin(), c.bytes.end(), [](uint8_t b) { return b == 0xFF; });
        EXPECT_EQ(ScaleText(c.bytes.data(), c.bytes.size(), true), allFF ? ya + ya + ya + ya : c.text)
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(ScaleText(c.bytes.data(), c.bytes.size(), false), c.text)
            << testing::PrintToString(c.bytes);
    }
    const struct {
        std::vector<uint8_t> bytes;
        std::optional<int64_t> value;
    } numbers[] = {
        {{0x12, 0x34, 0x56}, 123456},       {{0x00, 0x00, 0x00}, 0},
        {{0xFF, 0xFF, 0xFF}, std::nullopt}, {{0x12, 0x3A, 0x56}, std::nullopt},
        {{0xA0, 0x00, 0x00}, std::nullopt}, {{0x99, 0x99, 0x99}, 999999},
        {{0x12, 0x34, 0x5F}, std::nullopt}, {{0x12, 0x34, 0xF5}, std::nullopt},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(DecimalBCD(c.bytes.data(), static_cast<int>(c.bytes.size())), c.value)
            << testing::PrintToString(c.bytes);
}

class BlankMemoryTest : public EngineTest {};

// Each read of the driver that decodes fields from the scale, on a blank scale and with
// real data in some fields of it. A read gives no value where the memory is blank, or ends
// with a code where a blank field cannot be told from a real value.
TEST_F(BlankMemoryTest, EveryFieldReadFromBlankMemoryIsNoValue) {
    StartUdpScale();
    scale_->SetBlankMemory(true);
    const std::string ya = text::Utf8ToCp1251("Мясная продукция");  // ends in 0xFF
    const std::string family = text::Utf8ToCp1251("Семья");         // as short, for a short field
    auto page = [](std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts) {
        sim::Page p = sim::ErasedPage();
        for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), p.begin() + at);
        return p;
    };
    // A goods record as the driver writes it, then changed.
    auto goodsRecord = [&](const std::string& name,
                           const std::function<void(std::vector<uint8_t>&)>& change) {
        data_.PLUBuffer.clear();
        AddPLUToBuffer(data_);
        data_.PLUBuffer[0].Number = 7;
        data_.PLUBuffer[0].Name = name;
        data_.PLUBuffer[0].Price = 12.34;
        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
        std::vector<uint8_t> record = scale_->Memory().GoodsRecords(64).at(7);
        change(record);
        scale_->Memory().WriteGoodsRecord(7, record.data(), record.size());
    };

    struct Row {
        const char* fields;  // what the row reads
        std::function<void()> prepare;
        std::function<bool()> read;
        int code;  // 400: success
        std::function<void()> check;
    };
    const Row rows[] = {
        {"hot keys 1-168 (six BCD digits each), blank", [] {},
         [&] {
             data_.HotKeyTable.fill(5);
             return engine_->GetHotKeys();
         },
         400,
         [&] {
             for (int value : data_.HotKeyTable) ASSERT_EQ(value, 0);
         }},
        {"hot keys, key 1 written, key 2 damaged",
         [&] {
             scale_->Memory().WritePage(0, 1016, page({{0, {0x12, 0x34, 0x56}}, {3, {0x00, 0x0A, 0x01}}}));
         },
         [&] { return engine_->GetHotKeys(); }, 400,
         [&] {
             EXPECT_EQ(data_.HotKeyTable[0], 123456);
             for (size_t k = 1; k < data_.HotKeyTable.size(); ++k) ASSERT_EQ(data_.HotKeyTable[k], 0) << k;
         }},
        {"rebate schedules (time and rebate bytes of 50 sections), blank", [] {},
         [&] { return engine_->GetRebateSchedules(); }, 400,
         [&] {
             for (const auto& mode : data_.RebateTable)
                 for (const MRebateEntry& e : mode) {
                     EXPECT_EQ(e.Hour, 0);
                     EXPECT_EQ(e.Min, 0);
                     ASSERT_EQ(e.Rebate, 0);
                 }
         }},
        {"rebate schedules, section 1 at 13:40 with 15 %",
         [&] {
             scale_->Memory().WritePage(130, 254, page({{kRebatePairsAt, {82, 85}}}));
         },
         [&] { return engine_->GetRebateSchedules(); }, 400,
         [&] {
             EXPECT_EQ(data_.RebateTable[0][0].Hour, 13);
             EXPECT_EQ(data_.RebateTable[0][0].Min, 40);
             EXPECT_EQ(data_.RebateTable[0][0].Rebate, 15);
             EXPECT_EQ(data_.RebateTable[0][1].Hour, 0);
         }},
        {"goods (no record), blank", [] {}, [&] { return engine_->GetAllPLU(0xFFFF); }, 400,
         [&] { EXPECT_TRUE(data_.PLUBuffer.empty()); }},
        {"goods name (record's name area) ending in \"я\", then NUL padding",
         [&] { goodsRecord(ya, [](std::vector<uint8_t>&) {}); }, [&] { return engine_->GetAllPLU(0xFFFF); },
         400,
         [&] {
             ASSERT_EQ(data_.PLUBuffer.size(), 1u);
             EXPECT_EQ(data_.PLUBuffer[0].Name, ya);
             EXPECT_EQ(data_.PLUBuffer[0].Price, 12.34);
         }},
        {"goods name area: the name, a NUL, erased flash",
         [&] {
             goodsRecord("Bread", [](std::vector<uint8_t>& r) {
                 r[5] = 0;
                 std::fill(r.begin() + 6, r.begin() + 36, 0xFF);
             });
         },
         [&] { return engine_->GetAllPLU(0xFFFF); }, 400,
         [&] {
             ASSERT_EQ(data_.PLUBuffer.size(), 1u);
             EXPECT_EQ(data_.PLUBuffer[0].Name, "Bread");
         }},
        // The goods' number fields: a blank one cannot be told from 0.
        {"goods price (eight BCD digits) erased",
         [&] {
             goodsRecord("Bread",
                         [](std::vector<uint8_t>& r) { std::fill(r.begin() + 43, r.begin() + 47, 0xFF); });
         },
         [&] { return engine_->GetAllPLU(0xFFFF); }, 416, [&] { EXPECT_TRUE(data_.PLUBuffer.empty()); }},
        {"goods number (six BCD digits) erased",
         [&] {
             goodsRecord("Bread",
                         [](std::vector<uint8_t>& r) { std::fill(r.begin() + 36, r.begin() + 39, 0xFF); });
         },
         [&] { return engine_->GetAllPLU(0xFFFF); }, 416, [] {}},
        {"goods department (two BCD digits) erased",
         [&] { goodsRecord("Bread", [](std::vector<uint8_t>& r) { r[41] = 0xFF; }); },
         [&] { return engine_->GetAllPLU(0xFFFF); }, 416, [] {}},
        {"goods additional code (ten BCD digits) erased",
         [&] {
             goodsRecord("Bread",
                         [](std::vector<uint8_t>& r) { std::fill(r.begin() + 59, r.begin() + 64, 0xFF); });
         },
         [&] { return engine_->GetAllPLU(0xFFFF); }, 416, [] {}},
        {"goods package weight and tare (six BCD digits each, firmware before 2.617) erased",
         [&] {
             sim::IdentityConfig identity = scale_->Identity();
             identity.version = "00002600";
             scale_->SetIdentity(identity);
             goodsRecord("Bread",
                         [](std::vector<uint8_t>& r) { std::fill(r.begin() + 52, r.begin() + 59, 0xFF); });
         },
         [&] { return engine_->GetAllPLU(0xFFFF); }, 416,
         [&] {
             sim::IdentityConfig identity = scale_->Identity();
             identity.version = sim::IdentityConfig{}.version;
             scale_->SetIdentity(identity);
         }},
        {"messages (records and blocks), blank", [] {},
         [&] {
             engine_->InitBufferMessages();
             return engine_->GetAllMessages(0xFFFF);
         },
         400,
         [&] {
             for (const MMessage& m : data_.MessageBuffer) ASSERT_EQ(MessageTextTotal(m), 0);
         }},
        {"extra messages (display text, two print lines), blank", [] {},
         [&] {
             data_.ExtraMessages = {"x", "y", "z"};
             return engine_->GetExtraMessages();
         },
         400,
         [&] {
             for (const std::string& t : data_.ExtraMessages) EXPECT_EQ(t, "");
         }},
        {"extra messages written shorter than their room",
         [&] {
             data_.ExtraMessages = {ya, "Line 1", ya};
             ASSERT_TRUE(engine_->SetExtraMessages()) << data_.ResultCode;
         },
         [&] { return engine_->GetExtraMessages(); }, 400,
         [&] {
             EXPECT_EQ(data_.ExtraMessages[0], ya);
             EXPECT_EQ(data_.ExtraMessages[1], "Line 1");
             EXPECT_EQ(data_.ExtraMessages[2], ya);
         }},
        {"service message, blank", [] {},
         [&] {
             data_.ServiceMessage = "x";
             return engine_->GetServiceMessage();
         },
         400, [&] { EXPECT_EQ(data_.ServiceMessage, ""); }},
        {"service message written shorter than its room",
         [&] {
             data_.ServiceMessage = family;
             ASSERT_TRUE(engine_->SetServiceMessage()) << data_.ResultCode;
         },
         [&] { return engine_->GetServiceMessage(); }, 400, [&] { EXPECT_EQ(data_.ServiceMessage, family); }},
        {"sales records (count), blank", [] {}, [&] { return engine_->GetAccount(); }, 416,
         [&] { EXPECT_TRUE(data_.AccountBuffer.empty()); }},
        {"sales record with its goods number (six BCD digits) erased",
         [&] {
             sim::SalesRecord r;
             r.userId = 1;
             r.pluNumber = 7;
             r.saleMonth = r.saleDay = r.onLineMonth = r.onLineDay = 1;
             sim::SalesRecordBytes bytes = sim::EncodeSalesRecord(r);
             std::fill(bytes.begin() + 3, bytes.begin() + 6, 0xFF);
             sim::StoreSalesRecords(scale_->Memory(), {bytes});
         },
         [&] { return engine_->GetAccount(); }, 416, [&] { EXPECT_TRUE(data_.AccountBuffer.empty()); }},
        {"sales record's stamps and mark erased",
         [&] {
             sim::SalesRecord r;
             r.userId = 1;
             r.pluNumber = 7;
             sim::SalesRecordBytes bytes = sim::EncodeSalesRecord(r);
             std::fill(bytes.begin() + 18, bytes.begin() + 23, 0xFF);
             std::fill(bytes.begin() + 24, bytes.begin() + 29, 0xFF);
             bytes[31] = 0xFF;
             sim::StoreSalesRecords(scale_->Memory(), {bytes});
         },
         [&] { return engine_->GetAccount(); }, 400,
         [&] {
             ASSERT_EQ(data_.AccountBuffer.size(), 1u);
             EXPECT_EQ(data_.AccountBuffer[0].PLUNumber, 7);
             EXPECT_EQ(data_.AccountBuffer[0].SaleTime, 0.0);
             EXPECT_EQ(data_.AccountBuffer[0].OnLineTime, 0.0);
             EXPECT_EQ(data_.AccountBuffer[0].MarkD, "");
         }},
        {"display information (texts, goods number, weight) and error states, blank", [] {},
         [&] {
             data_.DisplayInfo.Text = "x";
             return engine_->GetDisplayInfo();
         },
         400,
         [&] {
             EXPECT_EQ(data_.DisplayInfo.Text, "");
             EXPECT_EQ(data_.DisplayInfo.Price, "");
             EXPECT_EQ(data_.DisplayInfo.Total, "");
             EXPECT_EQ(data_.DisplayInfo.PLUNumber, 0);
             EXPECT_EQ(data_.DisplayInfo.Weight, 0.0);
             EXPECT_TRUE(data_.ErrorStates.empty());
         }},
        {"scale model (identity page), written with a blank", [] {}, [&] { return engine_->CheckLink(); },
         400, [&] { EXPECT_EQ(data_.ScaleModel, "ZS-15 "); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fields);
        scale_->Memory().Clear();
        row.prepare();
        const bool read = row.read();
        EXPECT_EQ(data_.ResultCode, row.code);
        EXPECT_EQ(read, row.code == 400);
        row.check();
    }
}

// Every read of the driver on a scale whose memory nobody wrote, and where the driver has a
// write of the same table, that write of what the read gave, read back: what an untouched
// scale reads as can be sent back whole. A read whose blank fields cannot be given as
// values (the sales count, a label template's element count) ends with a code instead.
TEST_F(BlankMemoryTest, EveryReadOfAnUntouchedScaleGivesWhatItsWriteSendsBack) {
    StartUdpScale();
    scale_->SetBlankMemory(true);
    const std::string labelFile = dir_ + "/label.lbl";
    const std::string password = std::to_string(kDefaultFunctionPassword);
    // What a read left in the record, to compare a read with the read after the write.
    auto settings = [&] {
        std::array<uint8_t, kSettingsBlockSize> block{};
        BuildSettingsBlock(data_, 0.0, true, block, {});
        return std::string(block.begin(), block.end()) + data_.SettingsData.SystemPassword + "," +
               data_.SettingsData.TarePassword;
    };
    auto hotKeys = [&] { return testing::PrintToString(data_.HotKeyTable); };
    auto rebates = [&] {
        std::string out;
        for (const auto& mode : data_.RebateTable)
            for (const MRebateEntry& e : mode) out += {char(e.Hour), char(e.Min), char(e.Rebate)};
        return out;
    };
    auto messages = [&] {
        size_t text = 0;
        for (const MMessage& m : data_.MessageBuffer) text += MessageTextTotal(m);
        return std::to_string(text);
    };
    auto extra = [&] {
        return data_.ExtraMessages[0] + "|" + data_.ExtraMessages[1] + "|" + data_.ExtraMessages[2];
    };
    struct Row {
        const char* read;
        std::function<bool()> get;
        int code;                           // of the read; 400: success
        std::function<std::string()> seen;  // what the read gave
        std::string expected;               // what an untouched scale reads as
        std::function<bool()> send;         // the write of the same table, if the driver has one
        int sendCode = 400;
        std::function<std::string()> whole = {};  // compared before and after the write, when more than seen
    };
    const Row rows[] = {
        {"GetSettings", [&] { return engine_->GetSettings(); }, 400,
         [&] {
             return data_.SettingsData.SystemPassword + "," + data_.SettingsData.AccountPassword + "," +
                    data_.SettingsData.PLUPassword + "," + data_.SettingsData.DiscountPassword + "," +
                    data_.SettingsData.PricePassword + "," + data_.SettingsData.TarePassword;
         },
         password + "," + password + "," + password + "," + password + "," + password + "," + password,
         [&] { return engine_->SetSettings(); }, 400, settings},
        {"GetHotKeys", [&] { return engine_->GetHotKeys(); }, 400, hotKeys,
         testing::PrintToString(std::array<int, 224>{}), [&] { return engine_->SetHotKeys(); }},
        {"GetRebateSchedules", [&] { return engine_->GetRebateSchedules(); }, 400, rebates,
         std::string(150, '\0'), [&] { return engine_->SetRebateSchedules(); }},
        // No goods: a write of an empty buffer sends nothing and says so.
        {"GetAllPLU", [&] { return engine_->GetAllPLU(0xFFFF); }, 400,
         [&] { return std::to_string(data_.PLUBuffer.size()); }, "0",
         [&] { return engine_->SetAllPLU(0xFFFF); }, 410},
        {"GetAllMessages (and GetAllLabelTexts)",
         [&] {
             engine_->InitBufferMessages();
             return engine_->GetAllMessages(0xFFFF);
         },
         400, messages, "0", [&] { return engine_->SetAllMessages(0xFFFF, false); }},
        {"GetExtraMessages", [&] { return engine_->GetExtraMessages(); }, 400, extra, "||",
         [&] { return engine_->SetExtraMessages(); }},
        {"GetServiceMessage", [&] { return engine_->GetServiceMessage(); }, 400,
         [&] { return data_.ServiceMessage; }, "", [&] { return engine_->SetServiceMessage(); }},
        {"GetAccount",
         [&] { return engine_->GetAccount(); },
         416,
         [&] { return std::to_string(data_.AccountBuffer.size()); },
         "0",
         {}},
        {"GetLabelFile",
         [&] { return engine_->GetLabelFile(labelFile, 0); },
         416,
         [&] { return std::to_string(std::filesystem::exists(labelFile)); },
         "0",
         {}},
        {"GetDisplayInfo",
         [&] { return engine_->GetDisplayInfo(); },
         400,
         [&] { return data_.DisplayInfo.Text + "|" + std::to_string(data_.DisplayInfo.PLUNumber); },
         "|0",
         {}},
        {"TestLink (identity, serial number, information block, stored messages)",
         [&] { return engine_->CheckLink(); },
         400,
         [&] { return std::to_string(data_.LastMessageNo); },
         "0",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.read);
        scale_->Memory().Clear();
        engine_->InitBufferSettings();
        data_.SettingsData.SystemPassword = data_.SettingsData.TarePassword = "1";
        data_.HotKeyTable.fill(3);
        data_.ServiceMessage = "x";
        data_.ExtraMessages = {"x", "y", "z"};
        EXPECT_EQ(row.get(), row.code == 400);
        EXPECT_EQ(data_.ResultCode, row.code);
        const std::string read = row.seen();
        EXPECT_EQ(read, row.expected);
        if (row.code != 400 || !row.send) continue;
        const std::string wholeRead = row.whole ? row.whole() : read;
        EXPECT_EQ(row.send(), row.sendCode == 400) << data_.ResultCode;
        EXPECT_EQ(data_.ResultCode, row.sendCode);
        if (row.sendCode != 400) continue;
        ASSERT_TRUE(row.get()) << data_.ResultCode;
        EXPECT_EQ(row.whole ? row.whole() : row.seen(), wholeRead) << "read after the write";
    }
}

// The letter "я" is the byte 0xFF in Windows-1251, as erased flash is. A text of only that
// letter, at the longest each field of each write takes (and short), is written, proven by
// the write's read-back, and read back as written: never taken for a blank field or an
// empty goods slot. The weight-unit names are never read from the scale: their page is
// looked at in the scale's memory.
TEST_F(BlankMemoryTest, EveryTextOfOnlyTheLetterYaReadsBackAsWritten) {
    StartUdpScale();
    scale_->SetBlankMemory(true);
    const auto ya = [](size_t n) { return std::string(n, '\xFF'); };
    // Goods records: standard (36 bytes of name, longer names in name blocks) or large (the
    // name continued in the record).
    auto identity = [&](bool large) {
        sim::IdentityConfig id;
        id.recordSizeCode = large ? 128 : 64;
        id.extraNameLength = large ? 64 : 0;
        scale_->SetIdentity(id);
    };
    auto goods = [&](bool large, const std::vector<std::string>& names) {
        return [&, large, names] {
            identity(large);
            data_.PLUBuffer.clear();
            for (size_t i = 0; i < names.size(); ++i) {
                AddPLUToBuffer(data_);
                data_.PLUBuffer.back().Number = static_cast<int>(i) + 1;
                data_.PLUBuffer.back().Name = names[i];
                data_.PLUBuffer.back().Price = 1.5;
            }
            const std::vector<MPLUData> written = data_.PLUBuffer;
            EXPECT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
            data_.PLUBuffer.clear();
            ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
            ASSERT_EQ(data_.PLUBuffer.size(), written.size());
            for (size_t i = 0; i < written.size(); ++i)
                EXPECT_EQ(data_.PLUBuffer[i].Name, written[i].Name) << i;
        };
    };
    auto messages = [&](bool newLayout, const std::vector<std::vector<std::string>>& texts) {
        return [&, newLayout, texts] {
            sim::IdentityConfig id;
            id.structure = newLayout ? 1 : 0;
            scale_->SetIdentity(id);
            engine_->InitBufferMessages();
            for (size_t m = 0; m < texts.size(); ++m) {
                data_.Message_CurrentNo = static_cast<int>(m) + 1;
                engine_->AddMessageToBuffer();
                data_.MessageBuffer.resize(m + 1);
                for (size_t line = 0; line < texts[m].size(); ++line)
                    SetMessageLine(data_.MessageBuffer[m], static_cast<int>(line) + 1, texts[m][line]);
            }
            const MMessages written = data_.MessageBuffer;
            EXPECT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;
            engine_->InitBufferMessages();
            ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
            ASSERT_GE(data_.MessageBuffer.size(), written.size());
            for (size_t m = 0; m < written.size(); ++m)
                for (int line = 1; line <= kMessageLineCount; ++line)
                    EXPECT_EQ(MessageLine(data_.MessageBuffer[m], line), MessageLine(written[m], line))
                        << "message " << m + 1 << " line " << line;
        };
    };
    auto extra = [&](const std::array<std::string, 3>& texts) {
        return [&, texts] {
            data_.ExtraMessages = texts;
            EXPECT_TRUE(engine_->SetExtraMessages()) << data_.ResultCode;
            data_.ExtraMessages = {"x", "y", "z"};
            ASSERT_TRUE(engine_->GetExtraMessages()) << data_.ResultCode;
            EXPECT_EQ(data_.ExtraMessages, texts);
        };
    };
    auto service = [&](const std::string& text) {
        return [&, text] {
            data_.ServiceMessage = text;
            EXPECT_TRUE(engine_->SetServiceMessage()) << data_.ResultCode;
            data_.ServiceMessage = "x";
            ASSERT_TRUE(engine_->GetServiceMessage()) << data_.ResultCode;
            EXPECT_EQ(data_.ServiceMessage, text);
        };
    };
    const struct {
        const char* texts;
        std::function<void()> writeAndRead;
    } rows[] = {
        {"goods names of 2, 29, 35 and 36 letters (the record's whole name area)",
         goods(false, {ya(2), ya(29), ya(35), ya(36)})},
        {"goods names of 37 and the longest (name blocks)",
         goods(false, {ya(37), ya(limits::GoodsName.MaxLength)})},
        {"goods names of 36, 37 and 100 letters in large records (the name continued)",
         goods(true, {ya(2), ya(36), ya(37), ya(100)})},
        {"message lines, old layout: a plain record, the longest chained text",
         messages(false, {{ya(2), ya(40)},
                          {ya(1001 - 15 * 2), ya(1), ya(1), ya(1), ya(1), ya(1), ya(1), ya(1), ya(1), ya(1),
                           ya(1), ya(1), ya(1), ya(1), ya(1), ya(1)}})},
        {"message lines, new layout: short, the longest", messages(true, {{ya(2), ya(40)}, {ya(1001)}})},
        {"extra messages at their longest", extra({ya(249), ya(125), ya(122)})},
        {"extra messages, short", extra({ya(1), ya(2), ya(3)})},
        {"service message at its longest", service(ya(8))},
        {"service message, short", service(ya(3))},
        {"weight-unit names at their longest",
         [&] {
             for (size_t i = 0; i < MWeightUnitData::Count; ++i)
                 data_.WeightUnitNames.Names[i] =
                     ya(i < limits::kLongWeightUnitNames ? limits::kLongWeightUnitName
                                                         : limits::kShortWeightUnitName);
             ASSERT_TRUE(engine_->SetWeightUnit()) << data_.ResultCode;
             const sim::Page units = scale_->Memory().ReadPage(sim::kWeightUnitArea, 248);
             EXPECT_EQ(
                 std::count(units.begin(), units.end(), uint8_t{0xFF}),
                 limits::kLongWeightUnitNames * limits::kLongWeightUnitName +
                     (MWeightUnitData::Count - limits::kLongWeightUnitNames) * limits::kShortWeightUnitName);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.texts);
        scale_->Memory().Clear();
        row.writeAndRead();
    }
}

// The editor's "Get goods database" then its Send, on a scale whose goods were loaded but
// whose hot keys nobody ever wrote: the keys read as keys without goods, and the Send of
// what was read goes whole.
TEST_F(BlankMemoryTest, GoodsAndHotKeysOfAnUntouchedScaleAreReadAndSentBack) {
    StartUdpScale();
    scale_->SetBlankMemory(true);
    data_.PLUBuffer.clear();
    for (int number = 1; number <= 12; ++number) {
        AddPLUToBuffer(data_);
        data_.PLUBuffer.back().Number = number;
        data_.PLUBuffer.back().Name = "Goods " + std::to_string(number);
        data_.PLUBuffer.back().Price = number * 1.25;
    }
    const std::vector<MPLUData> goods = data_.PLUBuffer;
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;

    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetHotKeys()) << data_.ResultCode;
    const std::array<int, 224> keys = data_.HotKeyTable;
    for (int value : keys) ASSERT_EQ(value, 0);

    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
    data_.PLUBuffer.clear();
    data_.HotKeyTable.fill(9);
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetHotKeys()) << data_.ResultCode;
    ASSERT_EQ(data_.PLUBuffer.size(), goods.size());
    for (size_t i = 0; i < goods.size(); ++i) {
        EXPECT_EQ(data_.PLUBuffer[i].Number, goods[i].Number);
        EXPECT_EQ(data_.PLUBuffer[i].Name, goods[i].Name);
        EXPECT_EQ(data_.PLUBuffer[i].Price, goods[i].Price);
    }
    EXPECT_EQ(data_.HotKeyTable, keys);
}

}  // namespace
// A damaged goods record ends the read with a code and leaves nothing of it, on whichever
// page it lies: the first, one with pages after it, or the last; the records of a page are
// checked while the next page is asked for.
TEST_F(BlankMemoryTest, ADamagedGoodsRecordEndsTheReadOnWhicheverPageItLies) {
    StartUdpScale();
    scale_->SetBlankMemory(true);
    constexpr int kGoods = 30;  // several pages of records
    for (int number = 1; number <= kGoods; ++number) {
        AddPLUToBuffer(data_);
        data_.PLUBuffer.back().Number = number;
        data_.PLUBuffer.back().Name = "Goods " + std::to_string(number);
        data_.PLUBuffer.back().Price = number * 1.25;
    }
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    const std::map<int, std::vector<uint8_t>> records = scale_->Memory().GoodsRecords(64);
    ASSERT_EQ(records.size(), static_cast<size_t>(kGoods));
    const struct {
        int number;
        void (*damage)(std::vector<uint8_t>&);
    } cases[] = {
        {1, [](std::vector<uint8_t>& r) { std::fill(r.begin() + 43, r.begin() + 47, 0xFF); }},
        {14, [](std::vector<uint8_t>& r) { std::fill(r.begin() + 43, r.begin() + 47, 0xFF); }},
        {kGoods, [](std::vector<uint8_t>& r) { r[41] = 0xFF; }},
        // A record that repeats another's number within its page.
        {16, [](std::vector<uint8_t>& r) { r[38] = 0x15; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("goods " + std::to_string(c.number));
        std::vector<uint8_t> record = records.at(c.number);
        c.damage(record);
        scale_->Memory().WriteGoodsRecord(c.number, record.data(), record.size());
        data_.PLUBuffer.assign(3, MPLUData{});
        EXPECT_FALSE(engine_->GetAllPLU(0xFFFF));
        EXPECT_EQ(data_.ResultCode, 416);
        EXPECT_TRUE(data_.PLUBuffer.empty());
        // Mended, the scale reads whole again.
        scale_->Memory().WriteGoodsRecord(c.number, records.at(c.number).data(), records.at(c.number).size());
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        ASSERT_EQ(data_.PLUBuffer.size(), static_cast<size_t>(kGoods));
        EXPECT_EQ(data_.PLUBuffer[static_cast<size_t>(c.number - 1)].Price, c.number * 1.25);
    }
}

}  // namespace engine_test
