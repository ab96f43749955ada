// The editor's transfers in its core, without a window: each command runs on
// the open scale's worker (TScaleLink) against the real driver and a
// simulated scale; what is sent is read back whole at the largest sizes the
// goods record and the hot key map allow, and a failed read hands nothing over.

#include <gtest/gtest.h>

#include <QLocale>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "centre/editor/core/scale_link.h"
#include "centre/editor/core/scale_transfers.h"
#include "common/value_limits.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/goods_row_fill.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"

using namespace editor;

namespace {

class ScaleTransfers : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        RegisterDriverWithShortTimeouts();
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
        com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        driver.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        link_ = std::make_unique<TScaleLink>(std::move(driver));
    }
    void TearDown() override {
        link_.reset();
        centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(30));
        scale_.reset();
        DriverFixture::TearDown();
    }
    // Runs body on the link's worker to its end.
    CommandResult Run(TScaleLink::CommandBody body) {
        std::optional<CommandResult> done;
        EXPECT_TRUE(link_->Command(std::move(body), [&](const CommandResult& r) { done = r; }));
        EXPECT_TRUE(centretest::WaitUntil([&] { return done.has_value(); }, 60000));
        return done.value_or(CommandResult{});
    }
    // A goods get from start (the map as the window holds it); keys, when
    // given, gets the map the get hands over.
    std::vector<GoodsRow> Get(const THotKeyMap& start, bool withHotKeys, THotKeyMap* keys) {
        std::vector<GoodsRow> rows;
        bool taken = false;
        const CommandResult r =
            Run(GetGoodsCommand(start, withHotKeys, [&](std::vector<GoodsRow> read, const THotKeyMap& map) {
                rows = std::move(read);
                if (keys) *keys = map;
                taken = true;
            }));
        EXPECT_TRUE(r.Ok()) << r.lastError << " " << r.failure.toStdString();
        EXPECT_TRUE(taken);
        return rows;
    }
    // The scale's goods and hot keys, read into nothing of the caller's.
    std::vector<GoodsRow> ReadBack(THotKeyMap* keys = nullptr) {
        return Get(THotKeyMap(), keys != nullptr, keys);
    }
    // The goods of g sent, the scale cleared first; keys after them when given.
    CommandResult Send(const TGoodsGrid& g, std::shared_ptr<const THotKeyMap> keys = nullptr) {
        return Run(SendGoodsCommand(g, std::move(keys), GoodsSendOptions{true}));
    }
    static void Row(TGoodsGrid& g, int r, int number, const QString& name) {
        editortest::PersonRow(g, r, number, name);
    }
    std::unique_ptr<sim::ScaleSimulator> scale_;
    std::unique_ptr<TScaleLink> link_;
};

QString Repeat(const QString& piece, int length) {
    QString text;
    while (text.size() < length) text += piece;
    return text.left(length);
}

