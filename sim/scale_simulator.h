#pragma once

// The simulated scale: plays the scale side of the wire protocol over UDP
// (127.x.y.z:5001) or over a pseudo-terminal, on its own thread, for driver tests and
// for trying the system without hardware.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/scale_data.h"
#include "platform/io/udp_socket.h"
#include "sim/command_table.h"
#include "sim/scale_memory.h"

namespace sim {

inline constexpr uint16_t kScalePort = 5001;
// The port of the debug parameter packet; a UDP scale on port 5001 listens here too.
inline constexpr uint16_t kDebugPort = 5004;
// The session access code the scale accepts unless told otherwise (the driver's default).
inline constexpr int kDefaultScaleSessionCode = kDefaultSessionCode;

// The identity page (flash page 4095).
struct IdentityConfig {
    std::string model = "ZS-15 ";  // 6 bytes on the wire, cut or padded with blanks
    uint8_t scaleType = 2;
    int maxMessages = 1000;
    int extendedTextBlock = 3000;
    std::string version = "00002666";  // 8 decimal digits, packed BCD on the wire
    int year = 2020, month = 5, day = 17;
    uint8_t recordSizeCode = 64;  // byte 25
    uint8_t extraNameLength = 0;  // byte 29
    uint8_t structure = 0;        // byte 32
};

// The network page (flash page 1023).
struct NetworkConfig {
    std::array<uint8_t, 4> ip{127, 0, 0, 1};  // StartUdp puts the scale's own address here
    std::string serialNumber = "00123456";    // 8 decimal digits, packed BCD on the wire
};

// The information block (command 103).
struct InfoBlockConfig {
    std::string status;  // up to 128 digits 0-3, packed four to a byte, first digit highest
    std::string text, pluNumber, weight, price, total;  // 32-byte fields, padded with blanks
    int32_t intWeight = 0;
    bool weightStable = false;
    int32_t intTareWeight = 0;
    bool autoPrint = false;
};

// One error-state record (command 135); encoded as given, so impossible dates can be served.
struct ErrorStateRecord {
    int year = 2000;  // sent as year % 100
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int error = 0;  // 15 bits
    bool fired = false;
};

enum class FaultKind {
    Silent,      // no answer, and the command is not carried out
    ErrorReply,  // errorBytes (3 or 4 bytes) instead of the answer; not carried out
    WrongKind,   // carried out, but answered with data instead of an ack or an ack instead of data
    Garble,      // carried out; serial data frame: bit 7 of frame byte 150 cleared;
                 // any other reply: its first byte inverted
    Cut,         // carried out; only the first cutLength bytes of the reply (frame, datagram)
    Late,        // carried out, answered normally after delayMs
};

// The error reply a fault gives unless it names another: error 1. Made out of line,
// so that GCC, inlining a Fault's construction, does not mistake the list's bytes for
// ones read before they are written.
std::vector<uint8_t> DefaultErrorBytes();

struct Fault {
    int command = 0;
    int parameter = -1;  // -1: any parameter
    int occurrence = 0;  // 0: every matching request; n: only the n-th matching request
    FaultKind kind = FaultKind::Silent;
    std::vector<uint8_t> errorBytes = DefaultErrorBytes();
    int delayMs = 0;
    int cutLength = -1;  // -1: half of the reply
};

struct JournalEntry {
    std::chrono::steady_clock::time_point time;
    std::vector<uint8_t> request;  // UDP: the datagram as received; serial: the decoded 259 bytes
    std::string from;              // UDP: "ip:port"; serial: "serial"
    int baud = 0;                  // serial: the driver's line rate when the frame came
    bool answered = false;
    ReplyKind reply = ReplyKind::None;  // what the handler answered (before a fault changed it)
    std::vector<uint8_t> wire;          // the bytes actually sent back (serial: framed)
    std::string note;   // "wrong speed", "bad frame", "fault", "unknown command", "restarting"
    uint16_t port = 0;  // UDP: the scale's port the request came to
};

// Of a write's exchanges, in the order the scale's journal kept them, how many belong to
// the write alone: the session's opening reads, every acknowledged packet, and none of the
// reads that follow the first acknowledged packet after the session open (the read-back).
// What the benchmark and the tests of a write's cost compare the whole with.
size_t WriteAloneExchanges(const std::vector<JournalEntry>& journal);

// What the device commands and the firmware transfer left in the scale.
struct DeviceState {
    // Firmware: the session opened with the firmware-transfer code, the begin packet's
    // trailer word (bytes 3-4) and mark (byte 5), every block packet's 256 bytes by
    // parameter, the end packet's sum, and how often the scale restarted.
    bool firmwareSession = false;
    std::array<uint8_t, 3> firmwareBegin{};
    std::map<int, std::vector<uint8_t>> firmwareBlocks;
    int firmwareEndSum = -1;
    int restarts = 0;
    // Debug parameters as the last accepted debug packet set them (bytes 11, 13, 15, 17).
    std::array<int, 4> debugParams{};  // device, keyboard, display, display mode
    // Key presses (key, hold, sound), the keyboard lock, the zone states (1-3), printed labels.
    std::vector<std::array<uint8_t, 3>> keys;
    bool keyboardLocked = false;
    std::array<uint8_t, 3> zones{};
    std::vector<int> printedLabels;
};

// One line describing a journal entry (the command-line tool prints these). Only the
// command, parameter and length of the request appear: packets may carry the access code.
std::string DescribeEntry(const JournalEntry& entry);

class ScaleSimulator {
  public:
    // "" picks a free 127.x.y.z; a given address that is taken fails (nullptr).
    static std::unique_ptr<ScaleSimulator> StartUdp(const std::string& address = "",
                                                    uint16_t port = kScalePort);
    // Opens a pseudo-terminal; the driver opens SlavePath(). The scale listens at baudRate.
    static std::unique_ptr<ScaleSimulator> StartSerial(int baudRate = 9600);

