#include "driver/engine/udp_module.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "common/system_log.h"
#include "common/system_utils.h"
#include "driver/engine/command_codes.h"
#include "driver/engine/device_codes.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/progress_form.h"
#include "driver/engine/protocol_util.h"
#include "driver/engine/result_codes.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/settings_block.h"
#include "driver/engine/transport_link.h"
#include "platform/io/udp_socket.h"
#include "platform/text/text.h"

namespace {

constexpr uint8_t kErrorReply = 0x04;
constexpr uint8_t kAcknowledgement = 0x02;
constexpr int kResends = 3;

constexpr int kOccupancyPages = 6;

// "600", "12", "0.2": whole seconds as they are, a wait under ten seconds to a tenth.
std::string SecondsText(int milliseconds) {
    if (milliseconds >= 10000 || milliseconds % 1000 == 0) return std::to_string((milliseconds + 500) / 1000);
    const int tenths = (milliseconds + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

constexpr int kDefaultMaxPLUCount = 20000;
constexpr int kSmallMaxPLUCount = 6000;

// Firmware thresholds of the feature flags, packed as major * 65536 + minor.
constexpr uint32_t Version(uint32_t major, uint32_t minor) {
    return major << 16 | minor;
}

const std::string& ConnectionErrorLine() {
    static const std::string line = text::Utf8ToCp1251("UDPModule: Ошибка соединения.");
    return line;
}

const std::string& CloseErrorLine() {
    static const std::string line = text::Utf8ToCp1251("UDPModule: Ошибка завершения сеанса связи.");
    return line;
}

// What the identity page tells about the scale, back to "unknown": the session open starts
// from it, and an identity read that fails leaves nothing of an earlier scale behind.
void ClearScaleIdentity(MScaleData& data) {
    data.ScaleModel.clear();
    data.ScaleVersion.clear();
    data.ScaleVersionDate = text::Now();
    data.DisplayType = data.MaxMessages = data.ExtendedTextBlock = data.ExtraNameLength = 0;
    data.MaxPLUCount = kDefaultMaxPLUCount;
    data.HasDisplayInfo = data.HasErrorStates = data.NewIPCommand = data.HasAlignPLUName =
        data.HasTareWeight = data.IcePercent = data.ExtFonts = data.ProductionDate =
            data.NoExtendedTextBlock = data.LargePLURecord = data.NewStructure = false;
}

// The dumps lie beside the object's log and carry the scale's address in their name. Only
// a well-formed address goes into a file name, in its canonical form, so no address text
// can lead the file elsewhere.
std::string DumpHost(const std::string& address) {
    const uint32_t number = IPStrToInt(address);
    if (number == 0) return {};
    return io::UdpEndpoint{number, 0}.AddressText();
}

// A whole or decimal percentage ("20", "0.1"; a point, whatever the locale); anything
// else, zero included, leaves the real values.
double ReadTimeoutPercent() {
    const char* value = std::getenv("ZEMTA_TEST_TIMEOUT_PERCENT");
    if (value == nullptr) return 100;
    double percent = 0, scale = 0;  // scale: the place of the next digit after the point
    int digits = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c == '.' && scale == 0) {
            scale = 0.1;
        } else if (*c >= '0' && *c <= '9' && ++digits <= 9) {
            if (scale == 0) {
                percent = percent * 10 + (*c - '0');
            } else {
                percent += (*c - '0') * scale;
                scale /= 10;
            }
        } else {
            return 100;
        }
    }
    return percent > 0 ? percent : 100;
}

int32_t ReadInt32BE(const uint8_t* bytes) {
    return static_cast<int32_t>(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]});
}

int ReadWordBE(const uint8_t* bytes) {
    return bytes[0] << 8 | bytes[1];
}

std::string FixedText(const uint8_t* bytes, size_t length) {
    return text::Trim(ScaleText(bytes, length));
}

// A decimal number written with the decimal separator of this process's locale, as the
// scale's weight text is read; false for anything else (also for an empty text).
bool TryStrToFloat(const std::string& value, double& result) {
    if (value.empty()) return false;
    const char separator = *std::localeconv()->decimal_point;
    for (char c : value) {
        const bool allowed =
            (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == separator;
        if (!allowed) return false;
    }
    errno = 0;
    char* end = nullptr;
    result = std::strtod(value.c_str(), &end);
    return end == value.c_str() + value.size() && errno == 0 && std::isfinite(result);
}

}  // namespace

TUDPModule::TUDPModule(MScaleData* data)
    : ScaleData(data),
      links_{MakeUdpLink(), MakeSerialLink()},
      extTextArea_([this](const std::string& line, int level) { WriteLog(line, level); },
                   [this] { return ScaleData->StateFolder; }) {}

TUDPModule::~TUDPModule() = default;

void TUDPModule::ClearSendBuffer() {
    SendBuffer.fill(0);
}

int TUDPModule::ScaledTimeout(int milliseconds) {
    static const double percent = ReadTimeoutPercent();
    return static_cast<int>(std::clamp(milliseconds * percent / 100, 1.0, 1e9));
}

// ---- Operation frame ----------------------------------------------------------------

void TUDPModule::NoteResult(int code, std::string note) {
    ScaleData->ResultCode = code;
    resultNote_ = std::move(note);
    resultNoteCode_ = code;
}

std::string TUDPModule::ResultNote() const {
    return ScaleData->ResultCode == resultNoteCode_ ? resultNote_ : std::string();
}

bool TUDPModule::RunOperation(ScaleOperation operation, OpeningSteps steps,
                              const std::function<bool()>& work) {
    MScaleData& data = *ScaleData;
    if (busy_) {
        data.ResultCode = 409;
        return false;
    }
    busy_ = true;
    resultNote_.clear();
    resultNoteCode_ = 0;
    replyGuard_.Reset();
    identityRequest_.clear();
    identityAnswer_.clear();
    takenAtOnce_.clear();
    pagesAtOnce_ = false;
    const ScaleOperationRow& row = ScaleOperationOf(operation);
    frameOperation_ = row.lock == ScaleLockKind::None ? nullptr : &row;
    // The lock goes with the frame, however it ends.
    struct FrameGuard {
        TUDPModule& engine;
        ~FrameGuard() {
            engine.frameLock_ = ScaleLock();
            engine.frameOperation_ = nullptr;
            // A turn not released at the session's close (a failed exchange) is left to lapse:
            // another computer takes it after its lease, this one at once. A hold for writing
            // keeps its turn to its end.
            if (!engine.TurnKeptAcrossOperations()) engine.turn_.held = false;
            engine.busy_ = false;
        }
    } frameGuard{*this};

    const bool keepsLastCmdOk = steps != OpeningSteps::OwnSequence;
    if (keepsLastCmdOk) data.LastCmdOk = false;

    bool ok = false;
    try {
        // The scale the record's address names is known: its lock is taken before the first
        // packet. Else the steps that read the serial number take it (ReadSerialNumber), and
        // an operation whose steps read none reads it first.
        bool learn = false;
        if (frameOperation_ != nullptr) {
            if (SerialNumberKnownHere()) {
                if (!LockForOperation()) return false;
            } else if (!row.readsSerialNumber) {
                learn = true;
            }
        }
        // Read before the operation's first exchange, not before the checks of its input.
        learnFirst_ = learn && steps != OpeningSteps::IdentityOnly;
        learnFailed_ = false;
        frameSessionCode_ = data.SessionCode;
        struct LearnGuard {
            bool& learn;
            ~LearnGuard() { learn = false; }
        } learnGuard{learnFirst_};
        switch (steps) {
            case OpeningSteps::Full:
                ok = OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && ReadInfoBlock();
                break;
            case OpeningSteps::WithoutInfoBlock:
                ok = OpenSession() && ReadScaleIdentity() && ReadSerialNumber();
                break;
            case OpeningSteps::IdentityOnly:
                ok = OpenSession() && ReadScaleIdentity() && (!learn || ReadSerialNumber());
                learn = false;
                break;
            case OpeningSteps::NoSession:
            case OpeningSteps::OwnSequence:
                ok = true;
                break;
        }
        ok = ok && work();
        // An operation that goes on when an exchange fails (the debug packet) has sent
        // nothing when the serial number could not be read first.
        if (learnFailed_) {
            ok = false;
            data.ResultCode = learnCode_;
        }
        const bool hasSession = steps != OpeningSteps::NoSession && steps != OpeningSteps::OwnSequence;
        if (ok && hasSession) ok = CloseSession();
    } catch (...) {
        // A port left open here would keep its rate into the next session open, which
        // must start its scan at 9600.
        CloseLinks();
        throw;
    }

    if (ok) {
        if (keepsLastCmdOk) {
            data.LastCmdOk = true;
            data.ResultCode = 400;
        }
        return true;
    }
    // Callers judge an operation by its code alone: a failure must never read as success.
    if (data.ResultCode == 400) data.ResultCode = 401;
    return false;
}

