/*
 * Shows a driver command's progress and outcome in three status-panel slots through setPanel_: 0
 * holds the message, 1 the elapsed time and 2 the extended-text count. Begin starts the clock and
 * shows progress. Finish or ReportCommandResult writes the outcome. Between BeginSteps and
 * EndSteps, Failed, LeftUnread and NothingSent gather failures, notes and step names, which
 * EndSteps folds into one report and then clears. All times come from the injected TickSource.
 */
#include "centre/editor/command_frame.h"

#include <QCoreApplication>
#include <chrono>

#include "centre/shell/seams.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

class SteadyTicks final : public TickSource {
  public:
    // Milliseconds are cut to 32 bits and wrap about every 49.7 days; callers subtract as
    // uint32_t, so an elapsed time across one wrap still comes out right.
    uint32_t Tick() override {
        using namespace std::chrono;
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

}  // namespace

TickSource& SystemTicks() {
    // One shared instance, created on the first call.
    static SteadyTicks ticks;
    return ticks;
}

TCommandFrame::TCommandFrame(IdleResult idle, centre::Prompter& prompter, QWidget* owner, TickSource& ticks,
                             PanelWriter setPanel)
    : idle_(std::move(idle)),
      prompter_(prompter),
      owner_(owner),
      ticks_(ticks),
      setPanel_(std::move(setPanel)) {}

void TCommandFrame::StartCommandTimer() {
    startTick_ = ticks_.Tick();
}

void TCommandFrame::ShowCommandProgress(const QString& text) {
    setPanel_(1, {});
    setPanel_(0, text);
    // Lets the panel repaint before the caller starts the blocking command.
    QCoreApplication::processEvents();
}

QString TCommandFrame::TimeText(uint32_t ms) {
    // Replaces every "%u" in the stored text with the milliseconds.
    return centre::Str(centre::kStrCommandTime).replace("%u", QString::number(ms));
}

QString TCommandFrame::ResultText(int lastError, const QString& message) {
    // The opening string comes from the string table and this closes it, so error 5 with "Timeout"
    // appends "5 - Timeout)</FONT></B>".
    return centre::Str(lastError == 0 ? centre::kStrCommandOkOpen : centre::kStrCommandErrorOpen) +
           QString::number(lastError) + " - " + message + ")</FONT></B>";
}

QString TCommandFrame::ExtendedTextsText(int count) {
    return centre::Str(centre::kStrExtendedTextsOpen) + QString::number(count) + "</FONT>";
}

void TCommandFrame::ReportCommandResult() {
    // With no result in hand, the idle_ callback supplies one.
    ReportCommandResult(idle_());
}

void TCommandFrame::ReportCommandResult(const CommandResult& result) {
    setPanel_(1, TimeText(ticks_.Tick() - startTick_));
    // When the result could not be read, only a message box shows it, and slots 0 and 2 keep their
    // old text.
    if (!result.read) {
        lastOk_ = false;
        ShowDriverError(result.readFailure);
        return;
    }
    const QString message =
        result.note.isEmpty() ? result.lastErrorMessage : result.lastErrorMessage + ". " + result.note;
    setPanel_(0, ResultText(result.lastError, message));
    lastOk_ = result.lastError == 0;
    lastMessage_ = result.lastErrorMessage;
    if (result.lastError != 0) Failed(QString::number(result.lastError) + " - " + message);
    setPanel_(2, ExtendedTextsText(result.extendedTextBlock));
}

void TCommandFrame::ShowDriverError(const QString& message) {
    prompter_.Show(owner_, centre::Str(centre::kStrErrorCaption),
                   centre::Str(centre::kStrAboutDriverCallError) + "(" + message + ")",
                   centre::BoxIcon::Error);
}

void TCommandFrame::ShowDriverError(const std::exception& e) {
    ShowDriverError(QString::fromUtf8(e.what()));
}

void TCommandFrame::Begin(const QString& progress) {
    running_ = true;
    StartCommandTimer();
    ShowCommandProgress(progress);
}

bool TCommandFrame::Finish(const CommandResult& result) {
    running_ = false;
    if (!result.raised) {
        ReportCommandResult(result);
        return true;
    }
    ShowDriverError(result.failure);
    // The driver's result may still read 0: the command stopped before it,
    // and its report must not call that a success.
    const QStringList before = failures_;
    // ReportCommandResult calls Failed on a nonzero code; restoring failures_ afterwards leaves
    // result.failure, added below, as the only entry.
    ReportCommandResult(result);
    failures_ = before;
    setPanel_(0, centre::Str(centre::kStrCommandErrorOpen) + result.failure.toHtmlEscaped() + ")</FONT></B>");
    Failed(result.failure);
    return false;
}

void TCommandFrame::Refused() {
    const QString reason = "A command with the scale is under way: wait for its end, then try again.";
    setPanel_(0, centre::Str(centre::kStrCommandErrorOpen) + reason + ")</FONT></B>");
    Failed(reason);
}

namespace {
const char* const kLeftAsTheScaleHasThem = "Not read from the scale, so left as the scale has them: ";
}  // namespace

void TCommandFrame::LeftUnread(const QString& names) {
    // A note is added only after a successful command and follows its message.
    if (names.isEmpty() || !lastOk_) return;
    setPanel_(0, ResultText(0, lastMessage_ + ". " + kLeftAsTheScaleHasThem + names));
    // A name list already noted is not added again.
    if (collecting_ && !notes_.contains(names)) notes_ << names;
}

void TCommandFrame::NothingSent(const QString& names) {
    StartCommandTimer();
    setPanel_(1, TimeText(0));
    lastOk_ = true;
    // In a run, the report keeps what the last command that did send said.
    if (!collecting_ || lastMessage_.isEmpty()) lastMessage_ = "Nothing was sent";
    setPanel_(0, ResultText(0, "Nothing was sent. " +
                                   (names.isEmpty() ? QString() : kLeftAsTheScaleHasThem + names)));
    if (collecting_ && !names.isEmpty() && !notes_.contains(names)) notes_ << names;
}

void TCommandFrame::Failed(const QString& reason) {
    lastOk_ = false;
    // In a run the reason carries its step, e.g. "Goods: Timeout".
    if (collecting_) failures_ << (step_.isEmpty() ? reason : step_ + ": " + reason);
    if (collecting_ && !step_.isEmpty() && !failedSteps_.contains(step_)) failedSteps_ << step_;
}

void TCommandFrame::BeginSteps() {
    collecting_ = true;
    // The run's total time is measured from here, not from any single command.
    runStartTick_ = ticks_.Tick();
    step_.clear();
    steps_.clear();
    plan_.clear();
    failures_.clear();
    failedSteps_.clear();
    notes_.clear();
}

// A name given twice is listed twice in steps_, and so twice under "done".
void TCommandFrame::Step(const QString& name) {
    step_ = name;
    steps_ << name;
}

QStringList TCommandFrame::EndSteps() {
    // The last step's time alone would hide every step before it.
    if (collecting_) setPanel_(1, TimeText(ticks_.Tick() - runStartTick_));
    // Every step is named with what it did: the failed ones with their reasons, the
    // ones that went, and those the run meant to take that it never reached.
    QStringList done, notReached;
    for (const QString& step : steps_)
        if (!failedSteps_.contains(step)) done << step;
    // Planned steps never passed to Step are reported as not sent.
    for (const QString& step : plan_)
        if (!steps_.contains(step)) notReached << step;
    collecting_ = false;
    step_.clear();
    steps_.clear();
    plan_.clear();
    failedSteps_.clear();
    QStringList failures;
    // Swapping takes the contents and leaves the members empty for the next run.
    failures.swap(failures_);
    QStringList notes;
    notes.swap(notes_);
    QString others;
    // Failures ["Goods: Timeout"] with done ["Messages"] give "Goods: Timeout; done: Messages";
    // with no failures, done ["Goods"] and not reached ["Labels"] give "Done: Goods; not sent:
    // Labels".
    if (!done.isEmpty()) others += (failures.isEmpty() ? "Done: " : "; done: ") + done.join(", ");
    if (!notReached.isEmpty())
        others +=
            (others.isEmpty() && failures.isEmpty() ? "Not sent: " : "; not sent: ") + notReached.join(", ");
    // The whole text is HTML-escaped here, unlike the message passed to ResultText.
    if (!failures.isEmpty())
        setPanel_(0, centre::Str(centre::kStrCommandErrorOpen) +
                         (failures.join("; ") + others).toHtmlEscaped() + ")</FONT></B>");
    else if (lastOk_ && (!notes.isEmpty() || !others.isEmpty()))
        // Every step's note, not only the last one's.
        setPanel_(0, ResultText(0, lastMessage_ + (others.isEmpty() ? QString() : ". " + others) +
                                       (notes.isEmpty()
                                            ? QString()
                                            : QString(". ") + kLeftAsTheScaleHasThem + notes.join(", "))));
    // Empty when no step failed; if lastOk_ is false and nothing failed, slot 0 keeps its text.
    return failures;
}

}  // namespace editor
