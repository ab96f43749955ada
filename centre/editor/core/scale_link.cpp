#include "centre/editor/core/scale_link.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "centre/shell/scale_queue.h"
#include "common/goods_record_room.h"

namespace editor {

namespace {

// A keyboard call whose failure changes nothing: the display poll tells
// whether the scale answers.
void Quietly(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

}  // namespace

ScaleInfoReading ReadScaleInfo(const com::OleObject& d) {
    ScaleInfoReading r;
    d.Call("TestLink");
    r.lastError = d.Get("LastError").ToInt();
    if (r.lastError != 0) {
        r.lastErrorMessage = DriverText(d, "LastErrorMessage");
        return r;
    }
    r.answered = true;
    ProbeCapabilities(d, r.noAlignPLUName, r.noTareWeight, r.extFonts);
    r.icePercent = ProbeMember(d, "IcePercent");
    r.productionDate = ProbeMember(d, "ProductionDate");
    r.displayType = d.Get("DisplayType").ToInt();
    r.noDisplayInfo = d.Get("NoDisplayInfo").ToBool();
    r.noErrorStates = d.Get("NoErrorStates").ToBool();
    if (!r.noErrorStates) {
        // The count is read on every pass, as the driver may change it.
        for (int i = 0; i < d.Get("ErrorStatesCount").ToInt(); ++i) {
            d.Put("ErrorState_CurrentNo", com::Variant(int32_t(i + 1)));
            r.errorStates.push_back({d.Get("ErrorState_DateTime").ToDate(), d.Get("ErrorState_Error").ToInt(),
                                     d.Get("ErrorState_Fired").ToBool(),
                                     DriverText(d, "ErrorState_ErrorText")});
        }
    }
    r.model = DriverText(d, "ScaleModel");
    r.serialNumber = DriverText(d, "SerialNumber");
    r.version = DriverText(d, "ScaleVersion");
    r.versionDate = d.Get("ScaleVersionDate").ToDate();
    r.extendedTextBlock = d.Get("ExtendedTextBlock").ToInt();
    r.lastMessageNo = d.Get("LastMessageNo").ToInt();
    r.maxMessages = d.Get("MaxMessages").ToInt();
    r.display = ReadDisplaySnapshot(d);
    return r;
}

DisplayPoll ReadDisplayPoll(const com::OleObject& d) {
    DisplayPoll p;
    d.Call("GetDisplayInfo");
    p.noDisplayInfo = d.Get("NoDisplayInfo").ToBool();
    if (d.Get("LastError").ToInt() != 0) return p;
    p.answered = true;
    Quietly([&] { d.Call("GetSettings"); });
    p.decimalPosition = d.Get("Settings_DecimalPosition").ToInt();
    p.display = ReadDisplaySnapshot(d);
    return p;
}

using Reply = centre::ScaleWorker::Reply;
using AtClose = centre::ScaleWorker::AtClose;

com::OleObject ScaleDriver(const std::function<com::OleObject(std::string_view)>& create,
                           const QString& address) {
    com::OleObject driver = create("ZemtaDriver.ZemtaOLEDriver");
    try {
        driver.Put("Driver_EnableShowProgress", com::Variant(false));
    } catch (const std::exception&) {
    }
    driver.Put("IPAddress", com::Variant(address.toStdU16String()));
    return driver;
}

TScaleLink::TScaleLink(com::OleObject driver, QObject* parent, const QString& address)
    : QObject(parent), worker_(centre::ScaleWorker::Given(std::move(driver)), address) {
    worker_.SetWaitNotice(
        this, [this](bool waiting, const QString& busyWith) { emit WaitingForScale(waiting, busyWith); });
}

TScaleLink::TScaleLink(com::OleObject driver, const std::vector<std::string>& settingsProperties,
                       QObject* parent, const QString& address)
    : QObject(parent),
      defaults_(ReadDriverDefaults(driver, settingsProperties)),
      worker_(centre::ScaleWorker::Given(std::move(driver)), address) {
    worker_.SetWaitNotice(
        this, [this](bool waiting, const QString& busyWith) { emit WaitingForScale(waiting, busyWith); });
}

bool TScaleLink::RequestInfo() {
    if (infoOutstanding_) return false;
    infoOutstanding_ = true;
    worker_.Post(
        this,
        [this](const com::OleObject& d) -> Reply {
            return [this, reading = ReadScaleInfo(d)] {
                infoOutstanding_ = false;
                infoBackOff_.Answered(reading.answered);
                if (reading.answered) {
                    if (reading.icePercent) defaults_.icePercent = *reading.icePercent;
                    if (reading.productionDate) defaults_.productionDate = *reading.productionDate;
                    defaults_.displayType = reading.displayType;
                }
                emit InfoRead(reading);
            };
        },
        [this](const QString& message) {
            infoOutstanding_ = false;
            emit InfoFailed(message);
        });
    return true;
}

void TScaleLink::OpenKeyboard(bool lock, bool soundOff) {
    worker_.Post(
        this,
        [this, lock, soundOff](const com::OleObject& d) -> Reply {
            // From the lock on, every way out unlocks the scale's keyboard
            // (the window's close posts the unlock).
            Quietly([&] { d.Call("TestLink"); });
            KeyboardOpening opening;
            int linkError = 0;
            Quietly([&] { linkError = d.Get("LastError").ToInt(); });
            if (linkError == centre::kScaleNoAnswerError) {
                opening.answered = false;
                return [this, opening] {
                    displayBackOff_.Answered(false);  // tried again at the silent pace
                    emit KeyboardOpened(opening);
                };
            }
            Quietly([&] { d.Call("KeyboardLock"); });
            // Firmware without an error-state log takes neither box; a driver
            // that cannot say fails the opening.
            opening.noErrorStates = d.Get("NoErrorStates").ToBool();
            try {
                opening.noTareWeight = d.Get("NoTareWeight").ToBool();
            } catch (const std::exception&) {
                opening.noTareWeight = true;
            }
            Quietly([&] { d.Call(lock ? "KeyboardLock" : "KeyboardUnlock"); });
            Quietly([&] { d.Put("EnKeyboardPressSound", com::Variant(!soundOff)); });
            return [this, opening] { emit KeyboardOpened(opening); };
        },
        [this](const QString& message) { emit KeyboardOpenFailed(message); });
}

void TScaleLink::PressKey(int value, bool held) {
    worker_.Post(
        this,
        [value, held](const com::OleObject& d) -> Reply {
            Quietly([&] { d.Call("PressKeyOnScale", {com::Variant(int32_t(value)), com::Variant(held)}); });
            return {};
        },
        // A key pressed before the window closed is sent all the same.
        {}, AtClose::Run);
}

void TScaleLink::SetKeyboardLock(bool lock) {
    worker_.Post(this, [lock](const com::OleObject& d) -> Reply {
        Quietly([&] { d.Call(lock ? "KeyboardLock" : "KeyboardUnlock"); });
        return {};
    });
}

void TScaleLink::SetKeySound(bool soundOff) {
    worker_.Post(this, [soundOff](const com::OleObject& d) -> Reply {
        Quietly([&] { d.Put("EnKeyboardPressSound", com::Variant(!soundOff)); });
        return {};
    });
}

bool TScaleLink::PollDisplay() {
    if (displayOutstanding_) return false;
    displayOutstanding_ = true;
    worker_.Post(
        this,
        [this](const com::OleObject& d) -> Reply {
            return [this, poll = ReadDisplayPoll(d)] {
                displayOutstanding_ = false;
                displayBackOff_.Answered(poll.answered);
                emit DisplayPolled(poll);
            };
        },
        [this](const QString& message) {
            displayOutstanding_ = false;
            emit DisplayPollFailed(message);
        });
    return true;
}

void TScaleLink::ReportAfterClose(std::function<void(const CommandResult&)> report) {
    if (afterClose_) *afterClose_ = std::move(report);
}

// A command's way to the scale, shared by the window's thread and the worker: whether it
// has begun, whether it waits for another program, and the window's say over it while it
// has not begun. One state under one lock:
//
//   phase      event (who)                          then
//   Queued     a checkpoint, nothing asked (worker) goes on; at Begin: Begun
//   Queued     a checkpoint while asked (worker)    Withdrawn: the job ends or leaves the
//                                                   queue unrun, holding nothing
//   Queued     a checkpoint, given up (worker)      Ended, givenUp: nothing was sent
//   Queued     HoldBack (window)                    asked; a waiter in the queue is woken
//   Withdrawn  Resume (window)                      Queued: posted again, a fresh wait
//   Withdrawn  GiveUp (window)                      Ended, givenUp
//   Begun      HoldBack (window)                    refused: it goes on to its end
//   Begun      the posting's end (worker)           Ended
//
// The checkpoints: the queue's turn waited for, before the hold, every question of the
// driver while its lock wait lasts, and once held, before the body's first packet. A
// question to the person never blocks the worker: an asked command holds neither the
// program's queue turn nor the driver's lock, nor its place in the driver's writers' turn.
struct TScaleLink::CommandWait {
    enum Phase { Queued, Begun, Withdrawn, Ended };
    std::atomic<bool> waiting{false};  // inside the wait for another program now
    std::atomic<bool> givenUp{false};  // the command ended so: nothing was sent

