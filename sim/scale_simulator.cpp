#include "sim/scale_simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>

#include "platform/io/serial_port.h"
#include "sim/wire_frame.h"

namespace sim {

std::vector<uint8_t> DefaultErrorBytes() {
    return {0x04, 0x00, 0x01};
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the line may stay quiet inside a frame before the bytes so far are given up.
constexpr int kFrameGapMs = 200;
// How often the thread looks at the stop flag.
constexpr int kPollMs = 20;
// How long a UDP thread waits for a datagram before it looks at the stop flag again. Stop
// wakes it at once with a datagram of its own, so this only bounds a lost wake-up. Twenty
// idle scales and their debug ports looking every 20 ms took a processor's wake-ups from
// the program they stand beside (a bench of parallel loads runs them on the same cores).
constexpr int kUdpIdleWaitMs = 250;

uint8_t Bcd(int value) {
    value %= 100;
    if (value < 0) value = 0;
    return static_cast<uint8_t>(value / 10 << 4 | value % 10);
}

// Packs a text of digits (hexadecimal digits allowed, to serve impossible values),
// right-aligned with leading zeros, into `bytes` bytes at target.
void PackDigits(const std::string& digits, uint8_t* target, size_t bytes) {
    std::string text = digits.size() > bytes * 2 ? digits.substr(digits.size() - bytes * 2) : digits;
    text.insert(0, bytes * 2 - text.size(), '0');
    auto nibble = [](char c) -> uint8_t {
        if (std::isdigit(static_cast<unsigned char>(c))) return static_cast<uint8_t>(c - '0');
        if (std::isxdigit(static_cast<unsigned char>(c)))
            return static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
        return 0;
    };
    for (size_t i = 0; i < bytes; ++i)
        target[i] = static_cast<uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
}

void PutText(const std::string& text, uint8_t* target, size_t width) {
    for (size_t i = 0; i < width; ++i) target[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

void PutInt32BE(int32_t value, uint8_t* target) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
}

std::string HexOf(const std::vector<uint8_t>& bytes, size_t limit) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Sleeps up to ms, waking early when stop is set.
void SleepUnlessStopped(int ms, const std::atomic<bool>& stop) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
}

// When the datagram just received arrived: the kernel's stamp when the socket has them,
// carried over from the wall clock to the steady one, else now.
Clock::time_point ArrivalOf(const io::UdpSocket& socket) {
    int64_t stampNs = 0;
    if (!socket.LastArrival(stampNs)) return Clock::now();
    // The wall clock is read before the steady one (the clock of Clock): a pause between
    // the two reads makes the arrival later, never earlier, so no answer leaves early.
    const io::WallMoment now = io::WallMoment::Now();
    const Clock::time_point steadyNow{std::chrono::nanoseconds(now.monotonicNs)};
    const int64_t ageNs = now.wallNs - stampNs;
    // A stamp from the future or from long ago means the wall clock was set meanwhile.
    if (ageNs < 0 || ageNs > 1000000000) return steadyNow;
    return steadyNow - std::chrono::nanoseconds(ageNs);
}

// Named, so that a bench or `top -H` can tell the scale's processor time from its peer's
// in a process that runs both.
void NameThread(std::thread& thread, const char* name) {
    pthread_setname_np(thread.native_handle(), name);
}

}  // namespace

ScaleSimulator::ScaleSimulator() {
    RegisterAllHandlers(table_);
}

ScaleSimulator::~ScaleSimulator() {
    Stop();
}

std::unique_ptr<ScaleSimulator> ScaleSimulator::StartUdp(const std::string& address, uint16_t port) {
    std::unique_ptr<ScaleSimulator> scale(new ScaleSimulator());
    scale->udp_ = std::make_unique<io::UdpSocket>();
    if (!address.empty()) {
        if (!scale->udp_->Bind(address, port)) return nullptr;
        scale->address_ = address;
    } else {
        // Each test process picks its own loopback address; a taken one is simply skipped.
        std::random_device device;
        std::mt19937 random(device() ^ static_cast<unsigned>(getpid()));
        std::uniform_int_distribution<int> part(0, 255), host(2, 254);
        bool bound = false;
        for (int attempt = 0; attempt < 500 && !bound; ++attempt) {
            std::string candidate = "127." + std::to_string(part(random)) + "." +
                                    std::to_string(part(random)) + "." + std::to_string(host(random));
            if (scale->udp_->Bind(candidate, port)) {
                scale->address_ = candidate;
                bound = true;
            } else if (!scale->udp_->LastBindAddressInUse()) {
                return nullptr;
            }
        }
        if (!bound) return nullptr;
    }
    scale->port_ = scale->udp_->LocalPort();
    // The debug parameter packet goes to its own port of the same address.
    if (scale->port_ == kScalePort) {
        auto debug = std::make_unique<io::UdpSocket>();
        if (debug->Bind(scale->address_, kDebugPort)) scale->debugUdp_ = std::move(debug);
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, scale->address_.c_str(), &parsed) == 1) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&parsed.s_addr);
        std::copy(bytes, bytes + 4, scale->network_.ip.begin());
    }
    scale->thread_ = std::thread([raw = scale.get()] { raw->RunUdp(); });
    NameThread(scale->thread_, "zemta-sim");
    if (scale->debugUdp_) {
        scale->debugThread_ =
            std::thread([raw = scale.get()] { raw->RunUdpOn(*raw->debugUdp_, kDebugPort); });
        NameThread(scale->debugThread_, "zemta-sim-dbg");
    }
    return scale;
}

