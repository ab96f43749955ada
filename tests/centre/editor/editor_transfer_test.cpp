// The editor's goods and hot key commands against the real driver and a
// simulated scale: what is sent is read back from the scale into an empty
// grid, and a refused send leaves the scale's goods as they were.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "centre/editor/core/hot_key_model.h"
#include "centre/editor/core/scale_link.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/strings.h"
#include "common/goods_record_room.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/centre/editor/goods_row_fill.h"

using namespace editor;
using centretest::Screenshot;

namespace {

// The reply delay of the slow scale the transfers meet on.
constexpr int kSlowReplyMs = 4;
// The reply delay that keeps a send going while a test brings another window to meet it: a
// tenth of the driver's shortest reply time-out, so the send goes on, slowly, for as long
// as a busy machine takes to get there, and the test waits for the meeting itself.
constexpr int kHoldingReplyMs = 50;

// The window's driver as it tells a waiting hold whom it waits for: every member and face
// of the real object, but its hold names holder once, when the wait begins, as the
// driver's lock names the program that holds the scale.
class HolderNamingDriver final : public com::IDispatch, public IZemtaScaleHold {
  public:
    HolderNamingDriver(com::OleObject real, std::u16string holder)
        : real_(std::move(real)), holder_(std::move(holder)) {}
    com::HRESULT QueryInterface(const com::GUID& iid, void** object) override {
        if (iid == IID_IZemtaScaleHold) {
            *object = static_cast<IZemtaScaleHold*>(this);
        } else if (iid == com::IID_IDispatch || iid == com::IID_IUnknown) {
            *object = static_cast<com::IDispatch*>(this);
        } else {
            return real_.Dispatch()->QueryInterface(iid, object);
        }
        AddRef();
        return com::S_OK;
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }
    com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID* id) override {
        return real_.Dispatch()->GetIDsOfNames(name, id);
    }
    com::HRESULT Invoke(com::DISPID id, uint16_t flags, const std::vector<com::Variant>& args,
                        com::Variant* result, com::ExcepInfo* excepInfo, uint32_t* argErr) override {
        return real_.Dispatch()->Invoke(id, flags, args, result, excepInfo, argErr);
    }
    com::HRESULT HoldScale(int32_t write, IZemtaHoldWait* wait) override {
        class Naming final : public IZemtaHoldWait {
          public:
            Naming(IZemtaHoldWait* inner, const std::u16string& holder) : inner_(inner), holder_(holder) {}
            bool GoOn() override {
                if (!told_ && inner_) inner_->Waiting(holder_);
                told_ = true;
                return inner_ == nullptr || inner_->GoOn();
            }

          private:
            IZemtaHoldWait* inner_;
            const std::u16string& holder_;
            bool told_ = false;
        } naming(wait, holder_);
        return Face()->HoldScale(write, &naming);
    }
    com::HRESULT ReleaseScale() override { return Face()->ReleaseScale(); }

  private:
    ~HolderNamingDriver() {
        if (face_) face_->Release();
    }
    IZemtaScaleHold* Face() {
        if (!face_) {
            void* face = nullptr;
            EXPECT_EQ(real_.Dispatch()->QueryInterface(IID_IZemtaScaleHold, &face), com::S_OK);
            face_ = static_cast<IZemtaScaleHold*>(face);
        }
        return face_;
    }
    com::OleObject real_;
    std::u16string holder_;
    IZemtaScaleHold* face_ = nullptr;
    std::atomic<uint32_t> references_{1};
};

class EditorTransfer : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
    }
    TMainScaleDataForm& OpenOn(const sim::IdentityConfig& identity = {}) {
        scale_ = sim::ScaleSimulator::StartUdp();
        EXPECT_NE(scale_, nullptr);
        scale_->SetIdentity(identity);
        return Open(QString::fromStdString(scale_->Address()));
    }
    static void Row(TGoodsGrid& g, int r, int number, const QString& name) {
        editortest::PersonRow(g, r, number, name);
    }
    // The goods the scale holds, read into an emptied grid by the get.
    std::vector<GoodsRow> ReadBack(TMainScaleDataForm& w) {
        w.Goods.SetRowCount(1);
        w.ActionPLU_UploadPLUExecute();
        EXPECT_TRUE(WaitForScale(w));
        EXPECT_TRUE(w.StatusPanel(0).contains("Command executed successfully."))
            << w.StatusPanel(0).toStdString();
        std::vector<GoodsRow> rows;
        for (int r = 1; r < w.Goods.RowCount(); ++r) rows.push_back(w.Goods.Row(r));
        return rows;
    }
    // Another window's "Get reports" on the scale at address: it holds the scale's
    // turn from when it gets it until release is set.
    static std::unique_ptr<centre::ScaleWorker> AnotherWindowHolds(
        const QString& address, std::shared_ptr<std::atomic<bool>> release) {
        auto other =
            std::make_unique<centre::ScaleWorker>(centre::ScaleWorker::Given(com::OleObject()), address);
        other->Post(
            qApp,
            [release](const com::OleObject&) -> centre::ScaleWorker::Reply {
                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return [] {};
            },
            {}, centre::ScaleWorker::AtClose::Drop, "Get reports");
        return other;
    }
    // "Yes" to closing w, then the other window's exchange ends, and every closed
    // window's work with it.
    void CloseThenLetTheOtherGo(TMainScaleDataForm& w, centre::ScaleWorker& other,
                                std::atomic<bool>& release) {
        prompter_.answers = {true};
        w.reject();
        EXPECT_FALSE(w.isVisible());
        Close();
        release = true;
        ASSERT_TRUE(centretest::WaitUntil([&] { return !other.Busy(); }));
        centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(10));
        QCoreApplication::processEvents();
    }
    bool Succeeded(TMainScaleDataForm& w) {
        return w.StatusPanel(0).contains("Command executed successfully. (0 - ");
    }
    std::unique_ptr<sim::ScaleSimulator> scale_;
};

