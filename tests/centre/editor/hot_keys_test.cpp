// The hot key map without a screen: where each key sits, the goods grid's
// column 1, the typing rule, the hot keys file and what a send puts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/goods_transfer.h"
#include "centre/editor/core/hot_keys.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/support/scratch_folder.h"

using namespace editor;
namespace fs = std::filesystem;

TEST(HotKeys, EveryKeyHasItsOwnCell) {
    std::set<std::pair<int, int>> cells;
    for (int key = 1; key <= kHotKeys; ++key) {
        const HotKeyCell cell = CellOfKey(key);
        EXPECT_EQ(KeyOfCell(cell.row, cell.column), key);
        cells.insert({cell.row, cell.column});
    }
    EXPECT_EQ(cells.size(), 224u);
    EXPECT_EQ(CellOfKey(1).row, 0);
    EXPECT_EQ(CellOfKey(14).column, 13);
    EXPECT_EQ(CellOfKey(15).row, 2);
    EXPECT_EQ(CellOfKey(113).row, 1);
    EXPECT_EQ(CellOfKey(113).column, 0);
    EXPECT_EQ(CellOfKey(224).row, 15);
    EXPECT_EQ(CellOfKey(224).column, 13);
    EXPECT_EQ(KeyOfCell(16, 0), 0);
    EXPECT_EQ(KeyOfCell(0, 14), 0);
}

TEST(HotKeys, TypedValues) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {{"", true},     {"0", true},  {"999999", true}, {"1000000", false}, {"-1", false},
                 {"12a", false}, {"a", false}, {"120", true},    {" 5", true},       {"1.5", false}};
    for (const auto& c : cases) EXPECT_EQ(HotKeyValueAccepted(c.text), c.taken) << c.text;
}

TEST(HotKeys, ColumnOneListsTheKeysOfEachGoodsItemOnce) {
    TGoodsGrid goods;
    goods.SetRowCount(5);
    goods.SetCell(4, kColNumber, "120");
    goods.SetCell(1, kColNumber, "7");
    goods.SetCell(2, kColNumber, "x");  // not a number: no keys
    goods.SetCell(3, kColButton, "stale");
    THotKeyMap map;
    // Keys nobody gave call no goods, not even "none".
    map.SetValue(3, "7");
    map.RebuildButtons(goods);
    EXPECT_EQ(goods.Cell(1, kColButton), "3");
    EXPECT_EQ(goods.Cell(3, kColButton), "");
    map.SetAll(0);
    map.SetValue(7, "120");
    map.SetValue(130, "120");
    map.SetValue(3, "7");
    for (int twice = 0; twice < 2; ++twice) {
        map.RebuildButtons(goods);
        EXPECT_EQ(goods.Cell(4, kColButton), "7, 130");
        EXPECT_EQ(goods.Cell(1, kColButton), "3");
        EXPECT_EQ(goods.Cell(2, kColButton), "");
    }
    // Row 3 has no number: the keys that carry no goods (0) are its keys.
    EXPECT_TRUE(goods.Cell(3, kColButton).startsWith("1, 2, 4, 5, 6, 8"));
}

TEST(HotKeys, FileKeepsEveryKeyAndOtherSections) {
    const fs::path dir = testutil::MakeScratchFolder("hot-keys");
    const std::string file = (dir / "new" / "192.168.0.5.key").string();
    {
        // Another section of the file survives.
        fs::create_directories(dir / "new");
        std::ofstream(file) << "[Other]\r\nA=1\r\n[HotKeys]\r\nKey1=5\r\nJunk=1\r\n";
    }
    THotKeyMap map;
    for (int key = 1; key <= kHotKeys; ++key) map.SetValue(key, QString::number(key * 1000 + key));
    map.SetValue(1, "0");
    map.SetValue(2, "999999");
    map.SetValue(3, "");  // an empty cell is 0
    ASSERT_TRUE(map.SaveToFile(file));
    const std::string text = testutil::ReadFile(file);
    EXPECT_NE(text.find("[Other]\r\nA=1\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Junk"), std::string::npos);
    const size_t key1 = text.find("Key1=0\r\n"), key10 = text.find("Key10="), key100 = text.find("Key100="),
                 key101 = text.find("Key101="), key2 = text.find("Key2=999999\r\n"),
                 version = text.find("Version=1\r\n");
    EXPECT_LT(key1, key10);
    EXPECT_LT(key10, key100);
    EXPECT_LT(key100, key101);
    EXPECT_LT(key101, key2);
    EXPECT_LT(key2, version);
    EXPECT_NE(version, std::string::npos);
    THotKeyMap back;
    back.LoadFromFile(file);
    EXPECT_EQ(back.Value(3), "0");
    for (int key = 4; key <= kHotKeys; ++key) EXPECT_EQ(back.Value(key), QString::number(key * 1000 + key));
    EXPECT_EQ(back.Value(2), "999999");
    // A missing file, or one without the section, is 0 everywhere; a value
    // that is not a number reads 0.
    THotKeyMap none;
    none.SetAll(5);
    none.LoadFromFile((dir / "missing.key").string());
    EXPECT_EQ(none.Value(100), "0");
    std::ofstream(dir / "odd.key") << "[HotKeys]\r\nKey5=abc\r\nKey6=-5\r\nKey7=1234567\r\n";
    none.LoadFromFile((dir / "odd.key").string());
    EXPECT_EQ(none.Value(5), "0");
    EXPECT_EQ(none.Value(6), "-5");  // shown and sent unchanged: only typing is checked
    EXPECT_EQ(none.Value(7), "1234567");
    fs::remove_all(dir);
}

