// Writing and reading goods: the goods buffer operations, SetAllPLU and GetAllPLU.

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/system_log.h"
#include "driver/engine/command_codes.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/plu_record.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

namespace {

constexpr int kSendGoodsCaption = 4003;
constexpr int kReceiveGoodsCaption = 4005;

const std::string& PacketErrorPrefix() {
    static const std::string text = text::Utf8ToCp1251("UDPModule: Ошибка передачи PLU. Пакет ");
    return text;
}

const std::string& BlockErrorPrefix() {
    static const std::string text = text::Utf8ToCp1251("UDPModule: Ошибка передачи PLU. Расширенный пакет ");
    return text;
}

// The price as the debug line shows it: general form, up to 15 significant digits, and a
// point whatever the process's locale says.
std::string PriceText(double price) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, price, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

std::string GoodsDebugLine(const MPLUData& item) {
    return "UDPModule: PLUData: Number=" + std::to_string(item.Number) +
           ";AddCode=" + std::to_string(item.AddCode) + ";Name=" + item.Name +
           ";Price=" + PriceText(item.Price) + ";Label=" + std::to_string(item.Label) +
           ";Dep=" + std::to_string(item.Dep) + ";BarCodeType=" + std::to_string(item.BarCodeType) +
           ";Message=" + std::to_string(item.Message) + ";";
}

// The client's values the goods records cannot carry fail the write with this code
// ("Received data contains a mistake"), before any packet; a reading that finds an item
// twice ends with it too.
constexpr int kResultValueDoesNotFit = 416;

// Long names that found no room left in the extended-text area went cut to the record's
// own 36 bytes: after everything else is written, the write ends with this code
// ("Message adding PLU. Maximum number of messages PLUs").
constexpr int kResultNamesCut = 411;

// Before the session with format nullptr; once the scale's record format is known, again
// with it for what only that format limits (the packed tare and the ice percentage).
bool AllFieldsFit(MScaleData& data, const PLURecordFormat* format = nullptr) {
    if (format != nullptr && !format->IcePercent) return true;
    size_t misfits = 0;
    std::string line;
    for (size_t i = 0; i < data.PLUBuffer.size(); ++i) {
        const std::optional<std::string> field = PLUFieldThatDoesNotFit(data.PLUBuffer[i], format);
        if (!field) continue;
        if (misfits++ == 0)
            line = "UDPModule: PLU " + std::to_string(data.PLUBuffer[i].Number) + " (buffer item " +
                   std::to_string(i + 1) + "): " + *field;
    }
    if (misfits == 0) return true;
    if (misfits > 1) line += "; " + std::to_string(misfits - 1) + " more item(s) do not fit either";
    if (data.SystemLog != nullptr) data.SystemLog->WriteEvent(line + ". Nothing was sent.", 5);
    data.ResultCode = kResultValueDoesNotFit;
    return false;
}

// The read-back of a goods write: every record by its goods number (of one number written
// twice the scale keeps the last), then every name block. A record that differs is mended
// by sending its whole packet again, a name block by sending it again.
bool ReadBackGoods(TUDPModule& engine, const std::vector<uint8_t>& packetsSent, const PLURecordFormat& format,
                   int firstBlock, const std::vector<NameBlock>& blocks) {
    const size_t recordSize = static_cast<size_t>(format.RecordSize());
    struct Written {
        int64_t number;
        size_t at;  // where the record lies in packetsSent
    };
    std::vector<Written> records;
    {
        std::unordered_map<int64_t, size_t> last;
        for (size_t at = 0; at + recordSize <= packetsSent.size(); at += recordSize) {
            const std::span<const uint8_t> record(packetsSent.data() + at, recordSize);
            if (std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; })) continue;
            last[PLURecordNumber(record)] = at;
        }
        records.reserve(last.size());
        for (const auto& [number, at] : last) records.push_back({number, at});
        std::sort(records.begin(), records.end(),
                  [](const Written& a, const Written& b) { return a.number < b.number; });
    }

    WrittenParts goods;
    goods.what = "goods record(s)";
    goods.count = records.size();
    // The search takes pages equal to the answer to another request at once: goods sent
    // again after a first read-back close the hole lost goods had left, so every later page
    // then holds what the page before it held, and waiting past each would cost two reply
    // times a page. A late copy of an earlier page taken so can make a record the scale
    // holds look missing or changed, never the reverse: it carries no goods number read in
    // this search (those are waited past), and shows the goods as an earlier read found
    // them, those that differed then still differing. So only a search that took such a
    // page is not believed where it found a record missing or changed (or a number twice):
    // those records are looked for again, waiting past every page equal to another's.
    goods.readBack = [&](const std::vector<size_t>& which, std::vector<size_t>& differ) {
        auto search = [&](const std::vector<size_t>& among, TUDPModule::EqualPagesSeen* equalPages,
                          std::vector<size_t>& notAsWritten) {
            std::vector<int64_t> wanted;
            wanted.reserve(among.size());
            for (size_t i : among) wanted.push_back(records[i].number);
            std::unordered_map<int64_t, bool> same;  // by number: read, and whether as written
            const bool read = engine.ReadGoodsPagesFor(
                wanted,
                [&](std::span<const uint8_t> record) {
                    const int64_t number = PLURecordNumber(record);
                    const auto it =
                        std::lower_bound(records.begin(), records.end(), number,
                                         [](const Written& w, int64_t n) { return w.number < n; });
                    if (it == records.end() || it->number != number) return;
                    same[number] = std::equal(record.begin(), record.end(),
                                              packetsSent.begin() + static_cast<long>(it->at));
                },
                equalPages);
            if (!read) return false;
            for (size_t i : among) {
                const auto it = same.find(records[i].number);
                if (it == same.end() || !it->second)
                    notAsWritten.push_back(i);  // not found at all, or changed
            }
            return true;
        };
        TUDPModule::EqualPagesSeen seen;
        std::vector<size_t> notAsWritten;
        const bool read = search(which, &seen, notAsWritten);
        if (!read && !seen.cameTwice) return false;
        if (read && (!seen.taken || notAsWritten.empty())) {
            differ.insert(differ.end(), notAsWritten.begin(), notAsWritten.end());
            return true;
        }
        if (engine.ScaleData->SystemLog != nullptr)
            engine.ScaleData->SystemLog->WriteEvent(
                "UDPModule: A goods page equal to another's was taken in the read-back, and the goods do not "
                "all show as written; they are looked for again.",
                3);
        return search(read ? notAsWritten : which, nullptr, differ);
    };
    // Records that differ often share a packet: it goes once.
    std::unordered_set<size_t> packetsResent;
    goods.resend = [&](size_t i) {
        const size_t packet = records[i].at / kPayloadSize;
        if (!packetsResent.insert(packet).second) return true;
        engine.ClearSendBuffer();
        std::copy_n(packetsSent.begin() + static_cast<long>(packet * kPayloadSize), kPayloadSize,
                    engine.SendPayload().begin());
        return format.LargeRecord ? engine.SendData(kLargeGoodsCommand, 0)
                                  : engine.SendData(kStandardGoodsCommand, static_cast<uint16_t>(packet));
    };

    WrittenParts names;
    names.what = "name block(s)";
    names.count = blocks.size();
    names.readBack = TUDPModule::PartByPart([&](size_t i, bool& same) {
        if (!engine.RequestTextBlock(firstBlock + static_cast<int>(i))) return false;
        const std::span<const uint8_t> payload = engine.RecvPayload();
        same = std::equal(blocks[i].begin(), blocks[i].end(), payload.begin());
        return true;
    });
    names.resend = [&](size_t i) {
        engine.ClearSendBuffer();
        std::copy(blocks[i].begin(), blocks[i].end(), engine.SendPayload().begin());
        return engine.SendData(kWriteTextBlock, static_cast<uint16_t>(firstBlock + static_cast<int>(i)));
    };
    return engine.ReadBackWrite({goods, names});
}

}  // namespace

