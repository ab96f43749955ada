// The goods file reader: files written into a scratch folder and read the way
// a goods job reads them, checked record by record.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/format_settings.h"
#include "common/goods_limits.h"
#include "platform/text/text.h"
#include "service/jobs/goods_file_reader.h"
#include "tests/support/scratch_folder.h"

using service::MPLUData;

namespace {

struct LogLine {
    int level;
    std::string text;
};

class GoodsFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("goods-file");
        settings_.ImportEncodingWindows = true;
        settings_.ImportSimpleSeparator = ";";
        // Delimited default: Number, Name, Price in the first three columns.
        Place(0, 1);
        Place(1, 2);
        Place(4, 3);
        defaults_.Name = "";
        defaults_.WeightUnit = 4;
        defaults_.ShlefTime = 7;
        defaults_.Label = 2;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Place(int entry, int pos, int home = 0, int end = 0) {
        settings_.FieldConfig[entry].Pos = pos;
        settings_.FieldConfig[entry].PosHome = home;
        settings_.FieldConfig[entry].PosEnd = end;
    }
    // Fixed mode: no entry placed yet.
    void FixedLayout() {
        settings_.ImportFileFixField = true;
        for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, k + 1);
    }
    std::string Write(const std::string& bytes, const std::string& name = "goods.dat") {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A reader whose log lines and states the test collects, both emptied first.
    std::unique_ptr<TGoodsFileReader> NewReader() {
        log_.clear();
        states_.clear();
        return std::make_unique<TGoodsFileReader>(
            settings_, defaults_, "10.0.0.5",
            [this](int level, const std::string& t) {
                log_.push_back({level, t});
            },
            [this](int state) { states_.push_back(state); });
    }
    // Reads the bytes as a job would; keeps the reader for the checks.
    bool Load(const std::string& bytes) {
        reader_ = NewReader();
        return reader_->LoadIntoLists(Write(bytes));
    }
    // What a reading hands to its sink: the items, and the messages by index.
    struct Streamed {
        std::vector<MPLUData> items;
        std::map<int32_t, service::MMessage> messages;
    };
    Streamed Stream(TGoodsFileReader& reader, const std::string& path) {
        Streamed out;
        TGoodsFileReader::TSink sink{[&](const MPLUData& item) {
                                         out.items.push_back(item);
                                         return true;
                                     },
                                     [&](int32_t index, const service::MMessage& message) {
                                         EXPECT_EQ(out.messages.count(index), 0u);
                                         out.messages[index] = message;
                                         return true;
                                     }};
        reader.ReadGoodsFile(path, sink);
        return out;
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const LogLine& l : log_) n += l.text == text;
        return n;
    }

    std::filesystem::path dir_;
    MServiceValues settings_;
    service::MPLUData defaults_;
    std::unique_ptr<TGoodsFileReader> reader_;
    std::vector<LogLine> log_;
    std::vector<int> states_;
};

struct DelimitedCase {
    const char* name;
    std::string separator;
    std::string line;
    bool accepted;
    std::string itemName;
    double price;
    // A line not accepted: why its log line says, and whether it names an item that
    // cannot go (which refuses the file) rather than one left out.
    std::string why = "";
    bool refused = false;
};

TEST_F(GoodsFile, DelimitedLinesFollowTheQuoteRulesAndKeepTheirLastField) {
    const DelimitedCase cases[] = {
        {"plain", ";", "1;Milk;12.5", true, "Milk", 12.5},
        {"last field with a comma separator", ",", "1,Milk,12.5", true, "Milk", 12.5},
        {"line already closed with a comma", ",", "1,Milk,12.5,", true, "Milk", 12.5},
        {"line already closed with a semicolon", ";", "1;Milk;12.5;", true, "Milk", 12.5},
        {"separator inside quotes", ";", "1;\"Milk; fresh\";3", true, "Milk; fresh", 3},
        {"doubled quotes inside quotes", ";", "1;\"Say \"\"hi\"\"\";3", true, "Say \"hi\"", 3},
        {"doubled quotes unquoted", ",", "1,A\"\"B,3", true, "A\"B", 3},
        {"lone quote dropped", ";", "1;Mi\"lk;3", true, "Milk", 3},
        {"text after the closing quote dropped", ";", "1;\"Mi\"lk;3", true, "Mi", 3},
        {"every field quoted", ",", "\"1\",\"Milk\",\"2.5\"", true, "Milk", 2.5},
        {"vertical tab is a line break", ";", "1;A\vB;3", true, "A\r\nB", 3},
        // The unclosed quote empties the name and swallows the text up to the
        // next separator, so "Cheese" would become the price column: the line has a cell
        // more than the layout places.
        {"unclosed quote", ";", "1;\"Milk;Cheese;3", false, "", 0,
         "the line has 4 cells, more than the 3 the layout places: a separator inside a cell that is not "
         "quoted moves every cell after it",
         true},
        {"price 0", ";", "1;Milk;0", false, "", 0, "Price 0: the line is left out"},
        {"price not a number", ";", "1;Milk;abc", false, "", 0,
         "Price \"abc\" is no number (column 3 takes digits with \".\" or \",\" as the decimal mark)", true},
        {"number 0", ";", "0;Milk;3", false, "", 0, "Goods number 0: the line is left out"},
        {"no name", ";", "1;;3", false, "", 0, "No name: the line is left out"},
        {"one field only", ";", "Milk", false, "", 0, "One field only: no goods line"},
        {"empty line", ";", "", false, "", 0, "Empty line"},
        {"blanks around a number", ";", " 1 ;Milk; 3 ", true, "Milk", 3},
    };
    for (const DelimitedCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.ImportSimpleSeparator = c.separator;
        bool loaded = Load(c.line + "\r\n");
        ASSERT_EQ(loaded, c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(reader_->PLUs.empty());
            EXPECT_EQ(Count("<10.0.0.5> Bad PLU string. String No: 1."), 1);
            EXPECT_EQ(Count("<10.0.0.5> String No: 1: " + c.why + "."), 1)
                << (log_.empty() ? "" : log_.back().text);
            EXPECT_EQ(reader_->DroppedItemLine, c.refused ? "line 1, goods 1: " + c.why : "");
            EXPECT_TRUE(states_.empty());
            continue;
        }
        ASSERT_EQ(reader_->PLUs.size(), 1u);
        EXPECT_EQ(reader_->PLUs[0].Number, 1);
        EXPECT_EQ(reader_->PLUs[0].Name, c.itemName);
        EXPECT_DOUBLE_EQ(reader_->PLUs[0].Price, c.price);
        EXPECT_EQ(states_, std::vector<int>{0});
    }
}

// What a value of each column is, as producers write it: blanks around it, leading zeros,
// "," or "." as the decimal mark, zeros past the decimals a field keeps, a sign in the two
// fields that take one; an empty cell or one of blanks keeps the default. A first line
// whose number cell holds no digit is a heading and skipped with why; anywhere else such a
// line refuses its file. In the maker's layout the weight marks and an ingredient line's
// number are cells too.
TEST_F(GoodsFile, EveryColumnReadsItsValuesAndAnEmptyCellKeepsTheDefault) {
    for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, k + 1);
    defaults_.Tolerance = 5;
    ASSERT_TRUE(
        Load("Number;Name;Code;Price\r\n"
             " 007 ;Milk;0200002; 7 ;12,500;04;5;0.100;1.5;-12;15.12.2026;01;-3;2;0,250;05;Text\r\n"
             "8;Tea;;;3;;;;;+364;;;;;;;\r\n"
             "9;Oil;  ;  ;4;  ;  ;  ;  ;  ;  ;  ;  ;  ;  ;  \r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 3u);
    EXPECT_EQ(reader_->DroppedItemLine, "");
    EXPECT_EQ(Count("<10.0.0.5> String No: 1: Heading: Number \"Number\" is no whole number (column 1 takes "
                    "digits only)."),
              1);
    const MPLUData& a = reader_->PLUs[0];
    EXPECT_EQ(a.Number, 7);
    EXPECT_EQ(a.AddCode, 200002);
    EXPECT_EQ(a.BarCodeType, 7);
    EXPECT_DOUBLE_EQ(a.Price, 12.5);
    EXPECT_EQ(a.WeightUnit, 4);
    EXPECT_EQ(a.Dep, 5);
    EXPECT_DOUBLE_EQ(a.Tare, 0.1);
    EXPECT_DOUBLE_EQ(a.IcePercent, 1.5);
    EXPECT_EQ(a.ShlefTime, -12);
    EXPECT_DOUBLE_EQ(a.ProductionDate, text::EncodeDate(2026, 12, 15));
    EXPECT_EQ(a.Label, 1);
    EXPECT_EQ(a.Rebate, -3);
    EXPECT_EQ(a.PackageType, 2);
    EXPECT_DOUBLE_EQ(a.PackageWeight, 0.25);
    EXPECT_EQ(a.Tolerance, 5);
    EXPECT_EQ(reader_->PLUs[1].ShlefTime, 364);
    for (size_t i : {size_t(1), size_t(2)}) {
        SCOPED_TRACE(i);
        MPLUData expected = defaults_;
        const MPLUData& r = reader_->PLUs[i];
        expected.Number = r.Number;
        expected.Name = r.Name;
        expected.Price = r.Price;
        expected.ShlefTime = i == 1 ? 364 : defaults_.ShlefTime;
        expected.MessageIndex = r.MessageIndex;  // the message columns make a message, empty
        for (const TGoodsField& field : GoodsFields())
            std::visit([&](auto member) { EXPECT_EQ(r.*member, expected.*member) << field.Field->Key; },
                       field.Value);
    }

    // Elsewhere than on the first line a number cell without a digit names an item all the same.
    ASSERT_TRUE(Load("1;Milk;;;1\r\nPLU;Name;;;2\r\n"));
    EXPECT_EQ(reader_->DroppedItemLine.rfind("line 2, goods PLU: Number \"PLU\" is no whole number", 0), 0u)
        << reader_->DroppedItemLine;

    // The maker's layout: a weight mark or an ingredient line's number that does not read.
    settings_.ImportExtraFormat = 2;
    settings_.ImportSimpleSeparator = ",";
    for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, 0);
    Place(0, 2);
    Place(1, 3);
    Place(4, 4);
    ASSERT_TRUE(Load("A,1,Milk,3,0,0\r\nA,2,Tea,3,x,0\r\n"));
    EXPECT_EQ(reader_->DroppedItemLine,
              "line 2, goods 2: WeightUnit \"x\" is no whole number (column 5 takes digits only)");
    ASSERT_TRUE(Load("A,1,Milk,3,0,0\r\nI,1x,Salt\r\n"));
    EXPECT_EQ(reader_->DroppedItemLine,
              "line 2, goods 1x: Number \"1x\" is no whole number (column 2 takes digits only)");
    ASSERT_TRUE(Load("A,1,Milk,3,0,0\r\nI,5,Salt\r\n"));
    EXPECT_EQ(reader_->DroppedItemLine, "");
    EXPECT_EQ(Count("<10.0.0.5> String No: 2: Ingredient line for goods 5, which no goods line before it "
                    "names."),
              1);
}