std::string TUDPModule::LinkKey() const {
    const MScaleData& data = *ScaleData;
    return data.LinkMode == 1 ? "serial " + data.COMPort : "udp " + data.IPAddress;
}

bool TUDPModule::LearnSerialNumberFirst() {
    MScaleData& data = *ScaleData;
    learnFirst_ = false;
    // The exchange the operation was about to make waits, as it stands, for these.
    const std::array<uint8_t, PacketLength> sendBuffer = SendBuffer;
    const bool fullPacket = FullPacket, connecting = Connecting;
    const uint32_t shortLength = ShortLength;
    const uint16_t port = UDPPort;
    const int sessionCode = data.SessionCode;
    const std::function<void()>* meanwhile = std::exchange(meanwhile_, nullptr);
    FullPacket = true;
    Connecting = false;
    UDPPort = ScalePort;
    data.SessionCode = frameSessionCode_;
    const bool ok = OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && CloseSession();
    SendBuffer = sendBuffer;
    FullPacket = fullPacket;
    Connecting = connecting;
    ShortLength = shortLength;
    UDPPort = port;
    data.SessionCode = sessionCode;
    meanwhile_ = meanwhile;
    learnFailed_ = !ok;
    learnCode_ = data.ResultCode;
    return ok;
}

bool TUDPModule::LockForOperation() {
    MScaleData& data = *ScaleData;
    if (frameOperation_ == nullptr) return true;
    const ScaleOperationRow& row = *frameOperation_;
    const bool write = row.lock == ScaleLockKind::Write;
    if (frameLock_.Held() && frameLock_.SerialNumber() == knownSerial_) return true;
    frameLock_ = ScaleLock();
    // Held across this object's operations: a second descriptor would wait for the first
    // forever.
    if (held_.Held() && held_.SerialNumber() == knownSerial_) {
        if (!write || held_.ForWrite()) return true;
        WriteLog("UDPModule: The scale " + knownSerial_ + " is held for reading by this object; " + row.name +
                     " writes nothing until the hold is released.",
                 5);
        data.ResultCode = 409;
        return false;
    }
    return TakeLock(write, false, row.name, {}, {}, frameLock_);
}

bool TUDPModule::TakeLock(bool write, bool briefly, const std::string& operation,
                          const std::function<bool()>& goOn,
                          const std::function<void(const std::string& holder)>& waiting, ScaleLock& lock) {
    MScaleData& data = *ScaleData;
    const std::string& serial = knownSerial_;
    // A brief wait lets another program's read or short write pass (the control centre asks
    // each scale of its list now and then) and gives up on a load.
    constexpr int kBriefWaitSeconds = 5;
    const int limitSeconds = std::clamp(data.ScaleLockWait, 0, briefly ? kBriefWaitSeconds : 24 * 3600);
    ScaleLockRequest request;
    request.folder = ExtTextArea().Folder();
    request.serialNumber = serial;
    request.write = write;
    request.operation = operation;
    request.limitMs = limitSeconds == 0 ? 0 : ScaledTimeout(limitSeconds * 1000);
    // The record lock inside a write waits as long; never for nothing, as it is held only
    // for moments.
    constexpr int kShortestRecordWaitMs = 1000;
    ExtTextArea().SetRecordWait(std::max(request.limitMs, kShortestRecordWaitMs));
    request.goOn = [&data, &goOn] {
        if (goOn && !goOn()) return false;
        if (!data.TerminateOperation) return true;
        data.TerminateOperation = false;
        return false;
    };
    // The wait as it really is: the setting's seconds, or what the test scaling made of them.
    const std::string limitText = SecondsText(request.limitMs);
    const std::string setting =
        briefly ? std::string()
                : "the driver setting ScaleLockWait" +
                      (request.limitMs == limitSeconds * 1000
                           ? std::string()
                           : ", " + std::to_string(limitSeconds) + " s scaled by ZEMTA_TEST_TIMEOUT_PERCENT");
    // The log says whom it waits for when the wait begins; the end names the holder then.
    bool logged = false;
    request.waiting = [&](const std::string& holder) {
        if (!std::exchange(logged, true))
            WriteLog("UDPModule: The scale " + serial + " is held by " + holder + "; " + operation +
                         " waits until it is done, " + limitText + " s at most" +
                         (briefly ? "." : " (" + setting + ")."),
                     3);
        if (waiting) waiting(holder);
    };
    const ScaleLockOutcome outcome = TakeScaleLock(request, lock);
    auto fail = [&](int code, const std::string& detail, const std::string& line, int level) {
        WriteLog("UDPModule: " + line, level);
        NoteResult(code, detail);
        data.LastCmdOk = false;
        return false;
    };
    switch (outcome.result) {
        case ScaleLockOutcome::Held:
            return true;
        case ScaleLockOutcome::Cancelled:
            return fail(408, {},
                        "The wait for " + outcome.detail + " on the scale " + serial + " was cancelled.", 4);
        case ScaleLockOutcome::TimedOut: {
            const std::string waitedText = SecondsText(outcome.waitedMs);
            return fail(kResultScaleHeld,
                        outcome.detail + " (" + operation + " waited " + waitedText + " s" +
                            (briefly ? std::string() : ", " + setting) + ")",
                        "The scale " + serial + " is still held by " + outcome.detail + "; " + operation +
                            " gave up after " + waitedText + " s and sent nothing.",
                        5);
        }
        case ScaleLockOutcome::Unavailable:
            break;
    }
    // Nobody writes unheld, and a read unheld could see a write half done.
    return fail(kResultScaleLockUnavailable, outcome.detail,
                "The lock of the scale " + serial + " cannot be taken (" + outcome.detail + "); " +
                    operation + " sends nothing.",
                5);
}

std::unique_ptr<TProgressForm> TUDPModule::OpenProgress(int captionId) {
    std::unique_ptr<TProgressForm> form = CreateProgressForm();
    form->SetDescription(ProgressCaption(captionId));
    form->SetPosition(0);
    if (ScaleData->EnableShowProgress) {
        form->Show();
        form->ProcessMessages();
    }
    return form;
}