std::unique_ptr<ScaleSimulator> ScaleSimulator::StartSerial(int baudRate) {
    const speed_t speed = io::SerialPort::SpeedConstant(baudRate);
    if (speed == 0) return nullptr;
    std::unique_ptr<ScaleSimulator> scale(new ScaleSimulator());
    char name[256] = {};
    termios settings{};
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (openpty(&scale->masterFd_, &scale->slaveFd_, name, &settings, nullptr) != 0) return nullptr;
    // The scale keeps the slave open too, so the master never sees a hang-up between the
    // driver's sessions.
    fcntl(scale->masterFd_, F_SETFD, FD_CLOEXEC);
    fcntl(scale->slaveFd_, F_SETFD, FD_CLOEXEC);
    fcntl(scale->masterFd_, F_SETFL, fcntl(scale->masterFd_, F_GETFL) | O_NONBLOCK);
    scale->serial_ = true;
    scale->slavePath_ = name;
    scale->listenBaud_ = baudRate;
    scale->thread_ = std::thread([raw = scale.get()] { raw->RunSerial(); });
    NameThread(scale->thread_, "zemta-sim");
    return scale;
}

void ScaleSimulator::Stop() {
    stop_ = true;
    if (udp_ && !address_.empty()) {
        // Wakes the waiting receives; the threads see the stop flag before they handle it.
        io::UdpSocket waker;
        const uint8_t wake = 0;
        waker.SendTo(address_, port_, &wake, 1);
        if (debugUdp_) waker.SendTo(address_, kDebugPort, &wake, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (debugThread_.joinable()) debugThread_.join();
    // Only now: the threads joined above are the ones that start the reply thread.
    {
        std::lock_guard lock(heldMutex_);
        replyStop_ = true;
        held_.clear();
    }
    heldChanged_.notify_all();
    if (replyThread_.joinable()) replyThread_.join();
    udp_.reset();
    debugUdp_.reset();
    if (masterFd_ >= 0) close(masterFd_);
    if (slaveFd_ >= 0) close(slaveFd_);
    masterFd_ = slaveFd_ = -1;
}

IdentityConfig ScaleSimulator::Identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}
void ScaleSimulator::SetIdentity(const IdentityConfig& identity) {
    std::lock_guard lock(mutex_);
    identity_ = identity;
}
NetworkConfig ScaleSimulator::Network() const {
    std::lock_guard lock(mutex_);
    return network_;
}
void ScaleSimulator::SetNetwork(const NetworkConfig& network) {
    std::lock_guard lock(mutex_);
    network_ = network;
}
InfoBlockConfig ScaleSimulator::InfoBlock() const {
    std::lock_guard lock(mutex_);
    return info_;
}
void ScaleSimulator::SetInfoBlock(const InfoBlockConfig& info) {
    std::lock_guard lock(mutex_);
    info_ = info;
}
std::vector<ErrorStateRecord> ScaleSimulator::ErrorStates() const {
    std::lock_guard lock(mutex_);
    return errorStates_;
}
void ScaleSimulator::SetErrorStates(const std::vector<ErrorStateRecord>& records) {
    std::lock_guard lock(mutex_);
    errorStates_ = records;
}
int ScaleSimulator::SessionCode() const {
    std::lock_guard lock(mutex_);
    return sessionCode_;
}
void ScaleSimulator::SetSessionCode(int code) {
    std::lock_guard lock(mutex_);
    sessionCode_ = code;
}
int ScaleSimulator::ListenBaud() const {
    std::lock_guard lock(mutex_);
    return listenBaud_;
}
void ScaleSimulator::SetListenBaud(int baudRate) {
    std::lock_guard lock(mutex_);
    listenBaud_ = baudRate;
}
bool ScaleSimulator::SessionOpen() const {
    std::lock_guard lock(mutex_);
    return sessionOpen_;
}
void ScaleSimulator::SetSessionOpen(bool open) {
    std::lock_guard lock(mutex_);
    sessionOpen_ = open;
}

void ScaleSimulator::AddFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back({fault, 0});
}
void ScaleSimulator::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<JournalEntry> ScaleSimulator::Journal() const {
    std::lock_guard lock(mutex_);
    return {journal_.begin(), journal_.end()};
}
void ScaleSimulator::KeepJournal(bool keep) {
    std::lock_guard lock(mutex_);
    keepJournal_ = keep;
}
void ScaleSimulator::ClearJournal() {
    std::lock_guard lock(mutex_);
    journal_.clear();
}
bool ScaleSimulator::WaitForJournal(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return journalChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return journal_.size() >= count; });
}