// What a line reaches, for an update to keep what the scale holds in the rest: the fields
// of a delimited line up to its last (a separator closing it adds none), a fixed column
// from its first character on (a line that ends inside one gives what it has of it), a
// column the layout does not place never. Read for an update, a line that does not reach
// the name or the price column is not left out for it.
TEST_F(GoodsFile, WhatALineReachesAndAnUpdateLineWithoutNameOrPrice) {
    auto bits = [](std::initializer_list<TGoodsFieldId> ids) {
        uint32_t b = 0;
        for (TGoodsFieldId id : ids) b |= GoodsFieldBit(id);
        return b;
    };
    Place(6, 4);   // Dep
    Place(16, 5);  // MessageString1
    ASSERT_TRUE(Load("1;Milk;2;5;Text\r\n2;Tea;3\r\n3;Oil;4;;\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 3u);
    EXPECT_EQ(reader_->PLUs[0].Reached, bits({gfNumber, gfName, gfPrice, gfDep, gfMessage}));
    EXPECT_EQ(reader_->PLUs[1].Reached, bits({gfNumber, gfName, gfPrice}));
    EXPECT_EQ(reader_->PLUs[2].Reached, bits({gfNumber, gfName, gfPrice, gfDep}));

    Place(4, 4);  // the price after the name and the department
    Place(6, 3);
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "full load");
        reader_ = NewReader();
        reader_->Update = update;
        EXPECT_EQ(reader_->LoadIntoLists(Write("5;Five\r\n6;;7\r\n7;Seven;8;0\r\n")), update);
        // An empty name or a price of 0 the line gives leaves the item out in either.
        ASSERT_EQ(reader_->PLUs.size(), update ? 1u : 0u);
        if (update) {
            EXPECT_EQ(reader_->PLUs[0].Reached, bits({gfNumber, gfName}));
        }
        EXPECT_EQ(reader_->BadLines, update ? 2 : 3);
    }

    FixedLayout();
    Place(0, 1, 1, 4);
    Place(1, 2, 5, 12);
    Place(4, 5, 13, 18);
    Place(6, 7, 19, 22);
    // A number column the line reaches is whole (right-aligned, or padded with blanks): a
    // line that ends inside one cannot go.
    ASSERT_TRUE(Load("0012Milk    012.50\r\n0013Tea     003.00   5\r\n0014Cheese       4\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 3u);
    EXPECT_EQ(reader_->PLUs[0].Reached, bits({gfNumber, gfName, gfPrice}));
    EXPECT_EQ(reader_->PLUs[1].Reached, bits({gfNumber, gfName, gfPrice, gfDep}));
    EXPECT_EQ(reader_->PLUs[1].Dep, 5);
    EXPECT_DOUBLE_EQ(reader_->PLUs[2].Price, 4);
    reader_ = NewReader();
    reader_->Update = true;
    ASSERT_TRUE(reader_->LoadIntoLists(Write("0015Sug\r\n")));
    ASSERT_EQ(reader_->PLUs.size(), 1u);
    EXPECT_EQ(reader_->PLUs[0].Name, "Sug");
    EXPECT_EQ(reader_->PLUs[0].Reached, bits({gfNumber, gfName}));
}

// What a scale's goods record cannot carry is a bad line of its own: the
// driver would refuse the whole job for it, after the scale was cleared.
TEST_F(GoodsFile, ValuesAScaleCannotCarryAreBadLinesAndTheRestLoads) {
    Place(16, 4);  // MessageString1
    Place(17, 5);  // MessageString2
    Place(6, 6);   // Dep
    Place(7, 7);   // Tare
    Place(14, 8);  // PackageWeight
    const std::string longestName(kMaxGoodsNameLength, 'N');
    const std::string longestText(kMaxGoodsMessageText - 1, 'm');
    struct Case {
        const char* what;
        std::string line;
        bool fits;
    } cases[] = {
        {"price of nine digits", "2;Dear;123456789.99", false},
        {"largest price", "2;Dear;999999.99", true},
        {"negative price", "2;Negative;-1", false},
        {"goods number of seven digits", "1234567;Long;5", false},
        {"largest goods number", "999999;Long;5", true},
        {"department of three digits", "2;Dep;5;;;100", false},
        {"tare of 1000 kg", "2;Tare;5;;;;1000", false},
        {"package weight of 1000 kg", "2;Pack;5;;;;;1000", false},
        {"largest tare", "2;Tare;5;;;;999.999", true},
        {"name one longer than a scale keeps", "2;" + longestName + "N;5", false},
        {"longest name", "2;" + longestName + ";5", true},
        {"message one longer than a scale keeps", "2;Text;5;" + longestText + ";mm", false},
        {"longest message", "2;Text;5;" + longestText + ";m", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Load("1;Milk;10\r\n" + c.line + "\r\n3;Tea;2.5\r\n"));
        std::vector<int32_t> numbers;
        for (const MPLUData& item : reader_->PLUs) numbers.push_back(item.Number);
        if (c.fits) {
            ASSERT_EQ(numbers.size(), 3u);
            EXPECT_EQ(reader_->BadLines, 0);
            const MPLUData& kept = reader_->PLUs[1];
            EXPECT_EQ(kept.Name, c.line.substr(c.line.find(';') + 1, c.line.find(';', c.line.find(';') + 1) -
                                                                         c.line.find(';') - 1));
            if (std::string(c.what).find("message") != std::string::npos) {
                EXPECT_EQ(reader_->Messages[kept.MessageIndex][0] + reader_->Messages[kept.MessageIndex][1],
                          longestText + "m");
            }
        } else {
            EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3}));
            EXPECT_EQ(reader_->BadLines, 1);
            EXPECT_EQ(Count("<10.0.0.5> Bad PLU string. String No: 2."), 1);
            // The dropped line's message goes with it.
            EXPECT_TRUE(reader_->Messages.empty());
        }
    }
}

