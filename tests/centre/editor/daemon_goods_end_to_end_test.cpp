// The editor's goods file as an administrator uses it: written from the grid,
// dropped into the real daemon's import folder (the daemon's own delimited
// layout with ";" as the separator, field i at position i, Windows code
// page), loaded into a simulated scale and read back through the driver. The
// same grid sent directly by the editor to a second scale gives the same
// message lines.

#include <gtest/gtest.h>

#include <QLocale>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <utility>

#include "centre/editor/core/daemon_goods_file.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/centre/editor/goods_row_fill.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"
#include "tests/service/service_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shop_scales.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace editor;
using com::Variant;

namespace {

class DaemonGoodsEndToEnd : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
        home_ = dir_ / "home";
        fs::create_directories(home_);
        address_ = testutil::FreeServiceAddress();
    }
    void TearDown() override {
        daemon_.reset();
        Close();
        scale_.reset();
        direct_.reset();
        EditorFixture::TearDown();
    }
    // The 16 message lines of each goods number the scale holds (none for an
    // item without a label text).
    std::map<int, std::vector<QString>> MessageLines(const std::string& ip) {
        std::map<int, std::vector<QString>> lines;
        com::OleObject reader = CreateDriver();
        reader.Put("IPAddress", Variant::FromUtf8(ip));
        reader.Call("GetAllPLU");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        reader.Call("GetAllMessages");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        for (int n = 1; n <= reader.Get("PLUCount").ToInt(); ++n) {
            reader.Put("PLU_CurrentNo", Variant(n));
            std::vector<QString>& item = lines[reader.Get("PLU_Number").ToInt()];
            const int message = reader.Get("PLU_Message").ToInt();
            if (message == 0) continue;
            reader.Put("Message_CurrentNo", Variant(message));
            for (int line = 1; line <= 16; ++line)
                item.push_back(
                    QString::fromStdU16String(reader.Get("Message_Line" + std::to_string(line)).ToText()));
        }
        return lines;
    }
    // Starts the real daemon with the editor's file layout (";" delimited,
    // field i at position i, Windows code page) on the scale at ip, drops the
    // file into its import folder and waits until the goods command is done.
    void LoadThroughDaemon(const std::string& bytes, const std::string& ip) {
        StartDaemon(ip);
        if (HasFatalFailure()) return;
        DropGoodsFile(bytes);
        WaitForDaemonsLoad(ip);
    }
    // The daemon with the editor's file layout and the one scale at ip, listening.
    void StartDaemon(const std::string& ip) {
        std::string ini = testutil::ReadInput(fs::path(ZEMTA_EXAMPLES_DIR) / "ZemtaService.ini");
        const std::string comma = "ImportSimpleSeparator=,";
        ASSERT_NE(ini.find(comma), std::string::npos);
        ini.replace(ini.find(comma), comma.size(), "ImportSimpleSeparator=;\r\nImportEncodingWindows=True");
        ini += "[ListScales]\r\nScale1=" + ip + "\r\n";
        std::ofstream(home_ / "ZemtaService.ini", std::ios::binary) << ini;
        daemon_ = std::make_unique<testutil::TServiceProcess>();
        daemon_->Start(ZEMTA_SERVICE_PROGRAM,
                       {{"ZEMTA_SERVICE_HOME", home_.string()},
                        {"ZEMTA_SERVICE_ADDRESS", address_},
                        {"ZEMTA_TEST_TIMEOUT_PERCENT", "10"}},
                       {}, dir_ / "out.txt");
        states_ = testutil::ConnectWhenListening(address_, 6527, 10s);
        ASSERT_NE(states_, nullptr) << Log();
        EXPECT_EQ(states_->ReadLine(), "200 Hi, this Zemta service!");
    }
    void DropGoodsFile(const std::string& bytes) {
        const fs::path part = home_ / ".goods.plu.part";
        std::ofstream(part, std::ios::binary) << bytes;
        fs::rename(part, home_ / "Import" / "goods.plu");
    }
    // Until the daemon's goods command to the scale at ip is done.
    void WaitForDaemonsLoad(const std::string& ip) {
        std::vector<std::string> state;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            std::this_thread::sleep_for(100ms);
            states_->SendLine("ScaleLastSend " + ip);
            state = states_->ReadLines(4);
            // Loaded: the goods command (1) done (0); the job may still be at work before.
        } while ((state.size() < 2 || state[0] != "0" || state[1] != "1") &&
                 std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(state.size(), 4u);
        ASSERT_EQ(state[0], "0") << Log();
        ASSERT_EQ(state[1], "1") << Log();
    }
    // Every field of every goods item the scale holds, by goods number, as
    // the driver reads it back: numbers in full, the production date as its
    // date-time, the 16 message lines.
    std::map<int, std::map<std::string, QString>> GoodsOnScale(const std::string& ip) {
        std::map<int, std::map<std::string, QString>> goods;
        com::OleObject reader = CreateDriver();
        reader.Put("IPAddress", Variant::FromUtf8(ip));
        reader.Call("GetAllPLU");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        reader.Call("GetAllMessages");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        static const char* const kNumbers[] = {
            "PLU_AddCode",     "PLU_BarCodeType",   "PLU_Price",     "PLU_WeightUnit",    "PLU_Dep",
            "PLU_Tare",        "PLU_IcePercent",    "PLU_ShlefTime", "PLU_Label",         "PLU_Rebate",
            "PLU_PackageType", "PLU_PackageWeight", "PLU_Tolerance", "PLU_ProductionDate"};
        for (int n = 1; n <= reader.Get("PLUCount").ToInt(); ++n) {
            reader.Put("PLU_CurrentNo", Variant(n));
            std::map<std::string, QString>& item = goods[reader.Get("PLU_Number").ToInt()];
            item["PLU_Name"] = QString::fromStdU16String(reader.Get("PLU_Name").ToText());
            for (const char* name : kNumbers)
                item[name] = QString::number(reader.Get(name).ToDouble(), 'g', 17);
            const int message = reader.Get("PLU_Message").ToInt();
            if (message == 0) continue;
            reader.Put("Message_CurrentNo", Variant(message));
            for (int line = 1; line <= 16; ++line) {
                const std::string member = "Message_Line" + std::to_string(line);
                item[member] = QString::fromStdU16String(reader.Get(member).ToText());
            }
        }
        return goods;
    }
    std::string Log() const { return testutil::ReadFile(home_ / "Log" / "ZemtaService.log"); }

    fs::path home_;
    std::string address_;
    std::unique_ptr<sim::ScaleSimulator> scale_;
    std::unique_ptr<sim::ScaleSimulator> direct_;
    std::unique_ptr<testutil::TServiceProcess> daemon_;
    std::unique_ptr<testutil::TPortClient> states_;
};