// ---- The goods buffer -----------------------------------------------------------------

void TUDPModule::InitBufferPLU() {
    ::InitBufferPLU(*ScaleData);
}

void TUDPModule::AddPLUToBuffer() {
    ::AddPLUToBuffer(*ScaleData);
}

void TUDPModule::SetPLUDefaults() {
    ::SetPLUDefaults(*ScaleData);
}

// ---- Writing goods --------------------------------------------------------------------

bool TUDPModule::SetAllPLU(int number) {
    // The session is opened inside the work, because an empty buffer must cost no packet.
    return RunOperation(OpeningSteps::NoSession, [this, number] {
        MScaleData& data = *ScaleData;
        if (data.PLUBuffer.empty()) {
            data.ResultCode = 410;
            return false;
        }
        const bool debug = data.Driver_EnableDebug;
        auto logEnd = [&] {
            if (debug) WriteLog("UDPModule: End SetAllPLU.", 1);
        };
        if (debug)
            WriteLog("UDPModule: SetAllPLU. PLU #/Mode = " + std::to_string(number) + ". Update: no", 1);

        // A value the record cannot carry would reach the scale as another one (an item
        // number of 2,000,005 as item 5): the write stops before any packet.
        if (!AllFieldsFit(data)) return false;

        if (!(OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && ReadInfoBlock())) return false;

        const PLURecordFormat format = PLURecordFormat::FromScaleData(data);
        if (!AllFieldsFit(data, &format)) {
            logEnd();
            return false;
        }
        const size_t recordSize = static_cast<size_t>(format.RecordSize());
        const size_t perPacket = static_cast<size_t>(format.RecordsPerPacket());
        const std::vector<MPLUData>& items = data.PLUBuffer;

        // The name blocks are reserved from the scale's shared cursor before any record
        // refers to them, so this write lays its names over nothing that another write
        // (of this object or any other) still refers to. Names that find no room left in
        // the area go cut to the record's own 36 bytes.
        const auto longNames =
            static_cast<int>(std::count_if(items.begin(), items.end(), [&](const MPLUData& item) {
                return PLUNeedsNameBlock(item, format);
            }));
        int firstBlock = 0, roomFor = 0;
        if (longNames > 0) {
            const std::optional<int> reserved =
                ExtTextArea().Reserve(data.SerialNumber, data.ExtendedTextBlock, [&](int firstFree) {
                    roomFor = std::clamp(kExtTextAreaLastBlock + 1 - firstFree, 0, longNames);
                    return roomFor;
                });
            // Without the shared record no block is known to be free: nothing is sent.
            if (!reserved) {
                data.ResultCode = kResultTextAreaRecord;
                logEnd();
                return false;
            }
            firstBlock = *reserved;
        }
        if (roomFor < longNames)
            WriteLog(
                "UDPModule: No room left in the extended-text area: " + std::to_string(longNames - roomFor) +
                    " long goods name(s) written cut to " + std::to_string(kPLUNameAreaSize) +
                    " characters; the write ends with code " + std::to_string(kResultNamesCut) + ".",
                5);
        PLURecordFormat cutFormat = format;
        cutFormat.HasExtTextArea = false;  // a record that keeps its name in its own 36 bytes
        std::vector<NameBlock> blocks;
        blocks.reserve(static_cast<size_t>(roomFor));
        // Kept for the read-back every write ends with: each packet's payload as sent.
        std::vector<uint8_t> packetsSent;
        packetsSent.reserve((items.size() + perPacket - 1) / perPacket * kPayloadSize);

        std::unique_ptr<TProgressForm> form = OpenProgress(kSendGoodsCaption);
        SetProgressMax(form.get(), static_cast<int>(items.size() / perPacket));

        size_t i = 0;
        for (int packet = 0; i < items.size(); ++packet) {
            ClearSendBuffer();
            if (debug) WriteLog(GoodsDebugLine(items[i]), 1);
            const std::span<uint8_t> payload = SendPayload();
            for (size_t slot = 0; slot < perPacket && i < items.size(); ++slot, ++i) {
                const bool room = blocks.size() < static_cast<size_t>(roomFor);
                const PLURecordWriteResult written = WritePLURecord(
                    items[i], room ? format : cutFormat, payload.subspan(slot * recordSize, recordSize),
                    firstBlock + static_cast<int>(blocks.size()));
                if (written.HasNameBlock) blocks.push_back(written.Block);
            }
            packetsSent.insert(packetsSent.end(), payload.begin(), payload.end());
            const bool sent = format.LargeRecord
                                  ? SendData(kLargeGoodsCommand, 0)
                                  : SendData(kStandardGoodsCommand, static_cast<uint16_t>(packet));
            if (!sent) {
                WriteLog(PacketErrorPrefix() + std::to_string(packet), 5);
                logEnd();
                return false;
            }
            if (!ProgressStep(form.get())) {
                logEnd();
                return false;
            }
        }

        if (!blocks.empty()) {
            int block = firstBlock;
            for (const NameBlock& content : blocks) {
                ClearSendBuffer();
                std::copy(content.begin(), content.end(), SendPayload().begin());
                if (!SendData(kWriteTextBlock, static_cast<uint16_t>(block))) {
                    WriteLog(BlockErrorPrefix() + std::to_string(block), 5);
                    logEnd();
                    return false;
                }
                ++block;
            }
            if (!ProgressStep(form.get())) return false;
        }

        // A lost packet can be taken for acknowledged, and nothing received shows which:
        // the write proves what it wrote before it counts as done.
        if (!ReadBackGoods(*this, packetsSent, format, firstBlock, blocks)) {
            logEnd();
            return false;
        }
        if (!CloseSession()) return false;
        // Everything that fitted is in the scale, but a name the scale shows cut is not
        // the name the client gave: the write does not count as done.
        if (roomFor < longNames) {
            data.ResultCode = kResultNamesCut;
            logEnd();
            return false;
        }
        if (debug) WriteLog("UDPModule: End SetAllPLU. No errors.", 1);
        return true;
    });
}