void ScaleSimulator::SetHandler(int command, int parameter, Handler handler) {
    std::lock_guard lock(mutex_);
    table_.Add(command, parameter, std::move(handler));
}

void ScaleSimulator::SetEcho(std::function<void(const JournalEntry&)> echo) {
    std::lock_guard lock(mutex_);
    echo_ = std::move(echo);
}

Page ScaleSimulator::IdentityPage() const {
    const IdentityConfig id = Identity();
    Page page{};
    page[0] = 0xAA;
    PutText(id.model, &page[1], 6);
    page[7] = 0xAA;
    page[8] = id.scaleType;
    page[10] = static_cast<uint8_t>(id.maxMessages >> 8);
    page[11] = static_cast<uint8_t>(id.maxMessages);
    page[12] = static_cast<uint8_t>(id.extendedTextBlock >> 8);
    page[13] = static_cast<uint8_t>(id.extendedTextBlock);
    PackDigits(id.version, &page[14], 4);
    page[18] = Bcd(id.year / 100);
    page[19] = Bcd(id.year);
    page[20] = Bcd(id.month);
    page[21] = Bcd(id.day);
    page[22] = id.recordSizeCode;
    page[26] = id.extraNameLength;
    page[29] = id.structure;
    return page;
}

Page ScaleSimulator::NetworkPage() const {
    const NetworkConfig net = Network();
    Page page{};
    std::copy(net.ip.begin(), net.ip.end(), page.begin());
    PackDigits(net.serialNumber, &page[4], 4);
    return page;
}