TEST_F(EditorTransfer, NoRowsSendsNothing) {
    TMainScaleDataForm& w = OpenOn();
    const size_t before = scale_->Journal().size();
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(scale_->Journal().size(), before);
    EXPECT_TRUE(w.StatusPanel(1).startsWith("Time execute "));
    EXPECT_TRUE(prompter_.boxes.empty());
}

// What the goods get hands over replaces the grid's rows whole: message lines
// and a picture the rows held before are gone. (What comes back field by
// field is the core's own test.)
TEST_F(EditorTransfer, AGetReplacesTheGridsRowsWhole) {
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(4);
    Row(w.Goods, 1, 11, "Bread");
    Row(w.Goods, 2, 12, QString::fromUtf8("Сыр «Российский»"));
    Row(w.Goods, 3, 13, "Milk");
    w.Goods.SetCell(2, kColMessage1, "Ingredients: milk\r\nKeep cold");
    w.Goods.SetCell(2, kColMessage2, "Best before");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    EXPECT_TRUE(prompter_.boxes.empty());
    for (int r = 1; r < 4; ++r) w.Goods.SetCell(r, kColMessage16, "stale");
    w.Goods.SetPicture(1, QImage(4, 4, QImage::Format_RGB32));
    w.Goods.SetCell(3, kColName, "Changed here");
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    ASSERT_EQ(w.Goods.RowCount(), 4);
    for (int r = 1; r < 4; ++r) EXPECT_EQ(w.Goods.Cell(r, kColMessage16), "") << r;
    EXPECT_TRUE(w.Goods.Row(1).picture.isNull());
    EXPECT_EQ(w.Goods.Cell(3, kColName), "Milk");
    EXPECT_EQ(w.Goods.Cell(2, kColMessage1), "Ingredients: milk\r\nKeep cold");
    w.pagesMain->setCurrentWidget(w.tabPLU);
    Screenshot(w, "editor-goods-read-back");
}

// A send the core refuses shows its reason in a box and the status bar in bold
// red, cut to the panel's width; the scale keeps its goods. (Every kind of
// row that cannot go is the core's own table.)
TEST_F(EditorTransfer, ARefusedSendIsShownInABoxAndInRed) {
    settings_.ClearPLUBeforeDownload = true;
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 1, "Kept one");
    Row(w.Goods, 2, 2, "Kept two");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    prompter_.boxes.clear();
    const size_t requests = scale_->Journal().size();
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 7, "New");
    Row(w.Goods, 2, 8, "Broken");
    w.Goods.SetCell(2, kColDep, "150");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Error call driver function!\n\n("))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[0].text.contains("Goods row 2: Dep 150"))
        << prompter_.boxes[0].text.toStdString();
    // The report says the send failed, whatever the driver's last result was.
    EXPECT_TRUE(
        w.StatusPanel(0).startsWith("<B><FONT color=\"#FF0000\">Command execution error. (Goods row 2"))
        << w.StatusPanel(0).toStdString();
    // Shown bold red, as a success is bold teal, even cut to the panel's width.
    const auto* panel = w.findChild<QLabel*>("StatusPanel0");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->text().startsWith("<B><FONT color=\"#FF0000\">")) << panel->text().toStdString();
    Screenshot(w, "editor-goods-refused-send");
    EXPECT_EQ(scale_->Journal().size(), requests);  // nothing reached the scale
    const std::vector<GoodsRow> kept = ReadBack(w);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].cells[kColName], "Kept one");
    EXPECT_EQ(kept[1].cells[kColName], "Kept two");
}