bool TUDPModule::SetOnePLU() {
    return SetAllPLU(ScaleData->PLU_OneNo);
}

// ---- Reading goods --------------------------------------------------------------------

bool TUDPModule::GetAllPLU(int number) {
    return RunOperation(OpeningSteps::NoSession, [this, number] {
        MScaleData& data = *ScaleData;
        const bool debug = data.Driver_EnableDebug;
        auto fail = [&] {
            if (debug) WriteLog("UDPModule: End GetAllPLU.", 1);
            return false;
        };
        if (debug) WriteLog("UDPModule: GetAllPLU. PLU #/Mode = " + std::to_string(number) + ".", 1);

        std::unique_ptr<TProgressForm> form = OpenProgress(kReceiveGoodsCaption);
        if (!(OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && ReadInfoBlock())) return false;

        const PLURecordFormat format = PLURecordFormat::FromScaleData(data);
        const size_t recordSize = static_cast<size_t>(format.RecordSize());
        const int perPage = format.RecordsPerPacket();
        // The scale's capacity bounds the pages asked for, so nothing it sends can make
        // the buffer outgrow what a client could have filled.
        const int pages = std::max(0, data.MaxPLUCount) / perPage;

        data.PLUBuffer.clear();
        // Goods of a read that fails on the way are not the scale's goods: they must not
        // stay in the buffer as if read. Once everything is read, a failed close keeps them.
        struct ForgetUnlessRead {
            std::vector<MPLUData>& buffer;
            bool read = false;
            ~ForgetUnlessRead() {
                if (!read) buffer.clear();
            }
        } guard{data.PLUBuffer};
        SetProgressMax(form.get(), pages);

        if (!RequestGoodsReading()) return fail();

        std::unordered_set<int64_t> numbersRead;
        std::vector<MExtTextSizes> pending;
        for (int page = 0; page < pages; ++page) {
            if (!RequestGoodsPage(page, numbersRead)) return fail();

            const std::span<const uint8_t> payload = RecvPayload();
            if (IsEmptyPLUSlot(payload)) break;
            // The first empty slot ends the page: the scale packs its goods from the start.
            for (int slot = 0; slot < perPage; ++slot) {
                const std::span<const uint8_t> record = payload.subspan(slot * recordSize, recordSize);
                if (IsEmptyPLUSlot(record)) break;
                // The same item twice on one page: the scale's answer is damaged.
                if (!numbersRead.insert(PLURecordNumber(record)).second) {
                    WriteLog("UDPModule: Goods " + std::to_string(PLURecordNumber(record)) +
                                 " came twice in the reading; nothing of it is taken.",
                             5);
                    data.ResultCode = kResultValueDoesNotFit;
                    return fail();
                }
                data.PLUBuffer.emplace_back();
                SetPLUDefaults();
                const std::optional<PLUNameBlockRef> ref =
                    ReadPLURecord(record, format, data.PLUBuffer.back());
                if (ref) {
                    pending.push_back(
                        {static_cast<int32_t>(data.PLUBuffer.size() - 1), ref->TextSize, ref->Block});
                    // Its block costs a step of its own later.
                    if (data.EnableShowProgress) form->SetPosition(form->Position() - 1);
                }
            }
            if (!ProgressStep(form.get())) return fail();
        }

        for (const MExtTextSizes& entry : pending) {
            if (!RequestTextBlock(entry.FirstBlock)) return fail();
            std::optional<std::string> name = ParseNameBlock(RecvPayload());
            if (!name) continue;
            // A client may have emptied the buffer while the window let its events run.
            const auto index = static_cast<size_t>(entry.BufferIndex);
            if (index < data.PLUBuffer.size()) data.PLUBuffer[index].Name = std::move(*name);
            if (!ProgressStep(form.get())) return fail();
        }

        guard.read = true;
        if (!CloseSession()) return fail();
        if (debug) WriteLog("UDPModule: End GetAllPLU. No errors.", 1);
        return true;
    });
}