void Fill(TGoodsGrid& grid, int row, int number, const QString& name, double price) {
    editortest::FillGoodsRow(grid, row, number, name, price, 2000000, QLocale());
}

// A long name (37 to 186 characters) telling who loaded the goods.
QString LongName(const char* who, int number) {
    QString name = QString("%1 goods %2 ").arg(who).arg(number);
    while (name.size() < 37 + number % 150) name += QChar('a' + number % 26);
    return name;
}

}  // namespace

// The daemon's job and the editor's Send load the same goods into one scale at the same
// moment, each with long names of its own: the editor's Send, asked while the daemon's job
// writes, waits until the job's last batch and then goes; both succeed, and every goods
// item keeps a name of its own, whole. The next load of other goods leaves them so.
TEST_F(DaemonGoodsEndToEnd, TheDaemonAndTheEditorLoadingOneScaleAtOnceKeepEveryName) {
    constexpr int kGoods = 300;
    TGoodsGrid daemonGrid;
    daemonGrid.SetRowCount(kGoods + 1);
    for (int r = 1; r <= kGoods; ++r) Fill(daemonGrid, r, r, LongName("Daemon", r), r * 0.5);
    const DaemonGoodsFileResult file = DaemonGoodsFileBytes(daemonGrid, QLocale());
    ASSERT_EQ(file.written, kGoods);

    scale_ = testutil::StartShopScale();
    ASSERT_NE(scale_, nullptr);
    scale_->SetReplyDelay(2);
    const std::string ip = scale_->Address();
    StartDaemon(ip);
    if (HasFatalFailure()) return;
    TMainScaleDataForm& w = Open(QString::fromStdString(ip));
    w.Goods.SetRowCount(kGoods + 1);
    for (int r = 1; r <= kGoods; ++r) Fill(w.Goods, r, r, LongName("Editor", r), r * 0.25);
    scale_->ClearJournal();
    DropGoodsFile(file.bytes);
    // The editor's Send goes once the daemon's write has begun.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto daemonWriting = [&] {
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (!entry.request.empty() && entry.request[0] == 121) return true;
        return false;
    };
    while (!daemonWriting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(daemonWriting()) << Log();
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w, 60000));
    centretest::Screenshot(w, "editor-send-beside-the-daemon");
    EXPECT_TRUE(w.StatusPanel(0).contains("Command executed successfully."))
        << w.StatusPanel(0).toStdString();
    WaitForDaemonsLoad(ip);

    // The editor asked while the daemon wrote, and the scale is held for a whole load: the
    // exchanges of the one began only after the other's had ended, never between batches.
    using Clock = std::chrono::steady_clock;
    std::map<std::string, std::pair<Clock::time_point, Clock::time_point>> spans;
    for (const sim::JournalEntry& entry : scale_->Journal()) {
        auto [it, added] = spans.emplace(entry.from, std::pair{entry.time, entry.time});
        if (!added) it->second.second = entry.time;
    }
    bool together = false;
    for (auto a = spans.begin(); a != spans.end(); ++a)
        for (auto b = std::next(a); b != spans.end(); ++b)
            together = together || (a->second.first < b->second.second && b->second.first < a->second.second);
    EXPECT_EQ(spans.size(), 2u);
    EXPECT_FALSE(together);

    // The next day's load of other goods, from a program of its own.
    {
        com::OleObject next = CreateDriver();
        next.Put("IPAddress", Variant::FromUtf8(ip));
        next.Call("InitBufferPLU");
        for (int n = kGoods + 1; n <= kGoods + 100; ++n) {
            next.Call("AddPLUToBuffer");
            next.Put("PLU_Number", Variant(n));
            next.Put("PLU_Name", Variant(LongName("Next", n).toStdU16String()));
        }
        next.Call("SetAllPLU");
        ASSERT_EQ(next.Get("LastError").ToInt(), 0) << next.Get("LastErrorMessage").ToUtf8();
    }
    const auto goods = GoodsOnScale(ip);
    ASSERT_EQ(goods.size(), static_cast<size_t>(kGoods + 100));
    for (int n = 1; n <= kGoods; ++n) {
        const QString name = goods.at(n).at("PLU_Name");
        ASSERT_TRUE(name == LongName("Editor", n) || name == LongName("Daemon", n))
            << "goods " << n << ": " << name.toStdString();
    }
    for (int n = kGoods + 1; n <= kGoods + 100; ++n)
        ASSERT_EQ(goods.at(n).at("PLU_Name"), LongName("Next", n)) << "goods " << n;
    daemon_->Signal(SIGTERM);
    EXPECT_EQ(daemon_->Wait(), 0);
}