void TUDPModule::SetProgressMax(TProgressForm* form, int max) {
    form->SetMax(max);
    if (ScaleData->EnableShowProgress) form->ProcessMessages();
}

bool TUDPModule::ProgressStep(TProgressForm* form) {
    MScaleData& data = *ScaleData;
    if (!data.EnableShowProgress) return true;
    form->SetPosition(form->Position() + 1);
    if (form->TerminateClicked || data.TerminateOperation) {
        data.TerminateOperation = false;
        data.ResultCode = 408;
        return false;
    }
    form->ProcessMessages();
    return true;
}

// ---- Transport ------------------------------------------------------------------------

Link& TUDPModule::CurrentLink() {
    const MScaleData& data = *ScaleData;
    // LinkMode 1: the serial line; anything else: UDP. A test's own link takes every mode.
    Link& link = testLink_ != nullptr ? *testLink_ : *links_[data.LinkMode == 1 ? 1 : 0];
    // Every exchange asks; the target is built again only when the record changed it, so
    // that a clean exchange costs no allocation here.
    if (!aimed_ || aimedAt_.address != data.IPAddress || aimedAt_.port != UDPPort ||
        aimedCOMPort_ != data.COMPort || aimedAt_.baudRate != data.COMBaudRate) {
        aimedAt_ = {data.IPAddress, UDPPort, text::Cp1251ToUtf8(data.COMPort), data.COMBaudRate};
        aimedCOMPort_ = data.COMPort;
        aimed_ = true;
    }
    link.Aim(aimedAt_);
    return link;
}

void TUDPModule::CloseLinks() {
    for (const std::unique_ptr<Link>& link : links_) link->Close();
    if (testLink_ != nullptr) testLink_->Close();
}

void TUDPModule::WriteLog(const std::string& cp1251Text, int level) {
    if (ScaleData->SystemLog != nullptr) ScaleData->SystemLog->WriteEvent(cp1251Text, level);
}

void TUDPModule::LogResult() {
    const int code = ScaleData->ResultCode;
    WriteLog(
        "UDPModule.SendData: " + text::Utf16ToCp1251(ResultCodeText(code)) + "(" + std::to_string(code) + ")",
        5);
}

void TUDPModule::SetErrorReply(const std::vector<uint8_t>& reply) {
    const int value = reply[1] << 8 | reply[2];
    if (value == 6) {
        // A print error names its kind in a fourth byte; a reply cut before it is still
        // a print error, counted as detail 0.
        ScaleData->ResultCode = 425 + (reply.size() > 3 ? reply[3] : 0);
    } else {
        ScaleData->ResultCode = 420 + value;
    }
}

// The session access codes are credentials: the dumps show their place, never their digits.
std::vector<uint8_t> TUDPModule::MaskedForDump(const uint8_t* data, size_t length) const {
    std::vector<uint8_t> bytes(data, data + length);
    if (length >= 7 && bytes[0] == kPageCommand) {
        const int parameter = bytes[1] | bytes[2] << 8;
        if (parameter == kSessionOpen || parameter == kSessionClose)
            std::fill(bytes.begin() + 3, bytes.begin() + 7, 0xFF);
    }
    // The six function passwords: in the settings write, and in the settings page that
    // answers a page read of 1010 (the request is still in SendBuffer when it arrives).
    const bool settingsWrite =
        length >= 3 && bytes[0] == kPageCommand && (bytes[1] | bytes[2] << 8) == kWriteSettings;
    const bool settingsPage =
        data != SendBuffer.data() && length == PacketLength && SendBuffer[0] == kPageCommand &&
        (SendBuffer[1] | SendBuffer[2] << 8) == kReadPage &&
        (SendBuffer[3] | SendBuffer[4] << 8) == kSettingsPage && (SendBuffer[5] | SendBuffer[6] << 8) == 0;
    if (settingsWrite || settingsPage) {
        for (size_t k = 0; k + kPayloadAt < length; ++k)
            if (IsSettingsPasswordByte(k)) bytes[k + kPayloadAt] = 0xFF;
    }
    // The debug packet's key and tag are keys of the scale as well.
    if (length >= 3 && bytes[0] == kDebugParamCommand) {
        std::fill(bytes.begin() + 1, bytes.begin() + std::min<size_t>(length, 3 + sizeof kDebugParamTag),
                  0xFF);
    }
    return bytes;
}

// The dump is a diagnostic: one that cannot be written never fails the exchange.
void TUDPModule::DumpTraffic(const uint8_t* data, size_t length, bool sent) {
    if (!ScaleData->Driver_EnableDebug || ScaleData->SystemLog == nullptr) return;
    const std::string& logName = ScaleData->SystemLog->GetFileName();
    if (logName.empty()) return;
    WriteHexLogEx(MaskedForDump(data, length), sent ? HexLogDirection::Send : HexLogDirection::Receive,
                  logName, DumpHost(ScaleData->IPAddress));
}

void TUDPModule::DumpErrorReply(const uint8_t* packet, size_t packetLength,
                                const std::vector<uint8_t>& reply) {
    if (ScaleData->SystemLog == nullptr) return;
    const std::string& logName = ScaleData->SystemLog->GetFileName();
    if (logName.empty()) return;
    WriteHexLog(MaskedForDump(packet, packetLength), HexLogDirection::Send, logName);
    WriteHexLog(reply, HexLogDirection::Receive, logName);
}

