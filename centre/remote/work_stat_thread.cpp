/*
 * Polls the load state and link of each listed device in the background. The constructor turns
 * "address;type;port;" lines (as WorkStatDeviceLines builds them) into records in a shared Core.
 * Start runs Execute on a thread that holds its own pointer to that Core. Each cycle optionally
 * asks the daemon for each device's last load state over a line protocol, then tests each device's
 * link through a driver object, then pauses in small steps. Other threads read records by address
 * under stateLock_. A stop is a flag checked between steps, so it takes effect without waiting on
 * the network.
 */
#include "centre/remote/work_stat_thread.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "centre/shell/scale_worker.h"
#include "centre/shell/store/scale_list.h"
#include "common/line_client.h"
#include "platform/text/text.h"

namespace remote {

namespace {

// OLE dates of 0001-01-01 and 9999-12-31 23:59:59.999: anything outside
// cannot be shown as a date.
constexpr double kFirstDay = -693593.0, kLastDay = 2958466.0;

// Splits on ';' and drops empty fields, so "a;;b" gives two words. A missing field shifts the
// later ones left.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(';', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

}  // namespace

std::vector<std::string> WorkStatDeviceLines(const std::vector<centre::ScaleRow>& rows) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const centre::ScaleRow& row : rows) {
        centre::ScaleRow copy = row;  // the type rule may rewrite the cell; the list itself keeps it
        lines.push_back(row.Cell(centre::kColIPAddress) + ";" +
                        (centre::IsScale(copy) ? "scale" : "terminal") + ";" + row.Cell(centre::kColIPPort) +
                        ";");
    }
    return lines;
}

// Accepts a decimal comma, so "45123,5" gives 45123.5. The whole trimmed text must be consumed,
// and the value must be finite and inside the showable date range. On failure, value is left
// unchanged and the result is false.
bool ParseStateTime(const std::string& text, double& value) {
    std::string t = text::Trim(text);
    for (char& c : t)
        if (c == ',') c = '.';
    if (t.empty()) return false;
    double v = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(v) || v < kFirstDay ||
        v >= kLastDay)
        return false;
    value = v;
    return true;
}

// Formatting that throws gives "?]" for the time. State -5 shows no time. Codes 1 to 6 and codes
// without a case add the code before the time, so state 2 gives "Error send [2] [" then the time.
std::string LoadStateText(int state, double stateTime) {
    std::string time;
    try {
        time = text::FormatTimeHNS(stateTime) + " " + text::FormatDateDMY(stateTime) + "]";
    } catch (const std::exception&) {
        time = "?]";
    }
    const std::string code = " [" + std::to_string(state) + "] [" + time;
    switch (state) {
        case -5:
            return "No data";
        case -3:
            return "No server - [" + time;
        case kStateNoAnswer:
            return "No valid answer from server - [" + time;
        case -1:
            return "Was not - [" + time;
        case 0:
            return "OK - [" + time;
        case 1:
            return "Error link" + code;
        case 2:
            return "Error send" + code;
        case 3:
            return "File read error" + code;
        case 4:
            return "Wrong file version" + code;
        case 5:
            return "Driver internal error" + code;
        case 6:
            return "Data in file error" + code;
        default:
            return "Unknown error" + code;
    }
}

// Shared between the owner and the worker thread, so a detached thread still has it. After Start,
// only the worker writes states_ and serialNumbers_, under stateLock_. Readers copy under the same
// lock.
struct TServerWorkStatThread::Core {
    std::string host_;
    TOptions options_;
    // Copied from QueryServer at Start, so a later change does not reach a running thread.
    bool queryServer = false;
    mutable std::mutex stateLock_;
    std::vector<MScaleState> states_;
    std::vector<std::string> serialNumbers_;
    std::atomic<bool> terminated_{false};
    std::atomic<int> cycles_{0};
    std::atomic<bool> finished_{false};

    void Execute();
    bool PollServer();  // false when the stop was requested
    bool TestLinks(com::OleObject& driver);
    bool Stopping() const { return terminated_.load(); }
    int Find(const std::string& address) const;
};

