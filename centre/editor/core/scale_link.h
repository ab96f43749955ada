#pragma once
// What the editor's windows ask of one scale while they show it, through that
// scale's worker: the information the details page shows ("Refresh info" and
// its automatic refresh) and the virtual keyboard's lock, keys, sound and
// display poll. Each request returns at once; its answer comes back as a
// signal on the window's thread. A poll is not posted while the last one is
// outstanding, and a scale that did not answer is polled less often.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "centre/editor/core/display_readout.h"
#include "centre/editor/core/driver_defaults.h"
#include "centre/editor/core/scale_command.h"
#include "centre/shell/scale_worker.h"

namespace editor {

// What the windows say while the scale does not answer.
inline constexpr const char* kScaleDidNotAnswer = centre::kScaleNoAnswerText;
// What the windows say while a transfer waits for another program that holds the scale (a
// load, or a read: the holder named beside it says which).
inline constexpr const char* kWaitingForProgram = "waiting for the scale: another program holds it";
// The driver's result code of a scale that did not answer.
inline constexpr int kConnectionError = centre::kScaleNoAnswerError;

// What the link test and the members it fills gave.
struct ScaleInfoReading {
    bool answered = false;  // the link test left LastError 0
    int lastError = 0;
    QString lastErrorMessage;
    // The capabilities; empty where the installed driver lacks the member.
    std::optional<bool> noAlignPLUName, noTareWeight, extFonts;
    // The goods features; empty where the installed driver lacks the member.
    std::optional<bool> icePercent, productionDate;
    int displayType = 0;
    bool noDisplayInfo = false, noErrorStates = true;
    struct ErrorState {
        double dateTime = 0;
        int error = 0;
        bool fired = false;
        QString text;
    };
    std::vector<ErrorState> errorStates;
    QString model, serialNumber, version;
    double versionDate = 0;
    int extendedTextBlock = 0, lastMessageNo = 0, maxMessages = 0;
    DisplaySnapshot display;
};

// Runs the link test on driver and reads what it filled; a member that raises
// (other than a capability) throws.
ScaleInfoReading ReadScaleInfo(const com::OleObject& driver);

// What one poll of the display gave.
struct DisplayPoll {
    bool answered = false;
    bool noDisplayInfo = false;
    int decimalPosition = 0;
    DisplaySnapshot display;  // only when answered
};
// GetDisplayInfo and, when the scale answered, its decimal position.
DisplayPoll ReadDisplayPoll(const com::OleObject& driver);

// What the keyboard learns when it opens (after the link test and the lock).
struct KeyboardOpening {
    // False: the link test found no scale; nothing was locked or learnt (the
    // rest would wait out the time-out again for each call).
    bool answered = true;
    bool noErrorStates = false;
    bool noTareWeight = true;
};

// A driver object made by create for the scale at address, for a link: its
// own progress window off (it would show on the worker's thread; a driver
// without that member is taken as it is) and the address put.
com::OleObject ScaleDriver(const std::function<com::OleObject(std::string_view)>& create,
                           const QString& address);

class TScaleLink : public QObject {
    Q_OBJECT
  public:
    // driver: an object of the scale's own, its address already put; from now
    // on it is used on the worker's thread only. Every request runs in the
    // turn of address in the program's queue of that scale (none without one).
    explicit TScaleLink(com::OleObject driver, QObject* parent = nullptr, const QString& address = {});
    // The same, after reading the driver's defaults (with these settings
    // buffer members) from it on this thread, before the worker takes it.
    TScaleLink(com::OleObject driver, const std::vector<std::string>& settingsProperties, QObject* parent,
               const QString& address = {});
    ~TScaleLink() override;

    // What the driver held before it talked to the scale (empty unless read);
    // once the scale answered a refresh, the goods features and display type
    // are the scale's own (the goods dialog's fields, the logo size check).
    const DriverDefaults& Defaults() const { return defaults_; }

    // ---- The details page ----
    // Posts a refresh unless one is outstanding; false when skipped.
    bool RequestInfo();
    bool InfoOutstanding() const { return infoOutstanding_; }
    // The refresh interval after the last answer: 5000 ms while the scale
    // answers, longer while it does not.
    int InfoIntervalMs() const { return int(infoBackOff_.Wait().count()); }
    static constexpr int kInfoMs = 5000, kInfoCapMs = 40000;

    // ---- The virtual keyboard ----
    // The link test, the lock, the capabilities, then the lock and sound as
    // the boxes say.
    void OpenKeyboard(bool lock, bool soundOff);
    void PressKey(int value, bool held);
    void SetKeyboardLock(bool lock);
    void SetKeySound(bool soundOff);
    bool PollDisplay();
    bool DisplayOutstanding() const { return displayOutstanding_; }
    int DisplayIntervalMs() const { return int(displayBackOff_.Wait().count()); }
    static constexpr int kDisplayMs = 300, kDisplayCapMs = 5000;
    // The unlock at the close: it runs after the link is gone; a failure is
    // handed to report on the program's thread (never to this link).
    void UnlockAtClose(std::function<void(const QString& reason)> report);