    ~ScaleSimulator();
    ScaleSimulator(const ScaleSimulator&) = delete;
    ScaleSimulator& operator=(const ScaleSimulator&) = delete;

    std::string Address() const { return address_; }
    uint16_t Port() const { return port_; }
    std::string SlavePath() const { return slavePath_; }
    bool IsSerial() const { return serial_; }
    void Stop();

    // Configuration; each accessor copies under the lock.
    IdentityConfig Identity() const;
    void SetIdentity(const IdentityConfig& identity);
    NetworkConfig Network() const;
    void SetNetwork(const NetworkConfig& network);
    InfoBlockConfig InfoBlock() const;
    void SetInfoBlock(const InfoBlockConfig& info);
    std::vector<ErrorStateRecord> ErrorStates() const;
    void SetErrorStates(const std::vector<ErrorStateRecord>& records);  // at most 8 are served
    int SessionCode() const;
    void SetSessionCode(int code);

    // Serial: the rate the scale listens at. An acknowledged session open switches it to
    // the rate whose code the packet carries (byte 13), as a real scale does.
    int ListenBaud() const;
    void SetListenBaud(int baudRate);
    // True between an acknowledged session open and an acknowledged close.
    bool SessionOpen() const;
    void SetSessionOpen(bool open);  // for the session handlers

    void AddFault(const Fault& fault);
    void ClearFaults();
    // Data replies carry these bytes 0-2 instead of the request's command and parameter,
    // as a scale that does not echo them might.
    void SetReplyHeaderForTests(std::array<uint8_t, 3> header);

    std::vector<JournalEntry> Journal() const;
    void ClearJournal();
    // On by default. A bench that loads thousands of packets and never reads the journal
    // turns it off: a real scale keeps none, and its memory would be charged to the program
    // measured beside it. An echo set with SetEcho still sees every entry.
    void KeepJournal(bool keep);
    // Waits until the journal holds at least count entries; false on time-out.
    bool WaitForJournal(size_t count, int timeoutMs) const;

    // Each answer leaves ms after its request arrived (0, the default: at once), as a real
    // scale's answer comes after its own work and the network. The request is carried out
    // and journalled when it arrives; only the answer waits, on a timer of its own thread,
    // so the scale goes on hearing other requests (and its debug port) meanwhile. A held
    // answer is dropped when the scale stops. A Late fault still holds the scale for its
    // delay; the answer then leaves at once if its reply delay has passed meanwhile.
    void SetReplyDelay(int ms);
    int ReplyDelay() const { return replyDelayMs_; }