bool TUDPModule::RequestGoodsReading() {
    ClearSendBuffer();
    return RequestData(kPageCommand, kGoodsReadPreparation);
}

bool TUDPModule::RequestGoodsPage(int page, const std::unordered_set<int64_t>& numbersRead, EqualPages equal,
                                  bool* equalTaken) {
    const PLURecordFormat format = PLURecordFormat::FromScaleData(*ScaleData);
    const size_t recordSize = static_cast<size_t>(format.RecordSize());
    const int perPage = format.RecordsPerPacket();
    const uint16_t area = format.LargeRecord ? kLargeGoodsArea : kStandardGoodsArea;
    // Every page is read with the same command and parameter, so a page's answer that
    // comes late or twice echoes the request for the next one as well: a page that
    // carries a goods item already read is such an answer, never the next page.
    const ReplyCheck carriesNoGoodsRead = [&](const std::vector<uint8_t>& reply) {
        const std::span<const uint8_t> records(reply.data() + kPayloadAt, kPayloadSize);
        for (int slot = 0; slot < perPage; ++slot) {
            const std::span<const uint8_t> record = records.subspan(slot * recordSize, recordSize);
            if (IsEmptyPLUSlot(record)) break;
            if (numbersRead.count(PLURecordNumber(record)) != 0) return false;
        }
        return true;
    };
    ClearSendBuffer();
    SendBuffer[kPayloadAt] = static_cast<uint8_t>(page & 0xFF);
    SendBuffer[kPayloadAt + 1] = static_cast<uint8_t>(page >> 8);
    SendBuffer[kPayloadAt + 2] = static_cast<uint8_t>(area & 0xFF);
    SendBuffer[kPayloadAt + 3] = static_cast<uint8_t>(area >> 8);
    const ReplyCheck erased = [](const std::vector<uint8_t>& reply) {
        return IsEmptyPLUSlot(std::span<const uint8_t>(reply.data() + kPayloadAt, kPayloadSize));
    };
    const ReplyCheck anyPage = [equalTaken](const std::vector<uint8_t>&) {
        if (equalTaken != nullptr) *equalTaken = true;
        return true;
    };
    return RequestData(kPageCommand, kReadPage, carriesNoGoodsRead,
                       equal == EqualPages::Taken         ? anyPage
                       : equal == EqualPages::ErasedTaken ? erased
                                                          : ReplyCheck());
}

