#pragma once
// The Cancel of a firmware update or a full reset that runs on a scale's
// worker. The window asks; the request reaches the driver object the worker
// runs the operation on through its TerminateOperation, the one member that
// may be set from another thread while an operation runs. The driver looks at
// it between packets as each operation says and ends the operation with code
// 408 when it takes it. Widget-free.

#include <mutex>

#include "platform/com/ole_object.h"

namespace centre {

class OperationCancel {
  public:
    // Held by the job on the worker's thread around the driver call: requests
    // reach driver while it lives; when it goes, a request the operation did
    // not take is cleared, so that it cannot stop the scale's next operation.
    class Running {
      public:
        Running(OperationCancel& cancel, const com::OleObject& driver);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

      private:
        OperationCancel& cancel_;
    };

    // On the window's thread: asks the running operation to stop. A request
    // made before the operation runs is handed over when it starts; one made
    // after it ended does nothing.
    void Request();
    bool Requested() const;

  private:
    mutable std::mutex lock_;
    com::OleObject driver_;
    bool requested_ = false, ended_ = false;
};

}  // namespace centre
