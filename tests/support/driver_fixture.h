#pragma once
// A private world for one driver test: a temporary folder holding a copy of
// ZemtaDriver.so (so its logs land there) and the registry hive the process uses; and
// the driver object with a simulated scale that most tests of the driver talk to.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/com/ole_object.h"
#include "sim/scale_simulator.h"
#include "tests/support/scratch_folder.h"

class DriverFixture : public testing::Test {
  public:
    // Values under HKLM\Software\ZEMTA\ZemtaDriver\Settings\ (subKey relative to it).
    static void SetSetting(const std::string& name, int value, const std::string& subKey = "");
    static void SetSettingText(const std::string& name, const std::string& value,
                               const std::string& subKey = "");

  protected:
    void SetUp() override;
    void TearDown() override;

    // Copies the library into the folder and registers the copy as an installation
    // would (its own DllRegisterServer).
    void RegisterDriver();
    com::OleObject CreateDriver();
    // The same for tests that talk to a simulated scale: every reply time-out of the
    // library at a fifth (set before the library is loaded and reads it), then one object.
    com::OleObject RegisterDriverWithShortTimeouts();

    // Default value of an HKCR key, or "<missing>".
    static std::string ClassesDefault(const std::string& key, const std::string& name = "");
    static bool ClassesKeyExists(const std::string& key);

    std::filesystem::path dir_;
    std::filesystem::path library_;
};

// A driver object with a simulated scale on UDP. The library is registered as the test
// wants it (RegisterDriver, or RegisterDriverWithShortTimeouts for a test that waits for
// silence); StartScale starts the scale and Connect makes an object aimed at it.
class DriverWithScaleFixture : public DriverFixture {
  protected:
    void StartScale(const sim::IdentityConfig& identity = {});
    com::OleObject Connect();

    std::unique_ptr<sim::ScaleSimulator> scale_;
};