bool TUDPModule::SendData(uint8_t command, uint16_t parameter, int callType) {
    MScaleData& data = *ScaleData;
    if (learnFirst_ && !LearnSerialNumberFirst()) return false;
    if (turn_.held && !KeepScaleTurn()) return false;
    SendBuffer[0] = command;
    SendBuffer[1] = static_cast<uint8_t>(parameter & 0xFF);
    SendBuffer[2] = static_cast<uint8_t>(parameter >> 8);
    // A text block a write sends: its end check knows what the area's first block holds (the
    // stamp's text only for that block, the one whose text is compared).
    if (command == kWriteTextBlock && areaWrite_ != nullptr) {
        const std::span<const uint8_t> payload = SendPayload();
        areaWrite_->BlockSent(parameter, ExtTextCursor::Fingerprint(payload.data(), payload.size()),
                              parameter == areaWrite_->firstBlock
                                  ? ExtTextCursor::StampOf(payload.data(), payload.size())
                                  : std::string());
    }

    size_t length = PacketLength;
    if (!FullPacket) {
        FullPacket = true;
        length = std::min<size_t>(ShortLength, PacketLength);
    }

    Link& link = CurrentLink();
    if (!link.Open(Connecting)) {
        data.ResultCode = 437;
        LogResult();
        return false;
    }

    const int timeout = ScaledTimeout(callType == CallOnce ? 500 : callType == CallSlow ? 2000 : 1000);
    AbsorbLateReplies(link, timeout);
    if (command != kPageCommand || (parameter != kSessionOpen && parameter != kSessionClose))
        replyGuard_.Wrote();
    int resends = 0, sends = 0;
    // Sends that met silence: their answers may still come. A send answered by anything,
    // even bytes that were no acknowledgement, has had its answer.
    int silentSends = 0;
    for (;;) {
        ++sends;
        DumpTraffic(SendBuffer.data(), length, true);
        // Whatever already waits answers no packet still to come (reply_guard.h).
        NoteDrained(link.Drain());
        link.SendPacket(SendBuffer.data(), length);
        RunMeanwhile();

        std::vector<uint8_t>& reply = replyBuffer_;
        const LinkClock::time_point deadline = LinkClock::now() + std::chrono::milliseconds(timeout);
        Link::Answer answer = Link::Answer::Other;
        for (;;) {
            answer = link.ReceiveAnswer(reply, std::chrono::ceil<std::chrono::milliseconds>(std::max(
                                                   deadline - LinkClock::now(), LinkClock::duration())));
            DumpTraffic(reply.data(), reply.size(), false);
            // A whole data reply equal to one taken as the answer to a data request is a
            // late or doubled copy of it, passed over like an acknowledgement that comes for
            // a data request. Taken as this packet's answer it would make the packet go again
            // at once, as often as such copies come, and its own acknowledgement, come
            // meanwhile, would be drained as stale before each send. Any other reply answers.
            if (answer != Link::Answer::Other || reply.size() != PacketLength ||
                !replyGuard_.TakenBefore(ReplyGuard::Packet::Of(reply.data(), reply.size())))
                break;
            replyGuard_.NoteUnreliable();
            WriteLog("UDPModule: A data reply that came for a packet sent was dropped.", 3);
        }
        NoteStaleReplies(link);

        if (answer == Link::Answer::Ack) {
            if (Connecting) link.SessionOpened();
            replyGuard_.Answered(silentSends + 1);
            scaleSilent_ = false;
            return true;
        }
        if (answer == Link::Answer::Error) {
            scaleSilent_ = false;
            replyGuard_.Failed();
            SetErrorReply(reply);
            LogResult();
            DumpErrorReply(SendBuffer.data(), length, reply);
            CloseLinks();
            return false;
        }
        if (reply.empty()) ++silentSends;
        // A session open tries the other ways to the scale before it resends.
        if (Connecting && link.TryNextWay()) continue;
        // Silence or a reply that is neither: the link did not carry the exchange cleanly.
        replyGuard_.NoteUnreliable();
        if (callType == CallOnce || resends >= kResends) break;
        ++resends;
    }
    scaleSilent_ = silentSends == sends;
    replyGuard_.Failed();
    data.ResultCode = 405;
    LogResult();
    CloseLinks();
    return false;
}

bool TUDPModule::SendData(uint8_t command, uint16_t parameter, const std::function<void()>& work) {
    return WithMeanwhile(&work, [&] { return SendData(command, parameter, CallNormal); });
}

bool TUDPModule::RequestData(uint8_t command, uint16_t parameter, const ReplyCheck& belongs,
                             const ReplyCheck& repeatMayAnswer, const ReplyCheck& answersAlone) {
    MScaleData& data = *ScaleData;
    if (learnFirst_ && !LearnSerialNumberFirst()) return false;
    if (turn_.held && !KeepScaleTurn()) return false;
    SendBuffer[0] = command;
    SendBuffer[1] = static_cast<uint8_t>(parameter & 0xFF);
    SendBuffer[2] = static_cast<uint8_t>(parameter >> 8);

    Link& link = CurrentLink();
    const int timeout = ScaledTimeout(1000);
    AbsorbLateReplies(link, timeout);
    int silentSends = 0;  // as in SendData: a cut reply was its request's answer
    // The request stays as it is through every resend; it is hashed once, while its first
    // send is on its way, and each reply once.
    ReplyGuard::Packet request;
    ReplyGuard::Packet answer;
    bool inDoubt = false;  // the reply taken equals another request's answer, at the first send
    bool atOnce = false;   // and it was taken for that, on a clean link (ReadPages)
    const bool mayTakeAtOnce = pagesAtOnce_ && flashPageAsked_ && ScaleData->LinkMode != 1;
    for (int resends = 0;; ++resends) {
        DumpTraffic(SendBuffer.data(), SendBuffer.size(), true);
        // Whatever already waits answers no request still to come (reply_guard.h).
        NoteDrained(link.Drain());
        if (resends == 0) requestFirstSentAt_ = LinkClock::now();
        link.SendPacket(SendBuffer.data(), SendBuffer.size());
        if (resends == 0) {
            request = ReplyGuard::Packet::Of(SendBuffer.data(), SendBuffer.size());
            replyGuard_.Sent(request);
        }
        RunMeanwhile();

        const LinkClock::time_point deadline = LinkClock::now() + std::chrono::milliseconds(timeout);
        std::vector<uint8_t>& reply = replyBuffer_;
        // A reply that may answer the request only if nothing better comes in the reply time:
        // taken when the time ends in silence.
        std::vector<uint8_t> held;
        const auto hold = [&] {
            if (held.empty()) held = reply;
            replyGuard_.NoteUnreliable();
            WriteLog("UDPModule: A reply that may answer another request was set aside.", 3);
        };
        for (;;) {
            if (!link.ReceiveData(reply, deadline)) {
                // A reply that arrived damaged is not asked for again: the line itself is at fault.
                scaleSilent_ = false;
                replyGuard_.Failed();
                data.ResultCode = 406;
                LogResult();
                CloseLinks();
                return false;
            }
            DumpTraffic(reply.data(), reply.size(), false);
            // A one-byte acknowledgement never answers a data request: it is a late or
            // doubled copy of one that answered an earlier packet, passed over like a
            // stray data reply. Taken as a reply cut short it would make the request go
            // again at once, as often as such copies come, and a write that had landed
            // would fail in its read-back.
            if (reply.size() == 1 && reply[0] == kAcknowledgement) {
                replyGuard_.NoteUnreliable();
                WriteLog("UDPModule: An acknowledgement that came for a data request was dropped.", 3);
                continue;
            }
            if (reply.size() != PacketLength) break;
            // A late or doubled answer to an earlier request: the wait goes on until the
            // same deadline. An answer equal to another request's is taken once this
            // request has gone out again: then the scale really answers the same.
            answer = ReplyGuard::Packet::Of(reply.data(), reply.size());
            const ReplyGuard::Verdict verdict = replyGuard_.Judge(request, answer);
            const bool repeat = verdict == ReplyGuard::Verdict::Repeat;
            inDoubt = repeat && resends == 0;
            atOnce = inDoubt && mayTakeAtOnce && replyGuard_.LinkClean();
            const bool answers =
                verdict == ReplyGuard::Verdict::Answer ||
                (repeat && (resends > 0 || atOnce || (repeatMayAnswer && repeatMayAnswer(reply))));
            if (answers && (!belongs || belongs(reply))) {
                // Before the operation has seen an echo, a reply that names another request
                // is far likelier a late copy of its answer (held up past its operation) than
                // this request's answer from a scale that does not echo.
                // So is, at any time, a reply equal to an old answer of this request that a
                // newer one has replaced.
                if ((!replyGuard_.Echoes() && replyGuard_.NamesAnotherRequest(request, answer)) ||
                    replyGuard_.Superseded(request, answer)) {
                    hold();
                    continue;
                }
                break;
            }
            if (answers && answersAlone && answersAlone(reply)) {
                hold();
                continue;
            }
            replyGuard_.NoteUnreliable();
            WriteLog("UDPModule: A reply to an earlier request was dropped.", 3);
        }
        NoteStaleReplies(link);
        if (reply.empty() && !held.empty()) {
            reply = held;
            atOnce = false;
            answer = ReplyGuard::Packet::Of(reply.data(), reply.size());
            if (replyGuard_.Superseded(request, answer)) replyGuard_.ChangedBack();
        }

        if (reply.size() == PacketLength) {
            std::copy(reply.begin(), reply.end(), RecvBuffer.begin());
            replyGuard_.Taken(request, answer);
            replyGuard_.Answered(silentSends + 1);
            if (inDoubt) replyGuard_.AnswerInDoubt(request);
            if (atOnce)
                takenAtOnce_.push_back({std::vector<uint8_t>(SendBuffer.begin(), SendBuffer.end()), reply});
            scaleSilent_ = false;
            return true;
        }
        if (reply.size() >= 3 && reply[0] == kErrorReply) {
            scaleSilent_ = false;
            replyGuard_.Failed();
            SetErrorReply(reply);
            LogResult();
            CloseLinks();
            return false;
        }
        // Silence or a reply cut short.
        replyGuard_.NoteUnreliable();
        if (reply.empty()) ++silentSends;
        if (resends >= kResends) {
            scaleSilent_ = silentSends == resends + 1;
            break;
        }
    }
    replyGuard_.Failed();
    data.ResultCode = 406;
    LogResult();
    CloseLinks();
    return false;
}