TServerWorkStatThread::TServerWorkStatThread(const std::vector<std::string>& deviceLines, std::string host,
                                             TOptions options)
    : core_(std::make_shared<Core>()) {
    // One record is made per line, with state -1, no link and the current time. serialNumbers_
    // stays parallel to states_ by index.
    if (deviceLines.empty()) throw std::invalid_argument("No list equipments");
    Core& c = *core_;
    c.host_ = std::move(host);
    c.options_ = std::move(options);
    const double now = text::Now();
    for (const std::string& line : deviceLines) {
        std::vector<std::string> words = Words(line);
        MScaleState s;
        s.IP = words.size() > 0 ? text::Trim(words[0]) : "";
        // The type is compared without case. Any word but "scale", or none, makes a terminal. A
        // port that is not a number becomes 0.
        s.IsScale = words.size() > 1 && text::LowerCase(text::Trim(words[1])) == "scale";
        s.Port = words.size() > 2 ? text::StrToIntDef(text::Trim(words[2]), 0) : 0;
        s.State = -1;
        s.CommandNo = 0;
        s.LinkOk = false;
        s.StateTime = now;
        c.states_.push_back(s);
        c.serialNumbers_.emplace_back();
    }
}

TServerWorkStatThread::~TServerWorkStatThread() {
    RequestStop();
    // Never started, or already joined by Stop.
    if (!thread_.joinable()) return;
    // A thread through its work is joined; one still in a driver call is
    // left to end on its own: it holds the core and its driver object.
    if (core_->finished_)
        thread_.join();
    else
        thread_.detach();
}

void TServerWorkStatThread::Start() {
    // Does nothing while the thread object is joinable, even when its work has finished but it was
    // not joined.
    if (thread_.joinable()) return;
    core_->terminated_ = false;
    core_->finished_ = false;
    core_->queryServer = QueryServer;
    thread_ = std::thread([core = core_, token = std::make_shared<centre::LiveThreadToken>()] {
        core->Execute();
        core->finished_ = true;
    });
}

void TServerWorkStatThread::Stop() {
    RequestStop();
    // Joining can wait as long as a driver call in progress.
    if (thread_.joinable()) thread_.join();
}

void TServerWorkStatThread::RequestStop() {
    core_->terminated_ = true;
}

bool TServerWorkStatThread::Finished() const {
    return core_->finished_.load();
}

int TServerWorkStatThread::Cycles() const {
    return core_->cycles_.load();
}

// Returns the first record with that address, so with duplicate addresses only the first can be
// read.
int TServerWorkStatThread::Core::Find(const std::string& address) const {
    for (size_t i = 0; i < states_.size(); ++i)
        if (states_[i].IP == address) return static_cast<int>(i);
    return -1;
}

int TServerWorkStatThread::GetScaleState(const std::string& address) const {
    const Core& c = *core_;
    std::lock_guard lock(c.stateLock_);
    int i = c.Find(address);
    // An unknown address also gives -1, the same as a device not yet polled.
    return i < 0 ? -1 : c.states_[static_cast<size_t>(i)].State;
}

bool TServerWorkStatThread::GetScaleLinkOk(const std::string& address) const {
    const Core& c = *core_;
    std::lock_guard lock(c.stateLock_);
    int i = c.Find(address);
    return i >= 0 && c.states_[static_cast<size_t>(i)].LinkOk;
}

double TServerWorkStatThread::GetScaleStateTime(const std::string& address) const {
    const Core& c = *core_;
    std::lock_guard lock(c.stateLock_);
    int i = c.Find(address);
    return i < 0 ? 0.0 : c.states_[static_cast<size_t>(i)].StateTime;
}

std::string TServerWorkStatThread::GetScaleSerialNumber(const std::string& address) const {
    const Core& c = *core_;
    std::lock_guard lock(c.stateLock_);
    int i = c.Find(address);
    return i < 0 ? std::string() : c.serialNumbers_[static_cast<size_t>(i)];
}

std::vector<MScaleState> TServerWorkStatThread::States() const {
    std::lock_guard lock(core_->stateLock_);
    return core_->states_;
}

// The driver is created on the worker thread and used only there.
void TServerWorkStatThread::Core::Execute() {
    com::OleObject driver;
    try {
        driver = options_.CreateDriver ? options_.CreateDriver()
                                       : com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        driver.Put("Driver_EnableShowProgress", com::Variant(false));
    } catch (const std::exception&) {
        return;  // no driver: the display keeps the first values
    }
    while (!Stopping()) {
        // Only a stop ends the loop here. A daemon that cannot be reached still lets the links be
        // tested.
        if (queryServer && !PollServer()) return;
        if (Stopping()) return;
        if (!TestLinks(driver)) return;
        ++cycles_;
        // The pause is cut into steps, so a stop takes effect within one PauseStep, for example at
        // most 100 ms of a 10 × 100 ms pause.
        for (int k = 0; k < options_.PauseSteps; ++k) {
            std::this_thread::sleep_for(options_.PauseStep);
            if (Stopping()) return;
        }
    }
}

