#pragma once

// The protocol engine of one driver object: it turns every operation into an exchange
// of 259-byte command packets with one scale, over UDP (port 5001) or a serial line,
// inside one operation frame, and fills or reads the object's state record.
//
// Time-outs are the scale's real values. A test may scale them down with the environment
// variable ZEMTA_TEST_TIMEOUT_PERCENT (for example 10 = one tenth of every reply
// time-out; a fuzz target's 0.1 leaves a millisecond or two), read once per process;
// production never sets it. No time-out goes below a millisecond.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/ext_text_cursor.h"
#include "driver/engine/plu_record.h"
#include "driver/engine/progress_form.h"
#include "driver/engine/reply_guard.h"
#include "driver/engine/scale_lock.h"
#include "driver/engine/scale_operations.h"
#include "driver/engine/scale_turn.h"
#include "driver/engine/text_area_write.h"
#include "driver/engine/transport_link.h"

struct MScaleData;

// One kind of part a write sent (goods records, name blocks, pages, message records), as
// the write's read-back sees it: how to read parts back and how to send one again.
struct WrittenParts {
    const char* what = "";  // "goods record(s)"
    size_t count = 0;       // parts 0..count-1 were written
    // Reads back the parts named in which (ascending) and puts those not as written into
    // differ (ascending). false when an exchange failed: its code is set.
    std::function<bool(const std::vector<size_t>& which, std::vector<size_t>& differ)> readBack;
    // Sends part i again as the write sent it. false when the exchange failed.
    std::function<bool(size_t i)> resend;
    // Runs before each round of sending again, when set: parts that share a packet send
    // it once a round.
    std::function<void()> newRound;
};

class TUDPModule {
  public:
    static constexpr size_t PacketLength = 259;
    // The port every command goes to; the debug-parameter packet alone uses DebugPort.
    static constexpr uint16_t ScalePort = 5001;
    static constexpr uint16_t DebugPort = 5004;

    // Call types of SendData: how long to wait for the acknowledgement and whether
    // silence is answered by resending.
    static constexpr int CallNormal = 0;  // 1000 ms, up to three resends
    static constexpr int CallOnce = 1;    // 500 ms, no resend
    static constexpr int CallSlow = 2;    // 2000 ms, up to three resends

    // The steps an operation runs before its own work.
    enum class OpeningSteps {
        Full,              // session, identity, serial number, information block
        WithoutInfoBlock,  // session, identity, serial number
        IdentityOnly,      // session, identity
        NoSession,         // nothing: the work is the whole exchange; no session close
        OwnSequence,       // the work strings its own steps; LastCmdOk is left alone
    };

    explicit TUDPModule(MScaleData* data);
    ~TUDPModule();
    TUDPModule(const TUDPModule&) = delete;
    TUDPModule& operator=(const TUDPModule&) = delete;

    // Back pointer to the owning automation object; the engine never uses it.
    void* Driver = nullptr;

    // The command packet: byte 0 command, bytes 1-2 the parameter (little-endian),
    // bytes 3-258 the payload.
    std::array<uint8_t, PacketLength> SendBuffer{};
    // The last data reply, whole: reply byte k is RecvBuffer[k].
    std::array<uint8_t, PacketLength> RecvBuffer{};
    // Bytes 3-258 of each: the payload every transfer fills in and reads back.
    static_assert(kPayloadAt + kPayloadSize == PacketLength);
    std::span<uint8_t, kPayloadSize> SendPayload() {
        return std::span<uint8_t, kPayloadSize>(SendBuffer.data() + kPayloadAt, kPayloadSize);
    }
    std::span<const uint8_t, kPayloadSize> RecvPayload() const {
        return std::span<const uint8_t, kPayloadSize>(RecvBuffer.data() + kPayloadAt, kPayloadSize);
    }
    // false: the next SendData sends only the first ShortLength bytes, once, and sets
    // FullPacket back to true.
    bool FullPacket = true;
    uint32_t ShortLength = 0;
    // Set only while the session-open packet is exchanged: on a serial line SendData then
    // starts at 9600 baud and scans the other rates.
    bool Connecting = false;
    // The firmware transfer shows its window only while this is set (never cleared).
    bool ShowFirmwareProgress = true;
    // The UDP port of the next exchanges; the debug-parameter operation switches it to
    // DebugPort for its one packet and back.
    uint16_t UDPPort = ScalePort;
    MScaleData* const ScaleData;

    // For tests and fuzz targets only; production never calls it. While link is set,
    // every exchange goes over it (aimed, opened and closed as the UDP and serial links
    // are) whatever LinkMode says, so that a caller can play the scale's side in memory;
    // nullptr goes back to the engine's own links. The engine does not own link: it must
    // outlive the engine's use of it.
    void UseLinkForTesting(Link* link) { testLink_ = link; }

    // Sets the result code with what its text alone cannot say (which file, and why;
    // UTF-8): LastErrorMessage adds it while the code stays. Each operation starts
    // without one.
    void NoteResult(int code, std::string note);
    std::string ResultNote() const;