bool TUDPModule::RequestMessagePart(uint16_t parameter) {
    ClearSendBuffer();
    return RequestData(kReadMessage, parameter);
}

bool TUDPModule::RequestMessagePart(uint16_t parameter, const std::function<void()>* meanwhile) {
    ClearSendBuffer();
    return WithMeanwhile(meanwhile, [&] { return RequestData(kReadMessage, parameter); });
}

bool TUDPModule::RequestTextBlock(int block) {
    ClearSendBuffer();
    return RequestData(kReadTextBlock, static_cast<uint16_t>(block));
}

bool TUDPModule::RequestTextBlock(int block, const std::function<void()>* meanwhile) {
    return WithMeanwhile(meanwhile, [&] { return RequestTextBlock(block); });
}

bool TUDPModule::RequestFlashPage(uint16_t page, uint16_t area) {
    ClearSendBuffer();
    // Page number and area, both 16-bit little-endian.
    const std::span<uint8_t> payload = SendPayload();
    payload[0] = static_cast<uint8_t>(page & 0xFF);
    payload[1] = static_cast<uint8_t>(page >> 8);
    payload[2] = static_cast<uint8_t>(area & 0xFF);
    payload[3] = static_cast<uint8_t>(area >> 8);
    flashPageAsked_ = true;
    struct Forget {
        bool& asked;
        ~Forget() { asked = false; }
    } forget{flashPageAsked_};
    return RequestData(kPageCommand, kReadPage);
}

bool TUDPModule::ReadPages(const std::function<bool()>& read) {
    if (pagesAtOnce_) return read();
    takenAtOnce_.clear();
    pagesAtOnce_ = true;
    struct Leave {
        bool& within;
        ~Leave() { within = false; }
    } leave{pagesAtOnce_};
    const bool ok = read();
    pagesAtOnce_ = false;
    if (!ok || takenAtOnce_.empty()) {
        takenAtOnce_.clear();
        return ok;
    }
    switch (AnswersTakenAtOnceProven()) {
        case Proof::Proven:
            return true;
        case Proof::Failed:
            return false;
        case Proof::Unproven:
            break;
    }
    // The pages taken at once may have been answered by copies, so that answers of this read
    // are still on their way, each of which the guard may have counted as another page's:
    // they are let come and thrown away, until a reply time passes with nothing (five reply
    // times at most), before the pages are read again.
    Link& link = CurrentLink();
    const auto replyTime = std::chrono::milliseconds(ScaledTimeout(1000));
    const LinkClock::time_point end = LinkClock::now() + 5 * replyTime;
    for (;;) {
        const std::vector<uint8_t> late = link.ReceiveLate(std::min(end, LinkClock::now() + replyTime));
        if (late.empty()) break;
        DumpTraffic(late.data(), late.size(), false);
    }
    replyGuard_.ForgetLateReplies();
    return read();
}

TUDPModule::Proof TUDPModule::AnswersTakenAtOnceProven() {
    const std::vector<TakenAtOnce> taken = std::move(takenAtOnce_);
    takenAtOnce_.clear();
    for (const TakenAtOnce& page : taken)
        replyGuard_.Settled(ReplyGuard::Packet::Of(page.request.data(), page.request.size()));
    const auto unproven = [this, &taken](const std::string& why) {
        replyGuard_.NoteUnreliable();
        WriteLog("UDPModule: " + std::to_string(taken.size()) +
                     " page(s) answered as another page had are not proven (" + why +
                     "); the pages are read again, each such answer waited past.",
                 3);
        return Proof::Unproven;
    };
    if (replyGuard_.SawUnreliable()) return unproven("the link doubled, delayed or lost datagrams meanwhile");
    for (const TakenAtOnce& page : taken)
        if (!AnswersTheSame(page)) return unproven("a page asked again answered otherwise");
    // The last request: a page's answer left over comes before its answer, and is no
    // identity page.
    if (identityRequest_.empty()) return unproven("the operation read no identity page");
    std::copy(identityRequest_.begin(), identityRequest_.end(), SendBuffer.begin());
    const std::vector<uint8_t> identity = identityAnswer_;
    const ReplyCheck same = [&identity](const std::vector<uint8_t>& reply) { return reply == identity; };
    const ReplyCheck marked = [](const std::vector<uint8_t>& page) {
        return page[3] == 0xAA && page[10] == 0xAA;
    };
    if (!RequestData(kPageCommand, kReadPage, same, {}, marked)) return Proof::Failed;
    if (replyGuard_.SawUnreliable()) return unproven("a reply came that answered no request of the proof");
    return Proof::Proven;
}

bool TUDPModule::AnswersTheSame(const TakenAtOnce& taken) {
    std::copy(taken.request.begin(), taken.request.end(), SendBuffer.begin());
    Link& link = CurrentLink();
    AbsorbLateReplies(link, ScaledTimeout(1000));
    DumpTraffic(SendBuffer.data(), SendBuffer.size(), true);
    NoteDrained(link.Drain());
    link.SendPacket(SendBuffer.data(), SendBuffer.size());
    const LinkClock::time_point deadline = LinkClock::now() + std::chrono::milliseconds(ScaledTimeout(1000));
    std::vector<uint8_t>& reply = replyBuffer_;
    const bool whole = link.ReceiveData(reply, deadline);
    DumpTraffic(reply.data(), reply.size(), false);
    NoteStaleReplies(link);
    if (!whole || reply != taken.reply) return false;
    std::copy(reply.begin(), reply.end(), RecvBuffer.begin());
    const ReplyGuard::Packet request = ReplyGuard::Packet::Of(taken.request.data(), taken.request.size());
    replyGuard_.Taken(request, ReplyGuard::Packet::Of(reply.data(), reply.size()));
    replyGuard_.Answered(1);
    return true;
}

std::function<bool(const std::vector<size_t>&, std::vector<size_t>&)> TUDPModule::PartByPart(
    std::function<bool(size_t i, bool& same)> read) {
    return [read = std::move(read)](const std::vector<size_t>& which, std::vector<size_t>& differ) {
        for (size_t i : which) {
            bool same = false;
            if (!read(i, same)) return false;
            if (!same) differ.push_back(i);
        }
        return true;
    };
}

