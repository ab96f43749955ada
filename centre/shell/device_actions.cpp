#include "centre/shell/device_actions.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>

#include "centre/shell/centre_utils.h"
#include "centre/shell/operation_cancel.h"
#include "centre/shell/parallel_probe.h"
#include "centre/shell/polling_pause.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/strings.h"
#include "platform/text/text.h"

namespace centre {

namespace {

int PortOf(const QString& cell) {
    int port = 0;
    if (!text::TryStrToInt(cell.toStdString(), port)) port = 0;
    return port;
}

QString Text(const com::Variant& value) {
    return QString::fromStdU16String(value.ToText());
}

com::Variant Var(const QString& text) {
    return com::Variant(text.toStdU16String());
}

// The driver's code of an operation a cancel stopped (LastError of result code 408).
constexpr int kCancelledError = 8;

// The worker's driver object shows no progress window, and the full reset
// takes a cancel only at the progress steps the switch enables. Set for the
// reset; on the worker's thread the driver makes no window of it.
class ProgressStepsOn {
  public:
    explicit ProgressStepsOn(const com::OleObject& driver) : driver_(driver) {
        try {
            was_ = driver_.Get("EnableShowProgress").ToBool();
            driver_.Put("EnableShowProgress", com::Variant(true));
            set_ = true;
        } catch (const std::exception&) {
            // A driver without the switch resets without a cancel.
        }
    }
    ~ProgressStepsOn() {
        if (!set_) return;
        try {
            driver_.Put("EnableShowProgress", com::Variant(was_));
        } catch (const std::exception&) {
        }
    }
    ProgressStepsOn(const ProgressStepsOn&) = delete;
    ProgressStepsOn& operator=(const ProgressStepsOn&) = delete;

