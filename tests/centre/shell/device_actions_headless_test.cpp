// The device actions without a window: the list model, the real driver and
// simulated scales, and a view that records what the actions ask of a screen.

#include <gtest/gtest.h>

#include <QObject>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "centre/shell/device_actions.h"
#include "centre/shell/list_model.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"

using namespace centre;

namespace {

// Stands in for the window. It answers row, column and list filling from its public fields, keeps
// each status text, and records every window or choice the actions ask for as a string in calls,
// in order.
class RecordingView final : public DeviceActionsView {
  public:
    QWidget* BoxParent() override { return nullptr; }
    int CurrentRow() const override { return row; }
    int CurrentColumn() const override { return column; }
    bool ListFilling() const override { return filling; }
    void SetStatusText(const QString& html) override { status.push_back(html); }
    // Makes one worker per address on first request and keeps it in the map, so later requests for
    // that address reuse it. The worker receives a function that creates the scale driver, not a
    // driver.
    ScaleWorker& WorkerFor(const QString& address) override {
        std::unique_ptr<ScaleWorker>& worker = workers[address];
        if (!worker)
            worker = std::make_unique<ScaleWorker>(
                [] { return com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver"); }, address);
        return *worker;
    }
    // Works the same way but uses its own map and the service driver, so a scale worker and a
    // service worker for one address are never the same object.
    ScaleWorker& ServiceWorkerFor(const QString& address) override {
        std::unique_ptr<ScaleWorker>& worker = serviceWorkers[address];
        if (!worker)
            worker = std::make_unique<ScaleWorker>(
                [] { return com::CreateOleObject("ZemtaServiceDriver.ZemtaServiceOLEDriver"); }, address);
        return *worker;
    }
    QObject* ReplyContext() override { return &context; }
    // Appends " open" when the shared flag is set at the moment of the call. This shows whether
    // the actions marked the device window open before opening it.
    void OpenTerminalWindow(int at) override {
        calls.push_back("terminal:" + std::to_string(at) + (editorOpen && *editorOpen ? " open" : ""));
    }
    void OpenScaleEditor(const ScaleEditorFiles& files) override {
        calls.push_back("editor:" + files.address.toStdString() + (editorOpen && *editorOpen ? " open" : ""));
    }
    // With no firmware set, this acts as a cancelled choice: it returns false and leaves choice
    // untouched.
    bool ChooseTerminalFirmware(TerminalFirmwareChoice& choice) override {
        calls.push_back("firmware choice");
        if (!firmware) return false;
        choice = *firmware;
        return true;
    }
    QStringList SearchScales() override {
        calls.push_back("search");
        return found;
    }
    void EditProgramSettings() override { calls.push_back("settings"); }
    void ShowAbout() override { calls.push_back("about"); }

    // row -1 means no current row. The default column is the name column.
    int row = -1, column = kColName;
    bool filling = false;
    const bool* editorOpen = nullptr;
    std::optional<TerminalFirmwareChoice> firmware;
    QStringList found;
    std::vector<QString> status;
    std::vector<std::string> calls;
    QObject context;
    std::map<QString, std::unique_ptr<ScaleWorker>> workers, serviceWorkers;
};

class HeadlessDeviceActions : public DriverFixture {
  protected:
    // Creates the application object before any action runs. It puts the fakes behind seams_ and
    // lets createObject make real objects by their prog id.
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        scaleDriver_ = RegisterDriverWithShortTimeouts();
        fakes_.Fill(seams_);
        seams_.createObject = [](std::string_view progId) { return com::CreateOleObject(progId); };
        // The view reads the same flag the actions were given, so its records show the flag's
        // value at each call.
        view_.editorOpen = &editorOpen_;
    }
    // Rows of (number, address, type): type 0 a scale, 1 a terminal.
    void Fill(const std::vector<std::tuple<QString, std::string, int>>& rows) {
        for (const auto& [number, address, type] : rows) {
            const int row = model_.AppendRow();
            model_.SetCell(row, kColNumber, number);
            model_.SetCell(row, kColIPAddress, QString::fromStdString(address));
            model_.SetCell(row, kColType, QString::number(type));
        }
    }
    // A loopback address nothing listens on, so a link test of it fails after the driver's
    // time-out.
    static std::string SilentAddress() { return "127.0.0.254"; }

    RecordingView view_;
    ListScaleModel model_;
    com::OleObject scaleDriver_, serviceDriver_;
    MProgrammSettings settings_;
    Seams seams_;
    centretest::FakeSeams fakes_;
    centretest::FakePrompter& prompter_ = fakes_.prompter;
    centretest::RecordingRemote remote_;
    bool editorOpen_ = false;
    // Declared last, so every member it is built from is constructed before it.
    TDeviceActions actions_{view_,     model_, scaleDriver_, serviceDriver_,
                            settings_, seams_, remote_,      editorOpen_};
};

TEST_F(HeadlessDeviceActions, TestAllWritesEveryRowsResultIntoTheModel) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    Fill({{"1", scale->Address(), 0}, {"2", SilentAddress(), 0}});
    // Comparing the widget count before and after shows that TestLinkAll creates no widget.
    const qsizetype widgets = QApplication::allWidgets().size();
    actions_.TestLinkAll();
    EXPECT_EQ(QApplication::allWidgets().size(), widgets) << "the actions made a widget";
    // The tests run in the background. The wait pumps events for up to 30 s, which covers the
    // silent address's time-out.
    ASSERT_TRUE(centretest::WaitUntil([&] { return !actions_.Testing(); }, 30000));
    EXPECT_EQ(model_.Cell(0, kColLink), "OK");
    EXPECT_EQ(model_.Cell(0, kColSerialNo), "123456");
    EXPECT_EQ(model_.Cell(1, kColLink), "Error");
    EXPECT_EQ(model_.Cell(1, kColSerialNo), "");
    ASSERT_FALSE(view_.status.empty());
    // The simulator answers and the silent address does not, which gives "1 of 2".
    EXPECT_EQ(view_.status.back(), "Connection test finished: 1 of 2 answered.");
    EXPECT_TRUE(prompter_.boxes.empty());