WrittenParts TUDPModule::PacketsWritten(const char* what, std::vector<PacketSent> sent, size_t from,
                                        size_t to, std::function<bool(size_t i)> request) {
    auto packets = std::make_shared<std::vector<PacketSent>>(std::move(sent));
    WrittenParts parts;
    parts.what = what;
    parts.count = packets->size();
    parts.readBack =
        PartByPart([this, packets, from, to, request = std::move(request)](size_t i, bool& same) {
            if (!request(i)) return false;
            const std::vector<uint8_t>& payload = (*packets)[i].payload;
            const auto read = RecvPayload();
            const size_t end = std::min({to, payload.size(), read.size()});
            same = from <= end && std::equal(payload.begin() + static_cast<long>(from),
                                             payload.begin() + static_cast<long>(end),
                                             read.begin() + static_cast<long>(from));
            return true;
        });
    parts.resend = [this, packets](size_t i) {
        const PacketSent& packet = (*packets)[i];
        ClearSendBuffer();
        std::copy_n(packet.payload.begin(), std::min(packet.payload.size(), kPayloadSize),
                    SendPayload().begin());
        return SendData(packet.command, packet.parameter, CallNormal);
    };
    return parts;
}

WrittenParts TUDPModule::PagesWritten(const char* what, std::vector<PacketSent> sent, size_t from,
                                      size_t to) {
    std::vector<uint16_t> pages;
    for (const PacketSent& packet : sent) pages.push_back(packet.parameter);
    return PacketsWritten(what, std::move(sent), from, to,
                          [this, pages](size_t i) { return RequestFlashPage(pages[i]); });
}

bool TUDPModule::ReadBackWrite(const std::vector<WrittenParts>& kinds) {
    // A difference the read-back finds is how such a link shows; the log keeps the signs
    // the exchanges themselves saw.
    if (replyGuard_.SawUnreliable())
        WriteLog(
            "UDPModule: The link lost, doubled or delayed datagrams during the write; the read-back "
            "shows what reached the scale.",
            3);
    auto counts = [&](const std::vector<std::vector<size_t>>& differ) {
        std::string text;
        for (size_t k = 0; k < kinds.size(); ++k) {
            if (k > 0) text += " and ";
            text += std::to_string(differ[k].size()) + " of " + std::to_string(kinds[k].count) + " " +
                    kinds[k].what;
        }
        return text;
    };
    auto anyDiffer = [](const std::vector<std::vector<size_t>>& differ) {
        return std::any_of(differ.begin(), differ.end(),
                           [](const std::vector<size_t>& d) { return !d.empty(); });
    };

    auto total = [](const std::vector<std::vector<size_t>>& differ) {
        size_t n = 0;
        for (const std::vector<size_t>& d : differ) n += d.size();
        return n;
    };

    // Each reading of what the write sent is a read of pages alike (a table of zeros).
    std::vector<std::vector<size_t>> differ(kinds.size());
    if (!ReadPages([&] {
            for (size_t k = 0; k < kinds.size(); ++k) {
                differ[k].clear();
                std::vector<size_t> all(kinds[k].count);
                for (size_t i = 0; i < all.size(); ++i) all[i] = i;
                if (!kinds[k].readBack(all, differ[k])) return false;
            }
            return true;
        }))
        return false;
    if (!anyDiffer(differ)) return true;

    // The parts lost on the way are sent once more and read again, round after round,
    // while each round leaves fewer of them differing: on a link that loses a packet in
    // twenty, a few dozen parts sent again lose a few again, and the next round mends
    // those. A round that mends nothing shows a link that does not carry them, and the
    // repairs end there. No new round starts a minute after the first read-back: a round
    // on such a link waits out a reply time for every late or lost answer, and a write
    // must end while its caller still waits for it.
    const LinkClock::time_point deadline = LinkClock::now() + std::chrono::milliseconds(ScaledTimeout(60000));
    WriteLog(
        "UDPModule: The read-back differs from what the write sent: " + counts(differ) + " are sent again.",
        3);
    for (int round = 1;; ++round) {
        for (const WrittenParts& kind : kinds)
            if (kind.newRound) kind.newRound();
        for (size_t k = 0; k < kinds.size(); ++k)
            for (size_t i : differ[k])
                if (!kinds[k].resend(i)) return false;
        std::vector<std::vector<size_t>> still(kinds.size());
        if (!ReadPages([&] {
                for (size_t k = 0; k < kinds.size(); ++k) {
                    still[k].clear();
                    if (!differ[k].empty() && !kinds[k].readBack(differ[k], still[k])) return false;
                }
                return true;
            }))
            return false;
        if (!anyDiffer(still)) {
            if (round > 1)
                WriteLog("UDPModule: The read-back is as written after " + std::to_string(round) +
                             " rounds of sending again.",
                         3);
            return true;
        }
        if (total(still) >= total(differ) || LinkClock::now() >= deadline) {
            differ = std::move(still);
            break;
        }
        WriteLog("UDPModule: The read-back still differs after round " + std::to_string(round) +
                     " of sending again: " + counts(still) + " are sent again.",
                 3);
        differ = std::move(still);
    }

    // Packets the write took for acknowledged did not reach the scale, and sending them
    // again mends no more of them: a failure of the channel, as when packets go
    // unacknowledged ("Data communication to the channel error").
    constexpr int kResultNotAsWritten = 405;
    WriteLog("UDPModule: The read-back differs from what the write sent, also after sending it again: " +
                 counts(differ) + " are not as written; the write ends with code " +
                 std::to_string(kResultNotAsWritten) + ".",
             5);
    ScaleData->ResultCode = kResultNotAsWritten;
    return false;
}

// Answers the link passed over because they had come in between the drain and the send
// were stray answers; the log says so.
void TUDPModule::NoteStaleReplies(const Link& link) {
    if (link.StaleSinceSend() == 0) return;
    replyGuard_.NoteUnreliable();
    WriteLog("UDPModule: A datagram that had come before the request was dropped.", 3);
}

// An answer that waited before a send was a doubled, late or stray one.
void TUDPModule::NoteDrained(size_t drained) {
    if (drained > 0) replyGuard_.NoteUnreliable();
}

void TUDPModule::AbsorbLateReplies(Link& link, int timeout) {
    if (replyGuard_.LateReplies() == 0) return;
    const LinkClock::time_point deadline = LinkClock::now() + std::chrono::milliseconds(timeout);
    for (int left = replyGuard_.LateReplies(); left > 0; --left) {
        std::vector<uint8_t> late = link.ReceiveLate(deadline);
        if (late.empty()) break;
        DumpTraffic(late.data(), late.size(), false);
    }
    replyGuard_.ForgetLateReplies();
}

void TUDPModule::AbsorbAnswersInDoubt() {
    if (!replyGuard_.HasAnswersInDoubt()) return;
    Link& link = CurrentLink();
    const LinkClock::time_point deadline = LinkClock::now() + std::chrono::milliseconds(ScaledTimeout(1000));
    const size_t due = replyGuard_.AnswersInDoubt();
    while (replyGuard_.HasAnswersInDoubt()) {
        std::vector<uint8_t> late = link.ReceiveLate(deadline);
        if (late.empty()) break;
        DumpTraffic(late.data(), late.size(), false);
        if (late.size() != PacketLength) continue;
        replyGuard_.JudgeLate(ReplyGuard::Packet::Of(late.data(), late.size()));
    }
    if (replyGuard_.AnswersInDoubt() < due) {
        replyGuard_.NoteUnreliable();
        WriteLog("UDPModule: " + std::to_string(due - replyGuard_.AnswersInDoubt()) +
                     " answer(s) still due to requests that had taken a copy of another's came late; "
                     "they were set aside.",
                 3);
    }
    replyGuard_.ForgetAnswersInDoubt();
}

