#pragma once
// The remote control the program runs with. Its first step: the daemon's
// settings dialog with the service control through systemctl; the server
// page's polling comes with the next step and does nothing yet.

#include "centre/shell/remote_control.h"
#include "centre/shell/seams.h"

namespace remote {

class TRemoteControl final : public centre::RemoteControl {
  public:
    explicit TRemoteControl(centre::Prompter& prompter) : prompter_(prompter) {}
    void InitServerStatGrid() override {}
    void SuspendServerPolling() override {}
    void ResumeServerPolling() override {}
    void StartWorkStatThread(const std::vector<centre::ScaleRow>&) override {}
    void StopWorkStatThread() override {}
    bool Polling() const override { return false; }
    bool ServerLink() const override { return false; }
    bool ShowServerSettings(QWidget* owner, centre::MProgrammSettings& settings) override;

  private:
    centre::Prompter& prompter_;
};

}  // namespace remote