    bool IsBusy() const { return busy_; }
    void SetBusy(bool busy) { busy_ = busy; }
    void ClearSendBuffer();

    // ---- The operation frame -------------------------------------------------------
    // Runs one operation: refuses it with 409 while another runs, sets Busy (cleared on
    // every way out, exceptions included, which are passed on), clears LastCmdOk unless
    // the variant is OwnSequence, runs the opening steps, the work, and the session
    // close; on success sets LastCmdOk and 400. An operation that fails never leaves
    // ResultCode at 400. The work gets no arguments: a transfer that shows progress
    // creates its window with OpenProgress, which frees itself when the work returns.
    // The frame holds the scale's lock on this machine by the operation's row of
    // ScaleOperations (scale_operations.h says when it is taken) until the work has
    // returned; an operation whose lock cannot be had sends nothing more and fails with
    // 408 (cancelled), 448 (no lock file) or 449 (the wait reached its limit), and
    // LastErrorMessage then names the lock file or the holder.
    bool RunOperation(ScaleOperation operation, OpeningSteps steps, const std::function<bool()>& work);

    // Creates the progress window of a transfer with the caption captionId (4000-4016),
    // bar at 0, shown (with pending messages processed once) when EnableShowProgress is
    // set. A Qt window only when a QApplication runs on this thread, else a silent one.
    std::unique_ptr<TProgressForm> OpenProgress(int captionId);
    // The number of packets is known: sets the bar's maximum, processes messages once.
    void SetProgressMax(TProgressForm* form, int max);
    // After each packet: with EnableShowProgress set, advances the bar, takes a cancel
    // request (the window's Terminate button or TerminateOperation: clears the latter,
    // sets 408 and returns false), else processes pending messages. Without the switch
    // it only returns true.
    bool ProgressStep(TProgressForm* form);

    // ---- Transport ---------------------------------------------------------------
    // Sends the packet and waits for the one-byte acknowledgement. Fills bytes 0-2 of
    // SendBuffer itself. false with ResultCode 405, 437 or the code of an error reply.
    bool SendData(uint8_t command, uint16_t parameter, int callType = CallNormal);
    // The same, and runs work once while the packet is on its way: after its first send,
    // before the wait for the acknowledgement. A bulk write builds its next packet there,
    // so that its own work overlaps the scale's. work must leave SendBuffer as it is (a
    // resend sends it again); it does not run when nothing was sent.
    bool SendData(uint8_t command, uint16_t parameter, const std::function<void()>& work);
    // Whether a 259-byte reply can answer the request now waiting, by what it carries.
    using ReplyCheck = std::function<bool(const std::vector<uint8_t>& reply)>;
    // Sends the whole packet and waits for a 259-byte reply, copied to RecvBuffer.
    // false with ResultCode 406 or the code of an error reply. A reply that belongs
    // rejects is taken for a late answer to another request: the wait goes on. A reply
    // equal to one taken for another request is waited past until the request went again,
    // unless repeatMayAnswer takes it: for replies that, taken wrongly, can only make the
    // caller see less than the scale holds, never more. A reply that belongs rejects but
    // answersAlone accepts is set aside: it is the answer only when nothing else comes
    // before the reply time ends.
    bool RequestData(uint8_t command, uint16_t parameter, const ReplyCheck& belongs = {},
                     const ReplyCheck& repeatMayAnswer = {}, const ReplyCheck& answersAlone = {});
    // The reading steps the reads and the read-backs of writes share: one message record
    // or new-layout quarter (114), one extended-text block (122), one flash page of an
    // area (14/3).
    bool RequestMessagePart(uint16_t parameter);
    // The same, running meanwhile (when given) once the request went out: a reading takes
    // the record before while the scale works on this one.
    bool RequestMessagePart(uint16_t parameter, const std::function<void()>* meanwhile);
    bool RequestTextBlock(int block);
    bool RequestTextBlock(int block, const std::function<void()>* meanwhile);
    bool RequestFlashPage(uint16_t page, uint16_t area = 0);
    // Runs read, a read of several flash pages whose answers may be equal (blank or alike
    // pages of a table), so that an equal page waits for nothing on a clean link. Each
    // page's request carries the page number, but its answer does not: an answer equal to
    // one taken for another page may be a late or doubled copy of that one. While the link
    // showed no sign of doubling or delaying datagrams (ReplyGuard::LinkClean), such an
    // answer is taken at its page's first send instead of waited past. Before the read
    // ends, each page taken so is asked once more and must answer the same, and a request
    // whose answer no page's can pass for (the identity page, compared with the answer the
    // operation opened with) must come back clean: a copy taken while the page's own answer
    // was still on its way leaves that answer over, and on a link that keeps order it comes
    // before the last request's answer. Anything else, or any sign of an unreliable link
    // since the first page taken at once, and read runs again, waiting past equal answers
    // as before. read must only read (a write's read-back): it may run twice. A read inside
    // another is proven by the outer one.
    bool ReadPages(const std::function<bool()>& read);