// A large record carries as much of a name as the scale says: a name one byte
// longer is refused before the scale is cleared, by the rule the loading daemon
// uses, and a name at the room goes and reads back whole.
TEST_F(EditorTransfer, ANamePastALargeRecordsRoomIsRefusedBeforeTheClear) {
    settings_.ClearPLUBeforeDownload = true;
    sim::IdentityConfig identity;
    identity.recordSizeCode = 128;
    identity.extraNameLength = 20;  // 36 + 20 name bytes
    TMainScaleDataForm& w = OpenOn(identity);
    const QString atRoom = "Large " + QString(49, 'L') + "!";
    ASSERT_EQ(atRoom.size(), 56);
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 1, "Kept one");
    Row(w.Goods, 2, 2, atRoom);
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    std::vector<GoodsRow> held = ReadBack(w);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].cells[kColName], atRoom);

    prompter_.boxes.clear();
    const size_t requests = scale_->Journal().size();
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 7, "New");
    Row(w.Goods, 2, 8, atRoom + "?");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_GE(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(prompter_.boxes[0].text.contains(
        "Goods row 2, Name: 57 bytes, but the scale keeps 56 in its goods record: nothing was sent"))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_EQ(scale_->Journal().size(), requests);  // nothing reached the scale
    held = ReadBack(w);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].cells[kColName], "Kept one");
    EXPECT_EQ(held[1].cells[kColName], atRoom);
}

// The box "Send/receive hotkeys" sends and gets the map with the goods, and
// the get fills goods column 1 and the map page; "Get hotkeys map" shows its
// page. (The map's keys at every size are the core's own test.)
TEST_F(EditorTransfer, HotKeysThroughTheScaleWithTheGoods) {
    TMainScaleDataForm& w = OpenOn();
    w.chkAutoSendHotKeys->setChecked(true);
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 120, "Apples");
    Row(w.Goods, 2, 999999, "Pears");
    w.HotKeys.SetValue(7, "120");
    w.HotKeys.SetValue(130, "120");
    w.HotKeys.SetValue(168, "999999");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    w.HotKeys.SetAll(55);
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    EXPECT_EQ(w.Goods.Cell(1, kColButton), "7, 130");
    EXPECT_EQ(w.Goods.Cell(2, kColButton), "168");
    EXPECT_EQ(w.HotKeys.Value(7), "120");
    EXPECT_EQ(w.HotKeys.Value(1), "0");
    EXPECT_EQ(w.HotKeys.Value(200), "55");  // not the scale's
    // The map alone, on its page.
    w.HotKeys.SetAll(0);
    w.Action_UploadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.pagesMain->currentWidget(), w.tabHotKeys);
    EXPECT_EQ(w.HotKeys.Value(168), "999999");
    EXPECT_EQ(w.gridHotKeys->model()->index(CellOfKey(168).row, CellOfKey(168).column).data().toString(),
              "999999");
    w.HotKeys.SetValue(168, "0");
    w.Action_DownloadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    Screenshot(w, "editor-hot-keys-read-back");
    // Without the box the get keeps the map and rebuilds column 1 from it.
    w.chkAutoSendHotKeys->setChecked(false);
    w.HotKeys.SetValue(9, "999999");
    w.ActionPLU_UploadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.HotKeys.Value(9), "999999");
    EXPECT_EQ(w.Goods.Cell(2, kColButton), "9");
}

TEST_F(EditorTransfer, HotKeysPastTheScalesAreNeitherOfferedNorLost) {
    // A hot keys file with a key the scale keeps and one it does not.
    const QString keys = QString::fromStdString(SettingsFolder()) + "/past.key";
    std::filesystem::create_directories(SettingsFolder());
    {
        THotKeyMap file;
        file.SetValue(168, "7");
        file.SetValue(169, "5");
        ASSERT_TRUE(file.SaveToFile(keys.toStdString()));
    }
    scale_ = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale_, nullptr);
    TMainScaleDataForm& w = Open(QString::fromStdString(scale_->Address()), {}, {}, keys);
    EXPECT_EQ(w.HotKeys.Value(169), "5");
    // Not offered: typing goods into key 169 is refused, clearing it is not.
    const HotKeyCell at = CellOfKey(169);
    EXPECT_FALSE(w.gridHotKeysCellValidate(at.row, at.column, "12"));
    EXPECT_EQ(w.HotKeys.Value(169), "5");
    const HotKeyCell last = CellOfKey(168);
    EXPECT_TRUE(w.gridHotKeysCellValidate(last.row, last.column, "12"));
    // The send names the key and sends nothing of the map.
    scale_->ClearJournal();
    w.Action_DownloadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(
        prompter_.boxes[0].text.contains("Hot keys 169 hold goods, but the scale keeps keys 1 to 168 only"))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(w.StatusPanel(0).contains("Command execution error. (Hot keys 169"));
    EXPECT_TRUE(scale_->Journal().empty());
    // Cleared, the map goes and comes back; key 169 keeps what it holds.
    EXPECT_TRUE(w.gridHotKeysCellValidate(at.row, at.column, "0"));
    w.Action_DownloadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    w.HotKeys.SetValue(168, "99");
    w.Action_UploadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    EXPECT_EQ(w.HotKeys.Value(168), "12");
    EXPECT_EQ(w.HotKeys.Value(169), "0");
    // A key past the scale's that holds goods in the file: a get from the
    // scale leaves it, and the close writes it back as it was, not 0.
    w.HotKeys.SetValue(224, "8");
    w.Action_UploadHotKeyExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.HotKeys.Value(224), "8");
    Screenshot(w, "editor-hot-keys-past-the-scale");
    Close();
    THotKeyMap reread;
    reread.LoadFromFile(keys.toStdString());
    EXPECT_EQ(reread.Value(168), "12");
    EXPECT_EQ(reread.Value(224), "8");
}

