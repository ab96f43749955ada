/*
 * Measures how long the scale data editor's window thread stalls while it works against a
 * simulated UDP scale that answers nothing. It silences every command on the simulator, sets up a
 * private settings folder removed on return, and hands the editor seams whose prompter counts
 * boxes and whose modal runner times the virtual keyboard while it stays open. Opening, the
 * details page, the keyboard, the goods send and get, and closing with a read outstanding are each
 * driven through a WindowStallMeter and reported as a stall in seconds; one more figure compares
 * the keyboard's time to its message with one silent driver call timed in the same run. The form
 * built in the first measurement is used by every later step and destroyed last.
 */
#include "bench/centre_editor_freeze_bench.h"

#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "bench/bench_support.h"
#include "bench/centre_bench_seams.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/main_scale_data.h"
#include "centre/editor/scale_info.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"
#include "sim/scale_simulator.h"
#include "tests/support/window_stall.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Turns the meter's milliseconds into seconds against a 0.2 s target: 150 ms gives 0.150, met. The
// load average is added so a noisy run can be told apart.
Figure StallFigure(const std::string& name, const std::string& description, double ms,
                   const std::string& detail) {
    Figure figure;
    figure.name = name;
    figure.description = description;
    figure.quantity = "longest stall";
    figure.value = ms / 1000.0;
    figure.unit = "s";
    figure.detail = detail + ", load " + LoadAverage();
    figure.bound = Figure::Bound::AtMost;
    figure.target = 0.2;
    figure.decimals = 3;
    return figure;
}

}  // namespace

