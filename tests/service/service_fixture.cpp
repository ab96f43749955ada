/*
 * Runs a service inside the test process: SetUp registers the driver, makes a home folder and
 * picks a free address. StartService builds the service, lets the caller prepare it and runs its
 * loop on a thread. StopService undoes this, and TearDown calls it before the base teardown.
 */
#include "tests/service/service_fixture.h"

#include <filesystem>
#include <fstream>

void InProcessService::SetUp() {
    DriverFixture::SetUp();
    RegisterDriver();
    home_ = (dir_ / "home").string();
    std::filesystem::create_directories(home_);
    address_ = testutil::FreeServiceAddress();
}

void InProcessService::TearDown() {
    StopService();
    DriverFixture::TearDown();
}

void InProcessService::WriteIni(const std::string& text) {
    std::ofstream(Ini(), std::ios::binary) << text;
}

void InProcessService::StartService(const std::function<void(TMainZemtaService&)>& prepare) {
    service_ = std::make_unique<TMainZemtaService>(settings_, home_, address_);
    if (prepare) prepare(*service_);
    // On failure the assert returns from here, so no loop thread starts.
    ASSERT_TRUE(service_->ServiceStart());
    loop_ = std::thread([this] { service_->ServiceExecute(); });
}

void InProcessService::StopService() {
    if (!service_) return;
    service_->RequestStop();
    // Joining before the reset keeps the loop from touching a destroyed service.
    if (loop_.joinable()) loop_.join();
    service_.reset();
}

std::unique_ptr<testutil::TPortClient> InProcessService::Connect(uint16_t port,
                                                                 std::chrono::milliseconds timeout,
                                                                 const std::string& source) const {
    return std::make_unique<testutil::TPortClient>(address_, port, timeout, source);
}