    ScaleMemory& Memory() { return memory_; }
    // A scale fresh from the factory, whose memory nobody ever wrote: what the tables
    // serve before anything was stored there (the service message, the sales count, the
    // information block, the error states) reads as erased flash (0xFF bytes), as every
    // unwritten page does already. Off by default: those serve zeros or the configuration.
    void SetBlankMemory(bool blank) { blankMemory_ = blank; }
    bool BlankMemory() const { return blankMemory_; }
    // Adds or replaces a row of the command table (for tests that need a special answer).
    void SetHandler(int command, int parameter, Handler handler);

    // Builders of the fixed pages, also used by the handlers.
    Page IdentityPage() const;
    Page NetworkPage() const;
    Page InfoBlockPage() const;
    Page ErrorStatesPage() const;

    // Journal lines go here as well when set (the command-line tool prints them).
    void SetEcho(std::function<void(const JournalEntry&)> echo);

    // Firmware and device commands (firmware_commands.cpp).
    int FirmwareSessionCode() const;
    void SetFirmwareSessionCode(int code);
    DeviceState Device() const;
    void UpdateDevice(const std::function<void(DeviceState&)>& change);
    // After a restart the scale answers nothing until it has let this many session-open
    // packets go unanswered (a link test against a silent scale sends its open four times).
    void SetRestartSilence(int sessionOpens);
    // The scale restarts: session and firmware session closed, silent as set above.
    void Restart();

  private:
    using Clock = std::chrono::steady_clock;
    ScaleSimulator();
    void RunUdp();
    void RunSerial();
    struct Outcome {
        std::vector<uint8_t> wire;
        bool send = false;
        int delayMs = 0;
    };
    // Handles one decoded request, journals it, and says what to send back.
    Outcome Handle(const std::vector<uint8_t>& received, const std::string& from, int baud, bool serial,
                   uint16_t port = 0);
    void ProcessFrame(const std::vector<uint8_t>& frame, Clock::time_point arrived);
    // Writes a whole reply to the pseudo-terminal, giving up after two seconds.
    void WriteToLine(const std::vector<uint8_t>& wire);
    // Sends an answer now, or, under a reply delay (or while earlier answers are held,
    // so none overtakes another), hands it to the reply thread for its time.
    void Answer(io::UdpSocket* socket, const io::UdpEndpoint& to, std::vector<uint8_t> wire,
                Clock::time_point arrived);
    void RunReplies();
    int DriverBaud() const;
    void Record(JournalEntry entry);
    void RunUdpOn(io::UdpSocket& socket, uint16_t port);

    mutable std::mutex mutex_;
    mutable std::condition_variable journalChanged_;
    IdentityConfig identity_;
    NetworkConfig network_;
    InfoBlockConfig info_;
    std::vector<ErrorStateRecord> errorStates_;
    int sessionCode_ = kDefaultScaleSessionCode;
    int listenBaud_ = 9600;
    bool sessionOpen_ = false;
    std::optional<std::array<uint8_t, 3>> replyHeader_;
    struct FaultState {
        Fault fault;
        int seen = 0;
    };
    std::vector<FaultState> faults_;
    // A deque: a long transfer journals thousands of requests, and a vector would move
    // them all to fresh memory each time it grew.
    std::deque<JournalEntry> journal_;
    bool keepJournal_ = true;
    std::function<void(const JournalEntry&)> echo_;
    CommandTable table_;

    ScaleMemory memory_;
    std::atomic<bool> blankMemory_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool serial_ = false;
    std::string address_;
    uint16_t port_ = 0;
    std::string slavePath_;
    std::unique_ptr<io::UdpSocket> udp_;
    std::unique_ptr<io::UdpSocket> debugUdp_;
    std::thread debugThread_;
    int firmwareSessionCode_ = kDefaultFirmwareSessionCode;
    DeviceState device_;
    int restartSilence_ = 0;
    int silentOpensLeft_ = 0;
    bool restarting_ = false;
    int masterFd_ = -1;
    int slaveFd_ = -1;

    // Answers held by the reply delay, in the order they are due; socket null: the serial line.
    struct HeldAnswer {
        Clock::time_point due;
        io::UdpSocket* socket = nullptr;
        io::UdpEndpoint to;
        std::vector<uint8_t> wire;
    };
    std::atomic<int> replyDelayMs_{0};
    std::atomic<int> answersHeld_{0};  // queued or being sent by the reply thread
    std::mutex heldMutex_;
    std::condition_variable heldChanged_;
    std::deque<HeldAnswer> held_;
    bool replyStop_ = false;   // under heldMutex_
    std::thread replyThread_;  // started with the first held answer
};

}  // namespace sim
