/*
 * Measures the scale data editor's cost in processor time of the window thread, against the
 * cheapest comparable work, in three runs against a simulated UDP scale: opening 20,000 goods from
 * the goods database, opening them from the goods file, and a get of 10,000 goods from the scale
 * into the goods page. Each run reports the ratio of the thread's processor time to a floor
 * measured on the same thread: a bare SQL read, the file's own reader, or a grid filled cell by
 * cell. The scale's address sits in a file-level QString set once at the start, since the
 * database's table names and the editor both take it. A run whose goods did not arrive whole ends
 * with status 2, like a section that could not measure.
 */
#include "bench/centre_editor_open_bench.h"

#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/centre_bench_seams.h"
#include "centre/editor/core/goods_grid_file.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/goods_database.h"
#include "centre/editor/goods_mirror.h"
#include "centre/editor/main_scale_data.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"
#include "sim/scale_simulator.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Goods fill rows 1 to kGoods; row 0 is not filled, so every grid has kGoods + 1 rows.
constexpr int kGoods = 20000;
// The scale's address: a simulated scale on loopback, whose opening reads go on while
// the goods page is painted.
QString scaleAddress;

// Processor time of the calling thread, in milliseconds.
double ThreadMs() {
    // RUSAGE_THREAD counts only this thread, so time spent by the driver's or simulator's threads
    // is left out: 0.8 s user and 0.1 s system give 900 ms.
    const ThreadTimes now = ThreadTimes::Now();
    return (now.user + now.system) * 1000.0;
}

// Twenty thousand goods with two message lines each, as a shop keeps them.
editor::TGoodsGrid Goods() {
    using namespace editor;
    TGoodsGrid grid;
    grid.SetRowCount(kGoods + 1);
    grid.BeginUpdate();
    for (int r = 1; r <= kGoods; ++r) {
        grid.SetCell(r, kColNo, QString::number(r));
        grid.SetRowDefaults(r, 65001, GoodsDefaults{});
        grid.SetCell(r, kColName, QString("Goods item number %1 with a name of some length").arg(r));
        // Prices are r / 7: row 7 gets FloatText(1.0), the others fractions.
        grid.SetCell(r, kColPrice, FloatText(r / 7.0));
        grid.SetCell(r, kColMessage1, "Ingredients: water, salt, sugar\r\nKeep cold");
        grid.SetCell(r, kColMessage2, "Best before");
    }
    grid.EndUpdate();
    return grid;
}

// Every column of every row of the scale's goods and messages tables, each into a text:
// what any reader of the stored goods must do at least.
size_t BareDatabaseRead(const QString& file) {
    size_t cells = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-bare-read");
        db.setDatabaseName(file);
        if (!db.open()) throw std::runtime_error("the goods database cannot be opened for the bare read");
        for (const editor::ScaleTable table : {editor::ScaleTable::Goods, editor::ScaleTable::Messages}) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // Reads the tables named for this scale's address, the ones SaveAllGoodsToDatabase was
            // given the same address for.
            if (!query.exec("SELECT * FROM [" + editor::ScaleTableName(table, scaleAddress) + "]"))
                throw std::runtime_error("the bare read of the goods database failed");
            const int columns = query.record().count();
            // Each value is turned into text, the work any reader must do; the count only keeps
            // that work from being skipped.
            while (query.next())
                for (int c = 0; c < columns; ++c) cells += query.value(c).toString().isEmpty() ? 0 : 1;
        }
    }
    QSqlDatabase::removeDatabase("bench-bare-read");
    return cells;
}

struct Opening {
    double cpuMs = 0, wallMs = 0;
    bool whole = false;  // every goods item there, the last one right
};

// The editor opened to the painted goods page and closed again.
Opening OpenEditor(centre::MProgrammSettings& settings, const centre::Seams& seams,
                   const editor::TGoodsGrid& goods) {
    // Times construction, showing, switching to the goods tab, a synchronous repaint of the grid's
    // viewport and one pass of pending events; the check and the closing come after the timing.
    Opening opening;
    QElapsedTimer clock;
    clock.start();
    const double cpuBegan = ThreadMs();
    auto form = std::make_unique<editor::TMainScaleDataForm>(nullptr, scaleAddress, QString(), QString(),
                                                             QString(), settings, seams);
    form->show();
    form->pagesMain->setCurrentWidget(form->tabPLU);
    form->gridPLU->viewport()->repaint();
    QApplication::processEvents();
    opening.cpuMs = ThreadMs() - cpuBegan;
    // Wall time from QElapsedTimer also covers waiting, while cpuMs covers only this thread's
    // processor time.
    opening.wallMs = static_cast<double>(clock.elapsed());
    // Whole when the row count matches and the last row's name and first message equal the source
    // grid's.
    opening.whole =
        form->Goods.RowCount() == kGoods + 1 &&
        form->Goods.Cell(kGoods, editor::kColName) == goods.Cell(kGoods, editor::kColName) &&
        form->Goods.Cell(kGoods, editor::kColMessage1) == goods.Cell(kGoods, editor::kColMessage1);
    form->FormDestroy();
    form.reset();
    return opening;
}