TEST_F(EditorTransfer, SendAndGetFromScaleNameEveryStepThatFailed) {
    TMainScaleDataForm& w = OpenOn();
    // The fonts exist, the label templates do not: the labels step fails
    // and the fonts step after it succeeds.
    std::filesystem::create_directories(SettingsFolder());
    for (const char* font : {"8h16.fnt", "12x24.fnt", "8x16.fnt", "8x24.fnt", "16x24.fnt", "16x32.fnt",
                             "24x16.fnt", "24x24.fnt", "24x32.fnt"})
        std::ofstream(std::filesystem::path(SettingsFolder()) / font, std::ios::binary)
            << std::string(300, '\x07');
    w.Goods.SetRowCount(2);
    Row(w.Goods, 1, 5, "Goes");
    w.chkSetPLUs->setChecked(true);
    w.chkSetSettings->setChecked(false);
    w.chkSetLabels->setChecked(true);
    w.chkSetFonts->setChecked(true);
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    const QString status = w.StatusPanel(0);
    EXPECT_TRUE(
        status.startsWith("<B><FONT color=\"#FF0000\">Command execution error. (Send labels template: 20 - "))
        << status.toStdString();
    // The line says what every step did: the steps that went are named as done.
    EXPECT_TRUE(status.contains("; done: Send goods database, Send fonts)")) << status.toStdString();
    EXPECT_FALSE(status.contains("Send goods database:")) << status.toStdString();
    EXPECT_FALSE(status.contains("Send fonts:")) << status.toStdString();
    EXPECT_EQ(ReadBack(w).size(), 1u);
    // Each step alone reports as before: the fonts' own send is green.
    w.RunAction("Action_DownloadFontFiles");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    // All steps done: green, each named.
    w.chkSetLabels->setChecked(false);
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    EXPECT_TRUE(w.StatusPanel(0).contains(". Done: Send goods database, Send fonts)"))
        << w.StatusPanel(0).toStdString();
    // Get from a scale gone silent: each step is named.
    w.chkSetLabels->setChecked(true);
    scale_->Stop();
    w.RunAction("Action_GetAll");
    EXPECT_TRUE(WaitForScale(w));
    const QString got = w.StatusPanel(0);
    EXPECT_TRUE(got.startsWith("<B><FONT color=\"#FF0000\">Command execution error. (Get goods database: "))
        << got.toStdString();
    EXPECT_TRUE(got.contains("; Get labels template: ")) << got.toStdString();
}

// Print, clear and full clear from the window: the current row's label, and
// the questions first ("No" clears nothing). (What each does to the scale is
// the core's own test.)
TEST_F(EditorTransfer, ClearPrintAndFullClear) {
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 41, "Not me");
    Row(w.Goods, 2, 42, "Label me");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    w.gridPLU->setCurrentIndex(w.gridPLU->model()->index(1, 2));
    w.ApplicationEvents1Idle();
    w.RunAction("ActionPLUGrid_PrintPLU");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    EXPECT_EQ(scale_->Device().printedLabels, std::vector<int>{42});
    // "No" to the question clears nothing.
    prompter_.answers = {false};
    w.ActionPLU_ClearPLUAndMessageExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(prompter_.boxes.back().text, "You sure you want to clear goods database in the scale?");
    EXPECT_EQ(ReadBack(w).size(), 2u);
    prompter_.answers = {true};
    w.ActionPLU_ClearPLUAndMessageExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w));
    EXPECT_EQ(ReadBack(w).size(), 0u);
    EXPECT_EQ(w.Goods.RowCount(), 1);
    // Full clear, through "Send to scale"'s neighbour.
    w.Goods.SetRowCount(2);
    Row(w.Goods, 1, 43, "Again");
    // The goods step alone (a fresh scale's settings file ticks every step;
    // the label and font files of this test do not exist).
    for (QCheckBox* box : {w.chkSetSettings, w.chkSetLabels, w.chkSetFonts}) box->setChecked(false);
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w));
    prompter_.answers = {false};
    w.RunAction("Action_FullResetScale");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(ReadBack(w).size(), 1u);
    prompter_.answers = {true};
    w.RunAction("Action_FullResetScale");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    w.chkSetPLUs->setChecked(true);
    w.RunAction("Action_GetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(w.Goods.RowCount(), 1);
}