    // ---- Read-back of every write ---------------------------------------------------
    // The scale's one-byte acknowledgement carries no sequence: a late copy of one can pass
    // for the acknowledgement of a packet the network lost, and nothing received shows
    // which. So a write is proven by reading back what it sent, every time: the parts that
    // differ are sent once more and read again, in rounds while each round leaves fewer
    // differing, for a minute at most. true when all are as written; else
    // ResultCode 405 and one level-5 line with the counts of each kind that still differ.
    bool ReadBackWrite(const std::vector<WrittenParts>& kinds);
    // A read-back for parts read one exchange each: same(i) reads part i back and says
    // whether it is as written; false from read ends the read-back (the code is set).
    static std::function<bool(const std::vector<size_t>&, std::vector<size_t>&)> PartByPart(
        std::function<bool(size_t i, bool& same)> read);
    // Parts that each went as one packet (command, parameter, payload as sent) and come
    // back through request(i), which leaves the reply in RecvBuffer; part i is as written
    // when reply payload bytes [from, to) equal those sent.
    struct PacketSent {
        uint8_t command = 0;
        uint16_t parameter = 0;
        std::vector<uint8_t> payload;
    };
    WrittenParts PacketsWritten(const char* what, std::vector<PacketSent> sent, size_t from, size_t to,
                                std::function<bool(size_t i)> request);
    // The same for flash pages written with the page write (command 2) and read with the
    // page read: page numbers from the parameters.
    WrittenParts PagesWritten(const char* what, std::vector<PacketSent> sent, size_t from, size_t to);
    // The tables that both their own setters and the full reset write, each read back as
    // its setter reads it: the hot-key pages, the rebate page, the extra-message pages and
    // the service message (sent: their packets as they went), and the settings block (as
    // sent; the bytes the scale keeps its own way are not compared).
    WrittenParts HotKeyPagesWritten(std::vector<PacketSent> sent);
    WrittenParts RebatePageWritten(std::vector<PacketSent> sent);
    WrittenParts ExtraMessagePagesWritten(std::vector<PacketSent> sent);
    // GetExtraMessages' reading of pages 1014 and 1015 into ExtraMessages.
    bool ReadExtraMessagePages();
    WrittenParts ServiceMessageWritten(std::vector<PacketSent> sent);
    WrittenParts SettingsBlockWritten(std::vector<uint8_t> block);

    // ---- Session and identity (steps: no Busy, no LastCmdOk) ----------------------
    void PutSessionCode();
    bool OpenSession();
    bool CloseSession();
    bool ReadScaleIdentity();
    // version and threshold packed as major * 65536 + minor.
    static bool IsVersionAtLeast(uint32_t version, uint32_t threshold);
    bool ReadSerialNumber();
    bool CountStoredMessages();
    // The link test behind TestLink, GetScaleVersion and GetScaleSerialNumber: session,
    // identity, serial number, information block, stored messages, session close.
    bool CheckLink();

    // ---- Information block and error states ---------------------------------------
    bool ReadInfoBlock();
    bool ReadErrorStates();
    // Reads the information block (and error states) without a session.
    bool GetDisplayInfo();

    // Goods, erase and reset
    // The goods buffer: no exchange, no Busy, LastCmdOk left alone (see plu_buffer.h).
    void InitBufferPLU();
    void AddPLUToBuffer();
    void SetPLUDefaults();
    // Sends the whole goods buffer: the records in goods packets, then the name blocks of
    // long names, reserved from the scale's shared extended-text cursor; long names that
    // find no room left in the area go cut to the record's own 36 bytes (one level-5 line
    // says how many). A value that does not fit its field fails the write with 416 before
    // any packet. number is only logged. An empty buffer gives 410, nothing sent.
    bool SetAllPLU(int number);
    // SetAllPLU with PLU_OneNo as the logged number: it too sends the whole buffer.
    bool SetOnePLU();
    // Replaces the goods buffer with the scale's goods, page by page, and fetches the
    // names kept in name blocks. number is only logged.
    bool GetAllPLU(int number);
    bool GetOnePLU();
    // Reads the goods pages that hold the goods numbered in wanted (ascending) and hands
    // each of their records to found, once. The scale lays its goods out in number order,
    // so the pages are found by halving the range, not read from the first: a write of a
    // few goods into a full scale reads a few pages. A page that contradicts the order
    // sends the search through every page from the first instead. false when an exchange
    // failed, or when a goods number came twice (ResultCode 416).
    // With equalPages, a page equal to the answer to another request of the operation is
    // taken at once, not waited past (pages past the end are taken so always), and
    // equalPages says whether one was; a goods number that then comes twice ends the search
    // with false, cameTwice set and no code.
    // Without equalPages, the answers still due to requests of the operation that took an
    // answer equal to another's are waited for first, and before each page: the search
    // takes no late answer for a page's. refusedAsRead, when given, is set when the search
    // ended because every answer to a page carried goods the search had read already from
    // another page: an answer taken before in the search was not its page's.
    struct EqualPagesSeen {
        bool taken = false;
        bool cameTwice = false;
    };
    bool ReadGoodsPagesFor(const std::vector<int64_t>& wanted,
                           const std::function<void(std::span<const uint8_t> record)>& found,
                           EqualPagesSeen* equalPages = nullptr, bool* refusedAsRead = nullptr);
    // Erases flash pages first..last with fill, inside the caller's session.
    bool EraseRange(uint16_t first, uint16_t last, uint8_t fill);
    // Erases the scale's goods and messages (and the extended-text area).
    bool ClearAllPLUAndMessages();
    // Erases the scale's memory ranges and writes an empty content into every other
    // table the driver knows.
    bool FullResetScale();