Page ScaleSimulator::InfoBlockPage() const {
    if (blankMemory_) return ErasedPage();
    const InfoBlockConfig info = InfoBlock();
    Page page{};
    for (size_t i = 0; i < 128 && i < info.status.size(); ++i) {
        const int digit = (info.status[i] - '0') & 3;
        page[i / 4] |= static_cast<uint8_t>(digit << (6 - 2 * (i % 4)));
    }
    PutText(info.text, &page[32], 32);
    PutText(info.pluNumber, &page[64], 32);
    PutText(info.weight, &page[96], 32);
    PutText(info.price, &page[128], 32);
    PutText(info.total, &page[160], 32);
    PutInt32BE(info.intWeight, &page[192]);
    page[196] = info.weightStable ? 1 : 0;
    PutInt32BE(info.intTareWeight, &page[197]);
    page[201] = info.autoPrint ? 1 : 0;
    return page;
}

Page ScaleSimulator::ErrorStatesPage() const {
    if (blankMemory_) return ErasedPage();
    const std::vector<ErrorStateRecord> records = ErrorStates();
    Page page{};
    for (size_t i = 0; i < records.size() && i < 8; ++i) {
        const ErrorStateRecord& r = records[i];
        uint8_t* at = &page[8 * i];
        at[0] = Bcd(r.year);
        at[1] = Bcd(r.month);
        at[2] = Bcd(r.day);
        at[3] = Bcd(r.hour);
        at[4] = Bcd(r.minute);
        at[5] = Bcd(r.second);
        const int word = (r.fired ? 0x8000 : 0) | (r.error & 0x7FFF);
        at[6] = static_cast<uint8_t>(word >> 8);
        at[7] = static_cast<uint8_t>(word);
    }
    return page;
}

void ScaleSimulator::Record(JournalEntry entry) {
    std::function<void(const JournalEntry&)> echo;
    std::optional<JournalEntry> echoed;  // a copy only when someone prints the journal
    {
        std::lock_guard lock(mutex_);
        if (echo_) {
            echo = echo_;
            echoed = entry;
        }
        if (keepJournal_) journal_.push_back(std::move(entry));
    }
    journalChanged_.notify_all();
    if (echo) echo(*echoed);
}

