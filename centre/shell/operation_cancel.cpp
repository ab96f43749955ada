#include "centre/shell/operation_cancel.h"

#include <exception>

namespace centre {

namespace {

// A driver without the member (an outside one) cannot be cancelled: the
// operation runs to its end as it would have.
void PutTerminate(const com::OleObject& driver, bool set) {
    try {
        driver.Put("TerminateOperation", com::Variant(set));
    } catch (const std::exception&) {
    }
}

}  // namespace

OperationCancel::Running::Running(OperationCancel& cancel, const com::OleObject& driver) : cancel_(cancel) {
    std::lock_guard guard(cancel_.lock_);
    cancel_.driver_ = driver;
    if (cancel_.requested_) PutTerminate(driver, true);
}

OperationCancel::Running::~Running() {
    std::lock_guard guard(cancel_.lock_);
    cancel_.ended_ = true;
    PutTerminate(cancel_.driver_, false);
    cancel_.driver_ = {};
}

void OperationCancel::Request() {
    std::lock_guard guard(lock_);
    requested_ = true;
    if (driver_ && !ended_) PutTerminate(driver_, true);
}

bool OperationCancel::Requested() const {
    std::lock_guard guard(lock_);
    return requested_;
}

}  // namespace centre