    // Messages and label texts
    // number 0 or 0xFFFF writes every message of the buffer; any other number writes the
    // single-message lines as message Message_OneNo. update sends old-layout records with
    // command 115 instead of 98. Long old-layout texts take their blocks from the scale's
    // shared extended-text cursor, after whatever goods names and messages took before; a
    // chain that could begin only past block 4002 goes as a plain record, cut.
    bool SetAllMessages(int number, bool update);
    bool SetOneMessage();      // SetAllMessages(Message_OneNo, false)
    bool UpdateOneMessage();   // SetAllMessages(Message_OneNo, true)
    bool UpdateAllMessages();  // SetAllMessages(0xFFFF, true)
    // number 0 or 0xFFFF reads every message the occupancy bitmap marks into the buffer
    // (Message_CurrentNo 0 afterwards); any other number reads message Message_OneNo
    // into the single-message lines.
    bool GetAllMessages(int number);
    bool GetOneMessage();
    void InitBufferMessages();
    void AddMessageToBuffer();
    // The occupancy bitmap as CountStoredMessages last read it: message index i is
    // stored when bit (i % 8) of byte (i / 8) is set.
    static constexpr size_t OccupancyBitmapSize = 1536;
    std::array<uint8_t, OccupancyBitmapSize> StoredMessageSlots{};

    // Settings, hot keys and rebate schedules
    // The settings buffer's defaults (the unit switches on, SecurityID kept); no exchange.
    void InitBufferSettings();
    // Writes the settings buffer as one block (14/20); the firmware tail only to 2.533 on.
    bool SetSettings();
    // Reads the settings page (1010) into the buffer, over the defaults.
    bool GetSettings();
    // All 224 hot keys 0; no exchange.
    void InitBufferHotKey();
    // Reads hot keys 1-168 from pages 1016 and 1017; the others become 0.
    bool GetHotKeys();
    // Writes hot keys 1-168 as pages 1016 and 1017.
    bool SetHotKeys();
    bool GetRebateSchedules();
    bool SetRebateSchedules();

    // Sales records
    // Reads every sales record into the account buffer and, with ClearAccountAfterUpload,
    // clears them in the scale afterwards. A record count the block numbers cannot reach
    // ends the read with 416, nothing read and nothing cleared.
    bool GetAccount();
    bool ClearAccount();
    // The scale's next free extended-text block, shared across objects and programs.
    ExtTextCursor& ExtTextArea() { return extTextArea_; }
    // The record of the area could not be kept: code 439, its text naming the file and why.
    void TextAreaRecordFailed();
    // What one write knows of the scale's extended-text area, and its state (text_area_write.h).
    using TextAreaWrite = ::TextAreaWrite;
    // The write begins: this object tells it each text block it sends (its first block's
    // changes, for the end check), until the scope ends.
    struct TextAreaWriteScope {
        TUDPModule& engine;
        TextAreaWrite* before;
        TextAreaWriteScope(TUDPModule& e, TextAreaWrite& write);
        ~TextAreaWriteScope() { engine.areaWrite_ = before; }
        TextAreaWriteScope(const TextAreaWriteScope&) = delete;
        TextAreaWriteScope& operator=(const TextAreaWriteScope&) = delete;
    };
    // The one end of every write with texts in the area (both writers): the end check reads
    // the stamp block and the area's first block; either changed since the write last knew
    // them, or any sign of a change it did not make, sends the write through the repair:
    // findLost reads back everything it sent and what it points at (lost gets the keys of what
    // went missing; records another computer wrote are the writer's to note), sendAgain sends
    // them again to blocks the scale's records leave free. Bounded (TextAreaWrite::kMostRepairs):
    // a write others keep writing over ends with 405. Where a writer that takes no turns wrote
    // the area meanwhile, the texts the scale's records point at are read once more: one of
    // another that lies on blocks this write wrote was written over, and the write ends 405
    // naming it. true: the write stands.
    struct TextAreaRepair {
        const char* what;  // "goods", "messages"
        std::function<bool(std::set<int64_t>& lost)> findLost;
        std::function<bool(const std::set<int64_t>& lost)> sendAgain;
        // The keys of this write's texts (of kind kind): the others are another's.
        ExtTextCursor::Holder kind;
        std::set<int64_t> keys;
    };
    bool KeepTextAreaWhole(TextAreaWrite& write, const TextAreaRepair& repair);
    // The last step of KeepTextAreaWhole (see there); false with the code set.
    bool NoTextOfAnotherWrittenOver(TextAreaWrite& write, const TextAreaRepair& repair);