ScaleSimulator::Outcome ScaleSimulator::Handle(const std::vector<uint8_t>& received, const std::string& from,
                                               int baud, bool serial, uint16_t port) {
    Request request;
    request.packet = received;
    request.packet.resize(kWirePacketSize, 0);
    request.command = request.packet[0];
    request.parameter = static_cast<uint16_t>(request.packet[1] | request.packet[2] << 8);
    request.serial = serial;
    request.port = port;

    JournalEntry entry;
    entry.time = Clock::now();
    entry.request = received;
    entry.from = from;
    entry.baud = baud;
    entry.port = port;

    // A restarting scale hears nothing; it is back once enough session opens went by.
    {
        std::unique_lock lock(mutex_);
        if (restarting_) {
            if (request.command == 14 && request.parameter == 1 && --silentOpensLeft_ <= 0)
                restarting_ = false;
            lock.unlock();
            entry.note = "restarting";
            Record(std::move(entry));
            return {{}, false, 0};
        }
    }

    // The first fault that fires on this request decides; every matching fault counts it.
    std::optional<Fault> fired;
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        for (auto& state : faults_) {
            const Fault& f = state.fault;
            if (f.command != request.command || (f.parameter >= 0 && f.parameter != request.parameter))
                continue;
            ++state.seen;
            if (!fired && (f.occurrence == 0 || f.occurrence == state.seen)) fired = f;
        }
        if (const Handler* found = table_.Find(request.command, request.parameter)) handler = *found;
    }

    Reply reply;
    if (fired && fired->kind == FaultKind::Silent) {
        reply = Reply::Silence();
    } else if (fired && fired->kind == FaultKind::ErrorReply) {
        reply = Reply::Error(fired->errorBytes);
    } else if (handler) {
        reply = handler(*this, request);
    } else {
        reply = Reply::Error(kRefusalError);
        entry.note = "unknown command";
    }
    entry.reply = reply.kind;

    std::vector<uint8_t> wire = std::move(reply.bytes);
    ReplyKind wireKind = reply.kind;
    {
        std::lock_guard lock(mutex_);
        if (replyHeader_ && wireKind == ReplyKind::Data && wire.size() >= 3)
            std::copy(replyHeader_->begin(), replyHeader_->end(), wire.begin());
    }
    int delayMs = 0;
    if (fired) {
        entry.note = entry.note.empty() ? "fault" : entry.note + ", fault";
        switch (fired->kind) {
            case FaultKind::WrongKind:
                if (wireKind == ReplyKind::Data) {
                    wire = {0x02};
                    wireKind = ReplyKind::Ack;
                } else if (wireKind != ReplyKind::None) {
                    wire = Reply::Data(request, Page{}).bytes;
                    wireKind = ReplyKind::Data;
                }
                break;
            case FaultKind::Late:
                delayMs = fired->delayMs;
                break;
            default:
                break;
        }
    }
    if (serial && wireKind == ReplyKind::Data) wire = FramePacket(wire);
    if (fired && fired->kind == FaultKind::Garble && !wire.empty()) {
        if (serial && wireKind == ReplyKind::Data)
            wire[150] &= 0x7F;
        else
            wire[0] ^= 0xFF;
    }
    if (fired && fired->kind == FaultKind::Cut) {
        const size_t keep = fired->cutLength < 0 ? wire.size() / 2 : static_cast<size_t>(fired->cutLength);
        if (keep < wire.size()) wire.resize(keep);
    }
    const bool answered = !wire.empty() || (!serial && wireKind != ReplyKind::None);
    entry.answered = answered;
    entry.wire = wire;
    // Journalled before the answer leaves, so a driver call that has returned always
    // finds its request in the journal.
    Record(std::move(entry));
    if (!answered) wire.clear();
    return {std::move(wire), answered, delayMs};
}

void ScaleSimulator::SetReplyDelay(int ms) {
    replyDelayMs_ = std::max(ms, 0);
}

void ScaleSimulator::Answer(io::UdpSocket* socket, const io::UdpEndpoint& to, std::vector<uint8_t> wire,
                            Clock::time_point arrived) {
    const int delayMs = replyDelayMs_;
    if (delayMs == 0 && answersHeld_ == 0) {
        if (socket)
            socket->SendTo(to, wire.data(), wire.size());
        else
            WriteToLine(wire);
        return;
    }
    HeldAnswer answer{arrived + std::chrono::milliseconds(delayMs), socket, to, std::move(wire)};
    bool first = false;
    {
        std::lock_guard lock(heldMutex_);
        if (replyStop_) return;
        if (!replyThread_.joinable()) {
            replyThread_ = std::thread([this] { RunReplies(); });
            NameThread(replyThread_, "zemta-sim-reply");
        }
        // After every answer due no later, so answers due together leave in arrival order.
        auto at = std::upper_bound(held_.begin(), held_.end(), answer.due,
                                   [](Clock::time_point due, const HeldAnswer& h) { return due < h.due; });
        // The reply thread sleeps until the first answer is due: only a new first one
        // (the only one, as a rule) needs to wake it.
        first = at == held_.begin();
        held_.insert(at, std::move(answer));
        ++answersHeld_;
    }
    if (first) heldChanged_.notify_one();
}

