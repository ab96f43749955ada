// The job path inside the running service: a file dropped into the import
// folder is scanned on the service's import tick, and the service's workers,
// on the service's timers, send one job per listed scale.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/text/text.h"
#include "service/job_processing.h"
#include "service/main_service.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"
#include "tests/support/shop_scales.h"

namespace fs = std::filesystem;

namespace {

class ServiceJobs : public DriverFixture {};

TEST_F(ServiceJobs, ADroppedFileReachesEveryListedScale) {
    RegisterDriverWithShortTimeouts();
    auto a = testutil::StartShopScale(), b = testutil::StartShopScale();
    ASSERT_TRUE(a && b);
    std::string home = (dir_ / "home").string();
    fs::create_directories(home);
    std::ofstream(home + "/ZemtaService.ini", std::ios::binary)
        << "[GlobalSettings]\r\nImportInterval=1\r\nSendThreadsCount=2\r\n[ListScales]\r\nScale1="
        << a->Address() << "\r\nScale2=" << b->Address()
        << "\r\n[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos=2\r\n";
    MServiceSettings settings;
    TMainZemtaService service(settings, home, testutil::FreeServiceAddress());

    std::mutex mutex;
    std::map<std::string, std::string> received;  // scale -> data
    TWorkerEnv steps;
    steps.Timings = {100, 300, 50, 0};
    steps.Load = [](TJobContext& job) { return fs::exists(job.DataFileName); };
    steps.Send = [&](TJobContext& job) {
        std::lock_guard lock(mutex);
        received[text::Utf16ToCp1251(job.Driver->Get("IPAddress").ToText())] =
            testutil::ReadFile(job.DataFileName);
        job.SetScaleState(0);
        return true;
    };
    InstallJobProcessing(service, steps);
    ASSERT_TRUE(service.ServiceStart());
    std::thread loop([&] { service.ServiceExecute(); });

    fs::path import = fs::path(home) / "Import";
    std::ofstream(import / ".goods.part", std::ios::binary) << "1;Milk\r\n";
    fs::rename(import / ".goods.part", import / "goods.plu");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto done = [&] {
        std::lock_guard lock(mutex);
        return received.size() == 2;
    };
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    service.RequestStop();
    loop.join();
    if (!done()) std::cerr << testutil::ReadFile(home + "/Log/ZemtaService.log").substr(0, 6000);

    std::lock_guard lock(mutex);
    EXPECT_EQ(received[a->Address()], "1;Milk\r\n");
    EXPECT_EQ(received[b->Address()], "1;Milk\r\n");
    EXPECT_FALSE(fs::exists(import / "goods.plu"));
    for (const MScaleState& state : settings.ScaleStatesCopy()) EXPECT_EQ(state.State, 0) << state.IP;
}

// The workers' timers run on the service loop. With only a fixed 50 ms tick, a worker
// that had finished a job waited up to that tick for its next scan, however short its
// interval: at most six firings in a 300 ms pass.
TEST_F(ServiceJobs, TheLoopFiresATimerWhenItIsDue) {
    RegisterDriverWithShortTimeouts();
    std::string home = (dir_ / "home").string();
    fs::create_directories(home);
    std::ofstream(home + "/ZemtaService.ini", std::ios::binary)
        << "[GlobalSettings]\r\nSendThreadsCount=1\r\n";
    MServiceSettings settings;
    TMainZemtaService service(settings, home, testutil::FreeServiceAddress());
    ASSERT_TRUE(service.ServiceStart());
    std::atomic<int> fired{0};
    const uint32_t interval = 10;
    const TTimerHub::TimerId timer = service.Timers().Add(interval, [&] { ++fired; });
    const auto start = std::chrono::steady_clock::now();
    std::thread loop([&] { service.ServiceExecute(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const int seen = fired.load();
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    service.RequestStop();
    loop.join();
    service.Timers().Remove(timer);
    // A quarter of the periods that fit is far above what a fixed tick allows (about 19
    // here) and leaves room for a slow machine.
    const double periods = elapsedMs / TTimerHub::Scaled(interval);
    EXPECT_GE(seen, periods / 4) << elapsedMs << " ms";
}

}  // namespace