TEST_F(DaemonGoodsEndToEnd, TheEditorsFileReachesAScaleWithEveryFieldIntact) {
    const QLocale locale;
    TGoodsGrid grid;
    grid.SetRowCount(5);
    Fill(grid, 1, 5, "Milk", 12.5);  // no text: no message
    Fill(grid, 2, 6, QString::fromUtf8("Молоко; \"Весёлое\""), 10);
    grid.SetCell(2, kColTare, FloatText(0.005, locale));
    grid.SetCell(2, kColIcePercent, FloatText(2.5, locale));
    grid.SetCell(2, kColShlefTime, "48");
    grid.SetCell(2, kColRebate, RebateTextFromCode(-3));
    grid.SetCell(2, kColPackageType, ListText(GoodsLists::English().packageTypes, 1, 0));
    grid.SetCell(2, kColPackageWeight, FloatText(0.25, locale));
    grid.SetCell(2, kColMessage1, QString::fromUtf8("Состав: молоко\r\nХранить; при +4\r\n\"три\""));
    Fill(grid, 3, 7, "Kefir", 3.75);
    grid.SetCell(3, kColMessage2, "Title line");
    // A scale record holds a production date in the package weight's place, so
    // only an item without a package weight carries one.
    grid.SetCell(3, kColProductionDate, FloatText(text::EncodeDate(2026, 3, 5), locale));
    // Every message line of the grid: 19, 18, then 20 to 33 as lines 3 to 16.
    Fill(grid, 4, 8, "Full label", 2.5);
    grid.SetCell(4, kColMessage2, "First");
    grid.SetCell(4, kColMessage1, "Second");
    for (int c = kColMessage2 + 1; c <= kColMessage16; ++c)
        grid.SetCell(4, c, c == kColMessage2 + 2 ? QString() : QString("Line %1").arg(c - 17));
    const DaemonGoodsFileResult file = DaemonGoodsFileBytes(grid, locale);
    ASSERT_EQ(file.written, 4);
    EXPECT_EQ(file.skipped, 0);

    scale_ = testutil::StartShopScale();
    ASSERT_NE(scale_, nullptr);
    const std::string ip = scale_->Address();
    ASSERT_NO_FATAL_FAILURE(LoadThroughDaemon(file.bytes, ip));

    com::OleObject reader = CreateDriver();
    reader.Put("IPAddress", Variant::FromUtf8(ip));
    reader.Call("GetAllPLU");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
    reader.Call("GetAllMessages");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
    ASSERT_EQ(reader.Get("PLUCount").ToInt(), 4);
    const GoodsLists& lists = GoodsLists::English();
    for (int n = 1; n <= 4; ++n) {
        reader.Put("PLU_CurrentNo", Variant(n));
        const int row = reader.Get("PLU_Number").ToInt() - 4;
        ASSERT_TRUE(row >= 1 && row <= 4);
        SCOPED_TRACE(row);
        auto cell = [&](int c) { return grid.Cell(row, c); };
        EXPECT_EQ(QString::fromStdU16String(reader.Get("PLU_Name").ToText()), cell(kColName));
        EXPECT_EQ(reader.Get("PLU_AddCode").ToInt(), CellInt(cell(kColCode)));
        EXPECT_EQ(reader.Get("PLU_BarCodeType").ToInt(), BarcodeCodeFromText(cell(kColBarCodeType)));
        EXPECT_NEAR(reader.Get("PLU_Price").ToDouble(), CellFloat(cell(kColPrice), locale), 1e-9);
        EXPECT_EQ(reader.Get("PLU_WeightUnit").ToInt(), lists.weightUnits.indexOf(cell(kColWeightUnit)));
        EXPECT_EQ(reader.Get("PLU_Dep").ToInt(), CellInt(cell(kColDep)));
        EXPECT_NEAR(reader.Get("PLU_Tare").ToDouble(), CellFloat(cell(kColTare), locale), 1e-9);
        EXPECT_NEAR(reader.Get("PLU_IcePercent").ToDouble(), CellFloat(cell(kColIcePercent), locale), 1e-9);
        EXPECT_EQ(reader.Get("PLU_ShlefTime").ToInt(), CellInt(cell(kColShlefTime)));
        const double date =
            cell(kColProductionDate).isEmpty() ? 0 : CellFloat(cell(kColProductionDate), locale);
        EXPECT_DOUBLE_EQ(reader.Get("PLU_ProductionDate").ToDate(), date);
        EXPECT_EQ(reader.Get("PLU_Label").ToInt(), lists.labelFormats.indexOf(cell(kColLabel)));
        EXPECT_EQ(reader.Get("PLU_Rebate").ToInt(), RebateCodeFromText(cell(kColRebate)));
        EXPECT_EQ(reader.Get("PLU_PackageType").ToInt(), lists.packageTypes.indexOf(cell(kColPackageType)));
        EXPECT_NEAR(reader.Get("PLU_PackageWeight").ToDouble(), CellFloat(cell(kColPackageWeight), locale),
                    1e-9);
        EXPECT_EQ(reader.Get("PLU_Tolerance").ToInt(), CellInt(cell(kColTolerance)));
        const int message = reader.Get("PLU_Message").ToInt();
        std::vector<QString> lines;
        if (message != 0) {
            reader.Put("Message_CurrentNo", Variant(message));
            for (int line = 1; line <= 16; ++line)
                lines.push_back(
                    QString::fromStdU16String(reader.Get("Message_Line" + std::to_string(line)).ToText()));
        }
        if (row == 1) {
            EXPECT_EQ(message, 0);  // an item without text has none
        }
        if (row == 2) {
            ASSERT_EQ(lines.size(), 16u);
            // Column 19 (empty here) is line 1, column 18's lines follow it.
            EXPECT_EQ(lines[0], "");
            EXPECT_EQ(lines[1], QString::fromUtf8("Состав: молоко"));
            EXPECT_EQ(lines[2], QString::fromUtf8("Хранить; при +4"));
            EXPECT_EQ(lines[3], QString::fromUtf8("\"три\""));
            for (size_t k = 4; k < 16; ++k) EXPECT_EQ(lines[k], "");
        }
        if (row == 3) {
            ASSERT_EQ(lines.size(), 16u);
            EXPECT_EQ(lines[0], "Title line");
            for (size_t k = 1; k < 16; ++k) EXPECT_EQ(lines[k], "");
        }
        if (row == 4) {
            ASSERT_EQ(lines.size(), 16u);
            EXPECT_EQ(lines[0], "First");
            EXPECT_EQ(lines[1], "Second");
            EXPECT_EQ(lines[2], "Line 3");
            EXPECT_EQ(lines[3], "");
            for (size_t k = 4; k < 16; ++k) EXPECT_EQ(lines[k], QString("Line %1").arg(k + 1));
        }
    }
    daemon_->Signal(SIGTERM);
    EXPECT_EQ(daemon_->Wait(), 0);

    // The same grid sent directly by the editor: the same lines on every item.
    direct_ = testutil::StartShopScale();
    ASSERT_NE(direct_, nullptr);
    TMainScaleDataForm& w = Open(QString::fromStdString(direct_->Address()));
    w.Goods.SetRowCount(grid.RowCount());
    for (int r = 1; r < grid.RowCount(); ++r)
        for (int c = 0; c < kGoodsColumns; ++c) w.Goods.SetCell(r, c, grid.Cell(r, c));
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(w.StatusPanel(0).contains("Command executed successfully."))
        << w.StatusPanel(0).toStdString();
    const auto viaDaemon = MessageLines(ip);
    const auto direct = MessageLines(direct_->Address());
    ASSERT_EQ(viaDaemon.size(), 4u);
    // Lines 3 to 16 too: the same label whichever way the row went.
    EXPECT_EQ(direct, viaDaemon);
}

