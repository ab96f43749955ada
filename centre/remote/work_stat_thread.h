#pragma once
// The load-state thread: in cycles it asks the loading daemon (port 6527)
// for each device's last load state, tests each device's link through a
// driver object of its own, then pauses about five seconds. The main window
// reads what it gathered through the four accessors, from its own thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/service_protocol.h"
#include "common/service_records.h"
#include "platform/com/ole_object.h"

namespace centre {
class ScaleRow;
}

namespace remote {

// Local state codes besides the daemon's own.
constexpr int kStateNoServer = -3;  // the daemon was not reached in this cycle
constexpr int kStateUnknown = -4;   // the daemon's answer was no number (device not in its list)
constexpr int kStateNoAnswer = -6;  // the daemon was reached but gave no valid answer in this cycle

// "address;scale;port;" (or "terminal") for each device row, in row order.
std::vector<std::string> WorkStatDeviceLines(const std::vector<centre::ScaleRow>& rows);

// The daemon's state time: a day count with its fraction, written with
// either decimal separator. False when the text is no such number.
bool ParseStateTime(const std::string& text, double& value);

// Column 3 of the list for a state and its time, as "OK - [14:05:09 03.03.2011]".
std::string LoadStateText(int state, double stateTime);

class TServerWorkStatThread {
  public:
    struct TOptions {
        uint16_t Port = ::kCmdStatPort;
        std::chrono::milliseconds ConnectTimeout{200};
        std::chrono::milliseconds ReadTimeout{500};
        // The pause between cycles: this many steps of PauseStep, with a
        // look at the stop request after each.
        int PauseSteps = 50;
        std::chrono::milliseconds PauseStep{100};
        // The thread's own driver object; the registered driver when empty.
        std::function<com::OleObject()> CreateDriver;
    };

    // Throws std::invalid_argument "No list equipments" for an empty list.
    TServerWorkStatThread(const std::vector<std::string>& deviceLines, std::string host, TOptions options);
    TServerWorkStatThread(const std::vector<std::string>& deviceLines, std::string host)
        : TServerWorkStatThread(deviceLines, std::move(host), TOptions{}) {}
    // Requests the end and never waits for a thread still in a step: one
    // inside a driver call to a silent scale ends on its own afterwards,
    // holding what it uses itself.
    ~TServerWorkStatThread();
    TServerWorkStatThread(const TServerWorkStatThread&) = delete;
    TServerWorkStatThread& operator=(const TServerWorkStatThread&) = delete;

    // Ask the daemon for load states; set before Start.
    bool QueryServer = false;

    void Start();
    // Requests the end and waits for it: at most the step in progress (one
    // read, one connect, one pause step or one driver call). Not for the
    // window's thread while the thread may be in a driver call.
    void Stop();
    // Requests the end without waiting for it; Finished() says when the
    // thread is through (Stop then returns at once).
    void RequestStop();
    bool Finished() const;

    // The facts of the first device with exactly this address; -1, false,
    // 0 and "" when there is none.
    int GetScaleState(const std::string& address) const;
    bool GetScaleLinkOk(const std::string& address) const;
    double GetScaleStateTime(const std::string& address) const;
    std::string GetScaleSerialNumber(const std::string& address) const;
    // A copy of every record, for tests.
    std::vector<MScaleState> States() const;
    // Cycles finished so far (after their link tests).
    int Cycles() const;

    // What the thread works on; shared with it, so that it outlives this
    // object while the thread is still in a step.
    struct Core;

  private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace remote
