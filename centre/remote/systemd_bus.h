#pragma once
// The daemon's system service on this computer, asked of systemd itself over
// the system bus; and the service manager the dialog uses, which sends this
// computer to the bus and another computer to systemctl's "--host".

#include <memory>
#include <string>

#include "centre/remote/service_control.h"

namespace remote {

// systemd's manager on the bus: GetUnit (LoadUnit when the unit is not
// loaded), the unit's and the service's properties, StartUnit and StopUnit
// in mode "replace" with the job's result awaited. Starting and stopping go
// through systemd's own authorisation (interactive when the system allows).
class TSystemdBusServiceManager final : public TServiceManager {
  public:
    // busAddress: empty for the system bus; else the address of another bus
    // (the tests run a bus of their own).
    explicit TSystemdBusServiceManager(std::string busAddress = "");
    ~TSystemdBusServiceManager() override;
    // The computer is not used: this manager serves this computer only.
    TServiceInfo Query(const std::string& computer) override;
    void Start(const std::string& computer) override;
    void Stop(const std::string& computer) override;
    // How long a call, and a start or stop job, may take.
    int CallTimeoutMs = 20000;
    int JobTimeoutMs = 20000;

  private:
    struct Bus;
    void RunJob(const char* method, int failTextId);
    std::unique_ptr<Bus> bus_;
};

// This computer to the first manager, another to the second.
class TComputerServiceManager final : public TServiceManager {
  public:
    TComputerServiceManager(std::unique_ptr<TServiceManager> thisComputer,
                            std::unique_ptr<TServiceManager> otherComputer)
        : local_(std::move(thisComputer)), other_(std::move(otherComputer)) {}
    TServiceInfo Query(const std::string& computer) override { return For(computer).Query(computer); }
    void Start(const std::string& computer) override { For(computer).Start(computer); }
    void Stop(const std::string& computer) override { For(computer).Stop(computer); }

  private:
    // A name that is not this computer's goes to the second manager, which
    // checks it before it is used.
    TServiceManager& For(const std::string& computer) { return IsThisComputer(computer) ? *local_ : *other_; }
    std::unique_ptr<TServiceManager> local_, other_;
};

}  // namespace remote
