#pragma once
// The device actions of the equipment list: test every row, open a device,
// update its firmware, reset it, search the network for scales, the program
// settings, the label editor, About and the device information. They work on
// the list model and the driver objects and touch no widget: what needs a
// screen (the current row, the status line and the windows they open) they ask
// of a DeviceActionsView, which the main window is and tests can be; the
// information panel shows what GetInfo gives. What asks a scale runs on the
// scale's worker, which the view hands out; its answer comes back on the
// view's thread.

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "centre/shell/list_model.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/scale_editors.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"

class QObject;
class QWidget;

namespace centre {

class OperationCancel;
struct ProbeResult;

// The status text of a command the device refused or did not answer: opening
// (a text ending in "("), the code, " - ", the driver's message and the closing
// markup. A scale that did not answer is said so in the words every window uses.
// With address, the text begins with the device that was asked.
QString CommandErrorText(const QString& opening, int error, const QString& message,
                         const QString& address = {});

// What the status line adds when a full reset was cancelled.
extern const char* const kFullResetCancelledText;

// The text of a scale's display type: "big", "small", "internal", "english",
// or "unknown type (n)".
QString DisplayTypeText(int type);

// What a device told about itself, for the information panel.
struct DeviceInfo {
    bool scale = true;
    QString caption;
    // The device did not answer the link test, or it did (the fields follow).
    bool linkError = false, answered = false;
    // Every field was read; false when a driver call raised on the way.
    bool complete = false;
    // The fields read, in order: the panel's field name and its text.
    std::vector<std::pair<QString, QString>> fields;
};

// The terminal firmware choice: the serial port, the package and whether the
// terminal keeps its firmware unsaved.
struct TerminalFirmwareChoice {
    QString port, file;
    bool notSave = false;
};

class DeviceActionsView {
  public:
    virtual ~DeviceActionsView() = default;
    // The parent of the boxes the actions show.
    virtual QWidget* BoxParent() = 0;
    // The selected row (-1: none) and its column.
    virtual int CurrentRow() const = 0;
    virtual int CurrentColumn() const = 0;
    // The list is still coming in: nothing may add or test rows yet.
    virtual bool ListFilling() const = 0;
    virtual void SetStatusText(const QString& html) = 0;
    // The worker that asks the device at this address, and the object whose
    // thread its answers run on (they are dropped once it is gone).
    virtual ScaleWorker& WorkerFor(const QString& address) = 0;
    // The same with the service-mode driver.
    virtual ScaleWorker& ServiceWorkerFor(const QString& address) = 0;
    virtual QObject* ReplyContext() = 0;
    // The windows the actions open, each modal: they return when it closes.
    // The terminal window of a row; throws when the terminal driver is missing.
    virtual void OpenTerminalWindow(int row) = 0;
    // The scale data editor of a scale row; throws when it cannot be built.
    virtual void OpenScaleEditor(const ScaleEditorFiles& files) = 0;
    // False when cancelled.
    virtual bool ChooseTerminalFirmware(TerminalFirmwareChoice& choice) = 0;
    // The addresses the search found and the person chose; empty: cancelled or none.
    virtual QStringList SearchScales() = 0;
    virtual void EditProgramSettings() = 0;
    virtual void ShowAbout() = 0;
    // The list's rows or the program's settings were changed: they are saved now.
    virtual void ListChanged() {}
    virtual void SettingsChanged() {}
    // A firmware update or a full reset of the device at this address runs:
    // the window shows it with a Cancel that calls cancel (on this thread),
    // until EndOperation. A view without a window shows nothing.
    virtual void BeginOperation(const QString& /*address*/, const QString& /*text*/,
                                std::function<void()> /*cancel*/) {}
    virtual void EndOperation(const QString& /*address*/) {}
};

class TDeviceActions {
  public:
    // The driver objects are the window's: they may be replaced at any time.
    // editorOpen is the window's flag of an open device window.
    TDeviceActions(DeviceActionsView& view, ListScaleModel& model, com::OleObject& scaleDriver,
                   com::OleObject& serviceDriver, MProgrammSettings& settings, const Seams& seams,
                   RemoteControl& remote, bool& editorOpen);
    TDeviceActions(const TDeviceActions&) = delete;
    TDeviceActions& operator=(const TDeviceActions&) = delete;

    // Every row is being tested (the window keeps running meanwhile).
    bool Testing() const { return testRun_ != nullptr; }
    // Stops the test of every row: the rows not answered yet show nothing, the devices
    // not asked yet are not asked, and an answer still to come is dropped.
    void CancelTesting();

    // Tests every row, the devices side by side on their workers (with the service-mode
    // driver in service mode); while that test runs, stops it.
    void TestLinkAll();
    void Open();
    // The firmware update and the full reset run on the row's worker: the
    // status line says they are under way until the answer is in, and a second
    // one on the same device while one runs is refused.
    void UpdateFirmware();
    void FullResetScale();
    // The full reset of the device at this address (the offer after a firmware
    // update names the device that was updated, whatever is selected by then).
    void FullResetScaleAt(const QString& address);
    void Search();
    void ProgramSettings();
    void RunLabelDesigner();
    void About();
    // What the selected device tells about itself; false when no device
    // cell is selected (nothing was asked). On this thread, through the
    // window's driver object.
    bool GetInfo(DeviceInfo& info);
    // The caption and kind of the selected device, and what to ask it;
    // false when no device cell is selected.
    bool PrepareInfo(DeviceInfo& info, QString& address, int& port) const;
    // Asks the device through driver (on any thread) and fills info; the
    // message of a driver call that raised, empty when none did.
    static QString ReadDeviceInfo(const com::OleObject& driver, const QString& address, int port,
                                  DeviceInfo& info);
    // Firmware updates and full resets posted whose answer is not in yet (the
    // program asks before it ends one half way), and the memory writes the
    // window runs itself, counted here with them.
    int WritesUnderWay() const { return writesUnderWay_; }
    void WriteStarted() { ++writesUnderWay_; }
    void WriteEnded() { --writesUnderWay_; }

    // The error box of a driver call that raised.
    void ShowDriverCallError(const std::exception& e);
    void ShowDriverCallError(const QString& message);

  private:
    DeviceActionsView& view_;
    ListScaleModel& model_;
    com::OleObject& scaleDriver_;
    com::OleObject& serviceDriver_;
    MProgrammSettings& settings_;
    const Seams& seams_;
    RemoteControl& remote_;
    bool& editorOpen_;
    struct TestRun;
    std::shared_ptr<TestRun> testRun_;
    // Posts the run's next jobs while fewer than kProbeWidth are out.
    void PostTests(const std::shared_ptr<TestRun>& run);
    void TakeTest(const std::shared_ptr<TestRun>& run, const ProbeResult& result);
    void EndTest(std::shared_ptr<TestRun> run, bool stopped);  // by value: it lets go of testRun_
    int writesUnderWay_ = 0;
    // The cancels of the firmware updates and full resets under way, by address.
    std::map<QString, std::shared_ptr<OperationCancel>> cancels_;
    // Starts the window's progress of an operation at this address with its
    // cancel: the window's Cancel asks the driver to stop it (code 408 where
    // the operation takes a cancel).
    std::shared_ptr<OperationCancel> BeginOperation(const QString& address, const QString& text);
    void EndOperation(const QString& address);
};

}  // namespace centre