// Every field at its largest and its smallest value, the longest name in
// Cyrillic, and a label of the additional line and fifteen lines more.
TEST_F(ScaleTransfers, GoodsAndHotKeysComeBackWholeAtTheLargestSizes) {
    const QLocale locale;
    struct Case {
        const char* what;
        int number;
        long long code;
        double price, tare;
        int dep, shelf;
        QString name;
        int messageLines;  // lines under the additional line (0: no message)
    } const cases[] = {
        {"the smallest values", 1, 0, 0.01, 0, 0, static_cast<int>(limits::GoodsShelfTime.Min), "N", 0},
        {"the largest values", static_cast<int>(limits::GoodsNumber.Max), 2147483647LL,
         limits::GoodsPrice.Max, limits::GoodsPackedTare.Max, static_cast<int>(limits::GoodsDep.Max),
         static_cast<int>(limits::GoodsShelfTime.Max),
         Repeat(QString::fromUtf8("Щука «Ёж» "), limits::GoodsName.MaxLength), kLabelTextLines},
    };
    TGoodsGrid goods;
    goods.SetRowCount(static_cast<int>(std::size(cases)) + 1);
    for (int r = 1; r <= static_cast<int>(std::size(cases)); ++r) {
        const Case& c = cases[r - 1];
        editortest::FillGoodsRow(goods, r, c.number, c.name, c.price, 0, locale);
        goods.SetCell(r, kColNo, QString::number(r));
        goods.SetCell(r, kColCode, QString::number(c.code));
        goods.SetCell(r, kColTare, FloatText(c.tare, locale));
        goods.SetCell(r, kColDep, QString::number(c.dep));
        goods.SetCell(r, kColShlefTime, QString::number(c.shelf));
        if (c.messageLines > 0) {
            QStringList lines;
            for (int k = 1; k <= c.messageLines; ++k)
                lines << Repeat(QString::fromUtf8("Состав %1 ").arg(k), 59) + ".";
            goods.SetCell(r, kColMessage1, lines.join("\r\n"));
            goods.SetCell(r, kColMessage2, Repeat("Additional ", 59) + ".");
        }
    }
    // Every key the scale keeps, the largest goods number among them.
    auto keys = std::make_shared<THotKeyMap>();
    for (int key = 1; key <= kScaleHotKeys; ++key)
        keys->SetValue(key, QString::number(key == kScaleHotKeys ? kMaxHotKeyValue : key * 7 % 1000));
    const CommandResult sent = Run(SendGoodsCommand(goods, keys, GoodsSendOptions{true}));
    ASSERT_TRUE(sent.Ok()) << sent.lastError << " " << sent.failure.toStdString();

    THotKeyMap keysBack;
    const std::vector<GoodsRow> back = ReadBack(&keysBack);
    ASSERT_EQ(back.size(), std::size(cases));
    // The scale keeps goods by number: the cases are in rising order.
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const GoodsRow& want = goods.Row(static_cast<int>(i) + 1);
        for (int column = kColNumber; column <= kColTolerance; ++column)
            if (column != kColProductionDate) {
                EXPECT_EQ(back[i].cells[column], want.cells[column]) << column;
            }
        EXPECT_EQ(back[i].cells[kColMessage1], want.cells[kColMessage1]);
        EXPECT_EQ(back[i].cells[kColMessage2], want.cells[kColMessage2]);
    }
    for (int key = 1; key <= kScaleHotKeys; ++key) EXPECT_EQ(keysBack.Value(key), keys->Value(key)) << key;

    // The hot keys alone, every one of them the largest goods number.
    THotKeyMap largest;
    for (int key = 1; key <= kScaleHotKeys; ++key) largest.SetValue(key, QString::number(kMaxHotKeyValue));
    ASSERT_TRUE(Run(SendHotKeysCommand(largest)).Ok());
    std::optional<THotKeyMap> got;
    ASSERT_TRUE(Run(GetHotKeysCommand(THotKeyMap(), [&](const THotKeyMap& map) { got = map; })).Ok());
    ASSERT_TRUE(got.has_value());
    for (int key = 1; key <= kScaleHotKeys; ++key) EXPECT_EQ(got->Value(key), largest.Value(key)) << key;
}

// Goods with hot keys whose hot keys step fails after the goods went: the
// report keeps the driver's error and says what each step did (the goods are
// on the scale, the keys given were not sent), never that the goods failed.
TEST_F(ScaleTransfers, AFailedHotKeysStepAfterTheGoodsSaysTheGoodsWentAndTheKeysDidNot) {
    TGoodsGrid goods;
    goods.SetRowCount(3);
    editortest::FillGoodsRow(goods, 1, 7, "Went", 1.5, 100, QLocale());
    editortest::FillGoodsRow(goods, 2, 8, "Went too", 2.5, 100, QLocale());
    auto keys = std::make_shared<THotKeyMap>();
    keys->SetValue(5, "7");
    // The hot key pages are written (command 2, pages 1016 and 1017) after the goods.
    for (const int page : {1016, 1017}) scale_->AddFault({2, page, 0, sim::FaultKind::Silent});
    const CommandResult r = Run(SendGoodsCommand(goods, keys, GoodsSendOptions{true}));
    scale_->ClearFaults();
    EXPECT_FALSE(r.Ok());
    EXPECT_NE(r.lastError, 0);
    EXPECT_TRUE(r.note.contains("The goods went (2 of them); the hot keys did not: hot key 5 was not sent"))
        << r.note.toStdString();
    EXPECT_FALSE(r.note.contains("cleared")) << r.note.toStdString();
    const std::vector<GoodsRow> back = ReadBack();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].cells[kColName], "Went");
    EXPECT_EQ(back[1].cells[kColName], "Went too");
}

