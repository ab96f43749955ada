#pragma once
// The scale data editor over a temporary settings folder, with the fakes
// behind every seam and either a stand-in driver or the real one.

#include <QString>
#include <filesystem>
#include <memory>
#include <string>

#include "centre/editor/main_scale_data.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/driver/automation/driver_fixture.h"

namespace editortest {

// Milliseconds of processor time the calling thread has used: other work on a
// busy machine does not count against a speed bound.
double ThreadMs();

// A clock that moves only when told.
class FixedTicks final : public editor::TickSource {
  public:
    uint32_t Tick() override { return now; }
    uint32_t now = 1000;
};

// The members a driver of the editor is asked for at opening, as a quiet
// stand-in: every call leaves LastError as set.
void AddQuietDriverMembers(centretest::StandIn& driver);
// The identity and display members the information page reads.
void AddDisplayMembers(centretest::StandIn& driver);
// The settings members the parameter pages read when the window opens.
void AddSettingsMembers(centretest::StandIn& driver);

class EditorFixture : public DriverFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the editor for address with the given file names, and waits for
    // what it asked its scale's worker at the opening to be answered and shown
    // (unless openWithoutWaiting_).
    editor::TMainScaleDataForm& Open(const QString& address, const QString& goods = {},
                                     const QString& settings = {}, const QString& hotKeys = {});
    // Closes it (FormDestroy and the destructor).
    void Close();
    // Until every request the window made of its scale's worker is answered
    // and shown; false after timeoutMs.
    static bool WaitForScale(editor::TMainScaleDataForm& w, int timeoutMs = 20000);
    std::string SettingsFolder() const { return settings_.SettingsPath; }

    centre::MProgrammSettings settings_;
    centre::Seams seams_;
    centretest::FakePrompter prompter_;
    centretest::FakeFiles files_;
    centretest::FakeLauncher launcher_;
    centretest::FakeEquipment equipment_;
    FixedTicks ticks_;
    bool useTicks_ = false;
    // The driver the editor gets: the stand-in unless realDriver_ is set.
    centretest::StandInHandle standIn_;
    bool realDriver_ = false;
    bool openWithoutWaiting_ = false;
    int creations_ = 0;
    std::unique_ptr<editor::TMainScaleDataForm> form_;
};

}  // namespace editortest