// A key nobody gave (read neither from the scale nor from the file, nor set)
// is nobody's value: the file does not get it, and a send leaves the scale's
// own, read first. One case per way a map can stand.
TEST(HotKeys, OnlyKeysGivenAreSavedAndSent) {
    const fs::path dir = testutil::MakeScratchFolder("hot-keys-given");
    struct Case {
        const char* name;
        std::vector<int> given;  // keys set (all: every key)
        bool readFails;
        std::vector<std::string> calls;  // the driver's calls but SetHotKeyValue, in order
        int values;                      // SetHotKeyValue calls
    };
    std::vector<int> all;
    for (int key = 1; key <= kHotKeys; ++key) all.push_back(key);
    const Case cases[] = {
        {"none", {}, false, {}, 0},
        {"only keys the scale does not keep", {170, 224}, false, {}, 0},
        {"some", {1, 2, 168}, false, {"GetHotKeys", "SetHotKeys"}, 3},
        {"some, the read fails", {5}, true, {"GetHotKeys"}, 0},
        {"all", all, false, {"InitBufferHotKey", "SetHotKeys"}, kScaleHotKeys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THotKeyMap map;
        for (int key : c.given) map.SetValue(key, key > kScaleHotKeys ? "0" : QString::number(700 + key));
        // The file keeps what was given, and nothing else; with nothing there is no file.
        const std::string file = (dir / (std::string(c.name) + ".key")).string();
        ASSERT_TRUE(map.SaveToFile(file));
        EXPECT_EQ(fs::exists(file), !c.given.empty());
        THotKeyMap back;
        back.LoadFromFile(file);
        for (int key = 1; key <= kHotKeys; ++key) {
            const bool given = std::find(c.given.begin(), c.given.end(), key) != c.given.end();
            ASSERT_EQ(back.Known(key), given) << key;
            if (given) {
                EXPECT_EQ(back.Value(key), map.Value(key)) << key;
            }
        }
        centretest::StandInHandle d;
        int lastError = 0, values = 0;
        std::vector<std::string> calls;
        for (const char* name : {"InitBufferHotKey", "SetHotKeys"})
            d->Method(name, [&calls, name](const std::vector<com::Variant>&) {
                calls.emplace_back(name);
                return com::Variant();
            });
        d->Method("GetHotKeys", [&](const std::vector<com::Variant>&) {
            calls.emplace_back("GetHotKeys");
            lastError = c.readFails ? 8 : 0;
            return com::Variant();
        });
        d->Method("SetHotKeyValue", [&](const std::vector<com::Variant>& args) {
            const int key = args.at(0).ToInt();
            EXPECT_TRUE(map.Known(key)) << key;
            EXPECT_EQ(args.at(1).ToInt(), 700 + key);
            ++values;
            return com::Variant();
        });
        d->Property("LastError", [&] { return com::Variant(int32_t(lastError)); });
        SendHotKeys(d.Object(), map);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(values, c.values);
    }
    // The keys the scale keeps that nobody gave, for a person.
    THotKeyMap some;
    for (int key : {1, 2, 3, 9, 168}) some.SetValue(key, "0");
    EXPECT_EQ(HotKeyNames(some.UnreadScaleKeys()), "hot keys 4-8, 10-167");
    EXPECT_EQ(HotKeyNames({7}), "hot key 7");
    EXPECT_EQ(HotKeyNames({}), "");
    fs::remove_all(dir);
}