    // ---- The window's commands: transfers, clears, a label printed ----
    // What a command does on the worker, with a way to show a new progress
    // text; it gives back what the window takes over when the command did not
    // raise (rows read from the scale), or nothing.
    // What a command's body is given besides the driver: called with a text, a new
    // progress text; wait, for its hold of the scale while another program loads it.
    struct Progress {
        std::function<void(const QString& text)> show;
        OtherProgramWait wait;
        void operator()(const QString& text) const {
            if (show) show(text);
        }
    };
    using CommandBody =
        std::function<std::function<void()>(const com::OleObject& driver, const Progress& progress)>;
    // One command at a time: false (nothing posted) while one runs. Otherwise
    // body runs on the worker; its progress texts come as CommandProgress,
    // then, on this thread, what it gave back and done with the driver's result.
    // what names the command for other windows waiting for the scale. The command
    // holds the scale (for writing unless writes is false) from before the body's
    // first packet to after its last: a load of another program of this computer is
    // waited for first, told as WaitingForProgram, and the body sends nothing before
    // that wait has ended (a hold the driver refuses runs no body).
    bool Command(CommandBody body, std::function<void(const CommandResult&)> done, const QString& what = {},
                 bool writes = true);
    bool CommandRunning() const { return commandRunning_; }
    // The command posted has not reached the scale yet: it waits for the
    // scale's turn (behind another window's transfer) or behind a request of
    // this link that does. Closing then drops it cleanly.
    bool CommandWaiting() const { return commandRunning_ && worker_.WaitingForTurn(); }
    // The running command waits for another program of this computer to finish its load
    // of the scale (WaitingForProgram): nothing of the command has reached the scale yet.
    bool CommandWaitingForProgram() const;
    // The window asks the person whether the running command may go: true when it has not
    // begun (nothing of it reached the scale). A question holds nothing: the command then
    // stands aside at its next look (at once in the program's queue, within the driver's
    // poll inside its lock wait, before its first packet once held), giving up its queue
    // turn, the driver's wait and its place in the writers' turn, and begins nowhere until
    // ResumeCommand or GiveUpCommandWait. False when it has begun, or none runs.
    bool HoldCommandBack();
    // The command stood aside for the question (CommandStoodAside was told or is coming).
    bool CommandStandsAside() const;
    // The question answered so that the command goes on: one that stood aside is posted
    // again behind whatever waits now, with a fresh wait for the scale (the driver's whole
    // limit); one that had not yet looked goes on where it was.
    void ResumeCommand();
    // The running command, unless it has begun, is given up, now or at its next look, and
    // sends nothing; its result is then no one's news (ReportAfterClose is not called).
    void GiveUpCommandWait();
    // How many times the running command was posted (1, plus one per resume after it
    // stood aside).
    int CommandPostings() const { return commandPostings_; }
    // While the command stands aside: whether the scale is free now for what it would do
    // (a hold that waits not at all, let go at once), and whom it met otherwise (empty when
    // the driver named nobody). told runs on this thread; false (nothing posted) while a
    // look is outstanding or no command was posted.
    bool ProbeHolder(std::function<void(bool free, const QString& holder)> told);
    // What the running command was posted as.
    const QString& CommandName() const { return commandName_; }
    // The link goes while its command runs on: report gets that command's
    // result on the program's thread when it ends (the window is gone then).
    void ReportAfterClose(std::function<void(const CommandResult&)> report);

    // ---- Any other exchange of the windows ----
    // job runs on the worker; its reply (or raised) on this link's thread,
    // unless the link is gone by then.
    void Post(centre::ScaleWorker::Job job, centre::ScaleWorker::Raised raised = {});

    // Requests not answered yet (all kinds).
    int Outstanding() const { return worker_.Outstanding(); }

  signals:
    void InfoRead(const editor::ScaleInfoReading& reading);
    void InfoFailed(const QString& message);
    void KeyboardOpened(const editor::KeyboardOpening& opening);
    void KeyboardOpenFailed(const QString& message);
    void DisplayPolled(const editor::DisplayPoll& poll);
    void DisplayPollFailed(const QString& message);
    void CommandProgress(const QString& text);
    // A request waits for the scale's turn (waiting true; busyWith: what
    // another window runs on the scale), or got it after waiting (false).
    void WaitingForScale(bool waiting, const QString& busyWith);
    // The running command waits for another program's load of the scale (waiting true;
    // holder: whom, as the driver names it, or empty), or no longer does (false).
    void WaitingForProgram(bool waiting, const QString& holder);
    // The running command stood aside for the window's question (HoldCommandBack).
    void CommandStoodAside();

  private:
    struct CommandWait;
    struct CommandJob;
    // Posts the running command (again) to the worker.
    void PostCommand();
    std::shared_ptr<CommandWait> commandWait_;
    std::shared_ptr<CommandJob> commandJob_;
    int commandPostings_ = 0;
    bool probeOutstanding_ = false;
    DriverDefaults defaults_;
    centre::ScaleWorker worker_;
    bool infoOutstanding_ = false, displayOutstanding_ = false, commandRunning_ = false;
    QString commandName_;
    // Where the running command's result goes once this link is gone.
    std::shared_ptr<std::function<void(const CommandResult&)>> afterClose_;
    centre::PollBackOff infoBackOff_{std::chrono::milliseconds(kInfoMs),
                                     std::chrono::milliseconds(kInfoCapMs)};
    centre::PollBackOff displayBackOff_{std::chrono::milliseconds(kDisplayMs),
                                        std::chrono::milliseconds(kDisplayCapMs)};
};

}  // namespace editor
