#pragma once
// A loading service running in the test's own process, on a free loopback
// address, with the driver registered and a home folder of its own: the
// fixture of the tests that talk to its ports.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/main_service.h"
#include "service/service_settings.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"

class InProcessService : public DriverFixture {
  protected:
    void SetUp() override;
    void TearDown() override;  // the service stopped first

    // The settings file the next start reads.
    void WriteIni(const std::string& text);
    std::string Ini() const { return home_ + "/ZemtaService.ini"; }

    // Makes the service, lets prepare set it up (workers, scans), starts it and
    // runs its loop on a thread of its own.
    void StartService(const std::function<void(TMainZemtaService&)>& prepare = {});
    // The stop path, the loop joined; nothing when none runs.
    void StopService();

    std::unique_ptr<testutil::TPortClient> Connect(
        uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
        const std::string& source = "") const;

    std::string home_, address_;
    MServiceSettings settings_;
    std::unique_ptr<TMainZemtaService> service_;
    std::thread loop_;
};
