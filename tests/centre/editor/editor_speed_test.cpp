// The editor at the sizes a shop works with: 20,000 goods, from the goods
// file or from the goods database, open to the painted goods page with every
// goods item there and right, and a get of 10,000 goods fills the grid with every
// item read. The speed of both is a goal of the benchmark (zemta-centre-bench
// --editor-open, each a ratio of the window thread's processor time to a bare
// read or fill of the same goods), not a bound here, where a busy machine could
// fail it: the tests print their figures for the record.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "centre/editor/core/goods_grid_file.h"
#include "centre/editor/goods_database.h"
#include "centre/editor/goods_mirror.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"

using namespace editor;
namespace fs = std::filesystem;

namespace {

class EditorSpeed : public editortest::EditorFixture {
  protected:
    void OpensWhole(const TGoodsGrid& grid, const char* what);
};

constexpr int kManyGoods = 20000;

using editortest::ThreadMs;

// Twenty thousand goods with two message lines each.
void FillTwentyThousand(TGoodsGrid& grid) {
    grid.SetRowCount(kManyGoods + 1);
    for (int r = 1; r <= kManyGoods; ++r) {
        grid.SetCell(r, kColNo, QString::number(r));
        grid.SetRowDefaults(r, 65001, GoodsDefaults{});
        grid.SetCell(r, kColName, QString("Goods item number %1 with a name of some length").arg(r));
        grid.SetCell(r, kColPrice, FloatText(r / 7.0));
        grid.SetCell(r, kColMessage1, "Ingredients: water, salt, sugar\r\nKeep cold");
        grid.SetCell(r, kColMessage2, "Best before");
    }
}

// Opens the editor of 192.168.0.5 to the painted goods page: every goods item of grid
// is there, each cell as stored. The time it took is printed with what.
void EditorSpeed::OpensWhole(const TGoodsGrid& grid, const char* what) {
    QElapsedTimer timer;
    timer.start();
    const double cpuBegan = ThreadMs();
    TMainScaleDataForm& w = Open("192.168.0.5");
    w.pagesMain->setCurrentWidget(w.tabPLU);
    w.gridPLU->viewport()->repaint();
    QCoreApplication::processEvents();
    const qint64 openMs = timer.elapsed();
    const double openCpuMs = ThreadMs() - cpuBegan;
    ASSERT_EQ(w.Goods.RowCount(), kManyGoods + 1);
    for (int r = 1; r <= kManyGoods; ++r)
        for (const int c : {kColNumber, kColName, kColPrice, kColMessage1, kColMessage2})
            ASSERT_EQ(w.Goods.Cell(r, c), grid.Cell(r, c)) << "row " << r << ", column " << c;
    EXPECT_EQ(w.gridPLU->model()->rowCount(), kManyGoods);
    timer.restart();
    Close();
    const qint64 closeMs = timer.elapsed();
    std::printf(
        "editor: %d goods from %s open to the painted goods page in %lld ms (%.0f ms of processor time), "
        "closed in %lld ms\n",
        kManyGoods, what, static_cast<long long>(openMs), openCpuMs, static_cast<long long>(closeMs));
}

TEST_F(EditorSpeed, TwentyThousandGoodsOpenToThePaintedGoodsPage) {
    TGoodsGrid grid;
    FillTwentyThousand(grid);
    fs::create_directories(SettingsFolder());
    SaveGoodsGridFile(SettingsFolder() + "/192.168.0.5.db", grid);
    OpensWhole(grid, "the goods file");
}

TEST_F(EditorSpeed, TwentyThousandStoredGoodsOpenToThePaintedGoodsPage) {
    TGoodsGrid grid;
    FillTwentyThousand(grid);
    TMainData_DM dm;
    dm.SetDatabaseFile(QString::fromStdString((dir_ / "Kalmetor.mdb").string()));
    ASSERT_TRUE(dm.OpenDatabase());
    ASSERT_TRUE(SaveAllGoodsToDatabase(dm, "192.168.0.5", grid, GoodsMirrorLists{}));
    settings_.DatabaseMode = true;
    settings_.MainDataModule = &dm;
    OpensWhole(grid, "the goods database");
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_FALSE(fs::exists(SettingsFolder() + "/192.168.0.5.db"));
}

TEST_F(EditorSpeed, AGetOfTenThousandGoodsFillsTheGridWithEveryItemRead) {
    constexpr int kGoods = 10000;
    RegisterDriverWithShortTimeouts();
    realDriver_ = true;
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    {
        com::OleObject d = CreateDriver();
        d.Put("IPAddress", com::Variant::FromUtf8(scale->Address()));
        d.Call("InitBufferPLU");
        d.Call("InitBufferLabelTexts");
        for (int n = 1; n <= kGoods; ++n) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", com::Variant(int32_t(n)));
            d.Put("PLU_Name", com::Variant::FromUtf8("Goods " + std::to_string(n)));
            d.Put("PLU_Price", com::Variant(n / 4.0));
            if (n % 10 == 0) {
                d.Put("PLU_Message", com::Variant(int32_t(n / 10)));
                d.Put("LabelText_CurrentNo", com::Variant(int32_t(n / 10)));
                d.Put("LabelText_Message2", com::Variant(u"Line one"));
            }
        }
        d.Call("SetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0);
        d.Call("SetAllLabelTexts");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0);
    }
    TMainScaleDataForm& w = Open(QString::fromStdString(scale->Address()));
    w.pagesMain->setCurrentWidget(w.tabPLU);
    w.chkAutoSendHotKeys->setChecked(true);
    const auto began = std::chrono::steady_clock::now();
    const double cpuBegan = ThreadMs();
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    w.gridPLU->viewport()->repaint();
    QCoreApplication::processEvents();
    const auto ended = std::chrono::steady_clock::now();
    const double getCpuMs = ThreadMs() - cpuBegan;
    ASSERT_TRUE(w.StatusPanel(0).contains("Command executed successfully."))
        << w.StatusPanel(0).toStdString();
    ASSERT_EQ(w.Goods.RowCount(), kGoods + 1);
    for (int r = 1; r <= kGoods; ++r) {
        const int n = w.Goods.Cell(r, kColNumber).toInt();
        ASSERT_EQ(n, r) << "row " << r;
        ASSERT_EQ(w.Goods.Cell(r, kColName), QString("Goods %1").arg(n)) << "row " << r;
        ASSERT_EQ(w.Goods.Cell(r, kColMessage2), n % 10 == 0 ? "Line one" : "") << "row " << r;
    }
    // The transfer ends with the scale's last answer; what follows is the filling.
    const auto lastExchange = scale->Journal().back().time;
    const auto fillMs = std::chrono::duration_cast<std::chrono::milliseconds>(ended - lastExchange).count();
    const auto allMs = std::chrono::duration_cast<std::chrono::milliseconds>(ended - began).count();
    std::printf(
        "editor: a get of %d goods took %lld ms, of which %lld ms filling the grid after the transfer (%.0f "
        "ms "
        "of processor time for the whole get)\n",
        kGoods, static_cast<long long>(allMs), static_cast<long long>(fillMs), getCpuMs);
}

}  // namespace
