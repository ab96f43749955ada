#pragma once
// Suspends the server polling for as long as it lives: every way out of an
// action, a thrown error included, resumes it.

#include "centre/shell/remote_control.h"

namespace centre {

class PollingPause {
  public:
    explicit PollingPause(RemoteControl& remote) : remote_(remote) { remote_.SuspendServerPolling(); }
    ~PollingPause() {
        try {
            remote_.ResumeServerPolling();
        } catch (...) {
            // Nothing to tell from a destructor; the next action tries again.
        }
    }
    PollingPause(const PollingPause&) = delete;
    PollingPause& operator=(const PollingPause&) = delete;

  private:
    RemoteControl& remote_;
};

}  // namespace centre