    // A checkpoint of one posting before the command's first packet; begin: the body goes
    // next. False: the command goes no further now; aside (the posting's own) turns true
    // when it stood aside for the question, so that a resume coming meanwhile (which
    // posts it again) never makes this posting go on or end the command.
    bool GoOn(bool& aside, bool begin = false) {
        std::lock_guard lock(mutex_);
        if (aside) return false;
        if (phase_ != Queued) return phase_ == Begun;
        if (giveUp_) {
            phase_ = Ended;
            givenUp = true;
            return false;
        }
        if (asked_) {
            phase_ = Withdrawn;
            aside = true;
            return false;
        }
        if (begin) phase_ = Begun;
        return true;
    }
    bool StandsAside() {
        std::lock_guard lock(mutex_);
        return phase_ == Withdrawn;
    }
    void End() {
        std::lock_guard lock(mutex_);
        phase_ = Ended;
    }
    bool HoldBack() {
        {
            std::lock_guard lock(mutex_);
            if (phase_ == Begun || phase_ == Ended || giveUp_) return false;
            asked_ = true;
        }
        centre::ScaleQueue::Wake();
        return true;
    }
    // True: it had withdrawn, and is to be posted again now.
    bool Resume() {
        std::lock_guard lock(mutex_);
        asked_ = false;
        if (phase_ != Withdrawn) return false;
        phase_ = Queued;
        return true;
    }
    // True: it had withdrawn, and ends here unsent.
    bool GiveUpUnlessBegun() {
        bool ended = false;
        {
            std::lock_guard lock(mutex_);
            asked_ = false;
            if (phase_ == Begun || phase_ == Ended) return false;
            giveUp_ = true;
            if (phase_ == Withdrawn) {
                phase_ = Ended;
                givenUp = true;
                ended = true;
            }
        }
        centre::ScaleQueue::Wake();
        return ended;
    }