// What cannot go whole is refused before the scale is touched, and a read that
// fails hands nothing to the window: either way the caller's data and the
// scale's stay as they were.
TEST_F(ScaleTransfers, RefusedAndFailedTransfersChangeNothing) {
    TGoodsGrid kept;
    kept.SetRowCount(2);
    editortest::FillGoodsRow(kept, 1, 5, "Kept", 1.5, 100, QLocale());
    ASSERT_TRUE(Run(SendGoodsCommand(kept, nullptr, GoodsSendOptions{true})).Ok());
    THotKeyMap past;
    past.SetValue(kScaleHotKeys + 1, "12");  // a key the scale does not keep, holding goods
    TGoodsGrid broken;
    broken.SetRowCount(2);
    editortest::FillGoodsRow(broken, 1, 6, "Broken", 1.5, 100, QLocale());
    broken.SetCell(1, kColDep, "150");
    // A dated row with a package weight: the record keeps the date in the package
    // fields' bytes. Found only once the scale is known, still before the clear.
    TGoodsGrid dated;
    dated.SetRowCount(2);
    editortest::FillGoodsRow(dated, 1, 6, "Dated", 1.5, 100, QLocale());
    dated.SetCell(1, kColProductionDate, FloatText(text::EncodeDate(2026, 3, 5) + 10.0 / 24, QLocale()));
    dated.SetCell(1, kColPackageWeight, FloatText(0.5, QLocale()));
    TGoodsGrid twice;
    twice.SetRowCount(3);
    editortest::FillGoodsRow(twice, 1, 6, "First", 1.5, 100, QLocale());
    editortest::FillGoodsRow(twice, 2, 6, "Second", 2.5, 100, QLocale());
    struct Case {
        const char* what;
        TScaleLink::CommandBody body;
        const char* failure;  // part of what the report says
    } const cases[] = {
        {"a department the record cannot carry", SendGoodsCommand(broken, nullptr, GoodsSendOptions{true}),
         "Goods row 1: Dep 150"},
        {"a date beside a package weight", SendGoodsCommand(dated, nullptr, GoodsSendOptions{true}),
         "Goods row 1: ProductionDate 05.03.2026 10:00:00 together with PackageWeight 0.5"},
        {"one number twice", SendGoodsCommand(twice, nullptr, GoodsSendOptions{true}),
         "Goods row 2: goods 6 is in the list more than once"},
        {"a hot key past the scale's", SendHotKeysCommand(past), "Hot keys 169 hold goods"},
        // With goods that fit: the keys refuse the whole send, the goods included, so
        // its "nothing was sent" is true.
        {"goods with a hot key past the scale's",
         SendGoodsCommand(kept, std::make_shared<const THotKeyMap>(past), GoodsSendOptions{true}),
         "Hot keys 169 hold goods, but the scale keeps keys 1 to 168 only: nothing was sent"},
        {"a label number that is none", PrintLabelCommand("12a"), "12a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t requests = scale_->Journal().size();
        const CommandResult r = Run(c.body);
        EXPECT_TRUE(r.raised);
        EXPECT_TRUE(r.failure.contains(c.failure)) << r.failure.toStdString();
        EXPECT_EQ(scale_->Journal().size(), requests);  // nothing reached the scale
    }
    const std::vector<GoodsRow> back = ReadBack();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].cells[kColName], "Kept");

    // One command at a time: a second is refused while the first runs.
    for (int command = 0; command < 256; ++command)
        scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
    bool taken = false, gotKeys = false;
    std::optional<CommandResult> first;
    ASSERT_TRUE(link_->Command(GetGoodsCommand(THotKeyMap(), true, [&](auto&&...) { taken = true; }),
                               [&](const CommandResult& r) { first = r; }));
    EXPECT_TRUE(link_->CommandRunning());
    EXPECT_FALSE(link_->Command(DriverCommand("FullResetScale"), {}));
    ASSERT_TRUE(centretest::WaitUntil([&] { return first.has_value(); }, 60000));
    EXPECT_FALSE(link_->CommandRunning());
    EXPECT_FALSE(first->Ok());
    EXPECT_EQ(first->lastError, centre::kScaleNoAnswerError);
    const CommandResult keysRead =
        Run(GetHotKeysCommand(THotKeyMap(), [&](const THotKeyMap&) { gotKeys = true; }));
    EXPECT_EQ(keysRead.lastError, centre::kScaleNoAnswerError);
    EXPECT_FALSE(taken);
    EXPECT_FALSE(gotKeys);
}

}  // namespace

