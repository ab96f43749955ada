// The operation frame: opening steps of each variant, the session close, the outcome
// fields, the busy flag and exceptions.

#include <stdexcept>

#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

// Evaluated during static initialization, so UseShortTimeouts runs before any test in this file
// starts.
const bool kShortTimeouts = UseShortTimeouts();

using FrameTest = EngineTest;
using Steps = TUDPModule::OpeningSteps;
using Commands_t = std::vector<std::pair<int, int>>;

// The work of a test operation: one data request the scale knows.
bool ReadOccupancyPage(TUDPModule& engine) {
    engine.ClearSendBuffer();
    return engine.RequestData(120, 0);
}

TEST_F(FrameTest, EachVariantRunsItsOpeningSteps) {
    struct Case {
        const char* what;
        Steps steps;
        Commands_t expected;
    };
    // Full sends (14,1), then (14,3) twice, (103,0) and (135,0) before the work's (120,0), and
    // closes with (14,2). WithoutInfoBlock drops 103 and 135, IdentityOnly sends a single (14,3),
    // and NoSession sends only the work, with no close.
    const Case cases[] = {
        {"full", Steps::Full, {{14, 1}, {14, 3}, {14, 3}, {103, 0}, {135, 0}, {120, 0}, {14, 2}}},
        {"without information block",
         Steps::WithoutInfoBlock,
         {{14, 1}, {14, 3}, {14, 3}, {120, 0}, {14, 2}}},
        {"identity only", Steps::IdentityOnly, {{14, 1}, {14, 3}, {120, 0}, {14, 2}}},
        {"no session", Steps::NoSession, {{120, 0}}},
    };
    StartUdpScale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearJournal();
        // ResultCode and LastCmdOk are preset to values the run must overwrite. This shows that
        // 400 and true come from this run, not from an earlier case.
        data_.ResultCode = 437;
        data_.LastCmdOk = false;
        EXPECT_TRUE(engine_->RunOperation(ScaleOperation::CheckLink, c.steps,
                                          [this] { return ReadOccupancyPage(*engine_); }));
        EXPECT_EQ(Commands(*scale_), c.expected);
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_FALSE(engine_->IsBusy());
    }
}

TEST_F(FrameTest, FailedWorkSendsNoCloseAndKeepsItsCode) {
    StartUdpScale();
    data_.LastCmdOk = true;
    EXPECT_FALSE(engine_->RunOperation(ScaleOperation::CheckLink, Steps::Full, [this] {
        data_.ResultCode = 410;
        return false;
    }));
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_EQ(data_.ResultCode, 410);
    // When the work returns false, no (14,2) close appears anywhere in the journal.
    for (const auto& [command, parameter] : Commands(*scale_)) EXPECT_FALSE(command == 14 && parameter == 2);
}

TEST_F(FrameTest, FailureNeverReadsAsSuccess) {
    StartUdpScale();
    EXPECT_FALSE(engine_->RunOperation(ScaleOperation::CheckLink, Steps::IdentityOnly, [] { return false; }));
    EXPECT_NE(data_.ResultCode, 400);
    EXPECT_FALSE(data_.LastCmdOk);
}

TEST_F(FrameTest, FailedOpeningStepStopsTheOperation) {
    StartUdpScale();
    // The scale ignores (14,1), so the very first opening step gets no answer.
    scale_->AddFault({14, 1, 0, sim::FaultKind::Silent});
    bool worked = false;
    EXPECT_FALSE(
        engine_->RunOperation(ScaleOperation::CheckLink, Steps::Full, [&] { return worked = true; }));
    EXPECT_FALSE(worked);
    EXPECT_EQ(data_.ResultCode, 401);
    // The journal holds four identical (14,1) requests: the first send and three resends. Nothing
    // follows them, so the work never runs and code 401 stays.
    EXPECT_EQ(Commands(*scale_), (Commands_t(4, {14, 1})));
}