// The driver's table of what the goods record carries, field by field through the file
// reader: the largest value that fits loads as it is; one past it, a fraction finer than
// the field keeps and a character with no Windows-1251 form drop their line, with a line
// naming the field and the value. Nothing is masked, wrapped or rounded on its way.
TEST_F(GoodsFile, EveryFieldOfTheRecordFitsOrItsLineIsDroppedNamingIt) {
    const int columns[] = {2, 3, 5, 6, 7, 9, 11, 12, 13, 14, 15};  // AddCode ... Tolerance
    int at = 4;
    for (int entry : columns) Place(entry, at++);
    struct Case {
        const char* field;
        int column;  // 1-based among the columns above
        std::string largest;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"AddCode", 1, "2147483647", {"-1"}},
        {"BarCodeType", 2, "255", {"256", "300"}},
        {"WeightUnit", 3, "15", {"16"}},
        {"Dep", 4, "99", {"100"}},
        {"Tare", 5, "999.999", {"1000", "1.0005"}},
        {"ShlefTime", 6, "32767", {"40000", "-32768"}},
        {"Label", 7, "7", {"8"}},
        {"Rebate", 8, "99", {"100", "150", "-128"}},
        {"PackageType", 9, "3", {"4"}},
        {"PackageWeight", 10, "999.999", {"1000", "0.0005"}},
        {"Tolerance", 11, "63", {"64", "70"}},
        {"Price", 0, "999999.99", {"12.345", "1.005", "0.001", "99999.999", "1000000"}},
    };
    auto line = [](const Case& c, const std::string& value) {
        std::string text = "2;Item;" + std::string(c.column == 0 ? value : "5");
        for (int k = 1; k <= 11; ++k) text += ";" + std::string(k == c.column ? value : "");
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_TRUE(Load(line(c, c.largest) + "\r\n"));
        ASSERT_EQ(reader_->PLUs.size(), 1u);
        EXPECT_EQ(reader_->BadLines, 0);
        for (const std::string& value : c.refused) {
            SCOPED_TRACE(value);
            ASSERT_TRUE(Load("1;Milk;10\r\n" + line(c, value) + "\r\n"));
            ASSERT_EQ(reader_->PLUs.size(), 1u);
            EXPECT_EQ(reader_->PLUs[0].Number, 1);
            EXPECT_EQ(reader_->BadLines, 1);
            // A value out of range as it is, a sign where the field has none as the cell (in
            // the column the layout names Code).
            bool named = false;
            for (const LogLine& l : log_)
                named =
                    named || (l.level == 5 &&
                              (l.text.find("String No: 2: " + std::string(c.field) + " " + value) !=
                                   std::string::npos ||
                               (l.text.find("String No: 2: ") != std::string::npos &&
                                l.text.find(" \"" + value + "\" is no whole number") != std::string::npos)));
            EXPECT_TRUE(named) << "no line names " << c.field << " " << value;
        }
    }
    // The largest of every field at once, read back exactly.
    ASSERT_TRUE(Load("999999;" + std::string(kMaxGoodsNameLength, 'N') +
                     ";999999.99;2147483647;255;15;99;999.999;32767;7;99;3;999.999;63\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 1u);
    const MPLUData& item = reader_->PLUs[0];
    EXPECT_EQ(item.Number, 999999);
    EXPECT_EQ(item.Price, 999999.99);
    EXPECT_EQ(item.AddCode, 2147483647);
    EXPECT_EQ(item.BarCodeType, 255);
    EXPECT_EQ(item.WeightUnit, 15);
    EXPECT_EQ(item.Dep, 99);
    EXPECT_EQ(item.Tare, 999.999);
    EXPECT_EQ(item.ShlefTime, 32767);
    EXPECT_EQ(item.Label, 7);
    EXPECT_EQ(item.Rebate, 99);
    EXPECT_EQ(item.PackageType, 3);
    EXPECT_EQ(item.PackageWeight, 999.999);
    EXPECT_EQ(item.Tolerance, 63);

    // A UTF-8 file: a name or message with a character that has no Windows-1251 form is a
    // bad line, not a name with "?" in it.
    Place(16, 17);
    for (const std::string& bad :
         {std::string("2;Caf\xC3\xA9;5"), std::string("2;Tea;5") + std::string(14, ';') + "cr\xC3\xA8me"}) {
        ASSERT_TRUE(
            Load("\xEF\xBB\xBF"
                 "1;\xD0\x9C\xD0\xB8\xD0\xBB\xD0\xBA;10\r\n" +
                 bad + "\r\n"));
        ASSERT_EQ(reader_->PLUs.size(), 1u);
        EXPECT_EQ(reader_->PLUs[0].Name, text::Utf8ToCp1251("Милк"));
        EXPECT_EQ(reader_->BadLines, 1);
        bool named = false;
        for (const LogLine& l : log_)
            named = named || l.text.find("with no Windows-1251 form") != std::string::npos;
        EXPECT_TRUE(named);
    }
}

TEST_F(GoodsFile, MessagesBeyondWhatAScaleHoldsAreBadLines) {
    Place(16, 4);
    std::string file;
    for (int n = 1; n <= kMaxGoodsMessageNo + 2; ++n)
        file += std::to_string(n) + ";Item;1;Text " + std::to_string(n) + "\r\n";
    ASSERT_TRUE(Load(file));
    ASSERT_EQ(reader_->PLUs.size(), size_t(kMaxGoodsMessageNo));
    ASSERT_EQ(reader_->Messages.size(), size_t(kMaxGoodsMessageNo));
    const MPLUData& last = reader_->PLUs.back();
    EXPECT_EQ(last.Number, kMaxGoodsMessageNo);
    EXPECT_EQ(reader_->Messages[last.MessageIndex][0], "Text " + std::to_string(kMaxGoodsMessageNo));
    EXPECT_EQ(reader_->BadLines, 2);
    EXPECT_EQ(Count("<10.0.0.5> Bad PLU string. String No: " + std::to_string(kMaxGoodsMessageNo + 1) + "."),
              1);
}

TEST_F(GoodsFile, BadLinesCostThemselvesOnlyAndAreLoggedByNumber) {
    // An empty line, a zero price and a line without a name between good ones;
    // a break after the last line makes no further line.
    ASSERT_TRUE(Load("1;Milk;10\r\n\r\n2;Bread;0\r\n3;;5\n4;Tea;2.5\r5;Rice;1\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 3u);
    EXPECT_EQ(reader_->PLUs[0].Number, 1);
    EXPECT_EQ(reader_->PLUs[1].Number, 4);
    EXPECT_EQ(reader_->PLUs[2].Number, 5);
    EXPECT_EQ(reader_->BadLines, 3);
    EXPECT_EQ(Count("<10.0.0.5> File loaded. 6 lines."), 1);
    for (int n : {2, 3, 4})
        EXPECT_EQ(Count("<10.0.0.5> Bad PLU string. String No: " + std::to_string(n) + "."), 1);
    EXPECT_EQ(Count("<10.0.0.5> Loaded:3 PLUs."), 1);
    EXPECT_EQ(Count("<10.0.0.5> Delimiter field mode. "), 1);

    // Nothing usable: false, no state.
    EXPECT_FALSE(Load("0;x;1\r\n"));
    EXPECT_TRUE(states_.empty());
    EXPECT_FALSE(Load(""));
    EXPECT_TRUE(log_.size() == 1u && states_.empty());  // only the "Load data from" line
}

// The first line that names a goods item and is dropped all the same (a cell that does
// not read, a value the scale cannot carry) is told by number, item and why, for the
// goods jobs to refuse its file; the lines producers leave out, an empty line and a
// line too long to be a goods line are not told.
TEST_F(GoodsFile, TheFirstLineDroppedThoughItNamesAnItemIsToldWithWhy) {
    Place(16, 4);  // MessageString1
    Place(10, 5);  // ProductionDate
    const std::string overlong(TGoodsFileReader::kMaxLineBytes + 1, '9');
    struct Case {
        const char* what;
        std::string lines;
        std::string told;
    } cases[] = {
        {"a price of nine digits", "2;Dear;123456789.99",
         "line 2, goods 2: Price 123456789.99 is out of range"},
        {"a day the month has not", "2;Two;1;;31.02.2026",
         "line 2, goods 2: ProductionDate \"31.02.2026\" is no date"},
        {"a message too long", "2;Two;1;" + std::string(kMaxGoodsMessageText + 1, 'm'),
         "line 2, goods 2: Message text of 1002 characters is longer than 1001"},
        {"the first of two", "2;Two;1;;25:00 15.12.2026\r\n3;Three;-1",
         "line 2, goods 2: ProductionDate \"25:00 15.12.2026\" is no date"},
        {"left out by number, name or price, with a value that does not fit besides",
         "0;No number;123456789.99\r\n2;;123456789.99\r\n3;No price;0;;31.02.2026", ""},
        {"an empty line and one too long", "\r\n" + overlong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Load("1;Milk;10\r\n" + c.lines + "\r\n4;Tea;2.5\r\n"));
        EXPECT_EQ(reader_->PLUs.size(), 2u);
        if (c.told.empty()) {
            EXPECT_EQ(reader_->DroppedItemLine, "");
        } else {
            EXPECT_EQ(reader_->DroppedItemLine.rfind(c.told, 0), 0u) << reader_->DroppedItemLine;
        }
    }
    // A later reading starts afresh.
    ASSERT_TRUE(Load("1;Milk;10\r\n"));
    EXPECT_EQ(reader_->DroppedItemLine, "");
}

TEST_F(GoodsFile, MissingFileIsAReadErrorWithState3) {
    reader_ = std::make_unique<TGoodsFileReader>(settings_, defaults_, "ip", nullptr,
                                                 [this](int s) { states_.push_back(s); });
    EXPECT_FALSE(reader_->LoadIntoLists((dir_ / "none.dat").string()));
    EXPECT_EQ(states_, std::vector<int>{3});
}

TEST_F(GoodsFile, LongLinesAndStrangeBytesAreHarmless) {
    std::string huge(300'000, 'x');
    // A line past the longest one read is read past, kept nowhere, and is bad.
    std::string bytes = "9;" + std::string(3'000'000, 'y') + ";5\r\n1;" + huge + ";5\r\n";
    bytes += std::string("2;\0\xFF\"\"\";7\r\n", 11);
    bytes += "\"\"\"\"\"\r\n;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\r\n";
    Place(20, 40);  // a message column beyond every line
    ASSERT_TRUE(Load(bytes));
    ASSERT_GE(reader_->PLUs.size(), 1u);
    // A name no scale keeps makes its line bad: read whole, it costs that line alone.
    EXPECT_EQ(reader_->PLUs[0].Number, 2);
    EXPECT_EQ(Count("<10.0.0.5> Bad PLU string. String No: 1."), 1);
    EXPECT_EQ(Count("<10.0.0.5> String No: 1: Line longer than 1048576 bytes."), 1);
    EXPECT_EQ(Count("<10.0.0.5> Bad PLU string. String No: 2."), 1);
    EXPECT_EQ(Count("<10.0.0.5> String No: 2: Name \"" + std::string(40, 'x') + "...\" of " +
                    std::to_string(huge.size()) + " characters is longer than the 246 the field keeps."),
              1);
}

// The file is read a piece at a time: a character of several bytes, or the CR
// and LF of a line break, cut by the end of a piece reads as if read whole.
TEST_F(GoodsFile, PiecesOfTheFileJoinWhereverTheyAreCut) {
    const std::string item = "17;Молоко;2\r\n";
    for (const char* coding : {"Windows-1251", "UTF-8", "UTF-16 LE", "UTF-16 BE"}) {
        const std::string name(coding);
        const bool wide = name.rfind("UTF-16", 0) == 0;
        auto encode = [&](const std::string& utf8) {
            if (name == "Windows-1251") return text::Utf8ToCp1251(utf8);
            if (name == "UTF-8") return utf8;
            std::string bytes;
            for (char16_t c : text::Utf8ToUtf16(utf8)) {
                const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
                bytes += name == "UTF-16 LE" ? std::string{lo, hi} : std::string{hi, lo};
            }
            return bytes;
        };
        const std::string mark = name == "UTF-8"       ? "\xEF\xBB\xBF"
                                 : name == "UTF-16 LE" ? "\xFF\xFE"
                                 : name == "UTF-16 BE" ? "\xFE\xFF"
                                                       : "";
        const size_t itemBytes = encode(item).size();
        for (size_t shift = 0; shift < itemBytes; shift += wide ? 2 : 1) {
            SCOPED_TRACE(name + ", cut " + std::to_string(shift) + " bytes into an item line");
            // A first bad line that ends so that the first piece ends `shift` bytes into the next line.
            const size_t piece1 = size_t(1) << 20;
            const size_t filler = (piece1 - mark.size() - shift - encode("\r\n").size()) / (wide ? 2 : 1);
            std::string utf8 = std::string(filler, 'x') + "\r\n";
            for (int n = 0; n < 3; ++n) utf8 += item;
            const std::string bytes = mark + encode(utf8);
            ASSERT_TRUE(Load(bytes));
            ASSERT_EQ(reader_->PLUs.size(), 3u);
            for (const MPLUData& p : reader_->PLUs) EXPECT_EQ(p.Name, text::Utf8ToCp1251("Молоко"));
            EXPECT_EQ(reader_->BadLines, 1);
            EXPECT_EQ(Count("<10.0.0.5> File loaded. 4 lines."), 1);
        }
    }
}

TEST_F(GoodsFile, LayoutDefaultsTakePrecedenceOverTheDriversAndBadOnesFallBack) {
    settings_.FieldConfig[5].DefVal = u"9";       // WeightUnit
    settings_.FieldConfig[9].DefVal = u"x";       // ShlefTime: not a number, driver's 7
    settings_.FieldConfig[7].DefVal = u"0.25";    // Tare
    settings_.FieldConfig[1].DefVal = u"Товар";   // Name
    settings_.FieldConfig[10].DefVal = u"45000";  // ProductionDate in days
    settings_.FieldConfig[8].DefVal = u"3";       // IcePercent
    defaults_.IcePercent = 1.6;
    Place(1, 9);  // beyond the first line's columns
    ASSERT_TRUE(Load("1;x;10\r\n2;x;10;;;;;;Own\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 2u);
    const MPLUData& a = reader_->PLUs[0];
    EXPECT_EQ(a.Name, text::Utf8ToCp1251("Товар"));
    EXPECT_EQ(a.WeightUnit, 9);
    EXPECT_EQ(a.ShlefTime, 7);
    EXPECT_DOUBLE_EQ(a.Tare, 0.25);
    EXPECT_DOUBLE_EQ(a.ProductionDate, 45000);
    EXPECT_DOUBLE_EQ(a.IcePercent, 3);
    EXPECT_EQ(a.Label, 2);
    EXPECT_EQ(a.MessageIndex, -1);  // sent as message 0, "no message"
    EXPECT_EQ(reader_->PLUs[1].Name, "Own");
}

TEST_F(GoodsFile, ProductionDateAndPackageWeightConversions) {
    Place(10, 4);
    Place(14, 5);
    defaults_.PackageWeight = 2.75;
    settings_.FieldConfig[10].DefVal = u"45000";
    ASSERT_TRUE(
        Load("1;A;1;01.02.2026;150\r\n2;B;1;12:30 01.02.2026;1.5\r\n3;C;1\r\n"
             "4;D;1;05.03.2026;0.25\r\n5;E;1;9:05 1.2.26;0.5\r\n6;F;1;24:00 01.02.2026;0\r\n"
             "7;G;1;12:3 01.02.2026;0\r\n8;H;1;12:30;0\r\n9;I;1;01.02.2026 12:30;0\r\n"
             "10;J;1;  ;0\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 6u);
    EXPECT_DOUBLE_EQ(reader_->PLUs[0].ProductionDate, text::EncodeDate(2026, 2, 1));
    EXPECT_DOUBLE_EQ(reader_->PLUs[0].PackageWeight, 150);
    // The hour first, as the control centre writes it, keeps the hour.
    EXPECT_DOUBLE_EQ(reader_->PLUs[1].ProductionDate, text::EncodeDateTime(2026, 2, 1, 12, 30, 0, 0));
    EXPECT_DOUBLE_EQ(reader_->PLUs[1].PackageWeight, 1.5);  // fractions kept, as a direct send keeps them
    EXPECT_DOUBLE_EQ(reader_->PLUs[2].ProductionDate, 45000);
    EXPECT_DOUBLE_EQ(reader_->PLUs[2].PackageWeight, 2.75);
    // "dd.MM.yyyy", as the control centre's goods file writes the date.
    EXPECT_DOUBLE_EQ(reader_->PLUs[3].ProductionDate, text::EncodeDate(2026, 3, 5));
    EXPECT_DOUBLE_EQ(reader_->PLUs[3].PackageWeight, 0.25);
    // Beside a package weight the date does not travel, so its minutes are no loss.
    EXPECT_DOUBLE_EQ(reader_->PLUs[4].ProductionDate, text::EncodeDateTime(2026, 2, 1, 9, 5, 0, 0));
    // A cell of blanks is an empty cell: no date, over the default too.
    EXPECT_EQ(reader_->PLUs[5].Number, 10);
    EXPECT_DOUBLE_EQ(reader_->PLUs[5].ProductionDate, 0);
    // No such hour, a one-digit minute, an hour without a date, a date then an
    // hour: no date, so the line is bad and says which value it is.
    EXPECT_EQ(reader_->BadLines, 4);
    for (const char* said : {"String No: 6: ProductionDate \"24:00 01.02.2026\" is no date",
                             "String No: 7: ProductionDate \"12:3 01.02.2026\" is no date",
                             "String No: 8: ProductionDate \"12:30\" is no date",
                             "String No: 9: ProductionDate \"01.02.2026 12:30\" is no date"}) {
        bool named = false;
        for (const LogLine& l : log_)
            named = named || (l.level == 5 && l.text.find(said) != std::string::npos);
        EXPECT_TRUE(named) << said;
    }
}

// A date cell that holds text but no date would have loaded the item with no date (and
// let an update erase the date the scale holds) as a success: its line is bad instead,
// named with the field and the value, and the file's other lines load. In the delimited
// and the fixed-column layouts alike; an empty cell, or one of blanks, is no date.
TEST_F(GoodsFile, ADateCellThatHoldsNoDateIsABadLineNamingTheFieldAndValue) {
    const std::string longest(300, '9');
    const struct {
        std::string date;
        double loaded;      // -1: the line is bad
        std::string shown;  // how the log line shows the value
    } cases[] = {
        {"14:60 15.12.2026", -1, "14:60 15.12.2026"},
        {"25:00 15.12.2026", -1, "25:00 15.12.2026"},
        {"31.02.2026", -1, "31.02.2026"},
        {"15.12.2026 14:00", -1, "15.12.2026 14:00"},
        {"14:00:30 15.12.2026", -1, "14:00:30 15.12.2026"},
        {"29.02.2025", -1, "29.02.2025"},
        {"15/12/2026", -1, "15/12/2026"},
        {"0", -1, "0"},
        {longest, -1, std::string(40, '9') + "..."},
        {"14:00 15.12.2026", text::EncodeDateTime(2026, 12, 15, 14, 0, 0, 0), ""},
        {"29.02.2028", text::EncodeDate(2028, 2, 29), ""},
        {"", 0, ""},
    };
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed columns" : "delimited");
        if (fixed) {
            // Number 1-6, name 7-20, price 21-28, the date in 29-328: wide enough for
            // the longest case, and every date padded to it.
            FixedLayout();
            Place(0, 1, 1, 6);
            Place(1, 2, 7, 20);
            Place(4, 5, 21, 28);
            Place(10, 11, 29, 328);
        } else {
            Place(10, 4);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.date.substr(0, 50));
            char line[64];
            std::snprintf(line, sizeof line, fixed ? "%-6d%-14s%-8s" : "%d;%s;%s;", 7, "Milk", "1.5");
            const std::string other = fixed ? "8     Bread         2       " : "8;Bread;2";
            std::string date = c.date;
            if (fixed) date.resize(300, ' ');
            ASSERT_TRUE(Load(std::string(line) + date + "\r\n" + other + "\r\n"));
            ASSERT_FALSE(reader_->PLUs.empty());
            EXPECT_EQ(reader_->PLUs.back().Number, 8);
            if (c.loaded >= 0) {
                ASSERT_EQ(reader_->PLUs.size(), 2u);
                EXPECT_EQ(reader_->BadLines, 0);
                EXPECT_DOUBLE_EQ(reader_->PLUs[0].ProductionDate, c.loaded);
                continue;
            }
            EXPECT_EQ(reader_->PLUs.size(), 1u);
            EXPECT_EQ(reader_->BadLines, 1);
            EXPECT_EQ(Count("<10.0.0.5> Bad PLU string. String No: 1."), 1);
            EXPECT_EQ(Count("<10.0.0.5> String No: 1: ProductionDate \"" + c.shown + "\" is no date (" +
                            (fixed ? "characters 29-328 take" : "column 4 takes") +
                            " dd.MM.yyyy, or hh:mm dd.MM.yyyy with the hour first)."),
                      1)
                << (log_.empty() ? "" : log_.back().text);
        }
    }
}

// A production date travels in the package weight's bytes as hours from 2000 on: before
// that it would reach a scale as no date at all, so its line is dropped, as a direct send
// refuses it. With a package weight the date does not travel and the line loads.
TEST_F(GoodsFile, AProductionDateBefore2000IsABadLineWhereItWouldTravel) {
    Place(10, 4);
    Place(14, 5);
    ASSERT_TRUE(Load("1;A;1;01.01.2000;0\r\n2;B;1;31.12.1999;0\r\n3;C;1;31.12.1999;0.5\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 2u);
    EXPECT_EQ(reader_->PLUs[0].Number, 1);
    EXPECT_EQ(reader_->PLUs[1].Number, 3);
    EXPECT_EQ(reader_->BadLines, 1);
    bool named = false;
    for (const LogLine& l : log_)
        named = named ||
                (l.level == 5 && l.text.find("String No: 2: ProductionDate 31.12.1999 00:00:00 is out of "
                                             "range") != std::string::npos);
    EXPECT_TRUE(named);
}

// The scale keeps the production date in whole hours where the date travels (no
// package weight): a date with minutes would reach it cut to the hour, so its line is
// refused with the field and value named, as a direct send refuses it; a whole hour
// and a date alone load.
TEST_F(GoodsFile, AProductionDateWithMinutesIsABadLineWhereItWouldTravel) {
    Place(10, 4);
    Place(14, 5);
    const struct {
        const char* date;
        const char* packageWeight;
        double loaded;  // -1: refused
        const char* named;
    } cases[] = {
        {"12:30 14.12.2025", "0", -1, "ProductionDate 14.12.2025 12:30:00 has minutes or seconds"},
        {"00:01 14.12.2025", "0", -1, "ProductionDate 14.12.2025 00:01:00 has minutes or seconds"},
        {"23:59 31.12.2099", "", -1, "ProductionDate 31.12.2099 23:59:00 has minutes or seconds"},
        {"12:00 14.12.2025", "0", text::EncodeDateTime(2025, 12, 14, 12, 0, 0, 0), nullptr},
        {"00:00 14.12.2025", "0", text::EncodeDate(2025, 12, 14), nullptr},
        {"14.12.2025", "0", text::EncodeDate(2025, 12, 14), nullptr},
        {"12:30 14.12.2025", "1.5", text::EncodeDateTime(2025, 12, 14, 12, 30, 0, 0), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " / " + c.packageWeight);
        log_.clear();
        ASSERT_TRUE(Load(std::string("7;Milk;1;") + c.date + ";" + c.packageWeight + "\r\n8;Bread;2\r\n"));
        // The other line of the file loads either way.
        ASSERT_FALSE(reader_->PLUs.empty());
        EXPECT_EQ(reader_->PLUs.back().Number, 8);
        if (c.loaded < 0) {
            EXPECT_EQ(reader_->PLUs.size(), 1u);
            EXPECT_EQ(reader_->BadLines, 1);
            bool named = false;
            for (const LogLine& l : log_)
                named = named || (l.level == 5 &&
                                  l.text.find(std::string("String No: 1: ") + c.named) != std::string::npos);
            EXPECT_TRUE(named);
        } else {
            ASSERT_EQ(reader_->PLUs.size(), 2u);
            EXPECT_EQ(reader_->BadLines, 0);
            EXPECT_DOUBLE_EQ(reader_->PLUs[0].ProductionDate, c.loaded);
        }
    }
}

// Every decimal field takes "," and "." alike, under either decimal separator
// of the service's locale; IcePercent is read from its column.
// A number cell as nearly every line has it (digits, a decimal mark) is read at one look;
// the same cell with blanks around it takes the full reading. Both must give the same
// value, and load or refuse alike, in every kind of number column: a whole number with
// and without a sign, decimals of 1, 2 and 3 places.
TEST_F(GoodsFile, APlainCellReadsAsTheSameCellWithBlanksAround) {
    Place(7, 4);   // Tare, 3 decimals
    Place(8, 5);   // IcePercent, 1 decimal
    Place(6, 6);   // Dep, 0..99
    Place(2, 7);   // AddCode
    Place(9, 8);   // ShlefTime, signed
    Place(14, 9);  // PackageWeight, 3 decimals
    struct Column {
        const char* field;
        int column;
        double (*value)(const MPLUData&);
    };
    const Column columns[] = {
        {"Price", 3, [](const MPLUData& r) { return r.Price; }},
        {"Tare", 4, [](const MPLUData& r) { return r.Tare; }},
        {"IcePercent", 5, [](const MPLUData& r) { return r.IcePercent; }},
        {"Dep", 6, [](const MPLUData& r) { return double(r.Dep); }},
        {"AddCode", 7, [](const MPLUData& r) { return double(r.AddCode); }},
        {"ShlefTime", 8, [](const MPLUData& r) { return double(r.ShlefTime); }},
        {"PackageWeight", 9, [](const MPLUData& r) { return r.PackageWeight; }},
    };
    const char* const cells[] = {"0",
                                 "7",
                                 "12.5",
                                 "12.500",
                                 "12.505",
                                 "0012.50",
                                 "12,",
                                 ",5",
                                 ".",
                                 "1.2.3",
                                 "0.015",
                                 "0.0150",
                                 "99",
                                 "100",
                                 "999.999",
                                 "1000",
                                 "999999.99",
                                 "1000000",
                                 "32767",
                                 "32768",
                                 "123456789",
                                 "1234567890",
                                 "2147483647",
                                 "2147483648",
                                 "1e3",
                                 "0x10",
                                 "-1",
                                 "+5",
                                 "99999999999999.9",
                                 "999999999999999.9",
                                 "1.0005",
                                 "0.001",
                                 "00000000000000000001"};
    auto line = [](int column, const std::string& cell) {
        std::string text = "2;Item";
        for (int k = 3; k <= 9; ++k) text += ";" + (k == column ? cell : k == 3 ? std::string("5") : "");
        return text + "\r\n";
    };
    int loaded = 0, refused = 0;
    for (const Column& c : columns) {
        for (const std::string cell : cells) {
            SCOPED_TRACE(std::string(c.field) + " \"" + cell + "\"");
            ASSERT_TRUE(Load("1;Milk;10\r\n" + line(c.column, cell)));
            const size_t plainCount = reader_->PLUs.size();
            const double plainValue = plainCount == 2 ? c.value(reader_->PLUs[1]) : -1;
            const bool plainNamed = !reader_->DroppedItemLine.empty();
            ASSERT_TRUE(Load("1;Milk;10\r\n" + line(c.column, "  " + cell + " ")));
            ASSERT_EQ(reader_->PLUs.size(), plainCount);
            EXPECT_EQ(!reader_->DroppedItemLine.empty(), plainNamed);
            if (plainCount == 2) {
                EXPECT_EQ(c.value(reader_->PLUs[1]), plainValue);
                ++loaded;
            } else {
                ++refused;
            }
        }
    }
    // Both ways are taken in the table: it shows the rule, not one side of it.
    EXPECT_GT(loaded, 60);
    EXPECT_GT(refused, 60);
}

TEST_F(GoodsFile, DecimalFieldsTakeCommaAndPointWhateverTheLocale) {
    Place(7, 4);   // Tare
    Place(8, 5);   // IcePercent
    Place(14, 6);  // PackageWeight
    for (char separator : {'.', ','}) {
        SCOPED_TRACE(std::string("locale separator ") + separator);
        SetDecimalSeparator(separator);
        bool loaded = Load("1;A;12,5;0,005;2,5;0,25\r\n2;B;12.5;0.005;2.5;0.25\r\n3;C;7,12;1;99,9;999,5\r\n");
        SetDecimalSeparator('.');
        ASSERT_TRUE(loaded);
        ASSERT_EQ(reader_->PLUs.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            const MPLUData& r = reader_->PLUs[static_cast<size_t>(i)];
            EXPECT_DOUBLE_EQ(r.Price, 12.5);
            EXPECT_DOUBLE_EQ(r.Tare, 0.005);
            EXPECT_DOUBLE_EQ(r.IcePercent, 2.5);
            EXPECT_DOUBLE_EQ(r.PackageWeight, 0.25);
        }
        EXPECT_DOUBLE_EQ(reader_->PLUs[2].Price, 7.12);
        EXPECT_DOUBLE_EQ(reader_->PLUs[2].IcePercent, 99.9);
        EXPECT_DOUBLE_EQ(reader_->PLUs[2].PackageWeight, 999.5);
    }
}

// The control centre's goods file: every field closed with ";", the message
// lines only when an item has one, a text of several lines in one column.
class CentreGoodsFile : public GoodsFile {
  protected:
    void SetUp() override {
        GoodsFile::SetUp();
        for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, k + 1);
    }
};

TEST_F(CentreGoodsFile, ALineClosedWithTheSeparatorGainsNoEmptyFieldAndNoMessage) {
    ASSERT_TRUE(Load("5;Milk;0;7;12.5;4;1;0;0;364;;6;0;0;0;5;\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 1u);
    EXPECT_EQ(reader_->PLUs[0].MessageIndex, -1);  // sent as message 0, "no message"
    EXPECT_TRUE(reader_->Messages.empty());
    EXPECT_EQ(reader_->PLUs[0].Tolerance, 5);
    EXPECT_DOUBLE_EQ(reader_->PLUs[0].ProductionDate, 0);
}

TEST_F(CentreGoodsFile, AColumnOfSeveralLinesBecomesTheMessagesLines) {
    const std::string head = "5;Milk;0;7;12.5;4;1;0;0;364;;6;0;0;0;5;";
    std::string sixteenLines;
    for (int n = 1; n <= 16; ++n) sixteenLines += (n > 1 ? "\v" : "") + std::string("L") + std::to_string(n);
    ASSERT_TRUE(Load(head + "first\vsecond\vthird;one;;;;;;;;;;;;;;;\r\n" +  //
                     head + sixteenLines + ";;;;;;;;;;;;;;;;\r\n" +          //
                     head + sixteenLines + ";late;;;;;;;;;;;;;;;\r\n"));
    // The third line's text after sixteen lines has no line left: the line is bad.
    ASSERT_EQ(reader_->PLUs.size(), 2u);
    EXPECT_EQ(reader_->BadLines, 1);
    ASSERT_EQ(reader_->Messages.size(), 2u);
    const service::MMessage& three = reader_->Messages[static_cast<size_t>(reader_->PLUs[0].MessageIndex)];
    EXPECT_EQ(three[0], "first");
    EXPECT_EQ(three[1], "second");
    EXPECT_EQ(three[2], "third");
    EXPECT_EQ(three[3], "one");
    for (size_t n = 4; n < 16; ++n) EXPECT_EQ(three[n], "");
    const service::MMessage& all = reader_->Messages[static_cast<size_t>(reader_->PLUs[1].MessageIndex)];
    for (size_t n = 0; n < 16; ++n) EXPECT_EQ(all[n], "L" + std::to_string(n + 1));
}

TEST_F(GoodsFile, MessageColumnsMakeOneMessagePerItem) {
    Place(16, 4);
    Place(18, 5);
    ASSERT_TRUE(Load("1;A;1;first;third\r\n2;B;1\r\n3;C;1;;\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 3u);
    ASSERT_EQ(reader_->Messages.size(), 1u);
    EXPECT_EQ(reader_->PLUs[0].MessageIndex, 0);
    EXPECT_EQ(reader_->Messages[0][0], "first");
    EXPECT_EQ(reader_->Messages[0][1], "");
    EXPECT_EQ(reader_->Messages[0][2], "third");
    EXPECT_EQ(reader_->PLUs[1].MessageIndex, -1);                      // no columns on the line: no message
    EXPECT_EQ(reader_->PLUs[2].MessageIndex, -1);                      // empty columns: no message either
    EXPECT_TRUE(reader_->PLUs[2].Reached & GoodsFieldBit(gfMessage));  // an update detaches one
}

TEST_F(GoodsFile, CodePagesAndByteOrderMarks) {
    const std::string milk1251 = text::Utf8ToCp1251("Молоко");
    const std::string line = "1;Молоко;2\r\n2;Сыр;3\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool windows;
        bool utf8WithoutMark = false;
    } cases[] = {
        {"Windows-1251", text::Utf8ToCp1251(line), true},
        // The DOS bytes of the name: 8C AE AB AE AA AE.
        {"DOS 866", text::Utf8ToCp866(line), false},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + line, true},
        {"UTF-16 LE with a mark", "", true},
        {"UTF-16 BE with a mark", "", true},
        // What most Linux tools write; a Unicode file is no DOS file whatever the setting.
        {"UTF-8 without a mark", line, true, true},
        {"UTF-8 without a mark, DOS setting", line, false, true},
        {"UTF-8 with a mark, DOS setting", "\xEF\xBB\xBF" + line, false},
    };
    std::u16string wide = text::Utf8ToUtf16(line);
    for (char16_t c : wide) {
        cases[3].bytes += static_cast<char>(c & 0xFF);
        cases[3].bytes += static_cast<char>(c >> 8);
        cases[4].bytes += static_cast<char>(c >> 8);
        cases[4].bytes += static_cast<char>(c & 0xFF);
    }
    cases[3].bytes = "\xFF\xFE" + cases[3].bytes;
    cases[4].bytes = "\xFE\xFF" + cases[4].bytes;
    EXPECT_EQ(text::Utf8ToCp866("Молоко"), "\x8C\xAE\xAB\xAE\xAA\xAE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.ImportEncodingWindows = c.windows;
        ASSERT_TRUE(Load(c.bytes));
        ASSERT_EQ(reader_->PLUs.size(), 2u);
        EXPECT_EQ(reader_->PLUs[0].Name, milk1251);
        EXPECT_EQ(reader_->PLUs[1].Name, text::Utf8ToCp1251("Сыр"));
        const bool unicode = std::string(c.name).find("UTF") != std::string::npos;
        EXPECT_EQ(Count("<10.0.0.5> Encoding from DOS. "), c.windows || unicode ? 0 : 2);
        EXPECT_EQ(Count("<10.0.0.5> UTF-8 text without a byte-order mark: the file is read as UTF-8."),
                  c.utf8WithoutMark ? 1 : 0);
    }

    // The whole file decides, not its first piece: a Cyrillic name past the first
    // mebibyte of plain ASCII, its letters across the pieces' border; and a file that is
    // UTF-8 but for one byte of Windows-1251 at its end is read as Windows-1251 throughout.
    settings_.ImportEncodingWindows = true;
    // The name's second letter starts one byte before the mebibyte's end.
    const size_t before = (size_t(1) << 20) - 10;
    std::string ascii;
    for (int n = 1; ascii.size() < before - 40; ++n) ascii += std::to_string(n) + ";Item;2\r\n";
    ascii += std::string(before - ascii.size() - 2, ' ') + "\r\n";  // a line of blanks: nothing
    const std::string tail = "999999;Молоко;3\r\n";
    ASSERT_TRUE(Load(ascii + tail));
    EXPECT_EQ(reader_->PLUs.back().Number, 999999);
    EXPECT_EQ(reader_->PLUs.back().Name, milk1251);
    EXPECT_EQ(Count("<10.0.0.5> UTF-8 text without a byte-order mark: the file is read as UTF-8."), 1);
    ASSERT_TRUE(Load(tail + ascii + text::Utf8ToCp1251("1;Сыр;2\r\n")));
    EXPECT_EQ(reader_->PLUs.front().Name, tail.substr(7, 12));
    EXPECT_EQ(reader_->PLUs.back().Name, text::Utf8ToCp1251("Сыр"));
    EXPECT_EQ(Count("<10.0.0.5> UTF-8 text without a byte-order mark: the file is read as UTF-8."), 0);
    // Plain ASCII has nothing to decide.
    ASSERT_TRUE(Load("1;Milk;2\r\n"));
    EXPECT_EQ(Count("<10.0.0.5> UTF-8 text without a byte-order mark: the file is read as UTF-8."), 0);
}

TEST_F(GoodsFile, FixedColumnsShortLinesAndBadPositions) {
    FixedLayout();
    Place(0, 1, 1, 4);     // Number
    Place(1, 2, 5, 12);    // Name
    Place(4, 5, 13, 18);   // Price
    Place(9, 10, 19, 21);  // ShlefTime
    ASSERT_TRUE(Load("0012Milk    012.50030\r\n0013Bread   003.00\r\n0014Tea\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 2u);
    EXPECT_EQ(reader_->PLUs[0].Name, "Milk");
    EXPECT_DOUBLE_EQ(reader_->PLUs[0].Price, 12.5);
    EXPECT_EQ(reader_->PLUs[0].ShlefTime, 30);
    EXPECT_EQ(reader_->PLUs[1].ShlefTime, 7);  // the line ends before the column: default
    EXPECT_EQ(reader_->BadLines, 1);
    // "Tea" ends before its price: a line cut short, which refuses the file.
    EXPECT_EQ(reader_->DroppedItemLine,
              "line 3, goods 14: the line ends before Price (characters 13-18), which has no default");
    EXPECT_EQ(Count("<10.0.0.5> Fix field mode. "), 1);

    // In fixed columns a field is placed by its characters: its _Pos, whatever it holds
    // (0, past 32, another field's), changes nothing, and a field without characters is
    // reached by no line.
    for (const int pos : {0, 33, -1, 1}) {
        SCOPED_TRACE(pos);
        for (int k = 0; k < kGoodsFieldCount; ++k) settings_.FieldConfig[k].Pos = pos;
        ASSERT_TRUE(Load("0012Milk    012.50030\r\n"));
        EXPECT_EQ(states_, std::vector<int>{0});
        ASSERT_EQ(reader_->PLUs.size(), 1u);
        EXPECT_EQ(reader_->PLUs[0].Number, 12);
        EXPECT_EQ(reader_->PLUs[0].Name, "Milk");
        EXPECT_DOUBLE_EQ(reader_->PLUs[0].Price, 12.5);
        EXPECT_EQ(reader_->PLUs[0].ShlefTime, 30);
        EXPECT_EQ(reader_->PLUs[0].Reached, GoodsFieldBit(gfNumber) | GoodsFieldBit(gfName) |
                                                GoodsFieldBit(gfPrice) | GoodsFieldBit(gfShlefTime));
    }
    // Characters that make no column are a layout that cannot be used.
    for (const auto& [home, end] : {std::pair{22, 20}, std::pair{-1, 4}, std::pair{5, 0}}) {
        SCOPED_TRACE(std::to_string(home) + "-" + std::to_string(end));
        Place(3, 4, home, end);
        EXPECT_FALSE(Load("0012Milk    012.50030\r\n"));
        EXPECT_EQ(states_, std::vector<int>{3});
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back().level, 5);
        EXPECT_EQ(log_.back().text, "Field 3 has the characters " + std::to_string(home) + "-" +
                                        std::to_string(end) + ", which are no column in fixed field mode.");
    }
}

// Layout 1: A lines with Number 2..7, Price 8..13, ShlefTime 14..16, Name
// 17..30, weight unit marks in 37 and 38; I lines with the number in 2..16.
class MakerFixedLayout : public GoodsFile {
  protected:
    void SetUp() override {
        GoodsFile::SetUp();
        FixedLayout();
        settings_.ImportExtraFormat = 1;
        Place(0, 1, 2, 7);
        Place(4, 5, 8, 13);
        Place(9, 10, 14, 16);
        Place(1, 2, 17, 30);
    }
    static std::string Line(std::string body, const std::string& marks) {
        body.resize(36, ' ');
        return body + marks + "X";
    }
};

TEST_F(MakerFixedLayout, ShelfLifeAboveFiveHundredWidensTheColumnAndMovesTheName) {
    std::string wide = Line("A000013001.0065000Cheese", "00");
    ASSERT_TRUE(Load(Line("a000012012.50010Milk", "00") + "\r\n" + wide + "\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 2u);
    EXPECT_EQ(reader_->PLUs[0].ShlefTime, 10);
    EXPECT_EQ(reader_->PLUs[0].Name, "Milk");
    EXPECT_EQ(reader_->PLUs[1].ShlefTime, -536);
    EXPECT_EQ(reader_->PLUs[1].Name, wide.substr(18, 16));  // not trimmed
    EXPECT_EQ(reader_->PLUs[1].Name.substr(0, 6), "Cheese");
}

TEST_F(MakerFixedLayout, WeightUnitMarksIngredientWordsAndRecordLetters) {
    defaults_.WeightUnit = 6;
    const std::pair<std::string, int> units[] = {{"00", 4}, {"01", 3}, {"10", 10}, {"11", 9}};
    std::string file;
    for (int i = 0; i < 4; ++i)
        file += Line("A00001" + std::to_string(i) + "001.00010Item", units[i].first) + "\r\n";
    file += Line("A000020001.00010Short", "0").substr(0, 38) + "\r\n";  // 38 characters: the default unit
    file += "I000000000000010\x03Salt  \x03\x03Water\x03\r\n";
    file += "I000000000000099\x03Orphan\r\n";
    file += "B000030001.00010Other\r\n";
    ASSERT_TRUE(Load(file));
    ASSERT_EQ(reader_->PLUs.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reader_->PLUs[i].WeightUnit, units[i].second) << units[i].first;
    EXPECT_EQ(reader_->PLUs[4].WeightUnit, 6);
    ASSERT_EQ(reader_->Messages.size(), 1u);
    EXPECT_EQ(reader_->PLUs[0].MessageIndex, 0);
    EXPECT_EQ(reader_->Messages[0][0], "Salt");
    EXPECT_EQ(reader_->Messages[0][1], "Water");
    EXPECT_EQ(reader_->Messages[0][2], "");
    EXPECT_EQ(reader_->BadLines, 2);  // the orphan ingredient and the "B" line
}

// Layout 2: type, Number, Name, Price, two weight-unit columns, department
// and code in column 7, shelf life in 8.
class MakerCsvLayout : public GoodsFile {
  protected:
    void SetUp() override {
        GoodsFile::SetUp();
        settings_.ImportExtraFormat = 2;
        settings_.ImportSimpleSeparator = ",";
        Place(0, 2);
        Place(1, 3);
        Place(4, 4);
        Place(6, 7);
        Place(2, 7);
        Place(3, 7);
        Place(9, 8);
    }
};

// A goods line of this layout reaches no message column: the item has a message of the
// file (and an update sets it) only when an ingredient line names it.
TEST_F(MakerCsvLayout, AnItemHasAMessageOfTheFileWhenAnIngredientLineGivesIt) {
    ASSERT_TRUE(Load("A,12,Milk,3,0,0\r\nA,13,Tea,3,0,0\r\nI,12,Salt\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 2u);
    EXPECT_TRUE(reader_->PLUs[0].Reached & GoodsFieldBit(gfMessage));
    EXPECT_FALSE(reader_->PLUs[1].Reached & GoodsFieldBit(gfMessage));
    EXPECT_TRUE(reader_->PLUs[1].Reached & GoodsFieldBit(gfWeightUnit));
    EXPECT_FALSE(reader_->PLUs[1].Reached & GoodsFieldBit(gfBarCodeType));
}

TEST_F(MakerCsvLayout, RecordsIngredientsUnitsAndShelfLife) {
    ASSERT_TRUE(
        Load("i,12,Sugar\r\n"
             "a,12,Milk,12.5,0,0,0512345,500\r\n"
             "A,13,Bread,3,0,1,05,10\r\n"
             "A,14,Tea,3,1,0,,365\r\n"
             "A,15,Rice,3,1,1,7,364\r\n"
             "i,12,Salt,,Water\r\n"
             "I,13,One\r\n"
             "I,13,Two,Three\r\n"
             "X,16,Nut,3\r\n"
             ",17,Oil,3\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 4u);
    const auto& p = reader_->PLUs;
    EXPECT_EQ(p[0].WeightUnit, 4);
    EXPECT_EQ(p[0].ShlefTime, -500);
    EXPECT_EQ(p[0].Dep, 5);
    EXPECT_EQ(p[0].AddCode, 12345);
    EXPECT_EQ(p[0].BarCodeType, 0);  // never read in this layout
    EXPECT_EQ(p[1].WeightUnit, 3);
    EXPECT_EQ(p[1].ShlefTime, -10);
    EXPECT_EQ(p[1].AddCode, 0);  // "05": no code after the department
    EXPECT_EQ(p[1].Dep, 5);
    EXPECT_EQ(p[2].WeightUnit, 9);
    EXPECT_EQ(p[2].ShlefTime, 365);
    EXPECT_EQ(p[2].Dep, 0);  // empty column: default
    EXPECT_EQ(p[3].WeightUnit, 10);
    EXPECT_EQ(p[3].ShlefTime, 364);
    EXPECT_EQ(p[3].Dep, 0);  // one character: default
    ASSERT_EQ(reader_->Messages.size(), 3u);
    EXPECT_EQ(p[0].MessageIndex, 0);
    EXPECT_EQ(reader_->Messages[0][0], "Salt");
    EXPECT_EQ(reader_->Messages[0][1], "Water");
    EXPECT_EQ(p[1].MessageIndex, 2);  // the second of its two messages
    EXPECT_EQ(reader_->Messages[2][0], "Two");
    EXPECT_EQ(reader_->Messages[2][1], "Three");
    EXPECT_EQ(p[2].MessageIndex, -1);
    EXPECT_EQ(reader_->BadLines, 3);  // the early "i", "X" and the empty type

    // Above 500 the layout's rule gives 600 - 65536 = -64936, which the record's sign and 15
    // bits cannot carry (it would reach the scale as -32168): the line is bad, named.
    ASSERT_TRUE(Load("A,13,Bread,3,0,1,05,10\r\nA,12,Milk,3,0,0,05,600\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 1u);
    EXPECT_EQ(reader_->BadLines, 1);
    EXPECT_EQ(
        Count("<10.0.0.5> String No: 2: ShlefTime -64936 is out of range (the field keeps -32767..32767)."),
        1);

    settings_.DigiCSVShelfLifeInDays = true;
    ASSERT_TRUE(Load("A,13,Bread,3,0,1,05,10\r\n"));
    EXPECT_EQ(reader_->PLUs[0].ShlefTime, 10);
}

// Read as a goods job reads it: each item handed over as its line is read, before
// the ingredient lines after it are known; a second reading, told what the first
// found, hands each item over with its text, and writes no log line or state.
TEST_F(MakerCsvLayout, ASecondReadingGivesEachItemItsIngredientText) {
    const std::string path = Write(
        "A,12,Milk,12.5,0,0,0512345,10\r\nA,13,Bread,3,0,1,05,10\r\nA,12,Milk again,2,0,0,05,10\r\n"
        "A,14,Tea,3,1,0,,365\r\ni,12,Salt,,Water\r\nI,13,One\r\nI,13,Two,Three\r\nI,13,Four" +
        std::string(kMaxGoodsMessageText, 'w') + "\r\nI,99,Orphan\r\n");
    ASSERT_TRUE(Load(testutil::ReadFile(path)));
    const std::vector<MPLUData> whole = reader_->PLUs;
    const std::vector<service::MMessage> wholeMessages = reader_->Messages;

    std::unique_ptr<TGoodsFileReader> first = NewReader();
    const Streamed one = Stream(*first, path);
    EXPECT_EQ(first->GoodsRead, 4);
    EXPECT_EQ(first->MessagesMade, 3);
    EXPECT_EQ(first->BadLines, 2);
    EXPECT_EQ(states_, std::vector<int>{0});
    EXPECT_FALSE(log_.empty());
    for (const MPLUData& item : one.items) EXPECT_EQ(item.MessageIndex, -1) << item.Number;

    std::unique_ptr<TGoodsFileReader> second = NewReader();
    second->RereadWith(first->TakeIngredientMessages());
    const Streamed two = Stream(*second, path);
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(states_.empty());
    ASSERT_EQ(two.items.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(two.items[i].Number, whole[i].Number);
        EXPECT_EQ(two.items[i].Name, whole[i].Name);
        EXPECT_EQ(two.items[i].MessageIndex, whole[i].MessageIndex) << whole[i].Name;
    }
    EXPECT_EQ(two.items[0].MessageIndex, 0);   // Milk: Salt, Water
    EXPECT_EQ(two.items[1].MessageIndex, 2);   // Bread: the later of its texts that fit
    EXPECT_EQ(two.items[2].MessageIndex, -1);  // the second Milk is not the first of its number
    ASSERT_EQ(two.messages.size(), wholeMessages.size());
    for (const auto& [index, message] : two.messages)
        for (size_t line = 0; line < kMessageLineCount; ++line)
            EXPECT_EQ(message[line], wholeMessages[index][line]);
    EXPECT_EQ(two.messages.size(), one.messages.size());
}

TEST_F(MakerCsvLayout, AnIngredientTextTooLongForAScaleKeepsTheItemsFormerText) {
    const std::string half(kMaxGoodsMessageText / 2 + 1, 'w');
    ASSERT_TRUE(Load("A,12,Milk,3,0,0,05,10\r\nI,12,Salt\r\nI,12," + half + "," + half + "\r\n"));
    ASSERT_EQ(reader_->PLUs.size(), 1u);
    ASSERT_EQ(reader_->Messages.size(), 1u);
    EXPECT_EQ(reader_->PLUs[0].MessageIndex, 0);
    EXPECT_EQ(reader_->Messages[0][0], "Salt");
    EXPECT_EQ(reader_->BadLines, 1);
}

// An ingredient line dropped for its length names the item whose text it is; one for no
// item read before names none and is only skipped.
TEST_F(MakerCsvLayout, AnIngredientLineTooLongForAScaleIsToldWithItsItem) {
    const std::string half(kMaxGoodsMessageText / 2 + 1, 'w');
    ASSERT_TRUE(Load("A,12,Milk,3,0,0,05,10\r\nI,99,Nobody\r\nI,12," + half + "," + half + "\r\n"));
    EXPECT_EQ(reader_->DroppedItemLine.rfind("line 3, goods 12: Message text of ", 0), 0u)
        << reader_->DroppedItemLine;
    ASSERT_TRUE(Load("A,12,Milk,3,0,0,05,10\r\nI,99,Nobody\r\nI,12,Salt\r\n"));
    EXPECT_EQ(reader_->DroppedItemLine, "");
}

TEST_F(MakerCsvLayout, SeventeenIngredientsEndTheLoad) {
    std::string sixteen = "I,12";
    for (int i = 1; i <= 16; ++i) sixteen += ",w" + std::to_string(i);
    ASSERT_TRUE(Load("A,12,Milk,1\r\n" + sixteen + "\r\n"));
    EXPECT_EQ(reader_->Messages[0][15], "w16");
    EXPECT_FALSE(Load("A,12,Milk,1\r\n" + sixteen + ",w17\r\n"));
    EXPECT_EQ(states_, std::vector<int>{3});
}

// A goods export as the control centre writes it: every field closed with
// ";", the price with the locale's comma, the production date with its hour,
// and the sixteen message lines because one item has a text.
// A goods line cut short is told with its line in every layout that loads goods: the
// service's own delimited and fixed ones and the maker's two (the job then refuses the
// file); a cell of blanks gives no message line in any of them.
TEST_F(GoodsFile, ALineCutShortIsToldInEveryLayout) {
    auto own = [this](bool fixed) {
        return [this, fixed] {
            settings_.ImportExtraFormat = 0;
            settings_.ImportFileFixField = fixed;
            settings_.ImportSimpleSeparator = ";";
            for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, 0);
            Place(0, 1, 1, 4);
            Place(1, 2, 5, 12);
            Place(4, 3, 13, 18);
            Place(16, 4, 19, 30);
        };
    };
    auto makerCsv = [this] {
        settings_.ImportExtraFormat = 2;
        settings_.ImportFileFixField = false;
        settings_.ImportSimpleSeparator = ",";
        for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, 0);
        Place(0, 2);
        Place(1, 3);
        Place(4, 4);
    };
    auto makerFixed = [this] {
        settings_.ImportExtraFormat = 1;
        settings_.ImportFileFixField = true;
        for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, 0);
        Place(0, 1, 2, 7);
        Place(4, 5, 8, 13);
        Place(9, 10, 14, 16);
        Place(1, 2, 17, 30);
    };
    const struct {
        const char* what;
        std::function<void()> layout;
        std::string file;
        std::string dropped;
    } cases[] = {
        {"own, the number alone", own(false), "1;Milk;2\r\n4\r\n",
         "line 2, goods 4: the line holds the goods number only"},
        {"own, the number and a separator", own(false), "1;Milk;2\r\n4;\r\n",
         "line 2, goods 4: the line holds the goods number only"},
        {"own, no price", own(false), "1;Milk\r\n",
         "line 1, goods 1: the line ends before Price (column 3), which has no default"},
        {"own fixed, the number alone", own(true), "0001Milk    012.50\r\n0004\r\n",
         "line 2, goods 4: the line holds the goods number only"},
        {"own fixed, a price cut", own(true), "0001Milk    012.50\r\n0002Tea     012.5\r\n",
         "line 2, goods 2: Price \"012.5\" may be cut: the line ends inside its characters 13-18"},
        {"own fixed, a number cut", own(true), "0001Milk    012.50\r\n000\r\n",
         "line 2, goods 0: Number \"000\" may be cut: the line ends inside its characters 1-4"},
        {"maker CSV, the number alone", makerCsv, "A,12,Milk,3\r\nA,4\r\n",
         "line 2, goods 4: the line holds the goods number only"},
        {"maker CSV, no price", makerCsv, "A,4,Tea\r\n",
         "line 1, goods 4: the line ends before Price (column 4), which has no default"},
        {"maker fixed, a price cut", makerFixed, "A000012012.5\r\n",
         "line 1, goods 12: Price \"012.5\" may be cut: the line ends inside its characters 8-13"},
        {"maker fixed, the number alone", makerFixed, "A000012\r\n",
         "line 1, goods 12: the line holds the goods number only"},
        {"own, whole", own(false), "1;Milk;2\r\n", ""},
        {"own fixed, whole", own(true), "0001Milk    012.50\r\n0002Tea     012.50Text\r\n", ""},
        {"maker CSV, whole", makerCsv, "A,12,Milk,3\r\n", ""},
        {"maker fixed, whole", makerFixed, "A000012012.50010Milk\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.layout();
        const bool loaded = Load(c.file);
        EXPECT_EQ(reader_->DroppedItemLine, c.dropped);
        if (c.dropped.empty()) {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(reader_->BadLines, 0);
        }
    }

    // A cell of blanks is no message line: the own layout's message column, the maker's
    // ingredient cells.
    own(false)();
    ASSERT_TRUE(Load("1;Milk;2; \t \r\n"));
    EXPECT_EQ(reader_->Messages.size(), 0u);
    ASSERT_EQ(reader_->PLUs.size(), 1u);
    EXPECT_EQ(reader_->PLUs[0].MessageIndex, -1);
    makerCsv();
    ASSERT_TRUE(Load("A,12,Milk,3\r\nI,12, ,Salt,  \r\n"));
    ASSERT_EQ(reader_->Messages.size(), 1u);
    EXPECT_EQ(reader_->Messages[0][0], "Salt");
    EXPECT_EQ(reader_->Messages[0][1], "");
}

TEST_F(GoodsFile, ControlCentreExportImportsAsTheSameGoods) {
    SetDecimalSeparator(',');
    for (int k = 0; k < kGoodsFieldCount; ++k) Place(k, k + 1);
    std::string file =
        "101;Молоко 3,2%;2000101;1;45,50;4;1;0,005;0;72;12:00 01.02.2026;3;0;0;0;0;"
        "Состав: молоко;;Хранить при +4;;;;;;;;;;;;;;\r\n"
        "102;Хлеб Дарницкий;2000102;0;30;9;2;0;0;48;12:30 01.02.2026;1;2;1;500;5;"
        ";;;;;;;;;;;;;;;;\r\n";
    bool loaded = Load(text::Utf8ToCp1251(file));
    SetDecimalSeparator('.');
    ASSERT_TRUE(loaded);
    ASSERT_EQ(reader_->PLUs.size(), 2u);
    const MPLUData& a = reader_->PLUs[0];
    EXPECT_EQ(a.Number, 101);
    EXPECT_EQ(a.Name, text::Utf8ToCp1251("Молоко 3,2%"));
    EXPECT_EQ(a.AddCode, 2000101);
    EXPECT_EQ(a.BarCodeType, 1);
    EXPECT_DOUBLE_EQ(a.Price, 45.5);
    EXPECT_EQ(a.WeightUnit, 4);
    EXPECT_EQ(a.Dep, 1);
    EXPECT_DOUBLE_EQ(a.Tare, 0.005);
    EXPECT_EQ(a.ShlefTime, 72);
    EXPECT_DOUBLE_EQ(a.ProductionDate, text::EncodeDateTime(2026, 2, 1, 12, 0, 0, 0));
    EXPECT_EQ(a.Label, 3);
    const MPLUData& b = reader_->PLUs[1];
    EXPECT_EQ(b.Name, text::Utf8ToCp1251("Хлеб Дарницкий"));
    EXPECT_EQ(b.WeightUnit, 9);
    EXPECT_EQ(b.Rebate, 2);
    EXPECT_EQ(b.PackageType, 1);
    EXPECT_DOUBLE_EQ(b.PackageWeight, 500);
    EXPECT_EQ(b.Tolerance, 5);
    ASSERT_EQ(reader_->Messages.size(), 1u);
    EXPECT_EQ(reader_->Messages[a.MessageIndex][0], text::Utf8ToCp1251("Состав: молоко"));
    EXPECT_EQ(reader_->Messages[a.MessageIndex][2], text::Utf8ToCp1251("Хранить при +4"));
    EXPECT_EQ(b.MessageIndex, -1);  // its message columns are empty: no message
}

}  // namespace

// A shop's export numbers its goods in rising order up to six digits. The table
// must grow by doubling its room, not by one number at a time: each growth copies
// everything it held, so growing for every new highest number costs time in the
// square of the file's goods.
TEST(NumberTable, GrowsInAmortisedStepsWhateverTheOrder) {
    for (bool rising : {true, false}) {
        SCOPED_TRACE(rising ? "rising" : "descending runs");
        TNumberTable table;
        int growths = 0;
        size_t room = table.Room();
        for (int32_t n = 0; n < 1000000; ++n) {
            // Runs of 50 numbers, each run descending: the highest number of a run comes first.
            const int32_t number = rising ? n : (n / 50) * 50 + 49 - n % 50;
            table.Set(number, n + 1);
            if (table.Room() != room) {
                ++growths;
                room = table.Room();
            }
        }
        EXPECT_LE(growths, 25);
        EXPECT_EQ(table.Get(0), rising ? 1 : 50);
        EXPECT_EQ(table.Get(999999), rising ? 1000000 : 999951);
        EXPECT_EQ(table.Get(-1), 0);
        table.Set(2000000, 7);
        EXPECT_EQ(table.Get(2000000), 7);
    }
}