void ScaleSimulator::RunReplies() {
    std::unique_lock lock(heldMutex_);
    while (!replyStop_) {
        if (held_.empty()) {
            heldChanged_.wait(lock);
            continue;
        }
        // A timed wait on the condition: the thread sleeps until the answer is due (or an
        // earlier one comes) and takes no processor meanwhile.
        const Clock::time_point due = held_.front().due;
        if (Clock::now() < due) {
            heldChanged_.wait_until(lock, due);
            continue;
        }
        HeldAnswer answer = std::move(held_.front());
        held_.pop_front();
        lock.unlock();
        if (answer.socket)
            answer.socket->SendTo(answer.to, answer.wire.data(), answer.wire.size());
        else
            WriteToLine(answer.wire);
        lock.lock();
        --answersHeld_;
    }
}

void ScaleSimulator::RunUdp() {
    RunUdpOn(*udp_, port_);
}

void ScaleSimulator::RunUdpOn(io::UdpSocket& socket, uint16_t port) {
    // A real scale answers at once; the loop adds no work of its own per request beyond
    // the journal, so the driver's timings against it stay comparable to a bare peer.
    std::vector<uint8_t> datagram;
    io::UdpEndpoint from, named;
    std::string fromText;  // made again only when another peer sends
    bool stamping = false;
    while (!stop_) {
        if (!socket.ReceiveFrom(datagram, from, kUdpIdleWaitMs)) continue;
        if (stop_) break;
        const Clock::time_point arrived = ArrivalOf(socket);
        // Under a reply delay the answer's time counts from the kernel's stamp of the
        // request's arrival, so the time this thread waited for a processor is not added
        // to the delay a real scale's own work and network would take.
        if (!stamping && replyDelayMs_ > 0) {
            socket.StampArrivals();
            stamping = true;
        }
        if (fromText.empty() || !(from == named)) {
            fromText = from.AddressText() + ":" + std::to_string(from.port);
            named = from;
        }
        Outcome outcome = Handle(datagram, fromText, 0, false, port);
        if (!outcome.send) continue;
        if (outcome.delayMs > 0) SleepUnlessStopped(outcome.delayMs, stop_);
        if (stop_) break;
        Answer(&socket, from, std::move(outcome.wire), arrived);
    }
}

int ScaleSimulator::FirmwareSessionCode() const {
    std::lock_guard lock(mutex_);
    return firmwareSessionCode_;
}
void ScaleSimulator::SetFirmwareSessionCode(int code) {
    std::lock_guard lock(mutex_);
    firmwareSessionCode_ = code;
}
DeviceState ScaleSimulator::Device() const {
    std::lock_guard lock(mutex_);
    return device_;
}
void ScaleSimulator::UpdateDevice(const std::function<void(DeviceState&)>& change) {
    std::lock_guard lock(mutex_);
    change(device_);
}
void ScaleSimulator::SetRestartSilence(int sessionOpens) {
    std::lock_guard lock(mutex_);
    restartSilence_ = sessionOpens;
}
void ScaleSimulator::Restart() {
    std::lock_guard lock(mutex_);
    sessionOpen_ = false;
    device_.firmwareSession = false;
    ++device_.restarts;
    silentOpensLeft_ = restartSilence_;
    restarting_ = restartSilence_ > 0;
}

int ScaleSimulator::DriverBaud() const {
    termios settings{};
    if (tcgetattr(masterFd_, &settings) != 0) return 0;
    return io::SerialPort::RateOfSpeed(cfgetospeed(&settings));
}

void ScaleSimulator::ProcessFrame(const std::vector<uint8_t>& frame, Clock::time_point arrived) {
    const int driverBaud = DriverBaud();
    std::vector<uint8_t> packet;
    const bool decoded = UnframePacket(frame, packet);
    if (driverBaud != ListenBaud() || !decoded) {
        // Bytes sent at another rate reach a real scale as noise: it cannot answer them.
        JournalEntry entry;
        entry.time = Clock::now();
        entry.request = decoded ? packet : frame;
        entry.from = "serial";
        entry.baud = driverBaud;
        entry.note = driverBaud != ListenBaud() ? "wrong speed" : "bad frame";
        Record(entry);
        return;
    }
    Outcome outcome = Handle(packet, "serial", driverBaud, true);
    if (!outcome.send) return;
    if (outcome.delayMs > 0) SleepUnlessStopped(outcome.delayMs, stop_);
    if (stop_) return;
    Answer(nullptr, {}, std::move(outcome.wire), arrived);
}