int MeasureEditorFreeze(int argc, char** argv) {
    int qtArgc = argc;
    QApplication app(qtArgc, argv);
    std::unique_ptr<sim::ScaleSimulator> scale = sim::ScaleSimulator::StartUdp();
    // Without a simulated scale nothing is measured; 2 is the "could not measure" status.
    if (!scale) {
        std::printf("editor-freeze could not measure: no simulated scale\n");
        return 2;
    }
    // A Silent fault for each of the 256 command values, so no request the driver sends gets an
    // answer.
    for (int command = 0; command < 256; ++command) scale->AddFault({command, -1, 0, sim::FaultKind::Silent});
    std::string pattern = (fs::temp_directory_path() / "zemta-centre-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private folder");
    const fs::path dir = pattern;
    // Destroyed with the function's locals, so the folder is removed on every later return and on
    // an exception.
    struct Removed {
        fs::path dir;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } removed{dir};
    centre::MProgrammSettings settings;
    settings.ProgramPath = (dir / "Kalmetor").string();
    // ProgramPath is set before loading and SettingsPath after it, so the private settings folder
    // replaces whatever the loading put there.
    centre::LoadProgramSettings(settings);
    settings.SettingsPath = (dir / "Settings").string();
    fs::create_directories(settings.SettingsPath);
    CountingPrompter prompter;
    NoFiles files;
    centre::Seams seams;
    seams.prompter = &prompter;
    seams.files = &files;
    seams.createObject = [](std::string_view progId) { return com::CreateOleObject(progId); };
    // One driver call on the silent scale, timed in this run: the keyboard must
    // say the scale did not answer within about that long (one exchange, not
    // one per step of its opening).
    const double silentMs = testutil::TimeOnOwnThread([&] {
        // Runs on its own thread and is timed: one TestLink on the silent scale, the yardstick for
        // the keyboard message's target.
        com::OleObject probe = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        probe.Put("IPAddress", com::Variant::FromUtf8(scale->Address()));
        probe.Call("TestLink");
    });
    // The keyboard stays open 6 s, as a person would leave it: its display
    // polls come and go meanwhile.
    testutil::WindowStallMeter keyboardMeter;
    double keyboardOpen = -1, keyboardSaidMs = -1;
    // Stands in for the dialog's modal loop: it shows the keyboard, measures stalls until
    // labNoAnswer becomes visible or 6000 ms pass, then for whatever is left of the 6 s, keeping
    // the longer stall. A message at 2300 ms sets keyboardSaidMs to 2300 and measures 3700 ms
    // more.
    seams.runModal = [&](QDialog& dialog) {
        dialog.show();
        auto* said = dialog.findChild<QLabel*>("labNoAnswer");
        QElapsedTimer clock;
        clock.start();
        bool shown = false;
        keyboardOpen = keyboardMeter.Measure(
            {}, [&] { return said && !said->isHidden(); }, 6000, &shown);
        if (shown) keyboardSaidMs = static_cast<double>(clock.elapsed());
        const int rest = 6000 - static_cast<int>(clock.elapsed());
        // rest is positive only when the first measure ended early on the message.
        if (rest > 0) keyboardOpen = std::max(keyboardOpen, keyboardMeter.Measure({}, {}, rest));
        return 0;
    };
    const QString address = QString::fromStdString(scale->Address());
    testutil::WindowStallMeter meter;
    std::unique_ptr<editor::TMainScaleDataForm> form;
    bool said = false;
    // Times construction and showing of the form until the main display label reads
    // kScaleDidNotAnswer, for at most 20 s; said records whether it did.
    const double opening = meter.Measure(
        [&] {
            form = std::make_unique<editor::TMainScaleDataForm>(nullptr, address, QString(), QString(),
                                                                QString(), settings, seams);
            form->show();
        },
        [&] { return form->Info->labDisplayInfoMain->text() == editor::kScaleDidNotAnswer; }, 20000, &said);
    Report(StallFigure("editor-open-silent",
                       "opening the editor on a scale that does not answer, to its message", opening,
                       said ? "the window said the scale did not answer" : "no message in 20 s"));
    // The details page, auto-refresh on: 12 s is the first refresh and the next ones at the backed-off pace.
    const double details = meter.Measure([&] { form->Info->butExtInfo->click(); }, {}, 12000);
    Report(StallFigure(
        "editor-details-silent", "the details page with auto-refresh on, 12 s on a silent scale", details,
        "refresh every " + std::to_string(form->TimerDisplayInfo->interval()) + " ms at the end"));
    // The action opens the keyboard through runModal, so keyboardOpen is filled before this
    // returns; the figure takes the larger of the two stalls.
    const double showing = meter.Measure([&] { form->RunAction("Action_ShowScaleKeyboard"); }, {}, 50);
    Report(StallFigure("editor-keyboard-silent",
                       "\"Show scale keyboard\" on a silent scale, 6 s open, and its close",
                       std::max(showing, keyboardOpen),
                       "open " + std::to_string(static_cast<int>(keyboardOpen)) + " ms longest"));
    // Its message: a keyboard that never says so in its 6 s misses the target.
    Figure message;
    message.name = "editor-keyboard-silent-message";
    message.description = "the keyboard on a silent scale, from its opening to its message";
    message.quantity = "time";
    // A keyboard that never showed its message gets infinity, which misses any AtMost target.
    message.value = keyboardSaidMs >= 0 ? keyboardSaidMs / 1000.0 : std::numeric_limits<double>::infinity();
    message.unit = "s";
    message.detail = (keyboardSaidMs >= 0 ? std::string("the keyboard said the scale did not answer")
                                          : std::string("no message on the keyboard in 6 s")) +
                     ", one silent call " + std::to_string(static_cast<int>(silentMs)) + " ms";
    message.bound = Figure::Bound::AtMost;
    // One and a half silent calls: a call of 800 ms gives a 1.20 s target.
    message.target = 1.5 * silentMs / 1000.0;
    message.decimals = 2;
    Report(message);
    // Send and Get of the goods page, each followed to its report on the silent scale.
    form->Goods.SetRowCount(3);
    // Rows 1 and 2 get goods; row 0 is left unfilled.
    for (int r = 1; r < 3; ++r) {
        form->Goods.SetCell(r, editor::kColNo, QString::number(r));
        form->Goods.SetRowDefaults(r, 65001, editor::GoodsDefaults{});
        form->Goods.SetCell(r, editor::kColNumber, QString::number(r));
        form->Goods.SetCell(r, editor::kColName, QString("Goods %1").arg(r));
    }
    // Each tuple gives the action, the figure's name and its caption; action is copied into the
    // lambda because C++17 does not let a lambda capture a structured binding.
    for (const auto& [action, name, caption] : {std::tuple{"ActionPLU_DownloadPLU", "editor-send-silent",
                                                           "\"Send goods database\" on a silent scale"},
                                                std::tuple{"ActionPLU_UploadPLU", "editor-get-silent",
                                                           "\"Get goods database\" on a silent scale"}}) {
        bool ended = false;
        // Ends when the frame stops running or after 120 s; ended tells which.
        const double stall = meter.Measure([&, action = action] { form->RunAction(action); },
                                           [&] { return !form->Frame().Running(); }, 120000, &ended);
        Report(StallFigure(
            name, std::string(caption) + ", to its report", stall,
            ended ? "reported: " + form->StatusPanel(0).remove(QRegularExpression("<[^>]*>")).toStdString()
                  : "no report in 120 s"));
    }
    // Starts a display read and then closes the form at once, so the closing stall covers a read
    // still inside the driver.
    form->RunAction("Action_DisplayInfo_Get");
    const double closing = meter.Measure([&] { form.reset(); }, {}, 50);
    Report(StallFigure("editor-close-silent", "closing the editor with a read still inside the driver",
                       closing, std::to_string(prompter.boxes) + " boxes shown"));
    // 0 when every figure reported in this process met its target, else 1.
    return MissedFigures().empty() ? 0 : 1;
}

}  // namespace bench