bool TUDPModule::ReadGoodsPagesFor(const std::vector<int64_t>& wanted,
                                   const std::function<void(std::span<const uint8_t> record)>& found,
                                   EqualPagesSeen* equalPages) {
    MScaleData& data = *ScaleData;
    if (wanted.empty()) return true;
    const PLURecordFormat format = PLURecordFormat::FromScaleData(data);
    const size_t recordSize = static_cast<size_t>(format.RecordSize());
    const int perPage = format.RecordsPerPacket();
    const int pages = std::max(0, data.MaxPLUCount) / perPage;
    if (pages == 0) return true;
    if (!RequestGoodsReading()) return false;

    // What each page read holds: its goods numbers in slot order (none: the goods end
    // before it). Each page is asked for once.
    std::map<int, std::vector<int64_t>> held;
    std::unordered_set<int64_t> numbersRead;
    bool ordered = true;  // every page read so far agrees with number order
    auto read = [&](int page) -> const std::vector<int64_t>* {
        const auto known = held.find(page);
        if (known != held.end()) return &known->second;
        // Pages past the end all read alike: an erased page equal to another is taken.
        // With equalPages any page is: see ReadBackGoods.
        if (!RequestGoodsPage(page, numbersRead, equalPages ? EqualPages::Taken : EqualPages::ErasedTaken,
                              equalPages ? &equalPages->taken : nullptr))
            return nullptr;
        std::vector<int64_t> numbers;
        const std::span<const uint8_t> payload = RecvPayload();
        for (int slot = 0; slot < perPage; ++slot) {
            const std::span<const uint8_t> record = payload.subspan(slot * recordSize, recordSize);
            if (IsEmptyPLUSlot(record)) break;
            const int64_t number = PLURecordNumber(record);
            if (!numbersRead.insert(number).second) {
                if (equalPages != nullptr) {
                    equalPages->cameTwice = true;
                    return nullptr;
                }
                WriteLog("UDPModule: Goods " + std::to_string(number) + " came twice in the reading.", 5);
                data.ResultCode = kResultValueDoesNotFit;
                return nullptr;
            }
            if (!numbers.empty() && number <= numbers.back()) ordered = false;
            numbers.push_back(number);
            found(record);
        }
        // Against the nearest pages read before and after it (the pages read before agree
        // among themselves): those before hold smaller numbers, those after larger, and
        // no page after an empty one holds goods.
        auto agree = [](const std::vector<int64_t>& before, const std::vector<int64_t>& after) {
            if (before.empty()) return after.empty();
            return after.empty() || before.back() < after.front();
        };
        const auto next = held.lower_bound(page);
        if (next != held.end() && !agree(numbers, next->second)) ordered = false;
        if (next != held.begin() && !agree(std::prev(next)->second, numbers)) ordered = false;
        return &held.emplace(page, std::move(numbers)).first->second;
    };

    // Number order: each wanted number lies on the last page whose first number is not
    // greater than it, or nowhere. The next page is tried first, as a write's goods
    // usually follow each other; else the range is halved.
    int lowest = 0;  // no wanted number lies before this page
    for (const int64_t number : wanted) {
        if (!ordered) break;
        // The last page known to start at or below the number, and the first known to
        // start above it (or to be empty, or past the capacity): the number can only lie
        // on the page below; the pages between are not known yet.
        int below = -1, above = pages;
        bool nextTried = false;
        for (int page = lowest; below + 1 < above;) {
            const std::vector<int64_t>* numbers = read(page);
            if (numbers == nullptr) return false;
            if (!ordered) break;
            if (!numbers->empty() && numbers->front() <= number) {
                below = page;
                if (numbers->back() >= number) break;  // on this page, or not in the scale
            } else {
                above = page;
            }
            if (below + 1 >= above) break;
            if (below >= 0 && !nextTried) {
                nextTried = true;
                page = below + 1;
            } else {
                page = below + 1 + (above - below - 1) / 2;
            }
        }
        if (below >= 0) lowest = below;
    }
    if (ordered) return true;

    // Not in number order: every page from the first, up to the end of the goods.
    for (int page = 0; page < pages; ++page) {
        const std::vector<int64_t>* numbers = read(page);
        if (numbers == nullptr) return false;
        if (numbers->empty()) break;
    }
    return true;
}

bool TUDPModule::GetOnePLU() {
    return GetAllPLU(ScaleData->PLU_OneNo);
}