TEST_F(FrameTest, BusyEngineRefusesWithoutTouchingAnythingElse) {
    StartUdpScale();
    // Marking the engine busy stands for another operation in progress. Every entry point must
    // then return false with 409 before it touches the data fields or sends anything.
    engine_->SetBusy(true);
    data_.TestLinkOk = true;
    data_.LastCmdOk = true;
    data_.ScaleVersion = "1.234";
    bool worked = false;

    EXPECT_FALSE(
        engine_->RunOperation(ScaleOperation::CheckLink, Steps::Full, [&] { return worked = true; }));
    EXPECT_EQ(data_.ResultCode, 409);
    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_FALSE(engine_->GetDisplayInfo());
    EXPECT_EQ(data_.ResultCode, 409);

    EXPECT_FALSE(worked);
    EXPECT_TRUE(data_.TestLinkOk);
    EXPECT_TRUE(data_.LastCmdOk);
    EXPECT_EQ(data_.ScaleVersion, "1.234");
    EXPECT_TRUE(engine_->IsBusy());
    // An empty journal proves none of the three refused calls reached the scale.
    EXPECT_TRUE(scale_->Journal().empty());
}

TEST_F(FrameTest, ExceptionLeavesTheEngineUsable) {
    StartUdpScale();
    EXPECT_THROW(engine_->RunOperation(ScaleOperation::CheckLink, Steps::Full,
                                       [this]() -> bool {
                                           // A progress form is opened in the work before the
                                           // throw. The exception has to pass it and the frame and
                                           // still clear the busy flag, so the CheckLink below can
                                           // run and succeed.
                                           auto form = engine_->OpenProgress(4003);
                                           throw std::runtime_error("disk gone");
                                       }),
                 std::runtime_error);
    EXPECT_FALSE(engine_->IsBusy());

    EXPECT_TRUE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 400);
}

TEST_F(FrameTest, LinkTestLeavesLastCmdOkAlone) {
    StartUdpScale();
    // CheckLink keeps whatever LastCmdOk held before, both on success and, below, on failure.
    for (bool before : {true, false}) {
        data_.LastCmdOk = before;
        EXPECT_TRUE(engine_->CheckLink());
        EXPECT_EQ(data_.LastCmdOk, before);
    }
    scale_->AddFault({14, 1, 0, sim::FaultKind::Silent});
    data_.LastCmdOk = true;
    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_TRUE(data_.LastCmdOk);
}

TEST_F(FrameTest, SilentProgressCountsOnlyWhenShown) {
    StartUdpScale();
    // The same steps run once hidden and once shown, and only the shown pass changes the form and
    // reacts to a cancel.
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        data_.EnableShowProgress = show;
        data_.TerminateOperation = false;
        std::unique_ptr<TProgressForm> form = engine_->OpenProgress(4005);
        EXPECT_EQ(form->IsShown(), show);
        engine_->SetProgressMax(form.get(), 3);
        EXPECT_EQ(form->Max(), 3);
        EXPECT_TRUE(engine_->ProgressStep(form.get()));
        EXPECT_TRUE(engine_->ProgressStep(form.get()));
        // Two steps move a shown form to 2; a hidden form stays at 0 although its Max is 3.
        EXPECT_EQ(form->Position(), show ? 2 : 0);

        // A cancel request is only looked at while the window is on.
        data_.TerminateOperation = true;
        data_.ResultCode = 400;
        // With the window shown, the step returns false, sets 408 and clears TerminateOperation.
        // Hidden, the request is ignored: the step succeeds, the code stays 400 and the flag stays
        // set.
        EXPECT_EQ(engine_->ProgressStep(form.get()), !show);
        EXPECT_EQ(data_.ResultCode, show ? 408 : 400);
        EXPECT_EQ(data_.TerminateOperation, !show);
    }
}

}  // namespace
}  // namespace engine_test
