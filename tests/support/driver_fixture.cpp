/*
 * Gives each driver test its own scratch folder, with its own registry file and its own copy of
 * the driver library. The calls must come in order: SetUp first, then RegisterDriver, which loads
 * the copied library and calls its DllRegisterServer, before CreateDriver can make an object by
 * its class name. Settings are written into the registry under the Settings key, and tests read
 * class registrations back. Scratch folders are removed only when the process ends. The scale
 * fixture must call StartScale, which starts a UDP scale simulator, before Connect points a new
 * driver's IPAddress at it.
 */
#include "tests/support/driver_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "platform/com/server.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;

void DriverFixture::SetUp() {
    dir_ = testutil::MakeScratchFolder("zemta-driver");
    // Overwriting the variable points every test's registry at its own file. It must be set before
    // any registry access in the test.
    setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    library_ = dir_ / "ZemtaDriver.so";
}

namespace {

// The folders of the fixtures that ended, removed when the test process ends. A driver
// object held by a member of the test's own fixture is released after TearDown and
// writes its last log lines beside its library then: a folder removed in TearDown
// would be made again by them and stay behind.
class EndedFolders {
  public:
    // A function-local static is destroyed at process exit, after every fixture and the driver
    // objects they hold are gone, so folders are removed only then.
    static EndedFolders& Get() {
        static EndedFolders folders;
        return folders;
    }
    void Add(const fs::path& folder) {
        // Fixtures may end on different threads, so the list is guarded.
        std::lock_guard lock(mutex_);
        folders_.push_back(folder);
    }
    ~EndedFolders() {
        for (const fs::path& folder : folders_) {
            // The error_code overload keeps a failed removal from throwing out of a destructor
            // during shutdown.
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }

  private:
    std::mutex mutex_;
    std::vector<fs::path> folders_;
};

}  // namespace

void DriverFixture::TearDown() {
    // dir_ stays empty if SetUp did not get as far as making the folder, and then there is nothing
    // to remove.
    if (!dir_.empty()) EndedFolders::Get().Add(dir_);
}

void DriverFixture::RegisterDriver() {
    // copy_file throws if the target already exists, so this can run only once per fresh folder.
    fs::copy_file(ZEMTA_DRIVER_LIBRARY, library_);
    // RTLD_NOW resolves every symbol at load time, so a library that cannot be linked fails here
    // and dlerror gives the reason.
    void* handle = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<com::DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    // The ASSERTs return from this void method early, so a failed load never reaches the
    // registration call.
    ASSERT_EQ(registerServer(), com::S_OK);
}

com::OleObject DriverFixture::CreateDriver() {
    return com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
}

com::OleObject DriverFixture::RegisterDriverWithShortTimeouts() {
    // The variable is set before the driver is registered and created, so the driver object sees
    // it.
    setenv("ZEMTA_TEST_TIMEOUT_PERCENT", "20", 1);
    RegisterDriver();
    return CreateDriver();
}

void DriverFixture::SetSetting(const std::string& name, int value, const std::string& subKey) {
    registry::TRegistry reg(registry::Root::LocalMachine);
    // If the key cannot be opened, the ASSERT returns before anything is written.
    ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings\\" + subKey, true));
    reg.WriteInteger(name, value);
}

void DriverFixture::SetSettingText(const std::string& name, const std::string& value,
                                   const std::string& subKey) {
    registry::TRegistry reg(registry::Root::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("Software\\ZEMTA\\ZemtaDriver\\Settings\\" + subKey, true));
    reg.WriteString(name, value);
}

std::string DriverFixture::ClassesDefault(const std::string& key, const std::string& name) {
    registry::TRegistry reg(registry::Root::ClassesRoot);
    // "<missing>" tells an absent key or value apart from a value that is an empty string.
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "<missing>";
    return reg.ReadString(name);
}

bool DriverFixture::ClassesKeyExists(const std::string& key) {
    registry::TRegistry reg(registry::Root::ClassesRoot);
    return reg.KeyExists(key);
}

void DriverWithScaleFixture::StartScale(const sim::IdentityConfig& identity) {
    scale_ = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale_, nullptr);
    scale_->SetIdentity(identity);
}

com::OleObject DriverWithScaleFixture::Connect() {
    com::OleObject driver = CreateDriver();
    driver.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
    return driver;
}