  private:
    const com::OleObject& driver_;
    bool was_ = false, set_ = false;
};

}  // namespace

const char* const kFullResetCancelledText = "Cancelled: what was reset before the cancel stays reset.";

QString CommandErrorText(const QString& opening, int error, const QString& message, const QString& address) {
    QString text = opening;
    // The row may point elsewhere by the time the answer is in: the text names the device
    // that was asked.
    if (!address.isEmpty()) {
        static const QString kRed = "<B><FONT color=\"#FF0000\">";
        text.insert(text.startsWith(kRed) ? kRed.size() : 0, address.trimmed().toHtmlEscaped() + ": ");
    }
    if (error == kScaleNoAnswerError && text.endsWith('(')) {
        text.chop(1);
        text += QString(kScaleNoAnswerText).toHtmlEscaped() + " (";
    }
    return text + QString::number(error) + " - " + message.toHtmlEscaped() + ")</FONT></B>";
}

QString DisplayTypeText(int type) {
    if (type >= 0 && type <= 3) return Str(kStrDisplayBig + type);
    return Str(kStrDisplayUnknownOpen) + QString::number(type) + ")";
}

TDeviceActions::TDeviceActions(DeviceActionsView& view, ListScaleModel& model, com::OleObject& scaleDriver,
                               com::OleObject& serviceDriver, MProgrammSettings& settings, const Seams& seams,
                               RemoteControl& remote, bool& editorOpen)
    : view_(view),
      model_(model),
      scaleDriver_(scaleDriver),
      serviceDriver_(serviceDriver),
      settings_(settings),
      seams_(seams),
      remote_(remote),
      editorOpen_(editorOpen) {}

// A test of every row: each device asked on the worker of its address, up to kProbeWidth
// side by side, so the whole list takes about one reply time however many are silent.
// Rows of one device (the same address, kind and port) are one job: the program asks a
// scale one thing at a time, and its answer is every such row's. What the jobs read on
// the workers is shared by pointer; the rest is the window's.
struct TDeviceActions::TestRun {
    std::vector<ProbeJob> jobs;
    std::vector<std::vector<int>> rowsOf;  // by job
    size_t posted = 0;
    int running = 0;
    int rows = 0, answered = 0;
    QString firstRaised;
    int raised = 0;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

void TDeviceActions::CancelTesting() {
    if (testRun_) EndTest(testRun_, true);
}

void TDeviceActions::PostTests(const std::shared_ptr<TestRun>& run) {
    const bool service = settings_.ServiceMode;
    while (run->running < kProbeWidth && run->posted < run->jobs.size()) {
        const ProbeJob job = run->jobs[run->posted++];
        ++run->running;
        ScaleWorker& worker = service ? view_.ServiceWorkerFor(job.address) : view_.WorkerFor(job.address);
        worker.Post(
            view_.ReplyContext(),
            [this, run, job, stopped = run->stopped](const com::OleObject& driver) -> ScaleWorker::Reply {
                ProbeResult result;
                result.job = job;
                // Stopped while it waited behind another exchange: the device is not asked.
                if (*stopped) {
                    result.skipped = true;
                } else {
                    ProbeDevice(driver, result, false);
                    if (result.answered) try {
                            result.serial = QString::number(driver.Get("SerialNumber").ToInt());
                        } catch (const std::exception& e) {
                            result.raised = QString::fromUtf8(e.what());
                        }
                }
                return [this, run, result] { TakeTest(run, result); };
            },
            [this, run, job](const QString& raised) {
                ProbeResult result;
                result.job = job;
                result.raised = raised;
                TakeTest(run, result);
            },
            ScaleWorker::AtClose::Drop, Str(job.terminal ? kStrTerminalTestRunning : kStrScaleTestRunning));
    }
}

void TDeviceActions::TakeTest(const std::shared_ptr<TestRun>& run, const ProbeResult& result) {
    // A stopped test shows nothing more.
    if (testRun_ != run) return;
    --run->running;
    if (!result.skipped) {
        for (const int row : run->rowsOf[result.job.index]) {
            // The answer goes to a row that still holds the address that was asked.
            if (row >= model_.rowCount() || model_.Cell(row, kColIPAddress) != result.job.address) continue;
            model_.SetCell(row, kColLink, result.answered ? QString("OK") : Str(kStrErrorCaption));
            model_.SetCell(row, kColSerialNo,
                           result.answered && result.raised.isEmpty() ? result.serial : QString());
            run->answered += result.answered ? 1 : 0;
            if (!result.raised.isEmpty() && run->raised++ == 0) run->firstRaised = result.raised;
        }
    }
    PostTests(run);
    if (run->running == 0 && run->posted == run->jobs.size()) EndTest(run, false);
}

void TDeviceActions::EndTest(std::shared_ptr<TestRun> run, bool stopped) {
    *run->stopped = true;
    testRun_.reset();
    // Rows the test did not get to (stopped, or the window closing) show nothing rather
    // than "Testing...".
    for (int row = 0; row < model_.rowCount(); ++row)
        if (model_.Cell(row, kColLink) == Str(kStrTesting)) model_.SetCell(row, kColLink, {});
    // A driver that raises (or cannot be created) fails every row alike: one box says so
    // once the test is over, not one box per row on top of each other.
    if (run->raised > 0)
        seams_.prompter->Show(
            view_.BoxParent(), Str(kStrErrorCaption),
            Str(kStrDriverCallError) + "(" + run->firstRaised + ")" +
                (run->raised > 1 ? QString("\n\nThe same for %1 rows in all.").arg(run->raised) : QString()),
            BoxIcon::Error);
    // The progress text goes once the test is over: what is left is the outcome.
    view_.SetStatusText(QString(stopped ? "Connection test stopped: %1 of %2 answered before the stop."
                                        : "Connection test finished: %1 of %2 answered.")
                            .arg(run->answered)
                            .arg(run->rows));
}

void TDeviceActions::ShowDriverCallError(const std::exception& e) {
    ShowDriverCallError(QString::fromUtf8(e.what()));
}

void TDeviceActions::ShowDriverCallError(const QString& message) {
    seams_.prompter->Show(view_.BoxParent(), Str(kStrErrorCaption),
                          Str(kStrDriverCallError) + "(" + message + ")", BoxIcon::Error);
}

void TDeviceActions::TestLinkAll() {
    // Asked again while it runs, the test stops.
    if (testRun_) {
        EndTest(testRun_, true);
        return;
    }
    if (view_.ListFilling()) return;
    view_.SetStatusText({});
    const int rows = model_.rowCount();
    if (rows == 0 || model_.Cell(0, kColIPAddress).isEmpty()) return;
    auto run = std::make_shared<TestRun>();
    run->rows = rows;
    std::map<std::tuple<QString, bool, int>, size_t> jobOf;
    for (int row = 0; row < rows; ++row) {
        ProbeJob job;
        job.address = model_.Cell(row, kColIPAddress);
        job.terminal = !IsScale(model_.Row(row));
        job.port = PortOf(model_.Cell(row, kColIPPort));
        const auto [at, added] = jobOf.try_emplace(
            {ScaleQueue::Key(job.address), job.terminal, job.terminal ? job.port : 0}, run->jobs.size());
        if (added) {
            job.index = static_cast<uint64_t>(run->jobs.size());
            run->jobs.push_back(job);
            run->rowsOf.emplace_back();
        }
        run->rowsOf[at->second].push_back(row);
        model_.SetCell(row, kColLink, Str(kStrTesting));
    }
    view_.SetStatusText(Str(kStrScaleTestRunning));
    testRun_ = run;
    PostTests(run);
}

void TDeviceActions::Open() {
    if (editorOpen_) return;
    const int row = view_.CurrentRow();
    if (row < 0) return;
    const bool scale = IsScale(model_.Row(row));
    editorOpen_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{editorOpen_};
    view_.SetStatusText({});
    PollingPause pause(remote_);
    if (!scale) {
        // Without the terminal driver the window does not open: its error
        // reaches the action's error box, and the polling is resumed.
        view_.OpenTerminalWindow(row);
        return;
    }
    // A failure of the editor's construction reaches the action's error box.
    view_.OpenScaleEditor({model_.Cell(row, kColIPAddress), model_.Cell(row, kColBaseFile),
                           model_.Cell(row, kColSettingsFile), model_.Cell(row, kColHotKeysFile)});
}

void TDeviceActions::UpdateFirmware() {
    const int row = view_.CurrentRow();
    if (row < 0) return;
    const bool scale = IsScale(model_.Row(row));
    const QString address = model_.Cell(row, kColIPAddress);
    // One exchange at a time per device: nothing is asked while one still runs.
    if (view_.WorkerFor(address).Busy()) {
        view_.SetStatusText(Str(kStrCommandRunning));
        return;
    }
    if (!seams_.prompter->AskYesNo(view_.BoxParent(), Str(kStrFinalWarningCaption), Str(kStrFirmwareWarning),
                                   BoxIcon::Error))
        return;
    QString file;
    if (scale) {
        file = seams_.files->OpenFile(view_.BoxParent(), Str(kStrChooseFirmwareTitle),
                                      Str(kStrFirmwareFileFilter), {}, {});
        if (file.isEmpty()) return;
    }
    // The port and the file come from the terminal firmware choice, a modal
    // dialog: the polling rests while it is open.
    TerminalFirmwareChoice choice;
    if (!scale) {
        PollingPause pause(remote_);
        if (!view_.ChooseTerminalFirmware(choice)) return;
        file = choice.file;
    }
    ScaleWorker& worker = view_.WorkerFor(address);
    if (worker.Busy()) {
        view_.SetStatusText(Str(kStrCommandRunning));
        return;
    }
    const QString running = Str(scale ? kStrScaleFirmwareUpdating : kStrTerminalFirmwareUpdating);
    view_.SetStatusText(running);
    WriteStarted();
    std::shared_ptr<OperationCancel> cancel = BeginOperation(address, running);
    // Whatever the outcome, a scale wants a full reset after new firmware.
    auto offerReset = [this, scale, address] {
        if (scale && seams_.prompter->AskYesNo(view_.BoxParent(), Str(kStrWarningCaption),
                                               Str(kStrResetAfterFirmwareAsk), BoxIcon::Error))
            FullResetScaleAt(address);
    };
    worker.Post(
        view_.ReplyContext(),
        [this, scale, address, path = QFileInfo(file).absoluteFilePath(), choice, offerReset,
         cancel](const com::OleObject& driver) -> ScaleWorker::Reply {
            if (!scale) {
                // A driver without the terminal members fails here, inside
                // the update's own error handling like any other failure.
                driver.Put("IPMode", com::Variant(false));
                driver.Put("COMBaudrate", Var("9600"));
                driver.Put("COMPort", Var(choice.port));
                driver.Put("NotSaveFirmware", com::Variant(choice.notSave));
            }
            driver.Put("IPAddress", Var(address));
            {
                OperationCancel::Running cancellable(*cancel, driver);
                driver.Call("UpdateFirmware", {Var(path)});
            }
            const int error = driver.Get("LastError").ToInt();
            const QString message = error == 0 ? QString() : Text(driver.Get("LastErrorMessage"));
            return [this, address, error, message, offerReset] {
                EndOperation(address);
                WriteEnded();
                if (error == 0) {
                    seams_.prompter->Show(view_.BoxParent(), Str(kStrCongratulationsCaption),
                                          Str(kStrFirmwareUpdatedBox), BoxIcon::Information);
                    view_.SetStatusText(Str(kStrFirmwareUpdatedStatus));
                } else {
                    view_.SetStatusText(
                        CommandErrorText(Str(kStrFirmwareErrorOpen), error, message, address));
                }
                offerReset();
            };
        },
        [this, address, offerReset](const QString& raised) {
            EndOperation(address);
            WriteEnded();
            ShowDriverCallError(raised);
            view_.SetStatusText(Str(kStrFirmwareUpdateError));
            offerReset();
        });
}

void TDeviceActions::FullResetScale() {
    const int row = view_.CurrentRow();
    if (row < 0) return;
    FullResetScaleAt(model_.Cell(row, kColIPAddress));
}

void TDeviceActions::FullResetScaleAt(const QString& address) {
    ScaleWorker& worker = view_.WorkerFor(address);
    if (worker.Busy()) {
        view_.SetStatusText(Str(kStrCommandRunning));
        return;
    }
    // Everything on the scale goes: Enter must not be the way to say yes.
    if (!seams_.prompter->AskYesNoDefaultNo(view_.BoxParent(), Str(kStrFinalWarningCaption),
                                            Str(kStrFullResetWarning), BoxIcon::Error))
        return;
    if (worker.Busy()) {
        view_.SetStatusText(Str(kStrCommandRunning));
        return;
    }
    view_.SetStatusText(Str(kStrFullResetRunning));
    WriteStarted();
    std::shared_ptr<OperationCancel> cancel = BeginOperation(address, Str(kStrFullResetRunning));
    worker.Post(
        view_.ReplyContext(),
        [this, address, cancel](const com::OleObject& driver) -> ScaleWorker::Reply {
            driver.Put("IPAddress", Var(address));
            {
                ProgressStepsOn steps(driver);
                OperationCancel::Running cancellable(*cancel, driver);
                driver.Call("FullResetScale");
            }
            const bool done = driver.Get("LastCmdOk").ToBool();
            const int error = done ? 0 : driver.Get("LastError").ToInt();
            return [this, address, done, error] {
                EndOperation(address);
                WriteEnded();
                if (done) {
                    seams_.prompter->Show(view_.BoxParent(), Str(kStrCongratulationsCaption),
                                          Str(kStrFullResetDone), BoxIcon::Information);
                    view_.SetStatusText(Str(kStrFullResetDone));
                } else if (error == kScaleNoAnswerError) {
                    view_.SetStatusText(Str(kStrFullResetError) + " " + kScaleNoAnswerText);
                } else if (error == kCancelledError) {
                    view_.SetStatusText(Str(kStrFullResetError) + " " + kFullResetCancelledText);
                } else {
                    view_.SetStatusText(Str(kStrFullResetError));
                }
            };
        },
        [this, address](const QString& raised) {
            EndOperation(address);
            WriteEnded();
            ShowDriverCallError(raised);
            view_.SetStatusText(Str(kStrFullResetError));
        });
}

std::shared_ptr<OperationCancel> TDeviceActions::BeginOperation(const QString& address, const QString& text) {
    auto cancel = std::make_shared<OperationCancel>();
    cancels_[address] = cancel;
    // Bound to this operation's request, never to whatever runs at the address later.
    view_.BeginOperation(address, text, [weak = std::weak_ptr<OperationCancel>(cancel)] {
        if (const std::shared_ptr<OperationCancel> running = weak.lock()) running->Request();
    });
    return cancel;
}

void TDeviceActions::EndOperation(const QString& address) {
    cancels_.erase(address);
    view_.EndOperation(address);
}

void TDeviceActions::Search() {
    if (view_.ListFilling() || Testing()) return;
    view_.SetStatusText({});
    PollingPause pause(remote_);
    const QStringList found = view_.SearchScales();
    if (found.isEmpty()) return;
    // New rows are numbered after the highest number in the list, so a
    // found scale never repeats a listed one's number.
    int highest = 0;
    for (int r = 0; r < model_.rowCount(); ++r) {
        int number = 0;
        if (text::TryStrToInt(model_.Cell(r, kColNumber).trimmed().toStdString(), number))
            highest = std::max(highest, number);
    }
    QStringList skipped;
    for (const QString& address : found) {
        // Whole addresses are compared: a listed 127.0.14.23 does not hide a
        // found 127.0.14.2.
        bool listed = false;
        for (int r = 0; r < model_.rowCount() && !listed; ++r)
            listed = model_.Cell(r, kColIPAddress).trimmed() == address.trimmed();
        if (listed) {
            skipped << address;
            continue;
        }
        const int row = model_.AppendRow();
        const QString number = QString::number(++highest);
        model_.SetCell(row, kColNumber, number);
        model_.SetCell(row, kColName, QString::fromUtf8("Весы №") + number);
        model_.SetCell(row, kColIPAddress, address);
        model_.SetButtons(row, true);
    }
    if (!skipped.isEmpty())
        seams_.prompter->Show(view_.BoxParent(), QString("Information"),
                              QString("Not added, already in the equipment list: %1").arg(skipped.join(", ")),
                              BoxIcon::Information);
    view_.ListChanged();
    remote_.StartWorkStatThread(model_.Rows());
}

void TDeviceActions::ProgramSettings() {
    view_.SetStatusText({});
    PollingPause pause(remote_);
    view_.EditProgramSettings();
    view_.SettingsChanged();
    scaleDriver_.Put("EnableShowProgress", com::Variant(settings_.EnableShowProgress));
}

void TDeviceActions::RunLabelDesigner() {
    if (::centre::RunLabelDesigner(settings_, seams_, view_.BoxParent(), {}))
        view_.SetStatusText(Str(kStrLabelEditorStarted));
}

void TDeviceActions::About() {
    PollingPause pause(remote_);
    view_.ShowAbout();
}

bool TDeviceActions::PrepareInfo(DeviceInfo& info, QString& address, int& port) const {
    const int row = view_.CurrentRow();
    if (row < 0 || view_.CurrentColumn() <= 0) return false;
    info = DeviceInfo{};
    info.scale = IsScale(model_.Row(row));
    address = model_.Cell(row, kColIPAddress);
    port = PortOf(model_.Cell(row, kColIPPort));
    info.caption = Str(info.scale ? kStrScaleInfoCaption : kStrTerminalInfoCaption) + address + ">";
    return true;
}

bool TDeviceActions::GetInfo(DeviceInfo& info) {
    QString address;
    int port = 0;
    if (!PrepareInfo(info, address, port)) return false;
    const QString raised = ReadDeviceInfo(scaleDriver_, address, port, info);
    if (!raised.isEmpty()) ShowDriverCallError(std::runtime_error(raised.toStdString()));
    return true;
}

QString TDeviceActions::ReadDeviceInfo(const com::OleObject& driver, const QString& address, int port,
                                       DeviceInfo& info) {
    // What was read before a call raised is shown with the error.
    auto field = [&info](const char* name, const QString& text) { info.fields.emplace_back(name, text); };
    try {
        driver.Put("IPAddress", Var(address));
        if (!info.scale) {
            driver.Put("IPMode", com::Variant(true));
            driver.Put("IPPort", com::Variant(port));
        }
        driver.Call("TestLink");
        if (driver.Get("LastError").ToInt() != 0) {
            info.linkError = true;
            return {};
        }
        info.answered = true;
        if (info.scale) {
            field("strInfo_ScaleModel", Text(driver.Get("ScaleModel")));
            field("strInfo_SerialNumber", Text(driver.Get("SerialNumber")));
            if (!driver.Get("NoDisplayInfo").ToBool()) {
                field("strInfo_ScaleVersion", Text(driver.Get("ScaleVersion")));
                double date = driver.Get("ScaleVersionDate").ToDouble();
                field("strInfo_ScaleVersionDate",
                      QString::fromStdString(text::FormatDateTimeDMYHNS(date).substr(0, 10)));
            }
            field("strInfo_ExtTexts", QString::number(driver.Get("ExtendedTextBlock").ToInt()));
            field("strInfo_MaxMessages", QString::number(driver.Get("LastMessageNo").ToInt()) + "/" +
                                             QString::number(driver.Get("MaxMessages").ToInt()));
            field("strInfo_DisplayType", DisplayTypeText(driver.Get("DisplayType").ToInt()));
        } else {
            // A terminal's flash can hold 4 GiB and more: its sizes are 64-bit figures.
            auto kilobytes = [](const com::Variant& bytes) {
                return QString::number(static_cast<qint64>(bytes.ToDouble()) / 1024);
            };
            field("strInfo_TVRTotalFlash", kilobytes(driver.Get("TVRInfo_TotalFlash")));
            field("strInfo_TVRFreeFlash", kilobytes(driver.Get("TVRInfo_FreeFlash")));
        }
        info.complete = true;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace centre