// A person who edits the grid or the map while a get runs keeps the edit,
// unless the read set that same value: the goods get replaces the list, its
// keys replace the keys the scale keeps; a key past the scale's, or any key
// when the keys are not read, stays as edited, and column 1 follows the map.
TEST_F(EditorTransfer, EditsMadeWhileAGetRunsAreKeptUnlessTheReadSetThem) {
    TMainScaleDataForm& w = OpenOn();
    w.chkAutoSendHotKeys->setChecked(true);
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 1, "First");
    Row(w.Goods, 2, 2, "Second");
    w.HotKeys.SetValue(5, "1");
    w.HotKeys.SetValue(6, "2");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    // Every page read comes late: the get is under way while the person edits.
    sim::Fault late{14, 3, 0, sim::FaultKind::Late};
    late.delayMs = 60;
    scale_->AddFault(late);
    struct Case {
        const char* what;
        bool withHotKeys;
        std::function<void()> get;
        const char *key5, *key6, *key200;  // after the get
        const char* button1;               // goods 1's keys
        const char* name1;                 // row 1's name
    } const cases[] = {
        {"goods and keys", true, [&] { w.ActionPLU_UploadPLUExecute(); }, "1", "2", "1", "5, 200", "First"},
        {"goods alone", false, [&] { w.ActionPLU_UploadPLUExecute(); }, "2", "1", "1", "6, 200", "First"},
        {"keys alone", false, [&] { w.Action_UploadHotKeyExecute(); }, "1", "2", "1", "5, 200", "Edited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.HotKeys.SetValue(5, "1");
        w.HotKeys.SetValue(6, "2");
        w.HotKeys.SetValue(200, "0");
        w.Goods.SetCell(1, kColName, "First");
        w.chkAutoSendHotKeys->setChecked(c.withHotKeys);
        const size_t before = scale_->Journal().size();
        c.get();
        ASSERT_TRUE(w.ScaleLink().CommandRunning());
        w.Goods.SetCell(1, kColName, "Edited");
        ASSERT_TRUE(w.gridHotKeysCellValidate(CellOfKey(5).row, CellOfKey(5).column, "2"));
        ASSERT_TRUE(w.gridHotKeysCellValidate(CellOfKey(6).row, CellOfKey(6).column, "1"));
        w.HotKeys.SetValue(200, "1");
        EXPECT_TRUE(WaitForScale(w));
        EXPECT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
        EXPECT_GT(scale_->Journal().size(), before + 2);  // the edits came while it read
        EXPECT_EQ(w.HotKeys.Value(5), c.key5);
        EXPECT_EQ(w.HotKeys.Value(6), c.key6);
        EXPECT_EQ(w.HotKeys.Value(200), c.key200);
        EXPECT_EQ(w.Goods.Cell(1, kColButton), c.button1);
        EXPECT_EQ(w.Goods.Cell(1, kColName), c.name1);
    }
}

// A get the scale stops answering part-way, after it answered at first: the
// window keeps the rows and keys it showed and says the get failed.
// Two transfers of one scale never run at once, whichever windows start
// them: a Send (clear first) that goes on after its window was closed holds
// the scale to its end; the Get of a window opened meanwhile waits for it and
// says so, then reads what the scale holds, whole. The closed window's result
// is shown when its send ends.
TEST_F(EditorTransfer, AGetWaitsForTheSendOfAWindowClosedMeanwhile) {
    settings_.ClearPLUBeforeDownload = true;
    constexpr int kGoods = 300;
    TMainScaleDataForm& a = OpenOn();
    const QString address = QString::fromStdString(scale_->Address());
    a.Goods.SetRowCount(kGoods + 1);
    for (int r = 1; r <= kGoods; ++r) Row(a.Goods, r, r, QString("Goods number %1").arg(r));
    a.ActionPLU_DownloadPLUExecute();
    ASSERT_TRUE(WaitForScale(a, 60000));
    ASSERT_TRUE(Succeeded(a)) << a.StatusPanel(0).toStdString();

    // The same again on a slow scale: the clear, then the goods one by one.
    scale_->SetReplyDelay(kSlowReplyMs);
    int progress = 0;
    QObject::connect(&a.ScaleLink(), &TScaleLink::CommandProgress, &a, [&progress] { ++progress; });
    QElapsedTimer sending;
    sending.start();
    a.ActionPLU_DownloadPLUExecute();
    // The clear is done once the second progress text ("Sending ...") comes.
    ASSERT_TRUE(centretest::WaitUntil([&] { return progress >= 2; }, 30000));
    // Slower until the other window waits: its opening is the window thread's work, which
    // a busy machine can make outlast a send at the slow scale's pace.
    scale_->SetReplyDelay(kHoldingReplyMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(a.ScaleLink().CommandRunning()) << "the send ended too soon to be met";

    // Escape: the window asks; "No" closes it and lets the send go on.
    prompter_.answers = {false};
    a.reject();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(
        prompter_.boxes[0].text.contains("\"Send goods database\" is still running on scale " + address))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[0].question);
    Close();

    openWithoutWaiting_ = true;
    TMainScaleDataForm& b = Open(address);
    ASSERT_TRUE(centretest::WaitUntil(
        [&] { return b.StatusPanel(0).contains("Waiting for scale " + address); }, 10000))
        << b.StatusPanel(0).toStdString();
    EXPECT_TRUE(b.StatusPanel(0).contains("busy with &quot;Send goods database&quot;"))
        << b.StatusPanel(0).toStdString();
    Screenshot(b, "editor-waits-for-a-closed-windows-send");
    scale_->SetReplyDelay(kSlowReplyMs);
    b.Goods.SetRowCount(1);
    b.ActionPLU_UploadPLUExecute();
    ASSERT_TRUE(WaitForScale(b, 120000));
    std::printf("[ figure ] %d goods sent on a scale answering after %d ms, with a get waiting: %lld ms\n",
                kGoods, kSlowReplyMs, static_cast<long long>(sending.elapsed()));
    ASSERT_TRUE(Succeeded(b)) << b.StatusPanel(0).toStdString();
    // What the scale holds, all of it: the get began only once the send had ended.
    ASSERT_EQ(b.Goods.RowCount(), kGoods + 1);
    for (int r = 1; r <= kGoods; ++r)
        ASSERT_EQ(b.Goods.Cell(r, kColName), QString("Goods number %1").arg(r)) << r;
    // The closed window's send was not lost from sight.
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[1].caption, "Information");
    EXPECT_TRUE(prompter_.boxes[1].text.startsWith("\"Send goods database\" on scale " + address +
                                                   ", whose window was closed, has ended."))
        << prompter_.boxes[1].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[1].text.endsWith("It ended without error."))
        << prompter_.boxes[1].text.toStdString();
}