Figure OpeningFigure(const std::string& name, const std::string& from, const Opening& opening, double bareMs,
                     const std::string& bare) {
    Figure figure;
    figure.name = name;
    figure.description = "the editor opening " + std::to_string(kGoods) + " goods from " + from +
                         " to the painted goods page, against " + bare + " (processor time of the thread)";
    figure.quantity = "ratio";
    // Opening 2400 ms against a bare 400 ms gives 6.00, met under the database target of 8; a bare
    // time of 0 gives infinity or NaN, both of which miss.
    figure.value = opening.cpuMs / bareMs;
    figure.detail = "opening " + FixedText(opening.cpuMs, 0) + " ms of processor time (" +
                    FixedText(opening.wallMs, 0) + " ms), goal 1000 ms; bare read " + FixedText(bareMs, 0) +
                    " ms" + (opening.whole ? "" : "; GOODS MISSING") + ", load " + LoadAverage();
    figure.bound = Figure::Bound::AtMost;
    figure.target = 0;  // set by the caller
    return figure;
}

}  // namespace

int MeasureEditorOpening(int argc, char** argv) {
    int qtArgc = argc;
    QApplication app(qtArgc, argv);
    std::unique_ptr<sim::ScaleSimulator> scale = sim::ScaleSimulator::StartUdp();
    if (!scale) {
        std::printf("editor-open could not measure: no simulated scale\n");
        return 2;
    }
    // Set before any database or editor work, since table names and the form both take it.
    scaleAddress = QString::fromStdString(scale->Address());
    std::string pattern = (fs::temp_directory_path() / "zemta-centre-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private folder");
    const fs::path dir = pattern;
    struct Removed {
        fs::path dir;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } removed{dir};
    centre::MProgrammSettings settings;
    settings.ProgramPath = (dir / "Kalmetor").string();
    centre::LoadProgramSettings(settings);
    settings.SettingsPath = (dir / "Settings").string();
    fs::create_directories(settings.SettingsPath);
    CountingPrompter prompter;
    NoFiles files;
    centre::Seams seams;
    seams.prompter = &prompter;
    seams.files = &files;
    seams.createObject = [](std::string_view progId) { return com::CreateOleObject(progId); };
    // Built once: the source for both stored copies and the reference OpenEditor checks against.
    editor::TGoodsGrid goods = Goods();
    bool whole = true;

    // From the goods database.
    {
        editor::TMainData_DM dm;
        const QString file = QString::fromStdString((dir / "Kalmetor.mdb").string());
        dm.SetDatabaseFile(file);
        // The goods are stored with empty mirror lists; a database that cannot open or store ends
        // the run with 2.
        if (!dm.OpenDatabase() ||
            !editor::SaveAllGoodsToDatabase(dm, scaleAddress, goods, editor::GoodsMirrorLists{})) {
            std::printf("editor-open-database could not measure: the goods were not stored\n");
            return 2;
        }
        // The editor is pointed at dm for this run only; both settings are reset afterwards so the
        // next run opens from the goods file.
        settings.DatabaseMode = true;
        settings.MainDataModule = &dm;
        // The floor is timed on this same thread, before the editor opens.
        const double bareBegan = ThreadMs();
        BareDatabaseRead(file);
        const double bareMs = ThreadMs() - bareBegan;
        const Opening opening = OpenEditor(settings, seams, goods);
        whole = whole && opening.whole;
        Figure figure = OpeningFigure("editor-open-database", "the goods database", opening, bareMs,
                                      "a bare read of every stored column");
        figure.target = 8;
        Report(figure);
        settings.DatabaseMode = false;
        settings.MainDataModule = nullptr;
    }
    // From the goods file.
    {
        // The file lies in the settings folder, named by the scale's address with ".db".
        const std::string file = settings.SettingsPath + "/" + scaleAddress.toStdString() + ".db";
        editor::SaveGoodsGridFile(file, goods);
        const double bareBegan = ThreadMs();
        const size_t rows = editor::LoadGoodsGridFile(file).size();
        const double bareMs = ThreadMs() - bareBegan;
        // A file that does not give back all 20,000 rows ends the run with 2.
        if (rows != static_cast<size_t>(kGoods)) {
            std::printf("editor-open-file could not measure: the goods file holds %zu rows\n", rows);
            return 2;
        }
        const Opening opening = OpenEditor(settings, seams, goods);
        whole = whole && opening.whole;
        Figure figure = OpeningFigure("editor-open-file", "the goods file", opening, bareMs,
                                      "the goods file's own reader alone");
        // Targets: 8 times the bare read for the database, 4 times the file reader for the file.
        figure.target = 4;
        Report(figure);
    }
    // A get of 10,000 goods from the scale filling the goods page.
    {
        constexpr int kRead = 10000;
        // The driver is used directly to put the goods on the simulated scale before the editor
        // reads them back.
        com::OleObject d = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        d.Put("IPAddress", com::Variant::FromUtf8(scale->Address()));
        d.Call("InitBufferPLU");
        d.Call("InitBufferLabelTexts");
        for (int n = 1; n <= kRead; ++n) {
            // Each AddPLUToBuffer starts a buffered item whose fields are set next; every tenth
            // gets message number n / 10 and a label text of the same number, so n = 30 gets
            // message 3.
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
        // LastError is checked after each of the two sends; either failing ends the run with 2.
        const bool stored = d.Get("LastError").ToInt() == 0;
        d.Call("SetAllLabelTexts");
        if (!stored || d.Get("LastError").ToInt() != 0) {
            std::printf("editor-get could not measure: the goods did not reach the scale\n");
            return 2;
        }
        // The floor: a grid of the same rows filled cell by cell, nothing else.
        const double bareBegan = ThreadMs();
        {
            editor::TGoodsGrid bare;
            bare.SetRowCount(kRead + 1);
            bare.BeginUpdate();
            for (int n = 1; n <= kRead; ++n) {
                bare.SetCell(n, editor::kColNo, QString::number(n));
                bare.SetRowDefaults(n, 65001, editor::GoodsDefaults{});
                bare.SetCell(n, editor::kColNumber, QString::number(n));
                bare.SetCell(n, editor::kColName, "Goods " + QString::number(n));
                bare.SetCell(n, editor::kColPrice, editor::FloatText(n / 4.0));
                if (n % 10 == 0) bare.SetCell(n, editor::kColMessage2, "Line one");
            }
            bare.EndUpdate();
        }
        const double bareMs = ThreadMs() - bareBegan;
        auto form = std::make_unique<editor::TMainScaleDataForm>(nullptr, scaleAddress, QString(), QString(),
                                                                 QString(), settings, seams);
        form->show();
        form->pagesMain->setCurrentWidget(form->tabPLU);
        // Waits until the editor's own opening requests on the scale link are done, so the timed
        // span holds only the get.
        while (form->ScaleLink().Outstanding() > 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Cut back to the unfilled row 0 so the get fills the page from empty, and the row count
        // check shows every row came from the scale.
        form->Goods.SetRowCount(1);
        QElapsedTimer clock;
        clock.start();
        const double cpuBegan = ThreadMs();
        form->RunAction("ActionPLU_UploadPLU");
        while (form->ScaleLink().Outstanding() > 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        form->gridPLU->viewport()->repaint();
        QApplication::processEvents();
        const double cpuMs = ThreadMs() - cpuBegan;
        const double wallMs = static_cast<double>(clock.elapsed());
        // Row 10000 is a multiple of ten, so it must hold "Line one" as its second message besides
        // the name "Goods 10000".
        const bool read = form->Goods.RowCount() == kRead + 1 &&
                          form->Goods.Cell(kRead, editor::kColName) == QString("Goods %1").arg(kRead) &&
                          form->Goods.Cell(kRead, editor::kColMessage2) == "Line one";
        form->FormDestroy();
        form.reset();
        if (!read) {
            std::printf("editor-get could not measure: the window did not hold every goods item read\n");
            return 2;
        }
        Figure figure;
        figure.name = "editor-get";
        figure.description = "the window thread over a get of " + std::to_string(kRead) +
                             " goods filling the goods page, against a grid of the same rows filled cell by "
                             "cell (processor time of the thread)";
        figure.quantity = "ratio";
        // A get of 2000 ms against a bare fill of 600 ms gives 3.33, met under the target of 4.
        figure.value = cpuMs / bareMs;
        figure.detail = "get " + FixedText(cpuMs, 0) + " ms of the window thread's processor time (" +
                        FixedText(wallMs, 0) + " ms in all), goal 1000 ms; bare fill " +
                        FixedText(bareMs, 0) + " ms, load " + LoadAverage();
        figure.bound = Figure::Bound::AtMost;
        figure.target = 4;
        Report(figure);
    }
    // whole is checked last, so every figure prints before the run ends with 2.
    if (!whole) {
        std::printf("editor-open could not measure: the window did not hold every goods item\n");
        return 2;
    }
    // 0 when every figure reported in this process met its target, else 1.
    return MissedFigures().empty() ? 0 : 1;
}

}  // namespace bench