  private:
    std::mutex mutex_;
    Phase phase_ = Queued;
    bool asked_ = false, giveUp_ = false;
};

bool TScaleLink::CommandWaitingForProgram() const {
    return commandRunning_ && commandWait_ && commandWait_->waiting;
}

bool TScaleLink::CommandStandsAside() const {
    return commandRunning_ && commandWait_ && commandWait_->StandsAside();
}

bool TScaleLink::HoldCommandBack() {
    return commandRunning_ && commandWait_ && commandWait_->HoldBack();
}

void TScaleLink::ResumeCommand() {
    if (!commandWait_ || !commandWait_->Resume()) return;
    ++commandPostings_;
    PostCommand();
}

void TScaleLink::GiveUpCommandWait() {
    if (!commandWait_ || !commandWait_->GiveUpUnlessBegun()) return;
    commandRunning_ = false;
    // Kept to post it again; its callbacks go after this call, not inside it.
    if (QCoreApplication* app = QCoreApplication::instance(); app && commandJob_)
        QMetaObject::invokeMethod(
            app, [job = std::move(commandJob_)] {}, Qt::QueuedConnection);
}

TScaleLink::~TScaleLink() {
    // The window went without asking (the program ends): a command that has not begun
    // never does.
    GiveUpCommandWait();
    // What the command's callbacks hold goes on the window's thread after the window is
    // gone, never in the middle of its destruction.
    if (QCoreApplication* app = QCoreApplication::instance(); app && commandJob_)
        QMetaObject::invokeMethod(
            app, [job = std::move(commandJob_)] {}, Qt::QueuedConnection);
}

namespace {

// The driver's result of a command given up before its first packet.
CommandResult GivenUpResult() {
    CommandResult result;
    result.read = true;
    result.lastError = 8;
    result.lastErrorMessage = "Command execution terminated";
    result.note = "Nothing was sent";
    return result;
}

}  // namespace

// What the running command was posted with, kept for a posting again after it stood aside.
struct TScaleLink::CommandJob {
    CommandBody body;
    std::function<void(const CommandResult&)> done;
    bool writes = true;
};

bool TScaleLink::Command(CommandBody body, std::function<void(const CommandResult&)> done,
                         const QString& what, bool writes) {
    if (commandRunning_) return false;
    commandRunning_ = true;
    commandName_ = what;
    commandPostings_ = 1;
    afterClose_ = std::make_shared<std::function<void(const CommandResult&)>>();
    commandWait_ = std::make_shared<CommandWait>();
    commandJob_ = std::make_shared<CommandJob>(CommandJob{std::move(body), std::move(done), writes});
    PostCommand();
    return true;
}

void TScaleLink::PostCommand() {
    QPointer<TScaleLink> self(this);
    const std::shared_ptr<CommandJob> job = commandJob_;
    const std::shared_ptr<CommandWait> wait = commandWait_;
    worker_.Post(
        this,
        [this, self, job, afterClose = afterClose_, wait](const com::OleObject& d) -> Reply {
            // Handed to the program's object, like every reply, so the texts
            // keep their order with the command's end.
            auto toWindow = [self](std::function<void(TScaleLink&)> tell) {
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        app,
                        [self, tell = std::move(tell)] {
                            if (self) tell(*self);
                        },
                        Qt::QueuedConnection);
            };
            Progress progress;
            progress.show = [toWindow](const QString& text) {
                toWindow([text](TScaleLink& link) { emit link.CommandProgress(text); });
            };
            auto tellWaiting = [toWindow, wait](bool waiting, const QString& holder) {
                wait->waiting = waiting;
                toWindow(
                    [waiting, holder](TScaleLink& link) { emit link.WaitingForProgram(waiting, holder); });
            };
            // Whether this posting stood aside for the window's question.
            auto aside = std::make_shared<bool>(false);
            progress.wait.goOn = [wait, aside] { return wait->GoOn(*aside); };
            progress.wait.waiting = tellWaiting;
            std::function<void()> takeOver;
            CommandResult result;
            if (!wait->GoOn(*aside)) {
                result = GivenUpResult();
            } else {
                result = RunScaleCommand(d, [&] {
                    // The driver asks goOn only while it waits, so its first question
                    // marks the wait's beginning also where it names no holder.
                    bool told = false;
                    const ScaleHold hold(
                        d, job->writes,
                        [&] {
                            if (!told) {
                                told = true;
                                tellWaiting(true, {});
                            }
                            return wait->GoOn(*aside);
                        },
                        [&](const std::u16string& holder) {
                            told = true;
                            tellWaiting(true, QString::fromStdU16String(holder));
                        });
                    if (told) tellWaiting(false, {});
                    // LastError says why nothing was held; the body would only meet it again.
                    if (hold.Failed()) return;
                    // The window's question may be up: nothing goes until it is answered.
                    if (!wait->GoOn(*aside, true)) return;
                    Progress inside = progress;
                    inside.wait.held = hold.Held();
                    takeOver = job->body(d, inside);
                });
                if (wait->givenUp) result = GivenUpResult();
            }
            wait->waiting = false;
            // Stood aside for the window's question: the hold and the turn are given up
            // with this job's end; the command's result comes from its next posting.
            if (*aside)
                return [self] {
                    if (self) emit self->CommandStoodAside();
                };
            wait->End();
            // Behind the reply: when the link is gone by the time the reply
            // would run (the window closed meanwhile), the result still goes
            // where the window said at its close, never nowhere; a command the
            // close gave up before it began sent nothing and has nothing to say.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [self, afterClose, result, wait] {
                        if (!self && *afterClose && !wait->givenUp) (*afterClose)(result);
                    },
                    Qt::QueuedConnection);
            return [this, takeOver = std::move(takeOver), result, done = job->done] {
                commandRunning_ = false;
                commandJob_.reset();
                CommandResult shown = result;
                if (takeOver && !result.raised) {
                    try {
                        takeOver();
                    } catch (const std::exception& e) {
                        shown.raised = true;
                        shown.failure = QString::fromUtf8(e.what());
                    }
                }
                if (done) done(shown);
            };
        },
        [this, done = job->done](const QString& message) {
            commandRunning_ = false;
            commandJob_.reset();
            CommandResult result;
            result.raised = true;
            result.failure = message;
            if (done) done(result);
        },
        centre::ScaleWorker::AtClose::Drop, commandName_,
        // In the program's queue, the question stands it aside as well.
        [self, wait, aside = std::make_shared<bool>(false)] {
            if (wait->GoOn(*aside)) return false;
            if (*aside && QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self] {
                        if (self) emit self->CommandStoodAside();
                    },
                    Qt::QueuedConnection);
            return true;
        });
}

