#pragma once
// The load-state thread: in cycles it asks the loading daemon (port 6527)
// for each device's last load state, tests each device's link through a
// driver object of its own, then pauses about five seconds. The main window
// reads what it gathered through the four accessors, from its own thread.

#include <atomic>
#include <chrono>
#include <functional>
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
    ~TServerWorkStatThread();
    TServerWorkStatThread(const TServerWorkStatThread&) = delete;
    TServerWorkStatThread& operator=(const TServerWorkStatThread&) = delete;

    // Ask the daemon for load states; set before Start.
    bool QueryServer = false;

    void Start();
    // Requests the end and waits for it: at most the step in progress (one
    // read, one connect, one pause step or one driver call).
    void Stop();
    // Requests the end without waiting for it; Finished() says when the
    // thread is through (Stop then returns at once).
    void RequestStop() { terminated_ = true; }
    bool Finished() const { return finished_.load(); }

    // The facts of the first device with exactly this address; -1, false,
    // 0 and "" when there is none.
    int GetScaleState(const std::string& address) const;
    bool GetScaleLinkOk(const std::string& address) const;
    double GetScaleStateTime(const std::string& address) const;
    std::string GetScaleSerialNumber(const std::string& address) const;
    // A copy of every record, for tests.
    std::vector<MScaleState> States() const;
    // Cycles finished so far (after their link tests).
    int Cycles() const { return cycles_.load(); }

  private:
    void Execute();
    bool PollServer();  // false when the stop was requested
    bool TestLinks(com::OleObject& driver);
    bool Stopping() const { return terminated_.load(); }
    int Find(const std::string& address) const;

    std::string host_;
    TOptions options_;
    mutable std::mutex stateLock_;
    std::vector<MScaleState> states_;
    std::vector<std::string> serialNumbers_;
    std::atomic<bool> terminated_{false};
    std::atomic<int> cycles_{0};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace remote
