#include "tests/centre/editor/editor_fixture.h"

#include <QCoreApplication>
#include <ctime>

#include "centre/editor/core/scale_link.h"
#include "centre/shell/scale_worker.h"

#include "centre/editor/params/param_table.h"

namespace editortest {

// Uses the calling thread's CPU clock, so a busy machine does not inflate it. For example, 2 s and
// 500000 ns give 2000 + 0.5 = 2000.5 ms.
double ThreadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void AddSettingsMembers(centretest::StandIn& d) {
    // The parameter pages take the driver's settings as the file's defaults when the window opens.
    d.Method("InitBufferSettings", [](const std::vector<com::Variant>&) { return com::Variant(); });
    // Each parameter control's property gets an int 0, so every page finds a value to read.
    for (const centre::ParamControl& row : centre::ParamControls())
        d.Value(row.property, com::Variant(int32_t{0}));
}

void AddDisplayMembers(centretest::StandIn& d) {
    // A scale with a big display, a live display and no error-state log.
    d.Value("ExtendedTextBlock", com::Variant(int32_t{3000}));
    for (const char* name :
         {"DisplayType", "LastMessageNo", "MaxMessages", "ErrorStatesCount", "DisplayInfo_IntWeight",
          "DisplayInfo_IntTareWeight", "Settings_DecimalPosition"})
        d.Value(name, com::Variant(int32_t{0}));
    for (const char* name : {"NoDisplayInfo", "DisplayInfo_WeightStable", "DisplayInfo_AutoPrint"})
        d.Value(name, com::Variant(false));
    d.Value("NoErrorStates", com::Variant(true));
    d.Value("DisplayInfo_Weight", com::Variant(0.0));
    d.Value("ScaleVersionDate", com::Variant::FromDate(0));
    for (const char* name :
         {"ScaleModel", "SerialNumber", "ScaleVersion", "DisplayInfo_Status", "DisplayInfo_Text",
          "DisplayInfo_PLUNumber", "DisplayInfo_Price", "DisplayInfo_Total"})
        d.Value(name, com::Variant(u""));
}

void AddQuietDriverMembers(centretest::StandIn& d) {
    d.Value("Driver_EnableShowProgress", com::Variant(false));
    d.Value("IPAddress", com::Variant(u""));
    d.Value("LastError", com::Variant(int32_t{0}));
    d.Value("LastErrorMessage", com::Variant(u"OK"));
    d.Value("ExtendedTextBlock", com::Variant(int32_t{3000}));
    d.Value("NoAlignPLUName", com::Variant(false));
    d.Value("NoTareWeight", com::Variant(false));
    d.Value("ExtFonts", com::Variant(true));
    // Shared by the methods whose result the editor ignores: each returns an empty Variant.
    auto none = [](const std::vector<com::Variant>&) { return com::Variant(); };
    for (const char* method :
         {"TestLink", "FullResetScale", "InitBufferHotKey", "SetHotKeys", "GetHotKeys", "InitBufferPLU",
          "InitBufferLabelTexts", "AddPLUToBuffer", "SetAllPLU", "SetAllLabelTexts",
          "ClearAllPLUAndLabelTexts", "GetAllPLU", "GetAllLabelTexts"})
        d.Method(method, none);
    AddSettingsMembers(d);
    AddDisplayMembers(d);
    d.Method("SetHotKeyValue", none);
    d.Method("GetHotKeyValue", [](const std::vector<com::Variant>&) { return com::Variant(int32_t{0}); });
}

void EditorFixture::SetUp() {
    DriverFixture::SetUp();
    centretest::App();
    settings_.ProgramPath = (dir_ / "Kalmetor").string();
    ASSERT_TRUE(centre::LoadProgramSettings(settings_));
    // SettingsPath is set after the load, so the loaded value is replaced by the temporary folder.
    settings_.SettingsPath = (dir_ / "Settings").string();
    centretest::UseFakes(seams_, prompter_, files_, launcher_, equipment_);
    AddQuietDriverMembers(*standIn_);
    // Every creation counts, including real-driver ones, so tests can check how many driver
    // objects the editor made.
    seams_.createObject = [this](std::string_view progId) {
        ++creations_;
        if (realDriver_) return com::CreateOleObject(progId);
        return standIn_.Object();
    };
}

void EditorFixture::TearDown() {
    // Destroying the form first turns its scale worker into a closed one that the wait below
    // covers.
    form_.reset();
    // The scale workers of closed windows end on their own; their last
    // answers and reports (a failed unlock) are for this test's fakes.
    centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(60));
    // Delivers the workers' posted answers and reports now, while this test's fakes still exist.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    DriverFixture::TearDown();
}

editor::TMainScaleDataForm& EditorFixture::Open(const QString& address, const QString& goods,
                                                const QString& settings, const QString& hotKeys) {
    form_ = std::make_unique<editor::TMainScaleDataForm>(
        nullptr, address, goods, settings, hotKeys, settings_, seams_,
        useTicks_ ? static_cast<editor::TickSource&>(ticks_) : editor::SystemTicks());
    form_->show();
    if (!openWithoutWaiting_) {
        EXPECT_TRUE(WaitForScale(*form_));
    }
    return *form_;
}

bool EditorFixture::WaitForScale(editor::TMainScaleDataForm& w, int timeoutMs) {
    return centretest::WaitUntil([&] { return w.ScaleLink().Outstanding() == 0; }, timeoutMs);
}

void EditorFixture::Close() {
    // Guarded, and followed by reset, so calling Close twice, or with no form open, does nothing.
    if (form_) form_->FormDestroy();
    form_.reset();
}

}  // namespace editortest