// ---- Session and identity -------------------------------------------------------------

// Eight BCD digits, the first two in byte 3; a code of more than eight digits sends zeros.
void TUDPModule::PutSessionCode() {
    const uint32_t code = DWordToBCD(ScaleData->SessionCode);
    StoreWordBE(SendBuffer.data() + 3, static_cast<uint16_t>(code >> 16));
    StoreWordBE(SendBuffer.data() + 5, static_cast<uint16_t>(code & 0xFFFF));
}

bool TUDPModule::OpenSession() {
    MScaleData& data = *ScaleData;
    data.TestLinkOk = false;
    data.SerialNumber.clear();
    ClearScaleIdentity(data);
    data.LastMessageNo = 0;
    data.DisplayInfo.Status.clear();
    data.DisplayInfo.Text.clear();
    data.DisplayInfo.Price.clear();
    data.DisplayInfo.Total.clear();
    data.DisplayInfo.PLUNumber = 0;
    data.DisplayInfo.IntWeight = 0;
    data.DisplayInfo.Weight = 0.0;

    if (data.IPAddress.empty() || IPStrToInt(data.IPAddress) == 0) {
        data.ResultCode = 402;
        return false;
    }

    ClearSendBuffer();
    PutSessionCode();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    text::DecodeDateTime(text::Now(), year, month, day, hour, minute, second, msec);
    SendBuffer[7] = ByteToBCD(static_cast<uint8_t>(year % 100));
    SendBuffer[8] = ByteToBCD(static_cast<uint8_t>(month));
    SendBuffer[9] = ByteToBCD(static_cast<uint8_t>(day));
    SendBuffer[10] = ByteToBCD(static_cast<uint8_t>(hour));
    SendBuffer[11] = ByteToBCD(static_cast<uint8_t>(minute));
    SendBuffer[12] = ByteToBCD(static_cast<uint8_t>(second));
    SendBuffer[13] = CurrentLink().SessionRateCode();

    bool ok = false;
    Connecting = true;
    try {
        ok = SendData(kPageCommand, kSessionOpen, briefOpen_ ? CallOnce : CallNormal);
    } catch (const std::exception&) {
        ok = false;
    }
    Connecting = false;

    if (ok) {
        data.TestLinkOk = true;
        data.ResultCode = 400;
        return true;
    }
    // The next session open must find the port closed, so that it starts again at 9600.
    CloseLinks();
    WriteLog(ConnectionErrorLine(), 5);
    data.ResultCode = 401;
    return false;
}

bool TUDPModule::CloseSession() {
    MScaleData& data = *ScaleData;
    // The turn across computers ends with the operation's session, or with the hold's end.
    if (!TurnKeptAcrossOperations()) ReleaseScaleTurn();
    data.TestLinkOk = false;
    ClearSendBuffer();
    PutSessionCode();
    bool ok = false;
    try {
        ok = SendData(kPageCommand, kSessionClose, CallNormal);
    } catch (const std::exception&) {
        data.ResultCode = 401;
        ok = false;
    }
    CloseLinks();
    if (ok) {
        data.TestLinkOk = true;
        data.ResultCode = 400;
        return true;
    }
    WriteLog(CloseErrorLine(), 5);
    return false;
}

bool TUDPModule::IsVersionAtLeast(uint32_t version, uint32_t threshold) {
    const uint32_t versionMajor = version >> 16, thresholdMajor = threshold >> 16;
    return thresholdMajor < versionMajor ||
           (thresholdMajor == versionMajor && (version & 0xFFFF) >= (threshold & 0xFFFF));
}

bool TUDPModule::ReadScaleIdentity() {
    MScaleData& data = *ScaleData;
    data.TestLinkOk = false;
    try {
        ClearSendBuffer();
        SendBuffer[3] = kIdentityPage & 0xFF;
        SendBuffer[4] = kIdentityPage >> 8;
        // Only a page with the identity page's marks answers at once. The guard cannot
        // tell a late copy of an earlier operation's answer (a message, a block, another
        // page) by its echo before this operation's first data reply, so a reply without
        // the marks is set aside while the wait for the page goes on; it is taken (and the
        // read fails 401) only when nothing else comes. One equal to an answer the
        // operation before took for another request is a copy for certain: passed over.
        const ReplyCheck marked = [](const std::vector<uint8_t>& page) {
            return page[3] == 0xAA && page[10] == 0xAA;
        };
        const ReplyCheck notACopy = [this](const std::vector<uint8_t>& page) {
            return !replyGuard_.AnsweredAnotherBefore(SendBuffer.data(), SendBuffer.size(), page);
        };
        if (!RequestData(kPageCommand, kReadPage, marked, {}, notACopy)) {
            ClearScaleIdentity(data);
            return false;
        }
        const uint8_t* reply = RecvBuffer.data();
        if (reply[3] != 0xAA || reply[10] != 0xAA) {
            // Not an identity page: nothing of it is taken, and the failure has a code of
            // its own, so that the session open's 400 does not pass for success.
            data.ResultCode = 401;
            return false;
        }
        identityRequest_.assign(SendBuffer.begin(), SendBuffer.end());
        identityAnswer_.assign(RecvBuffer.begin(), RecvBuffer.end());

        data.ScaleModel = ScaleText(reply + 4, 6);
        switch (reply[11]) {
            case 2:
                data.DisplayType = 0;
                break;
            case 18:
                data.DisplayType = 1;
                break;
            case 117:
                data.DisplayType = 2;
                break;
            case 3:
                data.DisplayType = 3;
                break;
            default:
                data.DisplayType = 99;
                break;
        }
        data.MaxMessages = ReadWordBE(reply + 13);
        data.ExtendedTextBlock = ReadWordBE(reply + 15);
        data.NoExtendedTextBlock = data.ExtendedTextBlock == 0;

        // A version whose digits are not decimal (erased flash) is none.
        data.HasDisplayInfo = (reply[17] != 0 || reply[18] != 0 || reply[19] != 0 || reply[20] != 0) &&
                              IsDecimalBCD(reply + 17, 4);
        uint32_t packedVersion = 0;
        data.ScaleVersion.clear();
        if (data.HasDisplayInfo) {
            const std::string digits = std::to_string(BCDToInt(reply + 17, 4));
            if (digits.size() > 3) {
                const std::string major = digits.substr(0, digits.size() - 3);
                const std::string minor = digits.substr(digits.size() - 3);
                data.ScaleVersion = major + "." + minor;
                packedVersion = Version(static_cast<uint16_t>(std::stoul(major)),
                                        static_cast<uint16_t>(std::stoul(minor)));
            } else {
                data.ScaleVersion = digits;
            }
        }

        if (data.LogScaleVersion) {
            WriteLog("UDPModule: Scale version: " + data.ScaleVersion, 1);
            data.LogScaleVersion = false;
        }

        struct Threshold {
            uint32_t version;
            bool MScaleData::*flag;
        };
        static constexpr Threshold kThresholds[] = {
            {Version(1, 551), &MScaleData::HasErrorStates},  {Version(2, 513), &MScaleData::NewIPCommand},
            {Version(2, 533), &MScaleData::HasAlignPLUName}, {Version(2, 542), &MScaleData::HasTareWeight},
            {Version(2, 617), &MScaleData::IcePercent},      {Version(2, 628), &MScaleData::ExtFonts},
            {Version(2, 666), &MScaleData::ProductionDate},
        };
        for (const Threshold& threshold : kThresholds) {
            if (IsVersionAtLeast(packedVersion, threshold.version)) data.*threshold.flag = true;
        }

        const double now = text::Now();
        data.ScaleVersionDate = now;
        double date = 0.0;
        if (data.HasDisplayInfo && IsDecimalBCD(reply + 21, 4) &&
            text::TryEncodeDate(static_cast<int>(BCDToInt(reply + 21, 2)), BCDByteToInt(reply[23]),
                                BCDByteToInt(reply[24]), date)) {
            data.ScaleVersionDate = date + (now - std::floor(now));
        }

        data.LargePLURecord = reply[25] > 64;
        data.ExtraNameLength = reply[29];
        data.NewStructure = reply[32] == 1;
        if (data.NewStructure || data.LargePLURecord) data.MaxPLUCount = kSmallMaxPLUCount;

        data.TestLinkOk = true;
        data.ResultCode = 400;
        return true;
    } catch (const std::exception&) {
        data.ResultCode = 401;
        return false;
    }
}

