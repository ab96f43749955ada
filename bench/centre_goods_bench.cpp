/*
 * Compares the editor's goods send with the daemon's load of the same goods. One 20,000-row grid
 * is built once, and two simulated scales start with the bench reply delay and a message limit of
 * kMaxGoodsMessageNo. The editor sends the grid to the first scale through the OLE driver, timed
 * around SendGoods alone. The grid is also turned into the daemon's goods file, and an in-process
 * daemon loads it into the second scale, timed from its first job until that scale reports loaded.
 * The ratio of the two times is reported; any failed link, send or load returns 2.
 */
#include "bench/centre_goods_bench.h"

#include <QCoreApplication>
#include <QLocale>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "bench/daemon_run.h"
#include "centre/editor/core/daemon_goods_file.h"
#include "centre/editor/core/goods_transfer.h"
#include "common/goods_limits.h"
#include "platform/com/ole_object.h"
#include "sim/scale_simulator.h"

namespace bench {

namespace {

// The grid has kGoods + 1 rows: row 0 is never filled, and goods occupy rows 1 to kGoods.
constexpr int kGoods = 20000;
// Every other item has a message: the scale numbers its messages up to 10,999.
constexpr int kEveryMessage = 2;

editor::TGoodsGrid Goods() {
    using namespace editor;
    const GoodsLists& lists = GoodsLists::English();
    TGoodsGrid grid;
    grid.SetRowCount(kGoods + 1);
    grid.BeginUpdate();
    for (int n = 1; n <= kGoods; ++n) {
        auto set = [&](int c, const QString& text) { grid.SetCell(n, c, text); };
        set(kColNo, QString::number(n));
        set(kColNumber, QString::number(n));
        QString name = "Goods " + QString::number(n);
        // Every tenth name is padded with x to 36 characters: "Goods 10" (8 characters) gets 28
        // x's.
        if (n % 10 == 0) name = name.leftJustified(36, 'x');  // the longest name the record itself holds
        set(kColName, name);
        set(kColCode, QString::number(n + 100000));
        set(kColBarCodeType, BarcodeTextFromCode(7));
        set(kColPrice, QString::number(n % 900 + 1) + "." + QString::number(10 + n % 90));
        set(kColWeightUnit, lists.weightUnits[4]);
        set(kColDep, "1");
        set(kColTare, "0");
        set(kColIcePercent, "0");
        set(kColShlefTime, "364");
        set(kColLabel, lists.labelFormats[6]);
        set(kColRebate, RebateTextFromCode(0));
        set(kColPackageType, lists.packageTypes[0]);
        set(kColPackageWeight, "0");
        set(kColTolerance, "5");
        // Only even n get both message lines, so 10,000 of the 20,000 goods carry messages; n =
        // 1234 gives "Best before 3.12.2026".
        if (n % kEveryMessage == 0) {
            set(kColMessage2, "Best before " + QString::number(n % 28 + 1) + ".12.2026");
            set(kColMessage1, "Ingredients: milk, cream\r\nKeep at +2 to +6");
        }
    }
    // BeginUpdate and EndUpdate enclose all 20,000 rows of SetCell calls.
    grid.EndUpdate();
    return grid;
}

// The daemon's settings for the editor's goods file: ";" between fields, field i at
// position i, Windows-1251, one worker, one scale.
std::string SettingsFor(const std::string& address) {
    std::string text =
        "[GlobalSettings]\r\nImportInterval=1\r\nSendThreadsCount=1\r\nMaxLogLevelEvent=5\r\n"
        "ImportExtraFormat=0\r\nImportFileFixField=False\r\nImportSimpleSeparator=;\r\n"
        "ImportEncodingWindows=True\r\n[ListScales]\r\nScale1=" +
        address + "\r\n[FieldsConfig]\r\n";
    // Each column from kColNumber to kColMessage16 is named by its header text, with its position
    // one less than its column index.
    const auto header = editor::TGoodsGrid::HeaderTexts();
    for (int c = editor::kColNumber; c <= editor::kColMessage16; ++c)
        text +=
            "Field" + header[static_cast<size_t>(c)].toStdString() + "_Pos=" + std::to_string(c - 1) + "\r\n";
    return text;
}

// Measured on the steady clock, so a change of the wall clock cannot skew either time.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int MeasureGoodsTransfer() {
    UseTestTimerScaling();
    int argc = 1;
    char name[] = "zemta-centre-bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const editor::TGoodsGrid grid = Goods();
    auto scales = StartScales(2, {.replyDelayMs = kScaleReplyDelayMs});
    for (auto& scale : scales) {
        sim::IdentityConfig identity = scale->Identity();
        // Raised on both scales so the message numbers of 10,000 goods fit.
        identity.maxMessages = kMaxGoodsMessageNo;
        scale->SetIdentity(identity);
    }