// Closing while the window's own command waits behind another window's
// transfer drops it whole: nothing of it reaches the scale. Answering "Yes"
// to the question of a running one keeps the window open.
TEST_F(EditorTransfer, AClosedWindowsCommandThatWaitsNeverReachesTheScale) {
    TMainScaleDataForm& w = OpenOn();
    const QString address = QString::fromStdString(scale_->Address());
    // Another window's exchange holds the scale until released.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto other = AnotherWindowHolds(address, release);
    // Counted once the other window holds the scale: what the window asked at its
    // opening has ended by then (it held the turn first), and nothing else may come.
    ASSERT_TRUE(
        centretest::WaitUntil([&] { return centre::ScaleQueue::BusyWith(address) == "Get reports"; }));
    const size_t requests = scale_->Journal().size();
    w.Action_GetAllExecute();
    ASSERT_TRUE(centretest::WaitUntil([&] { return w.ScaleLink().CommandWaiting(); }, 10000));
    // "No": the window stays.
    prompter_.answers = {false};
    w.reject();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(prompter_.boxes[0].text.contains("has not started yet"))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(w.isVisible());
    ASSERT_NO_FATAL_FAILURE(CloseThenLetTheOtherGo(w, *other, *release));
    EXPECT_EQ(scale_->Journal().size(), requests);
    EXPECT_EQ(prompter_.boxes.size(), 2u);  // no report of a command that never ran
}

// "Send to scale" runs its steps one after the other, each in the scale's turn:
// when another window takes the scale between two of them, closing the window
// says which steps have already reached the scale, and the rest never does.
TEST_F(EditorTransfer, ClosingDuringASendToScaleNamesTheStepsThatAlreadyReachedIt) {
    TMainScaleDataForm& w = OpenOn();
    const QString address = QString::fromStdString(scale_->Address());
    w.chkSetPLUs->setChecked(true);
    w.chkSetSettings->setChecked(true);
    w.chkSetLabels->setChecked(false);
    w.chkSetFonts->setChecked(false);
    constexpr int kGoods = 40;
    w.Goods.SetRowCount(kGoods + 1);
    for (int r = 1; r <= kGoods; ++r) Row(w.Goods, r, r, QString("Goods number %1").arg(r));
    ASSERT_TRUE(centretest::WaitUntil([&] { return centre::ScaleQueue::BusyWith(address).isEmpty(); }));
    scale_->SetReplyDelay(20);  // the goods step lasts long enough to be met
    w.Action_SetAllExecute();
    ASSERT_TRUE(centretest::WaitUntil(
        [&] { return w.ScaleLink().CommandRunning() && !centre::ScaleQueue::BusyWith(address).isEmpty(); }));
    // Another window asks for the scale while the goods go: it comes next.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto other = AnotherWindowHolds(address, release);
    ASSERT_TRUE(centretest::WaitUntil(
        [&] {
            return centre::ScaleQueue::BusyWith(address) == "Get reports" && w.ScaleLink().CommandWaiting();
        },
        30000));
    scale_->SetReplyDelay(0);
    const size_t requests = scale_->Journal().size();
    prompter_.boxes.clear();
    prompter_.answers = {false};
    w.reject();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    const QString asked = prompter_.boxes[0].text;
    EXPECT_TRUE(asked.contains("has not started yet")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("have already reached the scale")) << asked.toStdString();
    EXPECT_TRUE(asked.contains(w.findChild<QAction*>("ActionPLU_DownloadPLU")->text()))
        << asked.toStdString();
    EXPECT_TRUE(w.isVisible());
    ASSERT_NO_FATAL_FAILURE(CloseThenLetTheOtherGo(w, *other, *release));
    EXPECT_EQ(scale_->Journal().size(), requests);  // the settings step never went
    // The goods step did: the scale holds them all.
    com::OleObject reader = CreateDriver();
    reader.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
    reader.Call("GetAllPLU");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
    EXPECT_EQ(reader.Get("PLUCount").ToInt(), kGoods);
}

