#pragma once
// The command frame of the scale data editor: every scale command of every
// page runs inside it, so each one times itself, shows its progress text in
// the status bar, turns an exception of the driver into the one standard
// error box and ends with the same result report.
//
// The driver work itself runs on the open scale's worker (TScaleLink::Command):
// the window calls Begin as it posts the command and Finish with its result,
// which reports LastError, LastErrorMessage and ExtendedTextBlock in the three
// status panels, also after an exception; after an exception panel 0 says the
// command failed and why, whatever LastError holds. Every time reported is the
// whole wait the person had: a command's from its posting (a wait for the
// scale's turn or another program's load included) to its report, the goods
// send's with the hot keys it sends inside, and a run of steps' ("Send to
// scale", "Get from scale") from its first step to its last.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>

#include "centre/editor/core/scale_command.h"

class QWidget;

namespace centre {
class Prompter;
}

namespace editor {

// The millisecond clock of the commands (GetTickCount); tests give a fixed one.
class TickSource {
  public:
    virtual ~TickSource() = default;
    virtual uint32_t Tick() = 0;
};
// Milliseconds of a steady clock.
TickSource& SystemTicks();

class TCommandFrame {
  public:
    // setPanel(index, html) writes status panel 0, 1 or 2.
    using PanelWriter = std::function<void(int panel, const QString& html)>;

    // idle gives the driver's result when no command ran (the report of a
    // command that had nothing to do).
    using IdleResult = std::function<CommandResult()>;
    TCommandFrame(IdleResult idle, centre::Prompter& prompter, QWidget* owner, TickSource& ticks,
                  PanelWriter setPanel);

    void StartCommandTimer();
    // Panel 1 empty, panel 0 the text, then the pending window events, so the
    // text is drawn before the driver call blocks.
    void ShowCommandProgress(const QString& text);
    // Panel 1 the time since the start, panel 0 the outcome (the idle
    // result), panel 2 the extended texts count.
    void ReportCommandResult();
    // The frame of a command run on the scale's worker: Begin as it is posted,
    // Finish with its result (the report above); false when it raised.
    void Begin(const QString& progress);
    bool Finish(const CommandResult& result);
    bool Running() const { return running_; }
    // A command refused because another one runs: said in panel 0.
    void Refused();
    // The report of a result read from the driver (Finish uses it).
    void ReportCommandResult(const CommandResult& result);
    // The standard error box of a driver call that raised.
    void ShowDriverError(const std::exception& e);
    void ShowDriverError(const QString& message);

    // Added to the report of the command that just succeeded: the names of
    // what it left as the scale has it, not having read it. In a run of steps
    // the run's last report names them all. Nothing after a failure, nor for
    // no names.
    void LeftUnread(const QString& names);
    // A command that had nothing to send (all of it unread): reported as such,
    // with what it left.
    void NothingSent(const QString& names);

    // A run of several commands ("Send to scale", "Get from scale"): every
    // command's failure is kept under the name of the step it ran in, so the
    // last command's report never stands for the others.
    void BeginSteps();
    // The commands that follow belong to this step.
    void Step(const QString& name);
    // Ends the run: panel 1 the run's whole time; panel 0 names every step that
    // failed, in red, then the steps that went ("done") and those of the plan
    // never reached ("not sent"); when none failed, the last command's report
    // with the steps done. Gives the failures, "step: reason".
    QStringList EndSteps();
    // A step of the run under way failed already.
    bool StepFailed() const { return collecting_ && !failures_.isEmpty(); }
    // The steps of the run under way that came before the current one: they
    // have reached the scale (or failed there). Empty outside a run.
    QStringList EarlierSteps() const {
        return collecting_ && !steps_.isEmpty() ? steps_.mid(0, steps_.size() - 1) : QStringList();
    }

    // The steps the run under way means to take, in order (a step whose action
    // is disabled when its turn comes is skipped); LaterSteps gives those after
    // the current one: what a run stopped now would leave unsent.
    void Plan(const QStringList& steps) { plan_ = steps; }
    QStringList LaterSteps() const {
        const qsizetype at = collecting_ ? plan_.indexOf(step_) : -1;
        return at < 0 ? QStringList() : plan_.mid(at + 1);
    }

    uint32_t StartTick() const { return startTick_; }
    // The result report's panel texts, for the given driver values.
    static QString ResultText(int lastError, const QString& message);
    static QString ExtendedTextsText(int count);
    static QString TimeText(uint32_t ms);

  private:
    void Failed(const QString& reason);
    IdleResult idle_;
    centre::Prompter& prompter_;
    QWidget* owner_;
    TickSource& ticks_;
    PanelWriter setPanel_;
    uint32_t startTick_ = 0;
    bool running_ = false;
    bool collecting_ = false;
    uint32_t runStartTick_ = 0;  // of the run under way
    QString step_;
    QStringList steps_;  // of the run under way, in order
    QStringList plan_;   // of the run under way
    QStringList failures_;
    QStringList failedSteps_;  // of the run under way
    QStringList notes_;        // of the run under way
    // The last report: whether it was a success, and the driver's message in it.
    bool lastOk_ = false;
    QString lastMessage_;
};

}  // namespace editor