bool TUDPModule::ReadSerialNumber() {
    MScaleData& data = *ScaleData;
    data.TestLinkOk = false;
    try {
        ClearSendBuffer();
        SendBuffer[3] = kNetworkPage & 0xFF;
        SendBuffer[4] = kNetworkPage >> 8;
        // The serial number is eight decimal digits: a page whose bytes there are no
        // packed decimal digits (the identity page, with its marks) is another page. So is
        // a copy of a page the operation before read (a goods page whose bytes there happen
        // to be digits), held up past its end: the serial number is what the text area's
        // record is kept under, and another scale's would let long texts overlay.
        const ReplyCheck hasSerialNumber = [this](const std::vector<uint8_t>& reply) {
            return std::all_of(reply.begin() + 7, reply.begin() + 11,
                               [](uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }) &&
                   !replyGuard_.AnsweredAnotherBefore(SendBuffer.data(), SendBuffer.size(), reply);
        };
        if (!RequestData(kPageCommand, kReadPage, hasSerialNumber)) return false;
    } catch (const std::exception&) {
        data.ResultCode = 401;
        return false;
    }
    data.SerialNumber = text::IntToStrZ(BCDToInt(RecvBuffer.data() + 7, 4), 8);
    knownSerial_ = data.SerialNumber;
    serialReadAt_ = LinkKey();
    data.TestLinkOk = true;
    data.ResultCode = 400;
    // Now the running operation's lock can be named (or the address names another scale
    // than the one locked), before anything is written.
    return LockForOperation();
}

bool TUDPModule::CountStoredMessages() {
    MScaleData& data = *ScaleData;
    data.TestLinkOk = false;
    constexpr int kPageBytes = 256;
    std::array<uint8_t, kOccupancyPages * kPageBytes> bitmap{};
    try {
        for (int page = 0; page < kOccupancyPages; ++page) {
            ClearSendBuffer();
            SendBuffer[3] = static_cast<uint8_t>(page);
            if (!RequestData(kOccupancyCommand, static_cast<uint16_t>(page))) return false;
            std::copy(RecvBuffer.begin() + 3, RecvBuffer.end(), bitmap.begin() + page * kPageBytes);
        }
    } catch (const std::exception&) {
        data.ResultCode = 401;
        return false;
    }
    StoredMessageSlots = bitmap;  // the read of all messages finds the stored ones here
    // The read of all messages goes by the same slots (message_layout.h).
    data.LastMessageNo = static_cast<int>(CountedMessageSlots(bitmap, data.MaxMessages).size());
    data.TestLinkOk = true;
    data.ResultCode = 400;
    return true;
}

bool TUDPModule::CheckLink() {
    return RunOperation(ScaleOperation::CheckLink, OpeningSteps::OwnSequence, [this] {
        return OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && ReadInfoBlock() &&
               CountStoredMessages() && CloseSession();
    });
}

// ---- Information block and error states ---------------------------------------------

bool TUDPModule::ReadInfoBlock() {
    MScaleData& data = *ScaleData;
    if (!data.HasDisplayInfo) return true;
    data.TestLinkOk = false;
    try {
        ClearSendBuffer();
        if (!RequestData(kInfoBlockCommand, 0)) return false;
    } catch (const std::exception&) {
        data.ResultCode = 406;
        return false;
    }
    const uint8_t* reply = RecvBuffer.data();
    MDisplayInfo& info = data.DisplayInfo;
    info.Status.clear();
    for (int i = 3; i <= 34; ++i) {
        for (int shift = 6; shift >= 0; shift -= 2)
            info.Status += static_cast<char>('0' + ((reply[i] >> shift) & 3));
    }
    info.Text = FixedText(reply + 35, 32);
    info.PLUNumber = text::StrToIntDef(FixedText(reply + 67, 32), 0);
    double weight = 0.0;
    if (!TryStrToFloat(FixedText(reply + 99, 32), weight)) weight = 0.0;
    if (data.DisplayType == 1) weight *= 0.001;
    info.Weight = weight;
    info.Price = FixedText(reply + 131, 32);
    info.Total = FixedText(reply + 163, 32);
    info.IntWeight = ReadInt32BE(reply + 195);
    info.WeightStable = reply[199] == 1;
    info.IntTareWeight = ReadInt32BE(reply + 200);
    info.AutoPrint = reply[204] == 1;

    data.TestLinkOk = true;
    data.ResultCode = 400;
    return ReadErrorStates();
}

bool TUDPModule::ReadErrorStates() {
    MScaleData& data = *ScaleData;
    if (!data.HasErrorStates) return true;
    data.TestLinkOk = false;
    try {
        ClearSendBuffer();
        if (!RequestData(kErrorStatesCommand, 0)) return false;
    } catch (const std::exception&) {
        data.ResultCode = 406;
        return false;
    }
    const uint8_t* reply = RecvBuffer.data();
    data.ErrorStates.clear();
    if (reply[3] != 0) {
        constexpr int kRecords = 8, kRecordSize = 8;
        for (int i = 0; i < kRecords; ++i) {
            const uint8_t* record = reply + 3 + kRecordSize * i;
            double date = 0.0, time = 0.0;
            if (!IsDecimalBCD(record, 6) ||
                !text::TryEncodeDate(2000 + BCDByteToInt(record[0]), BCDByteToInt(record[1]),
                                     BCDByteToInt(record[2]), date) ||
                !text::TryEncodeTime(BCDByteToInt(record[3]), BCDByteToInt(record[4]),
                                     BCDByteToInt(record[5]), 0, time)) {
                continue;
            }
            const int word = ReadWordBE(record + 6);
            MErrorState state;
            state.DateTime = date + time;
            state.Error = word & 0x7FFF;
            state.Fired = (word & 0x8000) != 0;
            data.ErrorStates.push_back(state);
        }
    }
    data.TestLinkOk = true;
    data.ResultCode = 400;
    return true;
}

bool TUDPModule::GetDisplayInfo() {
    return RunOperation(ScaleOperation::DisplayInfo, OpeningSteps::OwnSequence,
                        [this] { return ReadInfoBlock(); });
}
