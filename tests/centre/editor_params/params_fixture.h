#pragma once
// The parameter logic over the real driver and one simulated scale, with the
// application object the picture code needs.

#include <memory>

#include "centre/editor/params/param_table.h"
#include "centre/editor/params/param_values.h"
#include "centre/editor/params/user_barcode.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"

namespace paramstest {

class ScaleParams : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        driver_ = RegisterDriverWithShortTimeouts();
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
        driver_.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
    }
    void TearDown() override {
        scale_.reset();
        DriverFixture::TearDown();
    }
    // A second object on the same scale, as a reader that shares nothing.
    com::OleObject Reader() {
        com::OleObject d = CreateDriver();
        d.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        return d;
    }
    int LastError(const com::OleObject& d) const { return d.Get("LastError").ToInt(); }

    com::OleObject driver_;
    std::unique_ptr<sim::ScaleSimulator> scale_;
    centre::ParamValues values_;
    centre::UserBarCodeComposer barCode_{values_};
};

}  // namespace paramstest