  private:
    // The goods write's steps (udp_module_goods.cpp), each false with the code set.
    struct GoodsWrite;
    bool PlaceGoodsNames(GoodsWrite& write);
    bool SendGoods(GoodsWrite& write);
    bool SendGoodsNames(const std::vector<std::pair<int, NameBlock>>& sending, const std::set<int>& holding);
    size_t FillGoodsPacket(const GoodsWrite& write, size_t first, std::span<uint8_t> payload);
    bool KeepGoodsWhole(GoodsWrite& write);
    bool FindLostGoods(GoodsWrite& write, std::set<int64_t>& lostNumbers);
    bool SendLostGoodsAgain(GoodsWrite& write);
    bool NoGoodsTaken(GoodsWrite& write);

  public:
    // Places the texts of a write on the scale's extended-text area (ext_text_cursor.h) and
    // makes sure of the placement before anything is sent, inside the write's session and
    // under the scale's lock (the operation frame's): once per write the stamp block is read, and when it
    // is not the stamp this machine's record keeps, the scale's message and goods records
    // are read and what they refer to becomes the record's texts; so are they before a write
    // is refused for want of room. A placement that takes blocks leaves the write's own stamp
    // on the scale (read back) before its blocks are looked at. When a block to be taken
    // holds neither erased bytes, nor what the record knows it held, nor what this write puts
    // there, or a block a text stays on no longer holds it, the scale's records are read too
    // and the texts placed again, passing over blocks none of them points at that hold what
    // this machine did not write there while others are free. Last, the stamp is read once
    // more: when another computer took blocks meanwhile, the texts are placed again (once).
    // Each placement that takes blocks leaves a stamp of its own claiming them, after a look
    // that no other stamp lies over the write's last one; blocks another computer's stamp
    // claims are not taken (ExtTextCursor::NewStamp). Any sign of a change the write did not
    // make marks it disturbed, for its last check.
    // Where the stamp is the record's, the area's first block is read as well: holding the
    // copy of that stamp (the guard) or erased bytes, nobody wrote the area since this machine
    // last stamped it, and the write is vouched: no block is read before it is written, texts
    // that stay count as in place, until the write sees a change it did not make. Holding a
    // text of this machine as it left it, the blocks are read as above; anything else has the
    // scale's records read first. Placements keep the area's first block free where the texts
    // fit without it (a placement that leaves more texts waiting is made again with it), and a
    // stamp laid where that block is free and known to hold nothing a record points at is
    // copied there (ext_text_cursor.h).
    // rounds: see ExtTextCursor::Place.
    // placed is the cursor's answer (nothing when the record cannot be kept); inPlace gets
    // the blocks found holding already what this write puts there (they need not go again;
    // the read-back still reads them). false when an exchange failed, the reading was
    // cancelled or the record cannot be read (the code is set); no text was written to the
    // scale then.
    bool PlaceTextsOnScale(TextAreaWrite& write, const ExtTextCursor::Region& region,
                           const std::vector<ExtTextCursor::Text>& texts,
                           std::optional<ExtTextCursor::Placement>& placed, std::set<int>& inPlace,
                           bool rounds = false);
    // Reads the stamp block and the area's first block (one exchange each) and feeds what they
    // show to the write: changed is set when either is not as the write last knew it. false
    // when an exchange failed (the code is set).
    bool LookForOtherWriters(TextAreaWrite& write, bool& changed);
    // Holds the lock of the scale whose serial number this object knows across this
    // object's operations, until ReleaseScaleHold or the engine's end: the operations then
    // take no lock of their own (a write under a hold for reading fails with 409). A wait
    // ends on goOn's false or TerminateOperation (408) and at the limit (449); waiting is
    // told once whom the wait is for. briefly: a few seconds at most, whatever the limit.
    // No lock file: 448. A hold while one is held is refused with 450, and the hold held
    // stays.
    bool HoldScaleAcross(bool write, bool briefly, const std::function<bool()>& goOn,
                         const std::function<void(const std::string& holder)>& waiting);
    void ReleaseScaleHold();

    // The serial number of the scale at the record's address is known: read by this object
    // over its link and address as they stand.
    bool KnowsSerialNumber() const { return SerialNumberKnownHere(); }

    // Device commands: one packet each inside the operation frame.
    // lockMode writes the keyboard lock word chosen by hold instead of a key.
    bool PressKeyOnScale(uint8_t keyCode, bool hold, bool lockMode);
    bool KeyboardLock(bool lock);
    bool SSSKeyboardLock(bool systemZone, bool upperZone, bool downZone);
    // The device, keyboard and display types of the record, to the debug port without a
    // session. Its answer is not awaited beyond one short wait: it fails only when busy.
    bool DebugSetParam();
    // 410 for a number that does not fit six decimal digits; nothing is printed then.
    bool PrintLabel(int number);