// The same rows both ways, directly from the editor and as the editor's file
// loaded by the daemon, give two scales equal in every field, the production
// date's hour included.
TEST_F(DaemonGoodsEndToEnd, TheSameRowsDirectAndThroughTheDaemonGiveEqualScales) {
    const QLocale locale;
    const GoodsLists& lists = GoodsLists::English();
    TGoodsGrid grid;
    grid.SetRowCount(8);
    // The longest name a record carries, in Russian letters.
    QString longName;
    while (longName.size() < 246) longName += QString::fromUtf8("Сыр «Российский» ");
    longName.truncate(246);
    Fill(grid, 1, 11, longName, 1234.56);
    grid.SetCell(1, kColTare, FloatText(0.125, locale));
    grid.SetCell(1, kColIcePercent, FloatText(2.5, locale));
    grid.SetCell(1, kColShlefTime, "48");
    grid.SetCell(1, kColDep, "7");
    grid.SetCell(1, kColRebate, RebateTextFromCode(-3));
    grid.SetCell(1, kColLabel, ListText(lists.labelFormats, 2, 2));
    grid.SetCell(1, kColWeightUnit, ListText(lists.weightUnits, 9, 9));
    grid.SetCell(1, kColMessage2, QString::fromUtf8("Изготовлено: ООО \"Сыровар\"; Тверь"));
    grid.SetCell(1, kColMessage1, "Keep cold\r\nat +4");
    const double noon = text::EncodeDateTime(2025, 12, 14, 12, 0, 0, 0);
    grid.SetCell(1, kColProductionDate, FloatText(noon, locale));
    // Midnight, the day's last hour, the first hour a record carries, and a
    // morning hour (the record keeps whole hours).
    const double dates[] = {text::EncodeDate(2025, 12, 14), text::EncodeDateTime(2025, 12, 31, 23, 0, 0, 0),
                            text::EncodeDateTime(2000, 1, 1, 1, 0, 0, 0),
                            text::EncodeDateTime(2026, 2, 28, 7, 0, 0, 0)};
    for (int k = 0; k < 4; ++k) {
        Fill(grid, 2 + k, 12 + k, QString("Item %1").arg(12 + k), 3.75 + k);
        grid.SetCell(2 + k, kColProductionDate, FloatText(dates[k], locale));
    }
    grid.SetCell(3, kColBarCodeType, BarcodeTextFromCode(1));
    // With a package weight the record has no room for a date.
    Fill(grid, 6, 16, "Packed", 10);
    grid.SetCell(6, kColPackageType, ListText(lists.packageTypes, 1, 0));
    grid.SetCell(6, kColPackageWeight, FloatText(0.25, locale));
    Fill(grid, 7, 17, "Per piece", 99.99);
    grid.SetCell(7, kColWeightUnit, ListText(lists.weightUnits, 0, 0));
    // A tolerance of its own goes without a date: a dated record keeps none.
    grid.SetCell(7, kColTolerance, "9");
    const DaemonGoodsFileResult file = DaemonGoodsFileBytes(grid, locale);
    ASSERT_EQ(file.written, 7);
    ASSERT_EQ(file.skipped, 0);

    scale_ = testutil::StartShopScale();
    ASSERT_NE(scale_, nullptr);
    ASSERT_NO_FATAL_FAILURE(LoadThroughDaemon(file.bytes, scale_->Address()));
    daemon_->Signal(SIGTERM);
    EXPECT_EQ(daemon_->Wait(), 0);

    direct_ = testutil::StartShopScale();
    ASSERT_NE(direct_, nullptr);
    TMainScaleDataForm& w = Open(QString::fromStdString(direct_->Address()));
    w.Goods.SetRowCount(grid.RowCount());
    for (int r = 1; r < grid.RowCount(); ++r)
        for (int c = 0; c < kGoodsColumns; ++c) w.Goods.SetCell(r, c, grid.Cell(r, c));
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(w.StatusPanel(0).contains("Command executed successfully."))
        << w.StatusPanel(0).toStdString();

    const auto viaDaemon = GoodsOnScale(scale_->Address());
    const auto direct = GoodsOnScale(direct_->Address());
    ASSERT_EQ(direct.size(), 7u);
    ASSERT_EQ(viaDaemon.size(), 7u);
    for (const auto& [number, fields] : direct) {
        SCOPED_TRACE(number);
        ASSERT_EQ(viaDaemon.count(number), 1u);
        const auto& other = viaDaemon.at(number);
        EXPECT_EQ(other.size(), fields.size());
        for (const auto& [name, value] : fields) {
            const auto it = other.find(name);
            ASSERT_NE(it, other.end()) << name;
            EXPECT_EQ(it->second, value) << name;
        }
    }
    // And what both scales hold is the grid's: the hour of each date, the name whole.
    auto date = [&](int number) { return viaDaemon.at(number).at("PLU_ProductionDate").toDouble(); };
    EXPECT_DOUBLE_EQ(date(11), noon);
    EXPECT_DOUBLE_EQ(date(12), dates[0]);
    EXPECT_DOUBLE_EQ(date(13), dates[1]);
    EXPECT_DOUBLE_EQ(date(14), dates[2]);
    EXPECT_DOUBLE_EQ(date(15), dates[3]);
    EXPECT_DOUBLE_EQ(date(16), 0);
    EXPECT_EQ(viaDaemon.at(11).at("PLU_Name"), longName);
    EXPECT_EQ(viaDaemon.at(11).at("Message_Line1"), QString::fromUtf8("Изготовлено: ООО \"Сыровар\"; Тверь"));
}