namespace {

// Goods of every kind of cell sent with the scale cleared first and read back
// into nothing of the sender's: each field as it was sent, the scale keeping
// its goods in number order.
TEST_F(ScaleTransfers, WhatIsSentComesBackField) {
    QStringList fifteen;
    for (int k = 1; k <= kLabelTextLines; ++k) fifteen << QString("Line %1").arg(k);
    struct Case {
        const char* what;
        std::function<void(TGoodsGrid&)> fill;
        // Besides every field from the number to the tolerance (but the date).
        std::function<void(const std::vector<GoodsRow>& back)> check;
    } const cases[] = {
        {"three rows with messages in the second only",
         [](TGoodsGrid& g) {
             g.SetRowCount(4);
             Row(g, 1, 11, "Bread");
             Row(g, 2, 12, QString::fromUtf8("Сыр «Российский»"));
             Row(g, 3, 13, "Milk");
             g.SetCell(2, kColMessage1, "Ingredients: milk\r\nKeep cold");
             g.SetCell(2, kColMessage2, "Best before");
             g.SetCell(3, kColMessage1, "   ");  // blanks only: no label text
             g.SetCell(1, kColPrice, FloatText(12.5));
             g.SetCell(1, kColRebate, "Mode rebate No4");
             g.SetCell(3, kColRebate, "Rebate 15%");
             g.SetCell(2, kColWeightUnit, "pcs kg");
             g.SetCell(2, kColLabel, "B1");
             g.SetCell(3, kColTare, FloatText(0.125));
         },
         [](const std::vector<GoodsRow>& back) {
             EXPECT_EQ(back[1].cells[kColMessage1], "Ingredients: milk\r\nKeep cold");
             EXPECT_EQ(back[1].cells[kColMessage2], "Best before");
             EXPECT_EQ(back[0].cells[kColMessage1], "");
             EXPECT_EQ(back[2].cells[kColMessage1], "");
             EXPECT_EQ(back[0].cells[kColRebate], "Mode rebate No4");
         }},
        {"production dates empty, zero and set",
         [](TGoodsGrid& g) {
             g.SetRowCount(4);
             for (int r = 1; r < 4; ++r) Row(g, r, r, QString("Goods %1").arg(r));
             g.SetCell(1, kColProductionDate, "");
             g.SetCell(2, kColProductionDate, "0");
             g.SetCell(3, kColProductionDate, FloatText(45291.5));
         },
         [](const std::vector<GoodsRow>& back) {
             EXPECT_EQ(back[0].cells[kColProductionDate], "");
             EXPECT_EQ(back[1].cells[kColProductionDate], "");
             // 31 December 2023, 12:00 (the scale keeps the date and the hour).
             EXPECT_EQ(back[2].cells[kColProductionDate], FloatText(45291.5));
         }},
        {"fifteen lines under the additional line",
         [&](TGoodsGrid& g) {
             g.SetRowCount(2);
             Row(g, 1, 9, "Full label");
             g.SetCell(1, kColMessage1, fifteen.join("\r\n"));
             g.SetCell(1, kColMessage2, "Additional");
         },
         [&](const std::vector<GoodsRow>& back) {
             EXPECT_EQ(back[0].cells[kColMessage1], fifteen.join("\r\n"));
             EXPECT_EQ(back[0].cells[kColMessage2], "Additional");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGoodsGrid sent;
        c.fill(sent);
        const CommandResult r = Send(sent);
        ASSERT_TRUE(r.Ok()) << r.lastError << " " << r.failure.toStdString();
        const std::vector<GoodsRow> back = ReadBack();
        ASSERT_EQ(back.size(), static_cast<size_t>(sent.RowCount() - 1));
        for (size_t i = 0; i < back.size(); ++i)
            for (int column = kColNumber; column <= kColTolerance; ++column)
                if (column != kColProductionDate) {
                    EXPECT_EQ(back[i].cells[column], sent.Row(static_cast<int>(i) + 1).cells[column])
                        << i << " " << column;
                }
        c.check(back);
    }
}

TEST_F(ScaleTransfers, AWeightUnitTheListLacksComesBackAsTheDefault) {
    // Goods the scale got elsewhere, with weight unit code 15 (the list has 0 to 12).
    com::OleObject d = CreateDriver();
    d.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
    d.Call("InitBufferPLU");
    d.Call("AddPLUToBuffer");
    d.Put("PLU_Number", com::Variant(int32_t{5}));
    d.Put("PLU_Name", com::Variant(u"Odd unit"));
    d.Put("PLU_WeightUnit", com::Variant(int32_t{15}));
    d.Call("SetAllPLU");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0);
    const std::vector<GoodsRow> rows = ReadBack();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[kColWeightUnit], "Kg");
    EXPECT_EQ(rows[0].cells[kColName], "Odd unit");
}

TEST_F(ScaleTransfers, TheMostGoodsTheScaleHoldsAndOnePast) {
    // A scale with large records: 6000 goods, names of 36 + 40 characters.
    sim::IdentityConfig identity;
    identity.recordSizeCode = 128;
    identity.extraNameLength = 40;
    identity.structure = 1;
    scale_->SetIdentity(identity);
    constexpr int kCapacity = 6000, kNameLength = 76;
    TGoodsGrid g;
    g.SetRowCount(kCapacity + 1);
    g.BeginUpdate();
    for (int r = 1; r <= kCapacity; ++r) {
        Row(g, r, r, QString("%1").arg(r, kNameLength, 10, QChar('N')));
        g.SetCell(r, kColPrice, FloatText(r / 100.0));
    }
    g.EndUpdate();
    const CommandResult sent = Send(g);
    ASSERT_TRUE(sent.Ok()) << sent.lastError << " " << sent.failure.toStdString();
    const std::vector<GoodsRow> full = ReadBack();
    ASSERT_EQ(full.size(), static_cast<size_t>(kCapacity));
    for (int r = 1; r <= kCapacity; r += 599) {
        const GoodsRow& got = full[static_cast<size_t>(r - 1)];
        EXPECT_EQ(got.cells[kColName], QString("%1").arg(r, kNameLength, 10, QChar('N'))) << r;
        EXPECT_EQ(got.cells[kColPrice], FloatText(r / 100.0)) << r;
    }
    EXPECT_EQ(full.back().cells[kColName], g.Cell(kCapacity, kColName));
    // One past capacity: refused before anything is erased or written.
    g.SetRowCount(kCapacity + 2);
    for (int r = 1; r <= kCapacity + 1; ++r) Row(g, r, r + 10000, "Other");
    const size_t requests = scale_->Journal().size();
    const CommandResult past = Send(g);
    EXPECT_FALSE(past.raised) << past.failure.toStdString();
    EXPECT_TRUE(past.read);
    EXPECT_EQ(past.lastError, 11) << past.lastErrorMessage.toStdString();
    EXPECT_EQ(scale_->Journal().size(), requests);  // nothing reached the scale
    const std::vector<GoodsRow> kept = ReadBack();
    ASSERT_EQ(kept.size(), static_cast<size_t>(kCapacity));
    EXPECT_EQ(kept[0].cells[kColNumber], "1");
    EXPECT_EQ(kept.back().cells[kColName], full.back().cells[kColName]);
}

// A row that cannot go whole, with clearing on: refused, named by row, field
// and value, before the scale is erased; the scale keeps its goods and texts.
TEST_F(ScaleTransfers, ARowThatCannotGoWholeKeepsTheScalesGoods) {
    TGoodsGrid kept;
    kept.SetRowCount(3);
    Row(kept, 1, 1, "Kept one");
    Row(kept, 2, 2, "Kept two");
    kept.SetCell(1, kColMessage2, "Kept text");
    ASSERT_TRUE(Send(kept).Ok());
    QStringList sixteen;
    for (int k = 1; k <= 16; ++k) sixteen << QString("Line %1").arg(k);
    struct Case {
        const char* what;
        int column;
        QString text;
        const char* message;  // part of the failure, naming the row, the field and the value
    } const cases[] = {
        {"a department that is no number", kColDep, "4x", "Goods row 2, Dep: '4x'"},
        // The goods dialog takes it; the record has two digits for it.
        {"a department the record cannot carry", kColDep, "150", "Goods row 2: Dep 150"},
        {"a price with more digits than its field", kColPrice, "1234567", "Goods row 2: Price 1234567"},
        {"a name longer than a scale keeps", kColName, QString(247, 'N'), "Goods row 2: Name \"NNNN"},
        {"a character with no Windows-1251 form", kColName, QString::fromUtf8("Caf\u00e9"),
         "Goods row 2: Name \"Caf"},
        {"a shelf life the record would wrap", kColShlefTime, "40000", "Goods row 2: ShlefTime 40000"},
        {"a message line with no Windows-1251 form", kColMessage2, QString::fromUtf8("Cr\u00e8me"),
         "Goods row 2: Message text \"Cr"},
        {"a weight unit that is none of the list", kColWeightUnit, "stone",
         "Goods row 2, WeightUnit: 'stone'"},
        // The scale keeps whole hours: 12:30 would arrive as 12:00.
        {"a production date with minutes", kColProductionDate, FloatText(45291.5 + 0.5 / 24),
         "Goods row 2, ProductionDate: 31.12.2023 12:30:00 has minutes"},
        // Under the additional line the scale holds 15 lines: the 16th would be lost.
        {"a message of 16 lines", kColMessage1, sixteen.join("\r\n"),
         "Goods row 2, MessageString1: the message needs more than the 16 lines"},
        // Column 18's fifteen lines fill lines 2 to 16: message line 3 finds none.
        {"message line 3 pushed past the label", kColMessage2 + 1, "Third",
         "Goods row 2, MessageString1: the message needs more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t requests = scale_->Journal().size();
        TGoodsGrid g;
        g.SetRowCount(3);
        Row(g, 1, 7, "New");
        Row(g, 2, 8, "Broken");
        if (c.column == kColMessage2 + 1) g.SetCell(2, kColMessage1, sixteen.mid(0, 15).join("\r\n"));
        g.SetCell(2, c.column, c.text);
        const CommandResult r = Send(g);
        EXPECT_TRUE(r.raised);
        EXPECT_TRUE(r.failure.contains(c.message)) << r.failure.toStdString();
        EXPECT_EQ(scale_->Journal().size(), requests);  // nothing reached the scale
        const std::vector<GoodsRow> back = ReadBack();
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].cells[kColName], "Kept one");
        EXPECT_EQ(back[0].cells[kColMessage2], "Kept text");
        EXPECT_EQ(back[1].cells[kColName], "Kept two");
    }
}