    // While the list is still coming in, nothing is tested.
    model_.SetCell(0, kColLink, "");
    // While the list is still filling, TestLinkAll does nothing, so the cleared cell stays empty.
    view_.filling = true;
    actions_.TestLinkAll();
    EXPECT_EQ(model_.Cell(0, kColLink), "");
}

TEST_F(HeadlessDeviceActions, SearchAddsWhatWasFoundAfterTheHighestNumberAndSkipsListedAddresses) {
    // 7 is the highest number, and "x" is no number, so the new rows are numbered 8 and 9.
    Fill({{"7", "127.0.14.23", 0}, {"x", "127.0.14.5", 0}});
    view_.found = {"127.0.14.2", "127.0.14.23", "127.0.14.9"};
    actions_.Search();
    ASSERT_EQ(model_.rowCount(), 4);
    EXPECT_EQ(model_.Cell(2, kColNumber), "8");
    EXPECT_EQ(model_.Cell(2, kColName), QString::fromUtf8("Весы №8"));
    EXPECT_EQ(model_.Cell(2, kColIPAddress), "127.0.14.2");
    EXPECT_EQ(model_.Cell(3, kColNumber), "9");
    EXPECT_EQ(model_.Cell(3, kColIPAddress), "127.0.14.9");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "Not added, already in the equipment list: 127.0.14.23");
    // The search runs with the polling paused, and the load states follow the new list.
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "start:4", "resume"}));

    // Cancelled: nothing changes.
    view_.found.clear();
    // An empty search result counts as cancelled, and the model keeps its four rows.
    actions_.Search();
    EXPECT_EQ(model_.rowCount(), 4);
}

TEST_F(HeadlessDeviceActions, OpenOpensTheRowsWindowAndMarksTheDeviceWindowOpenMeanwhile) {
    Fill({{"1", "10.0.0.1", 0}, {"2", "10.0.0.2", 1}});
    view_.row = 1;
    // Row 1 is a terminal (type 1), so the terminal window opens. The flag is set during the call
    // and cleared after it.
    actions_.Open();
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"terminal:1 open"}));
    EXPECT_FALSE(editorOpen_);
    // A scale row opens its scale data editor.
    view_.row = 0;
    actions_.Open();
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"terminal:1 open", "editor:10.0.0.1 open"}));
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_FALSE(editorOpen_);
    // Nothing opens a second time over an open one.
    editorOpen_ = true;
    view_.row = 1;
    actions_.Open();
    EXPECT_EQ(view_.calls.size(), 2u);
}

TEST_F(HeadlessDeviceActions, ATerminalFirmwareUpdateEndsAtACancelledChoiceWithoutADriverCall) {
    Fill({{"1", SilentAddress(), 1}});
    view_.row = 0;
    // The prompter answers Yes to the warning. Then the firmware choice is cancelled, because
    // view_.firmware is unset.
    prompter_.answers = {true};
    scaleDriver_ = com::OleObject();  // any driver call would raise and show its box
    actions_.UpdateFirmware();
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"firmware choice"}));
    ASSERT_EQ(prompter_.boxes.size(), 1u);  // the warning only: no error, no reset offer
    EXPECT_TRUE(prompter_.boxes[0].question);
    // Polling is paused and resumed even when the update ends at the cancelled choice.
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
}

TEST_F(HeadlessDeviceActions, GetInfoGivesTheScalesFieldsOrItsSilence) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    Fill({{"1", scale->Address(), 0}, {"2", SilentAddress(), 0}});
    DeviceInfo info;
    view_.row = 0;
    // The number column gives no info, and GetInfo returns false.
    view_.column = kColNumber;  // the number column asks nothing
    EXPECT_FALSE(actions_.GetInfo(info));
    view_.column = kColIPAddress;
    ASSERT_TRUE(actions_.GetInfo(info));
    EXPECT_TRUE(info.scale && info.answered && info.complete && !info.linkError);
    EXPECT_EQ(info.caption, "Scale info<" + QString::fromStdString(scale->Address()) + ">");
    auto field = [&](const char* name) {
        auto it = std::find_if(info.fields.begin(), info.fields.end(),
                               [&](const auto& f) { return f.first == name; });
        return it == info.fields.end() ? QString("<none>") : it->second;
    };
    // The driver gives the serial with leading zeros here, while the link test put "123456" into
    // the model.
    EXPECT_EQ(field("strInfo_SerialNumber"), "00123456");
    EXPECT_EQ(field("strInfo_ScaleVersionDate"), "17.05.2020");
    EXPECT_EQ(field("strInfo_ExtTexts"), "2999");

    view_.row = 1;
    // A silent scale still gives true. The info has linkError set, no answer and no fields, and no
    // box is shown.
    ASSERT_TRUE(actions_.GetInfo(info));
    EXPECT_TRUE(info.linkError);
    EXPECT_FALSE(info.answered);
    EXPECT_TRUE(info.fields.empty());
    EXPECT_TRUE(prompter_.boxes.empty());
}

}  // namespace