    // The editor: its transfer unit over the window's driver, as "Send goods database"
    // runs it with "Clear PLU before download" on.
    com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    driver.Put("IPAddress", com::Variant::FromUtf8(scales[0]->Address()));
    // A nonzero LastError after the link test ends the run with 2 before any timing starts.
    driver.Call("TestLink");
    if (driver.Get("LastError").ToInt() != 0) {
        std::printf("centre-goods-send could not measure: the scale did not answer its link test\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    const editor::GoodsTransferReport sent = editor::SendGoods(driver, grid, {true}, [](const QString&) {});
    const double editorSeconds = Seconds(start);
    // A send that reports success still counts as unmeasured unless the scale holds exactly kGoods
    // goods.
    if (!sent.ok || StoredGoodsCount(*scales[0]) != static_cast<size_t>(kGoods)) {
        std::printf(
            "centre-goods-send could not measure: the editor's send ended with %d (%s), %zu goods stored\n",
            driver.Get("LastError").ToInt(), driver.Get("LastErrorMessage").ToUtf8().c_str(),
            StoredGoodsCount(*scales[0]));
        return 2;
    }

    // The daemon: the editor's goods file of the same grid, timed from its first job
    // until the scale is reported loaded and no job is left.
    const editor::DaemonGoodsFileResult file = editor::DaemonGoodsFileBytes(grid, QLocale::c());
    DaemonHome home(SettingsFor(scales[1]->Address()));
    InProcessDaemon daemon(home, TWorkerTimings{5, 300, 5, 0});
    if (!daemon.Started()) {
        std::printf("centre-goods-send could not measure: the daemon did not start\n");
        return 2;
    }
    home.Drop("goods.plu", file.bytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    // This wait for the first job shares its 10-minute deadline with the load below; the daemon's
    // pickup time is left out because start is reset afterwards.
    while (home.JobFiles() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start = std::chrono::steady_clock::now();
    auto loaded = [&] {
        const MScaleState state = daemon.StateOf(scales[1]->Address());
        // Loaded means the scale's state shows command 1 with state 0 and no job file is left.
        return state.CommandNo == 1 && state.State == 0 && home.JobFiles() == 0;
    };
    while (!loaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double daemonSeconds = Seconds(start);
    // Stopped before the final check; loaded() is asked again, so a run that hit the deadline
    // returns 2.
    daemon.Stop();
    if (!loaded() || StoredGoodsCount(*scales[1]) != static_cast<size_t>(kGoods)) {
        std::printf("centre-goods-send could not measure: the daemon's scale holds %zu goods\n",
                    StoredGoodsCount(*scales[1]));
        return 2;
    }

    Figure figure;
    figure.name = "centre-goods-send";
    figure.description = "the editor sending " + std::to_string(kGoods) + " goods (" +
                         std::to_string(sent.messages) +
                         " with a message) against the daemon loading the editor's goods file of them, each "
                         "scale answering " +
                         std::to_string(kScaleReplyDelayMs) + " ms after each request";
    figure.quantity = "ratio";
    // Editor time over daemon time: 12 s against 10 s gives 1.2, which misses the 1.1 bound.
    figure.value = editorSeconds / daemonSeconds;
    figure.detail = "editor " + FixedText(editorSeconds, 3) + " s, daemon " + FixedText(daemonSeconds, 3) +
                    " s, load " + LoadAverage();
    figure.bound = Figure::Bound::AtMost;
    figure.target = 1.1;
    Report(figure);
    // Report's own result is not used; the status comes from the figures recorded as missed.
    return MissedFigures().empty() ? 0 : 1;
}

}  // namespace bench