TEST_F(ScaleTransfers, MoreMessagesThanTheScaleHoldsAreRefusedBeforeAnythingIsErased) {
    sim::IdentityConfig identity;
    identity.maxMessages = 8;  // the scale says so in its link test
    scale_->SetIdentity(identity);
    auto fill = [](int rows, const QString& name) {
        TGoodsGrid g;
        g.SetRowCount(rows + 1);
        for (int r = 1; r <= rows; ++r) {
            Row(g, r, r, name + QString::number(r));
            g.SetCell(r, kColMessage2, "Text of " + name + QString::number(r));
        }
        return g;
    };
    // As many as the scale holds go.
    const CommandResult full = Send(fill(8, "Kept "));
    ASSERT_TRUE(full.Ok()) << full.lastError << " " << full.failure.toStdString();
    // One more is refused before the scale is erased.
    const size_t requests = scale_->Journal().size();
    const CommandResult past = Send(fill(9, "New "));
    EXPECT_TRUE(past.raised);
    EXPECT_TRUE(past.failure.contains("9 goods rows have a message, but the scale holds 8 messages"))
        << past.failure.toStdString();
    EXPECT_EQ(scale_->Journal().size(), requests);
    const std::vector<GoodsRow> kept = ReadBack();
    ASSERT_EQ(kept.size(), 8u);
    for (int r = 1; r <= 8; ++r) {
        EXPECT_EQ(kept[static_cast<size_t>(r - 1)].cells[kColName], "Kept " + QString::number(r));
        EXPECT_EQ(kept[static_cast<size_t>(r - 1)].cells[kColMessage2], "Text of Kept " + QString::number(r));
    }
    // Goods without messages are not counted.
    TGoodsGrid plain = fill(9, "Plain ");
    plain.SetCell(9, kColMessage2, " ");
    const CommandResult r = Send(plain);
    EXPECT_TRUE(r.Ok()) << r.lastError << " " << r.failure.toStdString();
    EXPECT_EQ(ReadBack().size(), 9u);
}