    // Firmware
    // Sends one image file (command 15) in a session opened with the firmware-transfer
    // code; the session code is restored on every way out. fileName is a file-system
    // path (UTF-8); form: the package runner's window, or nullptr for a window of its own.
    bool SendFirmwareImage(const std::string& fileName, TProgressForm* form);
    // The same from an image already open for reading (the caller keeps the descriptor).
    bool SendFirmwareImage(int imageFd, TProgressForm* form);
    // Runs a firmware package: a zip holding a manifest and images, or a bare manifest
    // with the images beside it (fileName in Windows-1251, as the member passes it).
    bool UpdateFirmware(const std::string& fileName);
    // Waits for a restarted scale: true once seven link tests in a row succeed.
    bool WaitForScale();

    // Label templates and fonts (files of at most 50000 bytes; paths are UTF-8).
    // A template goes to the slot its header names (SetLabelFile) or the slot a label
    // number gives: 0-5 slots 8-13, any other number the slot itself (SetLabelFileExt,
    // GetLabelFile). Size, slot and font type are checked before the session opens.
    bool SetLabelFile(const std::string& fileName);
    bool SetLabelFileExt(const std::string& fileName, int labelType);
    // The sender behind both: the whole template file in memory, a label number (a
    // negative one keeps the file's slot). Leaves LastCmdOk to its caller.
    bool SendLabelStream(const std::vector<uint8_t>& file, int labelType);
    // Reads a slot's template and writes it as an untagged template file.
    bool GetLabelFile(const std::string& fileName, int labelType);
    bool SetFontFile(const std::string& fileName, int fontType);
    // Does nothing: false, and the outcome of the last operation stands.
    bool SetFonts();

    // The logo: a BMP file fitted to the scale type, packed and sent with command 20.
    bool SetLogoFile(const std::string& fileName);

    // Weight-unit names, extra messages (pages 1014 and 1015), service message.
    bool SetWeightUnit();
    bool GetExtraMessages();
    bool SetExtraMessages();
    bool GetServiceMessage();
    bool SetServiceMessage();

    // Gives the scale at IPAddress the new address (dotted text); IPAddress is kept.
    bool SetScaleIPAddress(const std::string& newAddress);

    // A reply time-out in milliseconds after the test scaling (see the top of this file).
    static int ScaledTimeout(int milliseconds);

  private:
    // Either opens fileName or sends from imageFd.
    bool SendFirmwareImageFrom(const std::string* fileName, int imageFd, TProgressForm* form);
    // The link LinkMode names, aimed at the scale the record names.
    Link& CurrentLink();
    // Closes whatever a link keeps open (a serial port), so that the next session open
    // starts afresh.
    void CloseLinks();
    void WriteLog(const std::string& cp1251Text, int level);
    void LogResult();
    void SetErrorReply(const std::vector<uint8_t>& reply);
    void DumpTraffic(const uint8_t* data, size_t length, bool sent);
    void DumpErrorReply(const uint8_t* packet, size_t packetLength, const std::vector<uint8_t>& reply);
    std::vector<uint8_t> MaskedForDump(const uint8_t* data, size_t length) const;
    // Waits out the answers still due to the earlier sends of the last exchange.
    void AbsorbLateReplies(Link& link, int timeout);
    // Waits, one reply time at most, for the answers still due to requests that took an
    // answer equal to another's at their first send (reply_guard.h), so that none of them
    // passes for the answer to a later request.
    void AbsorbAnswersInDoubt();
    void NoteStaleReplies(const Link& link);
    void NoteDrained(size_t drained);
    // The pages taken at their first send for answering as another did (ReadPages): each
    // request as sent and the reply taken for it.
    struct TakenAtOnce {
        std::vector<uint8_t> request, reply;
    };
    // Whether every page taken at once is proven (see ReadPages); the answers are no longer
    // in doubt either way, and the log says what failed the proof. Failed: an exchange of
    // the proof failed (code set).
    enum class Proof { Proven, Unproven, Failed };
    Proof AnswersTakenAtOnceProven();
    // Sends the request again and whether its reply is the one taken before, nothing else
    // coming in between.
    bool AnswersTheSame(const TakenAtOnce& taken);
    bool pagesAtOnce_ = false;     // within ReadPages
    bool flashPageAsked_ = false;  // RequestData runs for RequestFlashPage
    std::vector<TakenAtOnce> takenAtOnce_;
    // The identity page as the running operation read it: the last request of a proof.
    std::vector<uint8_t> identityRequest_, identityAnswer_;
    // The goods-reading steps shared by GetAllPLU and the read-back: the preparation
    // request, then page by page; a page carrying a goods number already read is a late
    // answer and is waited past.
    bool RequestGoodsReading();
    // The texts the scale's own records refer to in the extended-text area, read from the
    // scale: long message texts (old layout) and long goods names (standard records).
    // seen gets what each block read held. false when an exchange failed (code set).
    bool ReadMessageTextsInUse(std::vector<ExtTextCursor::Found>& found, std::map<int, uint64_t>& seen);
    bool ReadGoodsNamesInUse(std::vector<ExtTextCursor::Found>& found, std::map<int, uint64_t>& seen);
    // Both, and the record learns them, as of the stamp stamp. false when an exchange
    // failed (code set); a record that cannot be kept is left to the next placement.
    bool LearnTextsInUse(const std::string& stamp);
    // Leaves a new stamp of this write on the scale, recorded first, and reads it back; with
    // guard, then sends a copy of it to the area's first block (acknowledged, not read back).
    bool StampTextArea(TextAreaWrite& write, const std::vector<ExtTextCursor::Span>& claims = {},
                       bool guard = false);
    // Sends a stamp block and reads it back.
    bool SendStamp(const std::vector<uint8_t>& stamp);
    // Before the repair reads back: where the stamp block holds nothing (a clear, a scale back
    // blank) or the write never read it and finds it so, a stamp of this write goes there, so
    // that a clear from then to the end check changes what the end check reads. Not recorded
    // as this machine's: the write has not read the scale's records since what it saw, so the
    // next write reads them. false when an exchange failed (code set).
    bool StampBeforeRepair(TextAreaWrite& write);
    // Which pages equal to the answer to another request of the operation are taken (see
    // ReadGoodsPagesFor); the others are waited past until asked for again.
    enum class EqualPages { Waited, ErasedTaken, Taken };
    // equalTaken is set when a page equal to another's was taken.
    // meanwhile, when given, runs once while the request is on its way (see SendData).
    // A page carrying a goods number read before is waited past, unless the number is in
    // doubtful (read only from pages taken for being equal to another's answer).
    // refusedAsRead, when given, tells whether an answer was refused for carrying a goods
    // number read before. provenLater: within ReadPages, a page equal to another's answer is
    // taken at its first send and proven once the pages are read.
    bool RequestGoodsPage(int page, const PLUNumberSet& numbersRead, EqualPages equal = EqualPages::Waited,
                          bool* equalTaken = nullptr, const std::function<void()>* meanwhile = nullptr,
                          const PLUNumberSet* doubtful = nullptr, bool* refusedAsRead = nullptr,
                          bool provenLater = false);

