// The editor's transfers in its core, without a window: each command runs on
// the open scale's worker (TScaleLink) against the real driver and a
// simulated scale; what is sent is read back whole at the largest sizes the
// goods record and the hot key map allow, and a failed read hands nothing over.

#include <gtest/gtest.h>

#include <QLocale>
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
    // The scale's goods and hot keys, read into nothing of the caller's.
    std::vector<GoodsRow> ReadBack(THotKeyMap* keys = nullptr) {
        std::vector<GoodsRow> rows;
        bool taken = false;
        const CommandResult r = Run(GetGoodsCommand(THotKeyMap(), keys != nullptr,
                                                    [&](std::vector<GoodsRow> read, const THotKeyMap& map) {
                                                        rows = std::move(read);
                                                        if (keys) *keys = map;
                                                        taken = true;
                                                    }));
        EXPECT_TRUE(r.Ok()) << r.lastError << " " << r.failure.toStdString();
        EXPECT_TRUE(taken);
        return rows;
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