// The hot keys with the goods and alone: the keys the scale keeps come back
// and fill goods column 1; the map's others are not the scale's and stay.
TEST_F(ScaleTransfers, HotKeysWithTheGoodsAndAlone) {
    TGoodsGrid g;
    g.SetRowCount(3);
    Row(g, 1, 120, "Apples");
    Row(g, 2, 999999, "Pears");
    auto sent = std::make_shared<THotKeyMap>();
    for (int key = 1; key <= kScaleHotKeys; ++key)
        sent->SetValue(key, QString::number(key % 5 == 0 ? 0 : key));
    sent->SetValue(7, "120");
    sent->SetValue(130, "120");
    sent->SetValue(168, "999999");
    sent->SetValue(3, "");  // sent as 0
    ASSERT_TRUE(Send(g, sent).Ok());
    THotKeyMap before;
    before.SetAll(55);
    for (int twice = 0; twice < 2; ++twice) {
        THotKeyMap got;
        const std::vector<GoodsRow> rows = Get(before, true, &got);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].cells[kColButton], "7, 130");
        EXPECT_EQ(rows[1].cells[kColButton], "168");
        for (int key = 1; key <= kHotKeys; ++key)
            EXPECT_EQ(got.Value(key), key > kScaleHotKeys          ? "55"
                                      : sent->Value(key).isEmpty() ? "0"
                                                                   : sent->Value(key))
                << key;
        before = got;
    }
    // The map alone.
    THotKeyMap zero;
    zero.SetAll(0);
    std::optional<THotKeyMap> alone;
    ASSERT_TRUE(Run(GetHotKeysCommand(zero, [&](const THotKeyMap& map) { alone = map; })).Ok());
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->Value(168), "999999");
    alone->SetValue(168, "0");
    ASSERT_TRUE(Run(SendHotKeysCommand(*alone)).Ok());
    THotKeyMap five = *alone;
    five.SetValue(168, "5");
    std::optional<THotKeyMap> again;
    ASSERT_TRUE(Run(GetHotKeysCommand(five, [&](const THotKeyMap& map) { again = map; })).Ok());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->Value(168), "0");
    // Without the scale's keys the get keeps the map and builds column 1 from it.
    THotKeyMap mine = *again;
    mine.SetValue(9, "999999");
    THotKeyMap kept;
    const std::vector<GoodsRow> rows = Get(mine, false, &kept);
    EXPECT_EQ(kept.Value(9), "999999");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].cells[kColButton], "9");
}