// A send that meets another program's load of the scale (a driver object of its own holds
// the scale, as the daemon's worker does for a load) waits for it, and the status bar says
// so. Closing the window meanwhile says that nothing has reached the scale, and "Yes" gives
// the send up before any packet: with the scale cleared first, it keeps the goods it held.
TEST_F(EditorTransfer, ASendWaitingForAnotherProgramsLoadIsShownAndGivenUpAtTheClose) {
    settings_.ClearPLUBeforeDownload = true;
    // The driver names the holder while the wait lasts, and the status line names it too.
    const std::u16string holder = u"ZemtaService, process 4242, goods load";
    seams_.createObject = [holder](std::string_view progId) {
        com::OleObject real = com::CreateOleObject(progId);
        if (progId != "ZemtaDriver.ZemtaOLEDriver") return real;
        return com::OleObject(com::ComPtr<com::IDispatch>::Attach(new HolderNamingDriver(real, holder)));
    };
    TMainScaleDataForm& w = OpenOn();
    constexpr int kHeld = 3;
    w.Goods.SetRowCount(kHeld + 1);
    for (int r = 1; r <= kHeld; ++r) Row(w.Goods, r, r, QString("Held %1").arg(r));
    w.ActionPLU_DownloadPLUExecute();
    ASSERT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();

    com::OleObject loader = CreateDriver();
    loader.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
    std::optional<ScaleHold> load;
    load.emplace(loader, true);
    ASSERT_TRUE(load->Held());
    const size_t requests = scale_->Journal().size();
    for (int r = 1; r <= kHeld; ++r) Row(w.Goods, r, 100 + r, QString("New %1").arg(r));
    w.ActionPLU_DownloadPLUExecute();
    ASSERT_TRUE(centretest::WaitUntil([&] { return w.StatusPanel(0).contains(kWaitingForProgram); }, 10000))
        << w.StatusPanel(0).toStdString();
    EXPECT_EQ(w.StatusPanel(0),
              (QString(kWaitingForProgram) + " (" + QString::fromStdU16String(holder) + ")").toHtmlEscaped());
    EXPECT_TRUE(w.ScaleLink().CommandWaitingForProgram());
    Screenshot(w, "editor-send-waits-for-another-program");

    // "No": the send goes on waiting, the window stays.
    prompter_.answers = {false};
    w.reject();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    const QString asked = prompter_.boxes[0].text;
    EXPECT_TRUE(asked.contains("has not started yet: another program holds scale " +
                               QString::fromStdString(scale_->Address())))
        << asked.toStdString();
    EXPECT_TRUE(asked.contains("has reached the scale")) << asked.toStdString();
    EXPECT_FALSE(asked.contains("still running")) << asked.toStdString();
    EXPECT_TRUE(w.isVisible());
    // It stood aside while asked and waits again, posted anew.
    EXPECT_TRUE(centretest::WaitUntil([&] { return w.ScaleLink().CommandWaitingForProgram(); }, 10000));

    // "Yes": the window closes and the wait ends while the other program still holds the
    // scale; nothing of the send ever goes, also once the scale is free.
    prompter_.answers = {true};
    w.reject();
    EXPECT_FALSE(w.isVisible());
    Close();
    ASSERT_TRUE(centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_EQ(scale_->Journal().size(), requests);
    load.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(scale_->Journal().size(), requests);
    EXPECT_EQ(prompter_.boxes.size(), 2u);  // no report of a send given up unsent

    loader.Call("GetAllPLU");
    ASSERT_EQ(loader.Get("LastError").ToInt(), 0) << loader.Get("LastErrorMessage").ToUtf8();
    ASSERT_EQ(loader.Get("PLUCount").ToInt(), kHeld);
    for (int n = 1; n <= kHeld; ++n) {
        loader.Put("PLU_CurrentNo", com::Variant(n));
        EXPECT_EQ(loader.Get("PLU_Number").ToInt(), n);
        EXPECT_EQ(loader.Get("PLU_Name").ToUtf8(), "Held " + std::to_string(n));
    }
}

// A send that fails after the scale's goods were erased says so in its red
// line, with what the scale holds now, read from the scale.
TEST_F(EditorTransfer, ASendThatFailsAfterTheClearSaysWhatTheScaleHolds) {
    settings_.ClearPLUBeforeDownload = true;
    constexpr int kGoods = 40;
    TMainScaleDataForm& w = OpenOn();
    w.Goods.SetRowCount(kGoods + 1);
    for (int r = 1; r <= kGoods; ++r) Row(w.Goods, r, r, QString("Goods number %1").arg(r));
    // The goods packets stop answering after the fifth.
    for (int n = 6; n < 6 + 64; ++n) scale_->AddFault({11, -1, n, sim::FaultKind::Silent});
    const QSize size = w.size();
    w.ActionPLU_DownloadPLUExecute();
    ASSERT_TRUE(WaitForScale(w, 60000));
    const QString line = w.StatusPanel(0);
    EXPECT_TRUE(line.startsWith("<B><FONT color=\"#FF0000\">")) << line.toStdString();
    // The picture shows the red line, before the read-back below replaces it.
    Screenshot(w, "editor-send-failed-after-the-clear");
    const auto* panel = w.findChild<QLabel*>("StatusPanel0");
    ASSERT_NE(panel, nullptr);
    const QString shown = panel->text();
    scale_->ClearFaults();
    const std::vector<GoodsRow> held = ReadBack(w);
    ASSERT_GT(held.size(), 0u);
    ASSERT_LT(held.size(), static_cast<size_t>(kGoods));
    const QString holds =
        QString("The scale was cleared and holds %1 of %2 goods").arg(held.size()).arg(kGoods);
    EXPECT_TRUE(line.contains(holds)) << line.toStdString();
    // The panel shows it too, not only its tooltip: a long red line takes a second
    // line rather than losing its end.
    EXPECT_TRUE(QString(shown).replace("<br>", " ").contains(holds)) << shown.toStdString();
    EXPECT_EQ(w.size(), size);
}

TEST_F(EditorTransfer, AGetThatFailsPartWayKeepsWhatTheWindowShowed) {
    TMainScaleDataForm& w = OpenOn();
    w.chkAutoSendHotKeys->setChecked(true);
    w.Goods.SetRowCount(21);
    for (int r = 1; r <= 20; ++r) Row(w.Goods, r, r, QString("On the scale %1").arg(r));
    w.HotKeys.SetValue(1, "20");
    w.ActionPLU_DownloadPLUExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(Succeeded(w)) << w.StatusPanel(0).toStdString();
    w.Goods.SetRowCount(3);
    Row(w.Goods, 1, 7, "Mine");
    Row(w.Goods, 2, 8, "Mine too");
    w.HotKeys.SetValue(1, "7");
    w.HotKeys.RebuildButtons(w.Goods);
    const std::vector<GoodsRow> shown{w.Goods.Row(1), w.Goods.Row(2)};
    // The goods pages (14/3, from the 3rd of the get) stop after two; then the keys'.
    struct Case {
        const char* what;
        int from;
        std::function<void()> get;
    } const cases[] = {
        {"in the goods pages", 5, [&] { w.ActionPLU_UploadPLUExecute(); }},
        {"in the hot keys after the goods", 12, [&] { w.ActionPLU_UploadPLUExecute(); }},
        {"in the hot keys alone", 4, [&] { w.Action_UploadHotKeyExecute(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearFaults();
        scale_->ClearJournal();
        for (int n = c.from; n < c.from + 64; ++n) scale_->AddFault({14, 3, n, sim::FaultKind::Silent});
        c.get();
        EXPECT_TRUE(WaitForScale(w, 60000));
        EXPECT_TRUE(w.StatusPanel(0).startsWith("<B><FONT color=\"#FF0000\">"))
            << w.StatusPanel(0).toStdString();
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        EXPECT_GE(std::count_if(journal.begin(), journal.end(),
                                [](const sim::JournalEntry& e) { return e.answered; }),
                  c.from - 1);
        ASSERT_EQ(w.Goods.RowCount(), 3);
        for (int r = 1; r <= 2; ++r)
            for (int column = 0; column < kGoodsColumns; ++column)
                EXPECT_EQ(w.Goods.Cell(r, column), shown[static_cast<size_t>(r - 1)].cells[column])
                    << r << " " << column;
        EXPECT_EQ(w.HotKeys.Value(1), "7");
        EXPECT_EQ(w.Goods.Cell(1, kColButton), "1");
    }
    w.pagesMain->setCurrentWidget(w.tabPLU);
    Screenshot(w, "editor-get-failed-part-way");
}

TEST_F(EditorTransfer, ASilentScaleOpensSayingSoInItsStatusBar) {
    realDriver_ = true;
    TMainScaleDataForm& w = Open("127.0.0.254");
    // The opening's "Refresh info" tells that the scale did not answer, in
    // the details page's words, not as a driver code; no box.
    EXPECT_EQ(w.StatusPanel(0).toStdString(),
              std::string("<B><FONT color=\"#FF0000\">") + kScaleDidNotAnswer + "</FONT></B>");
    EXPECT_EQ(w.StatusPanel(1), "");
    EXPECT_EQ(w.StatusPanel(2), "");
    EXPECT_TRUE(prompter_.boxes.empty());
}

}  // namespace
