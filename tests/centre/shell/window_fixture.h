#pragma once
// The main window over a temporary program folder, the real driver and the
// fakes behind every seam: the fixture of the window tests.

#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "centre/shell/main_window.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/firmware_package_file.h"

namespace centretest {

class WindowFixture : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        App();
        RegisterDriverWithShortTimeouts();
        settings_.ProgramPath = (dir_ / "Kalmetor").string();
        UseFakes(seams_, prompter_, files_, launcher_, equipment_);
        seams_.createObject = [this](std::string_view progId) {
            if (progId == "ZemtaServiceDriver.ZemtaServiceOLEDriver" && serviceDriver_) return serviceDriver_;
            if (progId == "ZemtaDriver.ZemtaOLEDriver" && workerStandIn_) return workerStandIn_();
            if (failLaterCreations_) throw com::OleError(com::E_FAIL, "driver gone");
            return com::CreateOleObject(progId);
        };
    }
    void TearDown() override {
        window_.reset();
        DriverFixture::TearDown();
    }
    // The window over a list of (name, address) scale entries.
    centre::TMainControlSoftForm& Start(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::vector<std::string> listed;
        for (const auto& [name, address] : entries)
            listed.push_back("<Name>" + name + "</Name><IPAddress>" + address + "</IPAddress>");
        WriteListedConfig(dir_ / "Kalmetor.xml", listed);
        window_ = std::make_unique<centre::TMainControlSoftForm>(seams_, remote_, settings_,
                                                                 QStringList{"Kalmetor"});
        EXPECT_TRUE(window_->StartUp());
        window_->WaitForList();
        window_->show();
        return *window_;
    }

    // A firmware package: a valid one, or one whose manifest names an image it lacks.
    std::filesystem::path FirmwarePackage(bool valid, int imageBytes = testutil::kFirmwareImageBytes) {
        const std::filesystem::path package = dir_ / (valid ? "update.zip" : "broken.zip");
        testutil::WriteFirmwarePackage(package, valid, imageBytes);
        return package;
    }

    centre::MProgrammSettings settings_;
    centre::Seams seams_;
    FakePrompter prompter_;
    FakeFiles files_;
    FakeLauncher launcher_;
    FakeEquipment equipment_;
    RecordingRemote remote_;
    // Served as the service-mode driver when set (a stand-in; none is delivered).
    com::OleObject serviceDriver_;
    // Made for each scale worker the window starts when set (on the worker's thread).
    std::function<com::OleObject()> workerStandIn_;
    // Every creation after start-up fails: a driver that is gone.
    bool failLaterCreations_ = false;
    std::unique_ptr<centre::TMainControlSoftForm> window_;
};

}  // namespace centretest