void ScaleSimulator::WriteToLine(const std::vector<uint8_t>& wire) {
    size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!stop_ && done < wire.size() && Clock::now() < deadline) {
        ssize_t n = write(masterFd_, wire.data() + done, wire.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            pollfd entry{masterFd_, POLLOUT, 0};
            poll(&entry, 1, kPollMs);
        }
    }
}

void ScaleSimulator::RunSerial() {
    std::vector<uint8_t> pending;
    auto lastByte = Clock::now();
    while (!stop_) {
        pollfd entry{masterFd_, POLLIN, 0};
        const int ready = poll(&entry, 1, kPollMs);
        if (ready > 0 && (entry.revents & POLLIN)) {
            uint8_t buffer[1024];
            const ssize_t n = read(masterFd_, buffer, sizeof(buffer));
            if (n > 0) {
                pending.insert(pending.end(), buffer, buffer + n);
                lastByte = Clock::now();
            }
        }
        // Whatever comes before a start byte is line noise.
        auto start = std::find(pending.begin(), pending.end(), uint8_t{0x03});
        if (start != pending.begin()) {
            std::vector<uint8_t> noise(pending.begin(), start);
            pending.erase(pending.begin(), start);
            JournalEntry noiseEntry;
            noiseEntry.time = Clock::now();
            noiseEntry.request = noise;
            noiseEntry.from = "serial";
            noiseEntry.baud = DriverBaud();
            noiseEntry.note = "bad frame";
            Record(noiseEntry);
        }
        while (pending.size() >= kWireFrameSize) {
            std::vector<uint8_t> frame(pending.begin(), pending.begin() + kWireFrameSize);
            pending.erase(pending.begin(), pending.begin() + kWireFrameSize);
            ProcessFrame(frame, lastByte);
        }
        if (!pending.empty() && Clock::now() - lastByte > std::chrono::milliseconds(kFrameGapMs)) {
            ProcessFrame(pending, lastByte);  // a frame cut short: journalled as a bad frame
            pending.clear();
        }
    }
}

std::string DescribeEntry(const JournalEntry& entry) {
    static const char* const kinds[] = {"no answer", "ack", "data", "error"};
    std::string line = entry.from;
    if (entry.baud) line += " @" + std::to_string(entry.baud);
    if (entry.port == kDebugPort) line += " to the debug port";
    if (entry.request.size() >= 3) {
        line += " command " + std::to_string(entry.request[0]) + " parameter " +
                std::to_string(entry.request[1] | entry.request[2] << 8);
    }
    line += " (" + std::to_string(entry.request.size()) + " bytes) -> ";
    line += entry.answered ? kinds[static_cast<int>(entry.reply)] : "no answer";
    if (entry.answered && entry.reply == ReplyKind::Error) line += " " + HexOf(entry.wire, 4);
    if (!entry.note.empty()) line += " [" + entry.note + "]";
    return line;
}

void ScaleSimulator::SetReplyHeaderForTests(std::array<uint8_t, 3> header) {
    std::lock_guard lock(mutex_);
    replyHeader_ = header;
}

size_t WriteAloneExchanges(const std::vector<JournalEntry>& journal) {
    size_t acknowledged = 0, alone = 0;
    for (const JournalEntry& entry : journal) {
        const bool ack = entry.wire.size() == 1;
        if (ack) ++acknowledged;
        // Reads before the first write packet open the session; reads after it read back.
        if (ack || acknowledged < 2) ++alone;
    }
    return alone;
}

}  // namespace sim
