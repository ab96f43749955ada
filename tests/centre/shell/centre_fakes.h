#pragma once
// Answers for the control centre's seams, and the application object its
// windows need.

#include <QApplication>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "centre/shell/remote_control.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"

namespace centretest {

// The one application object of the test process (offscreen).
QApplication& App();

// Saves a picture of the widget into the build folder for a person to look at.
// The room a window has on a 1024 x 768 screen under its title bar.
inline constexpr QSize kSmallScreen(1024, 738);

// Saves a picture of the widget into the build folder; a window that cannot
// be made to fit kSmallScreen fails the test.
void Screenshot(QWidget& widget, const std::string& name);
// Runs the event loop until the condition holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// The silent time-out of this run: one connection test of the driver (as the test
// registered it) against an address nothing answers, timed on a thread of its own. The
// window tests bound their stall by testutil::StallBoundFor(it).
double SilentScaleTimeoutMs(const std::string& address = "127.0.0.254");

struct Box {
    QString caption, text;
    centre::BoxIcon icon;
    bool question;
    bool defaultNo = false;  // a question whose default button is No
};

class FakePrompter final : public centre::Prompter {
  public:
    bool AskYesNo(QWidget*, const QString& caption, const QString& text, centre::BoxIcon icon) override {
        boxes.push_back({caption, text, icon, true});
        if (answers.empty()) return false;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool AskYesNoDefaultNo(QWidget* parent, const QString& caption, const QString& text,
                           centre::BoxIcon icon) override {
        const bool answer = AskYesNo(parent, caption, text, icon);
        boxes.back().defaultNo = true;
        return answer;
    }
    void Show(QWidget*, const QString& caption, const QString& text, centre::BoxIcon icon) override {
        boxes.push_back({caption, text, icon, false});
    }
    std::vector<Box> boxes;
    std::deque<bool> answers;  // Yes/No in order; No when none is left
};

class FakeFiles final : public centre::FileChooser {
  public:
    QString OpenFile(QWidget*, const QString& title, const QString& filter, const QString& fileName,
                     const QString& folder, int* chosenFilter) override {
        asked.push_back({title, filter, fileName, folder});
        if (chosenFilter) *chosenFilter = answerFilter;
        return answer;
    }
    QString SaveFile(QWidget*, const QString& title, const QString& filter, const QString& fileName,
                     int* chosenFilter) override {
        asked.push_back({"save", title, filter, fileName});
        if (chosenFilter) *chosenFilter = answerFilter;
        return answer;
    }
    QString answer;
    int answerFilter = 1;  // the chosen filter's position
    std::vector<QStringList> asked;
};

class FakeLauncher final : public centre::Launcher {
  public:
    bool OpenUrl(const QString& url) override {
        calls.push_back({"url", url});
        return true;
    }
    bool StartDetached(const QString& program, const QStringList& args, const QString& folder) override {
        calls.push_back(QStringList{"start", program} + args + QStringList{folder});
        return true;
    }
    int Run(const QString& program, const QStringList& args, const QString& folder,
            QString* output) override {
        calls.push_back(QStringList{"run", program} + args + QStringList{folder});
        if (output) *output = runOutput;
        return runExit;
    }
    std::vector<QStringList> calls;
    int runExit = 0;  // what Run gives, and what the program wrote
    QString runOutput;
};

class FakeEquipment final : public centre::EquipmentDialog {
  public:
    bool Run(QWidget*, bool add, const QStringList& addresses, centre::EquipmentEntry& entry) override {
        ++runs;
        sawAdd = add;
        sawAddresses = addresses;
        seen = entry;
        if (accept) entry = answer;
        return accept;
    }
    bool accept = true;
    centre::EquipmentEntry answer, seen;
    bool sawAdd = false;
    QStringList sawAddresses;
    int runs = 0;
};

// Puts the fakes behind the seams.
inline void UseFakes(centre::Seams& seams, FakePrompter& prompter, FakeFiles& files, FakeLauncher& launcher,
                     FakeEquipment& equipment) {
    seams.prompter = &prompter;
    seams.files = &files;
    seams.launcher = &launcher;
    seams.equipment = &equipment;
}

class RecordingRemote final : public centre::RemoteControl {
  public:
    void InitServerStatGrid() override { calls.push_back("init"); }
    void SuspendServerPolling() override { calls.push_back("suspend"); }
    void ResumeServerPolling() override { calls.push_back("resume"); }
    void StartWorkStatThread(const std::vector<centre::ScaleRow>& rows) override {
        calls.push_back("start:" + std::to_string(rows.size()));
    }
    void StopWorkStatThread() override {
        calls.push_back("stop");
        if (onStop) onStop();
    }
    bool Polling() const override { return false; }
    bool ServerLink() const override { return link; }
    bool ShowServerSettings(QWidget*, centre::MProgrammSettings& settings) override {
        calls.push_back("settings");
        if (settingsAccepted) settings.ServerComputer = newComputer;
        return settingsAccepted;
    }
    void SetServiceMode(bool on) override { serviceMode = on ? 1 : 0; }
    void ServerPageIdle(bool) override { ++idleTicks; }
    std::vector<std::string> calls;
    int serviceMode = -1;
    int idleTicks = 0;
    bool settingsAccepted = false;
    std::string newComputer;
    std::function<void()> onStop;
    bool link = false;
};

// Writes a configuration file past its first start whose list holds the
// entries, each the inner elements of one <ScaleN>.
void WriteListedConfig(const std::filesystem::path& file, const std::vector<std::string>& entries);

// The fakes of the four answering seams together, as a window test holds them.
struct FakeSeams {
    FakePrompter prompter;
    FakeFiles files;
    FakeLauncher launcher;
    FakeEquipment equipment;
    void Fill(centre::Seams& seams) { UseFakes(seams, prompter, files, launcher, equipment); }
};

}  // namespace centretest