TEST_F(ScaleTransfers, PrintClearAndFullClear) {
    TGoodsGrid g;
    g.SetRowCount(2);
    Row(g, 1, 42, "Label me");
    ASSERT_TRUE(Send(g).Ok());
    const CommandResult printed = Run(PrintLabelCommand("42"));
    EXPECT_TRUE(printed.Ok()) << printed.lastError << " " << printed.failure.toStdString();
    EXPECT_EQ(scale_->Device().printedLabels, std::vector<int>{42});
    struct Case {
        const char* command;
    } const cases[] = {{"ClearAllPLUAndLabelTexts"}, {"FullResetScale"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        g.SetCell(1, kColMessage2, "A text");
        ASSERT_TRUE(Send(g).Ok());
        ASSERT_EQ(ReadBack().size(), 1u);
        const CommandResult r = Run(DriverCommand(c.command));
        EXPECT_TRUE(r.Ok()) << r.lastError << " " << r.failure.toStdString();
        EXPECT_TRUE(ReadBack().empty());
    }
}

// A get that the scale stops answering part-way, after it answered at first:
// nothing half-read is handed over, whatever the stage it stopped in.
TEST_F(ScaleTransfers, AGetThatFailsPartWayHandsNothingOver) {
    TGoodsGrid g;
    g.SetRowCount(21);
    for (int r = 1; r <= 20; ++r) Row(g, r, r, QString("Goods %1").arg(r));
    g.SetCell(3, kColMessage2, "Text of 3");
    g.SetCell(9, kColMessage2, "Text of 9");
    auto keys = std::make_shared<THotKeyMap>();
    keys->SetValue(1, "3");
    ASSERT_TRUE(Send(g, keys).Ok());
    // A get with the keys reads goods pages (14/3, the 3rd to 8th of the get),
    // then the texts (120), then the keys' pages (14/3, the 11th on).
    struct Case {
        const char* what;
        int command, parameter, from;  // silent from this occurrence of the request on
    } const cases[] = {
        {"in the goods pages", 14, 3, 5},
        {"in the texts", 120, -1, 2},
        {"in the hot keys", 14, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearFaults();
        scale_->ClearJournal();
        for (int n = c.from; n < c.from + 64; ++n)
            scale_->AddFault({c.command, c.parameter, n, sim::FaultKind::Silent});
        bool taken = false;
        const CommandResult r = Run(GetGoodsCommand(THotKeyMap(), true, [&](auto&&...) { taken = true; }));
        EXPECT_FALSE(r.Ok());
        EXPECT_FALSE(taken);
        // The scale answered at first: the read stopped part-way.
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        const auto answered = std::count_if(journal.begin(), journal.end(), [&](const sim::JournalEntry& e) {
            return e.answered && e.request.size() > 1 && e.request[0] == c.command;
        });
        EXPECT_GE(answered, c.from - 1);
    }
    // Answering again, the same get goes whole.
    scale_->ClearFaults();
    THotKeyMap back;
    const std::vector<GoodsRow> rows = ReadBack(&back);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[8].cells[kColMessage2], "Text of 9");
    EXPECT_EQ(back.Value(1), "3");
}

}  // namespace