bool TScaleLink::ProbeHolder(std::function<void(bool free, const QString& holder)> told) {
    if (probeOutstanding_ || !commandJob_) return false;
    probeOutstanding_ = true;
    const bool writes = commandJob_->writes;
    worker_.Post(
        this,
        [this, writes, told](const com::OleObject& d) -> Reply {
            // A hold that waits not at all: taken (and let go at once) when nobody holds
            // the scale, else refused at its first look, having named whom it met.
            QString holder;
            bool free = false;
            try {
                const ScaleHold hold(
                    d, writes, [] { return false; },
                    [&holder](const std::u16string& named) { holder = QString::fromStdU16String(named); });
                free = !hold.Failed();
            } catch (const std::exception&) {
            }
            return [this, told, free, holder] {
                probeOutstanding_ = false;
                if (told) told(free, holder);
            };
        },
        [this](const QString&) { probeOutstanding_ = false; });
    return true;
}

void TScaleLink::Post(centre::ScaleWorker::Job job, centre::ScaleWorker::Raised raised) {
    worker_.Post(this, std::move(job), std::move(raised));
}

void TScaleLink::UnlockAtClose(std::function<void(const QString& reason)> report) {
    worker_.Post(
        this,
        [report = std::move(report)](const com::OleObject& d) -> Reply {
            QString reason;
            try {
                d.Call("KeyboardUnlock");
                if (const int error = d.Get("LastError").ToInt(); error != 0)
                    reason = QString::number(error) + " - " + DriverText(d, "LastErrorMessage");
            } catch (const std::exception& e) {
                reason = QString::fromUtf8(e.what());
            }
            // The window is gone by now: the program's own object carries the report.
            if (!reason.isEmpty() && report)
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        app, [report, reason] { report(reason); }, Qt::QueuedConnection);
            return {};
        },
        {}, AtClose::Run);
}

}  // namespace editor
