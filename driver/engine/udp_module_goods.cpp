// Writing and reading goods: the goods buffer operations, SetAllPLU and GetAllPLU.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/system_log.h"
#include "driver/engine/command_codes.h"
#include "driver/engine/ext_text_cursor.h"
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

// Long names that find no room left in the extended-text area refuse the write before
// its first packet with this code ("Message adding PLU. Maximum number of messages PLUs").
constexpr int kResultNamesWithoutRoom = 411;

// What another computer wrote over is not as this write sent it: "Data communication to the
// channel error", as for a read-back that differs.
constexpr int kResultNotKept = 405;

// Before the session with format nullptr; once the scale's record format is known, with it
// for what only that format limits (the packed tare and the ice percentage, the name's
// room, the production date and the package fields): every item has passed the rest.
bool AllFieldsFit(MScaleData& data, const PLURecordFormat* format = nullptr) {
    size_t misfits = 0;
    std::string line;
    for (size_t i = 0; i < data.PLUBuffer.size(); ++i) {
        const MPLUData& item = data.PLUBuffer[i];
        const std::optional<std::string> field =
            format ? PLUFieldThatDoesNotFitOn(item, *format) : PLUFieldThatDoesNotFit(item);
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

// A goods number that two buffer items carry, the smallest such.
std::optional<int> NumberWrittenTwice(const std::vector<MPLUData>& items) {
    PLUNumberSet numbers;
    std::optional<int> twice;
    for (const MPLUData& item : items)
        if (!numbers.Insert(item.Number) && (!twice || item.Number < *twice)) twice = item.Number;
    return twice;
}

// The read-back of the name blocks a goods write sent: each block that differs is sent
// again.
bool ReadBackNames(TUDPModule& engine, const std::vector<std::pair<int, NameBlock>>& blocks) {
    WrittenParts names;
    names.what = "name block(s)";
    names.count = blocks.size();
    names.readBack = TUDPModule::PartByPart([&](size_t i, bool& same) {
        if (!engine.RequestTextBlock(blocks[i].first)) return false;
        const std::span<const uint8_t> payload = engine.RecvPayload();
        same = std::equal(blocks[i].second.begin(), blocks[i].second.end(), payload.begin());
        return true;
    });
    names.resend = [&](size_t i) {
        engine.ClearSendBuffer();
        std::copy(blocks[i].second.begin(), blocks[i].second.end(), engine.SendPayload().begin());
        return engine.SendData(kWriteTextBlock, static_cast<uint16_t>(blocks[i].first));
    };
    return engine.ReadBackWrite({names});
}

// The read-back of a goods write's records: every record by its goods number (of one
// number written twice the scale keeps the last). A record that differs is mended by
// sending its whole packet again.
// With notAsWritten, nothing is sent again: the goods numbers of the records that differ
// go there. The goods numbered in othersOwn are another computer's now: they are not
// looked for, and a packet that holds one is never sent again (it would write over that
// computer's record); a record of such a packet that differs ends the read-back instead.
// With missing too, the numbers of notAsWritten the scale holds no record of at all (a clear
// erased them) go there as well.
bool ReadBackGoods(TUDPModule& engine, const std::vector<uint8_t>& packetsSent, const PLURecordFormat& format,
                   std::vector<int64_t>* notAsWritten = nullptr, const std::set<int64_t>& othersOwn = {},
                   std::vector<int64_t>* missing = nullptr) {
    const size_t recordSize = static_cast<size_t>(format.RecordSize());
    struct Written {
        int64_t number;
        size_t at;  // where the record lies in packetsSent
    };
    std::vector<Written> records;
    records.reserve(packetsSent.size() / recordSize);
    std::set<size_t> packetsOfOthers;
    for (size_t at = 0; at + recordSize <= packetsSent.size(); at += recordSize) {
        const std::span<const uint8_t> record(packetsSent.data() + at, recordSize);
        if (std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; })) continue;
        const int64_t number = PLURecordNumber(record);
        if (othersOwn.count(number) != 0) {
            packetsOfOthers.insert(at / kPayloadSize);
            continue;
        }
        records.push_back({number, at});
    }
    // By number, and of a number written twice only the last.
    std::stable_sort(records.begin(), records.end(),
                     [](const Written& a, const Written& b) { return a.number < b.number; });
    const auto lastOfEach =
        std::unique(records.rbegin(), records.rend(),
                    [](const Written& a, const Written& b) { return a.number == b.number; });
    records.erase(records.begin(), lastOfEach.base());

    std::set<size_t> notFound;  // records the last search found no record of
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
                          std::vector<size_t>& notAsWritten, bool* refusedAsRead = nullptr) {
            std::vector<int64_t> wanted;
            wanted.reserve(among.size());
            for (size_t i : among) wanted.push_back(records[i].number);
            // By record: found as written (a record not found at all, or changed, differs).
            std::vector<bool> same(records.size(), false), found(records.size(), false);
            const bool read = engine.ReadGoodsPagesFor(
                wanted,
                [&](std::span<const uint8_t> record) {
                    const int64_t number = PLURecordNumber(record);
                    const auto it =
                        std::lower_bound(records.begin(), records.end(), number,
                                         [](const Written& w, int64_t n) { return w.number < n; });
                    if (it == records.end() || it->number != number) return;
                    found[static_cast<size_t>(it - records.begin())] = true;
                    same[static_cast<size_t>(it - records.begin())] = std::equal(
                        record.begin(), record.end(), packetsSent.begin() + static_cast<long>(it->at));
                },
                equalPages, refusedAsRead);
            if (!read) return false;
            for (size_t i : among) {
                if (!same[i]) notAsWritten.push_back(i);
                if (found[i])
                    notFound.erase(i);
                else
                    notFound.insert(i);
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
        // The careful search waits for the answers the first left due, a reply time at
        // most. One that comes later still is taken for another page's, and the page's own
        // answer is then refused as one read already: the careful search is made again, with
        // that answer known for what it is.
        const std::vector<size_t> again = read ? notAsWritten : which;
        for (int attempt = 1;; ++attempt) {
            bool refusedAsRead = false;
            std::vector<size_t> still;
            if (search(again, nullptr, still, &refusedAsRead)) {
                differ.insert(differ.end(), still.begin(), still.end());
                return true;
            }
            if (!refusedAsRead || attempt == 2) return false;
            if (engine.ScaleData->SystemLog != nullptr)
                engine.ScaleData->SystemLog->WriteEvent(
                    "UDPModule: A goods page came with goods read already from another page in the "
                    "read-back; "
                    "the goods are looked for once more.",
                    3);
        }
    };
    // Records that differ often share a packet: it goes once a round.
    std::unordered_set<size_t> packetsResent;
    goods.newRound = [&] { packetsResent.clear(); };
    goods.resend = [&](size_t i) {
        const size_t packet = records[i].at / kPayloadSize;
        if (packetsOfOthers.count(packet) != 0) {
            if (engine.ScaleData->SystemLog != nullptr)
                engine.ScaleData->SystemLog->WriteEvent(
                    "UDPModule: Goods " + std::to_string(records[i].number) +
                        " do not show as written, and their packet holds goods another computer wrote "
                        "meanwhile; it is not sent again over that computer's record.",
                    5);
            return false;
        }
        if (!packetsResent.insert(packet).second) return true;
        engine.ClearSendBuffer();
        std::copy_n(packetsSent.begin() + static_cast<long>(packet * kPayloadSize), kPayloadSize,
                    engine.SendPayload().begin());
        return format.LargeRecord ? engine.SendData(kLargeGoodsCommand, 0)
                                  : engine.SendData(kStandardGoodsCommand, static_cast<uint16_t>(packet));
    };

    if (notAsWritten) {
        std::vector<size_t> all(records.size()), differ;
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        if (!goods.readBack(all, differ)) return false;
        for (size_t i : differ) {
            notAsWritten->push_back(records[i].number);
            if (missing != nullptr && notFound.count(i) != 0) missing->push_back(records[i].number);
        }
        return true;
    }
    return engine.ReadBackWrite({goods});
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

// One goods write: what its steps share.
struct TUDPModule::GoodsWrite {
    explicit GoodsWrite(const std::vector<MPLUData>& goods) : items(goods) {}
    const std::vector<MPLUData>& items;
    PLURecordFormat format;
    size_t recordSize = 0, perPacket = 0;
    // By item: its record's text in the area (none for a name the record holds itself).
    std::vector<ExtTextCursor::Text> texts;
    // The name blocks of the long names only (most goods have none), and by item which.
    std::vector<NameBlock> nameBlocks;
    std::vector<uint32_t> nameAt;
    int longNames = 0;
    // Records that keep their names in themselves never refer to the area: no placement.
    std::optional<ExtTextCursor::Placement> placement;
    std::set<int> inPlace;  // name blocks that hold their name already
    TextAreaWrite area;
    // Kept for the read-back every write ends with: each packet's payload as sent.
    std::vector<uint8_t> packetsSent;
    std::unique_ptr<TProgressForm> form;
    // Goods another computer wrote meanwhile, and goods beside them left unmended.
    std::set<int64_t> taken, unmended;
    // Of the last read-back, by item: names lost, and records erased whose names are whole.
    std::vector<size_t> lost, lostRecords;

    const NameBlock& NameOf(size_t k) const { return nameBlocks[nameAt[k]]; }
};

namespace {
const ExtTextCursor::Region kGoodsNames{kExtTextNamesFirstBlock, kExtTextAreaLastBlock};
}  // namespace

bool TUDPModule::SetAllPLU(int number) {
    // The session is opened inside the work, because an empty buffer must cost no packet.
    return RunOperation(ScaleOperation::SetGoods, OpeningSteps::NoSession, [this, number] {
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
        // Of one number written twice the scale keeps one record: the other item is lost.
        if (const std::optional<int> twice = NumberWrittenTwice(data.PLUBuffer)) {
            WriteLog("UDPModule: PLU " + std::to_string(*twice) +
                         " is in the buffer more than once; the scale would keep only one of them. "
                         "Nothing was sent.",
                     5);
            data.ResultCode = kResultValueDoesNotFit;
            return false;
        }

        if (!(OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && ReadInfoBlock())) return false;

        GoodsWrite write(data.PLUBuffer);
        write.format = PLURecordFormat::FromScaleData(data);
        if (!AllFieldsFit(data, &write.format)) {
            logEnd();
            return false;
        }
        // Another computer's write goes before or after this one, never through it.
        if (!TakeScaleTurn()) return false;
        const TextAreaWriteScope areaScope(*this, write.area);
        // The steps: place the names, send them and the records (each read back), then the one
        // end check of the area, and what another computer took.
        if (!PlaceGoodsNames(write) || !SendGoods(write) || (write.placement && !KeepGoodsWhole(write)) ||
            !NoGoodsTaken(write)) {
            logEnd();
            return false;
        }
        if (!CloseSession()) return false;
        if (debug) WriteLog("UDPModule: End SetAllPLU. No errors.", 1);
        return true;
    });
}

bool TUDPModule::PlaceGoodsNames(GoodsWrite& write) {
    MScaleData& data = *ScaleData;
    const std::vector<MPLUData>& items = write.items;
    const PLURecordFormat& format = write.format;
    write.recordSize = static_cast<size_t>(format.RecordSize());
    write.perPacket = static_cast<size_t>(format.RecordsPerPacket());
    // The name blocks are placed before anything is sent, in blocks the machine's record of
    // the area (ext_text_cursor.h) shows free or holding the very same name already, above the
    // blocks where message chains may begin. A write whose long names do not all find room is
    // refused here, and the scale keeps what it had.
    write.texts.assign(items.size(), {});
    write.nameAt.assign(items.size(), 0);
    for (size_t k = 0; k < items.size(); ++k) {
        ExtTextCursor::Text& text = write.texts[k];
        text.Kind = ExtTextCursor::Holder::GoodsName;
        text.Key = items[k].Number;
        if (!PLUNeedsNameBlock(items[k], format)) continue;
        write.nameAt[k] = static_cast<uint32_t>(write.nameBlocks.size());
        const NameBlock& name = write.nameBlocks.emplace_back(BuildNameBlock(items[k].Name));
        const uint64_t content = ExtTextCursor::Fingerprint(name.data(), name.size());
        text.Blocks = 1;
        text.ContentAt = [content](int) { return content; };
        text.BlockPrints = [content](int) { return std::vector<uint64_t>{content}; };
        ++write.longNames;
    }
    if (format.HasExtTextArea && !format.LargeRecord &&
        !PlaceTextsOnScale(write.area, kGoodsNames, write.texts, write.placement, write.inPlace))
        return false;
    // Without the record no block is known to be free: a write with long names sends
    // nothing. One without goes on; the name blocks its records replace then stay counted as
    // in use.
    if (!write.placement && write.longNames > 0) {
        TextAreaRecordFailed();
        return false;
    }
    if (write.placement && write.placement->Unplaced > 0) {
        WriteLog("UDPModule: No room left in the extended-text area: " +
                     std::to_string(write.placement->Unplaced) + " of " + std::to_string(write.longNames) +
                     " long goods name(s) find none (" + std::to_string(write.placement->BlocksNeeded) +
                     " block(s) needed, " + std::to_string(write.placement->BlocksFree) +
                     " free); nothing was sent, the write ends with code " +
                     std::to_string(kResultNamesWithoutRoom) + ".",
                 5);
        data.ResultCode = kResultNamesWithoutRoom;
        return false;
    }
    return true;
}

bool TUDPModule::SendGoodsNames(const std::vector<std::pair<int, NameBlock>>& sending,
                                const std::set<int>& holding) {
    for (const auto& [block, content] : sending) {
        if (holding.count(block) != 0) continue;
        ClearSendBuffer();
        std::copy(content.begin(), content.end(), SendPayload().begin());
        if (!SendData(kWriteTextBlock, static_cast<uint16_t>(block))) {
            WriteLog(BlockErrorPrefix() + std::to_string(block), 5);
            return false;
        }
    }
    return ReadBackNames(*this, sending);
}

size_t TUDPModule::FillGoodsPacket(const GoodsWrite& write, size_t first, std::span<uint8_t> payload) {
    size_t i = first;
    for (size_t slot = 0; slot < write.perPacket && i < write.items.size(); ++slot, ++i)
        WritePLURecord(write.items[i], write.format,
                       payload.subspan(slot * write.recordSize, write.recordSize),
                       write.placement ? std::max(write.placement->First[i], 0) : 0);
    return i;
}

bool TUDPModule::SendGoods(GoodsWrite& write) {
    MScaleData& data = *ScaleData;
    const std::vector<MPLUData>& items = write.items;
    std::vector<std::pair<int, NameBlock>> blocks;
    blocks.reserve(static_cast<size_t>(write.longNames));
    for (size_t k = 0; k < items.size(); ++k)
        if (write.texts[k].Blocks > 0) blocks.emplace_back(write.placement->First[k], write.NameOf(k));
    write.packetsSent.reserve((items.size() + write.perPacket - 1) / write.perPacket * kPayloadSize);

    write.form = OpenProgress(kSendGoodsCaption);
    SetProgressMax(write.form.get(), static_cast<int>(items.size() / write.perPacket));

    // The name blocks go first and are read back before any record points at them: a block
    // taken for acknowledged may never have arrived, and a write that ends part-way must leave
    // no record pointing at a name block that is not whole.
    if (!blocks.empty()) {
        if (!SendGoodsNames(blocks, write.inPlace)) return false;
        if (!ProgressStep(write.form.get())) return false;
    }

    // Each packet's successor is built while the packet is on its way: the records of the
    // items from `from` to `end`.
    struct Ahead {
        std::array<uint8_t, kPayloadSize> payload{};
        size_t from = 0, end = 0;
    } ahead;
    size_t i = 0;
    const std::function<void()> buildNext = [this, &ahead, &i, &write] {
        ahead.from = ahead.end = i;
        if (i >= write.items.size()) return;
        ahead.payload.fill(0);
        ahead.end = FillGoodsPacket(write, i, ahead.payload);
    };
    const bool debug = data.Driver_EnableDebug;
    for (int packet = 0; i < items.size(); ++packet) {
        ClearSendBuffer();
        if (debug) WriteLog(GoodsDebugLine(items[i]), 1);
        const std::span<uint8_t> payload = SendPayload();
        if (ahead.end > ahead.from && ahead.from == i) {
            std::copy(ahead.payload.begin(), ahead.payload.end(), payload.begin());
            i = ahead.end;
        } else {
            i = FillGoodsPacket(write, i, payload);
        }
        write.packetsSent.insert(write.packetsSent.end(), payload.begin(), payload.end());
        const bool sent = write.format.LargeRecord
                              ? SendData(kLargeGoodsCommand, 0, buildNext)
                              : SendData(kStandardGoodsCommand, static_cast<uint16_t>(packet), buildNext);
        if (!sent) {
            WriteLog(PacketErrorPrefix() + std::to_string(packet), 5);
            return false;
        }
        if (!ProgressStep(write.form.get())) return false;
    }

    // A lost packet can be taken for acknowledged, and nothing received shows which: the
    // write proves what it wrote before it counts as done.
    if (!ReadBackGoods(*this, write.packetsSent, write.format)) return false;
    // The records now point at the new name blocks: the blocks of the names they replaced
    // are free again (when the record cannot be kept, they stay counted as in use).
    if (write.placement) ExtTextArea().Settle(data.SerialNumber, write.texts, *write.placement);
    return true;
}

// Before the write counts as done, its one end check (KeepTextAreaWhole): the stamp block and
// the area's first block say whether anyone wrote the area since the write last knew them.
// When someone did, or the write saw another sign of a change it did not make, the write
// reads back its records and name blocks (FindLostGoods): a name block of its own that was
// written over goes again, to a block the scale's records leave free, its goods record
// pointing there (SendLostGoodsAgain). Goods whose records another computer wrote meanwhile
// are that computer's now: the write ends with a code (NoGoodsTaken).
bool TUDPModule::KeepGoodsWhole(GoodsWrite& write) {
    TextAreaRepair repair;
    repair.what = "goods";
    repair.kind = ExtTextCursor::Holder::GoodsName;
    for (const MPLUData& item : write.items) repair.keys.insert(item.Number);
    repair.findLost = [this, &write](std::set<int64_t>& lostNumbers) {
        return FindLostGoods(write, lostNumbers);
    };
    repair.sendAgain = [this, &write](const std::set<int64_t>&) { return SendLostGoodsAgain(write); };
    return KeepTextAreaWhole(write.area, repair);
}

bool TUDPModule::FindLostGoods(GoodsWrite& write, std::set<int64_t>& lostNumbers) {
    std::vector<int64_t> notAsWritten, erased;
    if (!ReadBackGoods(*this, write.packetsSent, write.format, &notAsWritten, write.taken, &erased))
        return false;
    // Goods the scale holds no record of any more (another computer's clear, a scale
    // that came back blank) go again; those it holds otherwise are another computer's.
    const std::set<int64_t> gone(erased.begin(), erased.end());
    for (int64_t number : notAsWritten)
        if (gone.count(number) == 0) write.taken.insert(number);
    write.lost.clear();
    write.lostRecords.clear();
    for (size_t k = 0; k < write.items.size(); ++k) {
        if (write.texts[k].Blocks <= 0 || write.taken.count(write.items[k].Number) != 0) continue;
        if (!RequestTextBlock(write.placement->First[k])) return false;
        const std::span<const uint8_t> payload = RecvPayload();
        if (!std::equal(write.NameOf(k).begin(), write.NameOf(k).end(), payload.begin()))
            write.lost.push_back(k);
    }
    // A name goes again with its whole packet: where that packet also holds goods
    // another computer wrote meanwhile, sending it would write over that computer's
    // record. Such names stay as they are, and the write ends with a code below.
    // The erased records whose names are whole go again with their packets alone.
    for (size_t k = 0; k < write.items.size(); ++k)
        if (gone.count(write.items[k].Number) != 0 &&
            std::find(write.lost.begin(), write.lost.end(), k) == write.lost.end())
            write.lostRecords.push_back(k);
    const auto besideTaken = [&](size_t k) {
        const size_t first = k / write.perPacket * write.perPacket;
        for (size_t j = first; j < std::min(first + write.perPacket, write.items.size()); ++j)
            if (write.taken.count(write.items[j].Number) != 0) {
                write.unmended.insert(write.items[k].Number);
                return true;
            }
        return false;
    };
    std::erase_if(write.lost, besideTaken);
    std::erase_if(write.lostRecords, besideTaken);
    for (size_t k : write.lost) lostNumbers.insert(write.items[k].Number);
    for (size_t k : write.lostRecords) lostNumbers.insert(write.items[k].Number);
    return true;
}

bool TUDPModule::SendLostGoodsAgain(GoodsWrite& write) {
    MScaleData& data = *ScaleData;
    if (!write.lost.empty())
        WriteLog("UDPModule: " + std::to_string(write.lost.size()) +
                     " long goods name(s) of this write were written over from another computer (the "
                     "first is goods " +
                     std::to_string(write.items[write.lost.front()].Number) +
                     "); they go again, to blocks the scale's records leave free.",
                 3);
    if (!write.lostRecords.empty())
        WriteLog("UDPModule: " + std::to_string(write.lostRecords.size()) +
                     " goods record(s) of this write were erased since it sent them (the first is goods " +
                     std::to_string(write.items[write.lostRecords.front()].Number) + "); they go again.",
                 3);
    std::vector<ExtTextCursor::Text> again;
    for (size_t k : write.lost) again.push_back(write.texts[k]);
    std::optional<ExtTextCursor::Placement> moved;
    std::set<int> movedInPlace;
    if (!write.lost.empty() && !PlaceTextsOnScale(write.area, kGoodsNames, again, moved, movedInPlace))
        return false;
    if (!write.lost.empty() && !moved) {
        TextAreaRecordFailed();
        return false;
    }
    if (moved && moved->Unplaced > 0) {
        WriteLog(
            "UDPModule: No room left in the extended-text area for the long goods names another "
            "computer wrote over; the write ends with code " +
                std::to_string(kResultNamesWithoutRoom) + ".",
            5);
        NoteResult(
            kResultNamesWithoutRoom,
            std::to_string(write.lost.size()) +
                " long goods name(s) of this write that another computer or program wrote over find no "
                "room left in the extended-text area to go again (the first is goods " +
                std::to_string(write.items[write.lost.front()].Number) + ")");
        return false;
    }
    std::vector<std::pair<int, NameBlock>> movedBlocks;
    std::set<size_t> packets;
    for (size_t j = 0; j < write.lost.size(); ++j) {
        write.placement->First[write.lost[j]] = moved->First[j];
        movedBlocks.emplace_back(moved->First[j], write.NameOf(write.lost[j]));
        packets.insert(write.lost[j] / write.perPacket);
    }
    for (size_t k : write.lostRecords) packets.insert(k / write.perPacket);
    if (!movedBlocks.empty() && !SendGoodsNames(movedBlocks, movedInPlace)) return false;
    // The packets of those goods again, their records pointing at the new blocks.
    for (size_t packet : packets) {
        ClearSendBuffer();
        const std::span<uint8_t> payload = SendPayload();
        FillGoodsPacket(write, packet * write.perPacket, payload);
        std::copy_n(payload.begin(), kPayloadSize,
                    write.packetsSent.begin() + static_cast<long>(packet * kPayloadSize));
        if (!SendData(kStandardGoodsCommand, static_cast<uint16_t>(packet))) {
            WriteLog(PacketErrorPrefix() + std::to_string(packet), 5);
            return false;
        }
    }
    if (!ReadBackGoods(*this, write.packetsSent, write.format, nullptr, write.taken)) return false;
    if (moved) ExtTextArea().Settle(data.SerialNumber, again, *moved);
    return true;
}

bool TUDPModule::NoGoodsTaken(GoodsWrite& write) {
    const std::set<int64_t>& taken = write.taken;
    const std::set<int64_t>& unmended = write.unmended;
    if (taken.empty()) return true;
    const std::string unmendedText =
        unmended.empty() ? std::string()
                         : "; the long names of " + std::to_string(unmended.size()) +
                               " goods beside them (the first is goods " + std::to_string(*unmended.begin()) +
                               ") were written over and are not written again, as that would "
                               "write over that computer's records";
    WriteLog("UDPModule: " + std::to_string(taken.size()) +
                 " goods of this write were written from another computer while it ran (the first is "
                 "goods " +
                 std::to_string(*taken.begin()) + "); the scale keeps that computer's" + unmendedText +
                 "; the write ends with code " + std::to_string(kResultNotKept) + ".",
             5);
    NoteResult(kResultNotKept,
               std::to_string(taken.size()) +
                   " goods of this write were written from another computer meanwhile (the first is "
                   "goods " +
                   std::to_string(*taken.begin()) + ")");
    return false;
}

bool TUDPModule::SetOnePLU() {
    return SetAllPLU(ScaleData->PLU_OneNo);
}

// ---- Reading goods --------------------------------------------------------------------

bool TUDPModule::GetAllPLU(int number) {
    return RunOperation(ScaleOperation::GetGoods, OpeningSteps::NoSession, [this, number] {
        MScaleData& data = *ScaleData;
        const bool debug = data.Driver_EnableDebug;
        auto fail = [&] {
            if (debug) WriteLog("UDPModule: End GetAllPLU.", 1);
            return false;
        };
        if (debug) WriteLog("UDPModule: GetAllPLU. PLU #/Mode = " + std::to_string(number) + ".", 1);

        std::unique_ptr<TProgressForm> form = OpenProgress(kReceiveGoodsCaption);
        if (!(OpenSession() && ReadScaleIdentity() && ReadSerialNumber() && ReadInfoBlock())) return false;
        if (!TakeScaleTurnBeforeHeldRead()) return false;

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

        PLUNumberSet numbersRead;
        std::vector<MExtTextSizes> pending;
        // The records of the page last read are checked and taken into the buffer while the
        // next page is asked for: what the scale's reply to that request is checked against
        // (the goods read so far) is known before it comes, and a damaged record ends the
        // read once that reply is in.
        std::array<uint8_t, kPayloadSize> lastPage{};
        int lastRecords = 0;
        int lastPageNumber = 0;
        bool damaged = false;
        auto takeLastPage = [&] {
            const int records = std::exchange(lastRecords, 0);
            for (int slot = 0; slot < records && !damaged; ++slot) {
                const std::span<const uint8_t> record =
                    std::span<const uint8_t>(lastPage).subspan(slot * recordSize, recordSize);
                // A record partly erased or damaged: its values would pass for real ones.
                if (const std::optional<std::string> field = PLURecordFieldNotDecimal(record, format)) {
                    WriteLog("UDPModule: The goods record at page " + std::to_string(lastPageNumber) +
                                 ", slot " + std::to_string(slot + 1) + ": " + *field +
                                 " is no number (erased or damaged memory); nothing of the read is taken.",
                             5);
                    damaged = true;
                    break;
                }
                // The same item twice on one page: the scale's answer is damaged.
                if (!numbersRead.Insert(PLURecordNumber(record))) {
                    WriteLog("UDPModule: Goods " + std::to_string(PLURecordNumber(record)) +
                                 " came twice in the reading; nothing of it is taken.",
                             5);
                    damaged = true;
                    break;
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
        };
        auto failDamaged = [&] {
            data.ResultCode = kResultValueDoesNotFit;
            return fail();
        };
        const std::function<void()> takeMeanwhile = takeLastPage;
        for (int page = 0; page < pages; ++page) {
            const bool asked = RequestGoodsPage(page, numbersRead, EqualPages::Waited, nullptr,
                                                lastRecords > 0 ? &takeMeanwhile : nullptr);
            takeLastPage();  // taken already, unless the request went without it
            if (damaged) return failDamaged();
            if (!asked) return fail();

            const std::span<const uint8_t> payload = RecvPayload();
            if (IsEmptyPLUSlot(payload)) break;
            // The first empty slot ends the page: the scale packs its goods from the start.
            int records = 0;
            while (records < perPage && !IsEmptyPLUSlot(payload.subspan(records * recordSize, recordSize)))
                ++records;
            std::copy(payload.begin(), payload.end(), lastPage.begin());
            lastRecords = records;
            lastPageNumber = page;
            if (!ProgressStep(form.get())) return fail();
        }
        takeLastPage();
        if (damaged) return failDamaged();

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

bool TUDPModule::ReadGoodsNamesInUse(std::vector<ExtTextCursor::Found>& found,
                                     std::map<int, uint64_t>& seen) {
    MScaleData& data = *ScaleData;
    const PLURecordFormat format = PLURecordFormat::FromScaleData(data);
    // Large records keep their names in themselves.
    if (format.LargeRecord || !format.HasExtTextArea) return true;
    const size_t recordSize = static_cast<size_t>(format.RecordSize());
    const int perPage = format.RecordsPerPacket();
    const int pages = std::max(0, data.MaxPLUCount) / perPage;
    const std::unique_ptr<TProgressForm> form = OpenProgress(kReceiveGoodsCaption);
    SetProgressMax(form.get(), pages);
    std::vector<std::pair<int64_t, int>> names;  // goods number, name block
    // Within one write the goods move between pages (a clear, goods sent again), so a page
    // often answers as another page did earlier: such an answer is taken at once and proven
    // afterwards (ReadPages), not waited past a reply time each.
    const auto readTable = [&] {
        names.clear();
        if (pages > 0 && !RequestGoodsReading()) return false;
        PLUNumberSet numbersRead;
        for (int page = 0; page < pages; ++page) {
            if (!RequestGoodsPage(page, numbersRead, EqualPages::Waited, nullptr, nullptr, nullptr, nullptr,
                                  true))
                return false;
            const std::span<const uint8_t> payload = RecvPayload();
            if (IsEmptyPLUSlot(payload)) break;
            for (int slot = 0; slot < perPage; ++slot) {
                const std::span<const uint8_t> record = payload.subspan(slot * recordSize, recordSize);
                if (IsEmptyPLUSlot(record)) break;
                const int64_t number = PLURecordNumber(record);
                if (!numbersRead.Insert(number)) {
                    WriteLog("UDPModule: Goods " + std::to_string(number) + " came twice in the reading.", 5);
                    data.ResultCode = kResultValueDoesNotFit;
                    return false;
                }
                MPLUData item;
                if (const std::optional<PLUNameBlockRef> ref = ReadPLURecord(record, format, item))
                    names.emplace_back(number, ref->Block);
            }
            if (!ProgressStep(form.get())) return false;
        }
        return true;
    };
    if (!ReadPages(readTable)) return false;
    for (const auto& [number, block] : names) {
        if (!RequestTextBlock(block)) return false;
        const std::span<const uint8_t> payload = RecvPayload();
        const uint64_t content = ExtTextCursor::Fingerprint(payload.data(), payload.size());
        seen[block] = content;
        found.push_back({ExtTextCursor::Holder::GoodsName, number, block, 1, content});
    }
    return true;
}

bool TUDPModule::RequestGoodsReading() {
    ClearSendBuffer();
    return RequestData(kPageCommand, kGoodsReadPreparation);
}

bool TUDPModule::RequestGoodsPage(int page, const PLUNumberSet& numbersRead, EqualPages equal,
                                  bool* equalTaken, const std::function<void()>* meanwhile,
                                  const PLUNumberSet* doubtful, bool* refusedAsRead, bool provenLater) {
    const PLURecordFormat format = PLURecordFormat::FromScaleData(*ScaleData);
    const size_t recordSize = static_cast<size_t>(format.RecordSize());
    const int perPage = format.RecordsPerPacket();
    const uint16_t area = format.LargeRecord ? kLargeGoodsArea : kStandardGoodsArea;
    // Every page is read with the same command and parameter, so a page's answer that
    // comes late or twice echoes the request for the next one as well: a page that
    // carries a goods item already read is such an answer, never the next page.
    // Goods read only from a page taken for being equal to another's answer prove nothing:
    // that page may have been a late copy, and this one the page that really holds them.
    // Such a page is taken, and the caller's search finds those goods twice.
    // (The check holds one reference, which a ReplyCheck keeps without an allocation.)
    if (refusedAsRead != nullptr) *refusedAsRead = false;
    const struct {
        const PLUNumberSet& numbersRead;
        const PLUNumberSet* doubtful;
        bool* refusedAsRead;
        size_t recordSize;
        int perPage;
    } reading{numbersRead, doubtful, refusedAsRead, recordSize, perPage};
    const ReplyCheck carriesNoGoodsRead = [&reading](const std::vector<uint8_t>& reply) {
        const std::span<const uint8_t> records(reply.data() + kPayloadAt, kPayloadSize);
        for (int slot = 0; slot < reading.perPage; ++slot) {
            const std::span<const uint8_t> record =
                records.subspan(slot * reading.recordSize, reading.recordSize);
            if (IsEmptyPLUSlot(record)) break;
            const int64_t number = PLURecordNumber(record);
            if (reading.numbersRead.Contains(number) &&
                (reading.doubtful == nullptr || !reading.doubtful->Contains(number))) {
                if (reading.refusedAsRead != nullptr) *reading.refusedAsRead = true;
                return false;
            }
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
    // Within ReadPages, an answer equal to another page's is taken at once and proven after.
    flashPageAsked_ = provenLater;
    struct Forget {
        bool& asked;
        ~Forget() { asked = false; }
    } forget{flashPageAsked_};
    return WithMeanwhile(meanwhile, [&] {
        return RequestData(kPageCommand, kReadPage, carriesNoGoodsRead,
                           equal == EqualPages::Taken         ? anyPage
                           : equal == EqualPages::ErasedTaken ? erased
                                                              : ReplyCheck());
    });
}

bool TUDPModule::ReadGoodsPagesFor(const std::vector<int64_t>& wanted,
                                   const std::function<void(std::span<const uint8_t> record)>& found,
                                   EqualPagesSeen* equalPages, bool* refusedAsRead) {
    MScaleData& data = *ScaleData;
    if (wanted.empty()) return true;
    const PLURecordFormat format = PLURecordFormat::FromScaleData(data);
    const size_t recordSize = static_cast<size_t>(format.RecordSize());
    const int perPage = format.RecordsPerPacket();
    const int pages = std::max(0, data.MaxPLUCount) / perPage;
    if (pages == 0) return true;
    // A search that takes equal pages may be wrong, and a careful one follows it then; a
    // careful search waits for the answers such a search may have left due.
    if (equalPages != nullptr)
        replyGuard_.ForgetAnswersInDoubt();
    else
        AbsorbAnswersInDoubt();
    if (!RequestGoodsReading()) return false;

    // What each page read holds: its first and last goods number (none: the goods end
    // before it). Each page is asked for once.
    struct Held {
        bool empty = true;
        int64_t first = 0, last = 0;
    };
    // By page; known[page] is 1 once the page was read. A look-up per step of the search
    // costs nothing, and the nearest pages read before and after one are found by a scan
    // of the marks between the lowest and the highest page read.
    std::vector<Held> held(static_cast<size_t>(pages));
    std::vector<uint8_t> known(static_cast<size_t>(pages), 0);
    int lowestRead = pages, highestRead = -1;
    PLUNumberSet numbersRead;
    // Of those, the numbers of pages taken for being equal to another's answer (with
    // equalPages only): such a page may be a late copy of an earlier page.
    PLUNumberSet numbersOfEqualPages;
    bool ordered = true;  // every page read so far agrees with number order
    // The records of the page last read go to found while the next page is asked for (the
    // search needs only their numbers), and before a success is returned.
    std::array<uint8_t, kPayloadSize> lastPage{};
    int lastRecords = 0;
    auto showLastPage = [&] {
        for (int slot = 0; slot < lastRecords; ++slot)
            found(std::span<const uint8_t>(lastPage).subspan(slot * recordSize, recordSize));
        lastRecords = 0;
    };
    const std::function<void()> showMeanwhile = showLastPage;
    auto read = [&](int page) -> const Held* {
        if (known[static_cast<size_t>(page)] != 0) return &held[static_cast<size_t>(page)];
        // Pages past the end all read alike: an erased page equal to another is taken.
        // With equalPages any page is: see ReadBackGoods.
        bool equalTaken = false;
        // An erased page taken for being equal to another's may have been a copy of it.
        if (equalPages == nullptr) AbsorbAnswersInDoubt();
        if (!RequestGoodsPage(page, numbersRead, equalPages ? EqualPages::Taken : EqualPages::ErasedTaken,
                              equalPages ? &equalTaken : nullptr, lastRecords > 0 ? &showMeanwhile : nullptr,
                              equalPages ? &numbersOfEqualPages : nullptr, refusedAsRead))
            return nullptr;
        if (equalTaken) equalPages->taken = true;
        showLastPage();  // shown already, unless the request went without it
        Held numbers;
        const std::span<const uint8_t> payload = RecvPayload();
        for (int slot = 0; slot < perPage; ++slot) {
            const std::span<const uint8_t> record = payload.subspan(slot * recordSize, recordSize);
            if (IsEmptyPLUSlot(record)) break;
            const int64_t number = PLURecordNumber(record);
            if (equalTaken) numbersOfEqualPages.Insert(number);
            if (!numbersRead.Insert(number)) {
                if (equalPages != nullptr) {
                    equalPages->cameTwice = true;
                    return nullptr;
                }
                WriteLog("UDPModule: Goods " + std::to_string(number) + " came twice in the reading.", 5);
                data.ResultCode = kResultValueDoesNotFit;
                return nullptr;
            }
            if (!numbers.empty && number <= numbers.last) ordered = false;
            if (numbers.empty) numbers.first = number;
            numbers.last = number;
            numbers.empty = false;
            ++lastRecords;
        }
        std::copy(payload.begin(), payload.end(), lastPage.begin());
        // Against the nearest pages read before and after it (the pages read before agree
        // among themselves): those before hold smaller numbers, those after larger, and
        // no page after an empty one holds goods.
        auto agree = [](const Held& before, const Held& after) {
            if (before.empty) return after.empty;
            return after.empty || before.last < after.first;
        };
        if (page < highestRead) {
            const auto* after = static_cast<const uint8_t*>(
                std::memchr(known.data() + page + 1, 1, static_cast<size_t>(highestRead - page)));
            if (after != nullptr && !agree(numbers, held[static_cast<size_t>(after - known.data())]))
                ordered = false;
        }
        if (page > lowestRead) {
            const auto* before = static_cast<const uint8_t*>(
                memrchr(known.data() + lowestRead, 1, static_cast<size_t>(page - lowestRead)));
            if (before != nullptr && !agree(held[static_cast<size_t>(before - known.data())], numbers))
                ordered = false;
        }
        lowestRead = std::min(lowestRead, page);
        highestRead = std::max(highestRead, page);
        known[static_cast<size_t>(page)] = 1;
        held[static_cast<size_t>(page)] = numbers;
        return &held[static_cast<size_t>(page)];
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
            const Held* numbers = read(page);
            if (numbers == nullptr) return false;
            if (!ordered) break;
            if (!numbers->empty && numbers->first <= number) {
                below = page;
                if (numbers->last >= number) break;  // on this page, or not in the scale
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
    if (ordered) {
        showLastPage();
        return true;
    }

    // Not in number order: every page from the first, up to the end of the goods.
    for (int page = 0; page < pages; ++page) {
        const Held* numbers = read(page);
        if (numbers == nullptr) return false;
        if (numbers->empty) break;
    }
    showLastPage();
    return true;
}

bool TUDPModule::GetOnePLU() {
    return GetAllPLU(ScaleData->PLU_OneNo);
}