    // Session, identity, serial number, information block: for transfers that check their
    // input before the session opens.
    bool OpenFullSession();
    // A template's packets as SendLabelStream wrote them (the header, then the data blocks
    // with the template's own bytes in each) and how to read them back from the slot.
    WrittenParts LabelTemplateWritten(int slot, std::vector<PacketSent> sent, std::vector<size_t> lengths);
    // After each block of a template or font: a cancel, the bar, pending messages.
    bool FileBlockStep(TProgressForm* form);

    bool busy_ = false;
    TextAreaWrite* areaWrite_ = nullptr;  // the write running, for its text blocks sent
    // ---- Computers take turns (scale_turn.h) ----------------------------------------
  public:
    // Holds the scale across computers for the running write or clear, before it reads what
    // it will place or clears anything: nothing on a scale without an extended-text area or
    // on a serial line. Waits for another computer's live turn up to ScaleLockWait (449
    // naming it; 408 when cancelled). false with the code set.
    bool TakeScaleTurn();
    // Erases the page range of the extended-text area, which wipes the turn mark with it: the
    // last exchange of an operation the turn guards. Outside a hold for writing the erased mark
    // is the turn's end (free to every taker; nothing more is written to free it). Inside one
    // the mark is laid again and read back after the settle; 449 when another computer took
    // the turn in between (the operation then sends nothing more). An erase that failed may
    // have wiped the mark: a hold's next exchange reads it first (KeepScaleTurn).
    bool EraseTextArea(uint16_t first, uint16_t last);
    bool HoldsScaleTurn() const { return turn_.held; }
    // Inside a hold for writing (HoldScaleAcross), the turn the first write takes is kept
    // across every later operation of the hold, renewed as ever, and written free when the
    // hold is released: a load of many calls is one turn. A read of goods or messages in such a
    // hold takes the turn first, since the hold's writes are planned on what it reads.
    bool TurnKeptAcrossOperations() const;
    // Before a read of goods or messages: takes the turn inside a hold for writing.
    bool TakeScaleTurnBeforeHeldRead();
    // For the tests of a long pause inside a hold: the turn's last renewal as if it went that
    // much earlier.
    void AgeScaleTurnForTesting(std::chrono::milliseconds by) { turn_.renewedSentAt -= by; }
    // This object takes no turns, as drivers of earlier versions do not: for the tests of what
    // a write does about writers that take none (they write while it holds the turn).
    void TakeNoTurnsForTesting() { noTurns_ = true; }