bool TServerWorkStatThread::Core::PollServer() {
    TLineClient client;
    client.Host = host_;
    client.Port = options_.Port;
    client.ConnectTimeout = options_.ConnectTimeout;
    client.ReadTimeout = options_.ReadTimeout;
    // Every wait on the daemon looks at the stop request, so a stop never
    // waits for the network.
    client.StopRequested = [this] { return Stopping(); };
    try {
        client.Connect();
    } catch (const std::exception&) {
    }
    // A connect failure is dropped above, and Connected() decides what follows.
    if (Stopping()) return false;
    // The addresses are read without the lock: only this thread writes the
    // records, and never their addresses.
    const size_t count = states_.size();
    if (!client.Connected()) {
        std::lock_guard lock(stateLock_);
        // Every record is marked as having no server. The state times are left as they were.
        for (MScaleState& s : states_) s.State = kStateNoServer;
        return true;
    }
    size_t answered = 0;
    try {
        client.GetResponse(200);
        // answered counts the records fully stored. If reading device 2 fails, answered is 2, and
        // devices 2 onward get the no-answer state below.
        for (size_t i = 0; i < count; ++i, answered = i) {
            if (Stopping()) return false;
            client.WriteLine("ScaleLastSend " + states_[i].IP);
            if (Stopping()) return false;
            // The four lines within one read time-out. A line that does not
            // come (the connection broke, even right after the state) leaves
            // this and the remaining states as they were: a cut-off answer is
            // no load result.
            const auto deadline = client.Deadline();
            std::string lines[4];
            for (std::string& line : lines)
                if (!client.ReadLineBy(deadline, line)) throw ReplyError(client.ReadFailure(), 0);
            if (Stopping()) return false;
            int state = 0, commandNo = 0;
            double time = 0;
            // A field that cannot be read still stores a record: an unknown state, command -1, or
            // the current time.
            if (!ReadProtocolInt(lines[0], state)) state = kStateUnknown;
            if (!ReadProtocolInt(lines[1], commandNo)) commandNo = -1;
            if (!ParseStateTime(lines[2], time)) time = text::Now();
            // The lock is held only for the write, so readers are not blocked during network
            // waits.
            std::lock_guard lock(stateLock_);
            states_[i].State = state;
            states_[i].CommandNo = commandNo;
            states_[i].StateTime = time;
        }
        client.WriteLine("quit");
        client.GetResponse(200);
    } catch (const std::exception&) {
        // The daemon was reached but did not answer as it should (silence,
        // lines that are no answer, a cut-off answer): the devices it left
        // unanswered say so, not that nothing was ever sent to them.
        if (!Stopping()) {
            const double now = text::Now();
            std::lock_guard lock(stateLock_);
            for (size_t i = answered; i < count; ++i) {
                states_[i].State = kStateNoAnswer;
                states_[i].StateTime = now;
            }
        }
    }
    // Runs after a full answer and after a failure alike. A stop during the answer still reports
    // false.
    ForceDisconnect(client);
    return !Stopping();
}

// For each device, it sets the address (and the port, for a terminal only, ignoring a failure
// there), calls TestLink, and treats LastError 0 as a good link. Any exception counts as no link
// and clears the serial. It returns false only on a stop.
bool TServerWorkStatThread::Core::TestLinks(com::OleObject& driver) {
    for (size_t j = 0; j < states_.size(); ++j) {
        if (Stopping()) return false;
        int error = -1;
        std::string serial;
        try {
            driver.Put("IPAddress", com::Variant::FromUtf8(states_[j].IP));
            if (!states_[j].IsScale) {
                try {
                    driver.Put("IPPort", com::Variant(states_[j].Port));
                } catch (const std::exception&) {
                }
            }
            driver.Call("TestLink");
            error = driver.Get("LastError").ToInt();
            serial = driver.Get("SerialNumber").ToUtf8();
        } catch (const std::exception&) {
            error = -1;
            serial.clear();
        }
        // The lock covers only the write, never the driver calls.
        std::lock_guard lock(stateLock_);
        states_[j].LinkOk = error == 0;
        serialNumbers_[j] = serial;
    }
    return true;
}

}  // namespace remote