  private:
    friend struct TurnExchangeScope;
    struct Turn {
        bool held = false;
        uint64_t token = 0;
        uint32_t count = 0;
        std::chrono::steady_clock::time_point renewedSentAt;  // the last own mark's send
        std::string serial;                                   // the scale it is held on
        bool takenInHold = false;                             // taken inside the present hold for writing
        bool ending = false;                                  // the hold's end writes it free
        bool wiped = false;  // an erase of the area may have wiped the mark: read before anything
        std::string lostTo;  // whom it was lost to, for the hold's later writes
    };
    Turn turn_;
    bool inTurnExchange_ = false;  // an exchange of the turn itself: no renewal inside
    // The last exchange met nothing but silence at every send (no answer of any kind).
    bool scaleSilent_ = false;
    // The session open is sent once, briefly (CallOnce): the end of a hold whose scale fell
    // silent (EndHeldTurn).
    bool briefOpen_ = false;
    bool noTurns_ = false;  // see TakeNoTurnsForTesting
    // When the last RequestData sent its request first: any of its sends may be the one its
    // answer answers, so the scale read what it answered no earlier than that.
    std::chrono::steady_clock::time_point requestFirstSentAt_;
    bool TurnApplies() const;
    scale_turn::Mark OwnMark(bool held) const;
    // A read of the mark, with when the scale may have read it at the earliest (the read's
    // first send) and at the latest (its answer's arrival here).
    struct MarkRead {
        scale_turn::Mark mark;
        std::chrono::steady_clock::time_point askedAt, answeredAt;
    };
    bool ReadTurnMark(MarkRead& read);
    bool WriteTurnMark(const scale_turn::Mark& mark);
    // The taking itself (see scale_turn.h); lapsed: the write held it and let it lapse.
    bool AcquireScaleTurn(bool lapsed);
    // Before each exchange: renews a turn held when due, takes it again when it lapsed.
    bool KeepScaleTurn();
    // At the session's close: the mark is written free where it is still this write's.
    void ReleaseScaleTurn();
    // At the end of a hold for writing: a turn it kept is written free, in a session of its
    // own; the record's result stays as the hold's last operation left it.
    void EndHeldTurn();
    bool TurnLost(const scale_turn::Mark& mark, const std::string& why);
    // After the erase that wiped the mark: laid again at once and read back after the settle.
    bool KeepScaleTurnAfterErase();
    // A hold's turn whose mark an erase that failed may have wiped: read, and taken again as a
    // taker where it is gone (another computer's mark there: 449).
    bool RetakeWipedTurn();

    // The scale held across operations (HoldScaleAcross).
    ScaleLock held_;
    // The operation the frame runs, and the lock it holds for it.
    const ScaleOperationRow* frameOperation_ = nullptr;
    ScaleLock frameLock_;
    // The serial number this object last read, and the link and address it read it over
    // (a session open forgets the record's, not this).
    std::string knownSerial_, serialReadAt_;
    std::string LinkKey() const;
    // The serial number of the scale the record's address names now is known.
    bool SerialNumberKnownHere() const { return !knownSerial_.empty() && serialReadAt_ == LinkKey(); }
    // The running operation reads the serial number before its first exchange (see
    // scale_operations.h): set by the frame, done by the first SendData or RequestData.
    bool learnFirst_ = false, learnFailed_ = false;
    int learnCode_ = 0;  // the code the reading ended with, which the caller may overwrite
    int frameSessionCode_ = 0;
    bool LearnSerialNumberFirst();
    // Takes the lock the running operation needs for the scale whose serial number the
    // record holds, unless it or a hold across operations holds it already.
    bool LockForOperation();
    // Takes the lock of the record's scale; false with the code (and its detail) set.
    // briefly: a few seconds at most, whatever the limit.
    bool TakeLock(bool write, bool briefly, const std::string& operation, const std::function<bool()>& goOn,
                  const std::function<void(const std::string& holder)>& waiting, ScaleLock& lock);
    // By LinkMode: UDP, the serial line.
    std::array<std::unique_ptr<Link>, 2> links_;
    Link* testLink_ = nullptr;  // see UseLinkForTesting
    ExtTextCursor extTextArea_;
    std::string resultNote_;  // see NoteResult
    int resultNoteCode_ = 0;
    ReplyGuard replyGuard_;
    // Where the exchanges go, as last built from the record (CurrentLink).
    LinkTarget aimedAt_;
    std::string aimedCOMPort_;  // the record's port name it was built from (Windows-1251)
    bool aimed_ = false;
    // Where each reply lands; its room is kept from one exchange to the next.
    std::vector<uint8_t> replyBuffer_;
    // The work SendData or RequestData runs once its packet went out (see SendData); none
    // most of the time.
    const std::function<void()>* meanwhile_ = nullptr;
    // Runs exchange (a SendData or RequestData) with work as its meanwhile_.
    template <typename Exchange>
    bool WithMeanwhile(const std::function<void()>* work, Exchange exchange) {
        meanwhile_ = work;
        struct Forget {
            const std::function<void()>*& work;
            ~Forget() { work = nullptr; }
        } forget{meanwhile_};
        return exchange();
    }
    void RunMeanwhile() {
        if (meanwhile_ != nullptr) std::exchange(meanwhile_, nullptr)->operator()();
    }
};
