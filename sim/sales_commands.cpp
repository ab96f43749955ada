// Sales records: the account information (14/128), the blocks of eight records (131) and
// the two clears (132, 14/7). These rows replace the wipe family's stand-ins, which served
// no records.

#include "sim/sales_commands.h"

#include <climits>

#include "sim/goods_commands.h"
#include "sim/scale_simulator.h"

namespace sim {

namespace {

// Page 0 of this area holds only the reported count, in bytes 4-7 big-endian. It is kept apart
// from kSalesArea so the count can differ from the blocks written.
constexpr int kSalesInfoArea = 0x10083;
constexpr int kRecordsPerBlock = 8;

// Keeps the last two decimal digits, tens in the high nibble. For example, 1234 gives (123 % 10)
// << 4 | 4 = 0x34.
uint8_t Bcd(int value) {
    return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10);
}

// Fills from the last byte backward, two digits per byte, and drops digits beyond 2*bytes. For
// example, 12345 in 3 bytes becomes 0x01 0x23 0x45.
void PutBcd(uint8_t* target, int bytes, int64_t value) {
    for (int i = bytes - 1; i >= 0; --i) {
        target[i] = Bcd(static_cast<int>(value % 100));
        value /= 100;
    }
}

void PutStamp(uint8_t* target, int month, int day, int hour, int minute, int second) {
    target[0] = Bcd(month);
    target[1] = Bcd(day);
    target[2] = Bcd(hour);
    target[3] = Bcd(minute);
    target[4] = Bcd(second);
}

// Erases every page of both areas. With the count page gone, SalesCount then reports 0.
void ForgetSales(ScaleMemory& memory) {
    memory.ErasePages(kSalesArea, 0, INT_MAX);
    memory.ErasePages(kSalesInfoArea, 0, INT_MAX);
}

}  // namespace

// Layout: bytes 0-2 user, 3-5 PLU, 6-9 unit price, 10-14 total, 15 unit, 16-17 weight, 18-22 sale
// stamp, 23 rebate, 24-28 on-line stamp, 29 quantity, 30 clerk, 31 mark.
SalesRecordBytes EncodeSalesRecord(const SalesRecord& r) {
    SalesRecordBytes b{};
    PutBcd(b.data(), 3, r.userId);
    PutBcd(b.data() + 3, 3, r.pluNumber);
    PutBcd(b.data() + 6, 4, r.unitPrice);
    PutBcd(b.data() + 10, 5, r.totalPrice);
    b[15] = r.weightUnit;
    // The uint16_t cast keeps the two's-complement bits, so a weight of -1 is stored as 0xFF 0xFF.
    b[16] = static_cast<uint8_t>(static_cast<uint16_t>(r.weight) & 0xFF);
    b[17] = static_cast<uint8_t>(static_cast<uint16_t>(r.weight) >> 8);
    PutStamp(b.data() + 18, r.saleMonth, r.saleDay, r.saleHour, r.saleMinute, r.saleSecond);
    b[23] = r.rebate;
    PutStamp(b.data() + 24, r.onLineMonth, r.onLineDay, r.onLineHour, r.onLineMinute, r.onLineSecond);
    b[29] = Bcd(r.quantity);
    b[30] = r.clerk;
    b[31] = r.mark;
    return b;
}

SalesRecordBytes EmptySalesSlot() {
    SalesRecordBytes b;
    b.fill(0xFF);
    return b;
}

void StoreSalesRecords(ScaleMemory& memory, const std::vector<SalesRecordBytes>& records) {
    // Pages from an earlier, longer set would otherwise remain as extra blocks.
    ForgetSales(memory);
    for (size_t first = 0; first < records.size(); first += kRecordsPerBlock) {
        // Unused slots of the last block keep erased bytes. For example, 10 records fill page 0
        // with eight records and page 1 with two records plus six empty slots, and the count
        // becomes 10.
        Page page = ErasedPage();
        for (size_t j = 0; j < kRecordsPerBlock && first + j < records.size(); ++j)
            std::copy(records[first + j].begin(), records[first + j].end(), page.begin() + 32 * j);
        memory.WritePage(kSalesArea, static_cast<int>(first / kRecordsPerBlock), page);
    }
    SetSalesCount(memory, static_cast<uint32_t>(records.size()));
}

void SetSalesCount(ScaleMemory& memory, uint32_t count) {
    // A fresh zeroed page replaces any earlier count page; only bytes 4-7 carry data.
    Page info{};
    info[4] = static_cast<uint8_t>(count >> 24);
    info[5] = static_cast<uint8_t>(count >> 16);
    info[6] = static_cast<uint8_t>(count >> 8);
    info[7] = static_cast<uint8_t>(count);
    memory.WritePage(kSalesInfoArea, 0, info);
}

uint32_t SalesCount(const ScaleMemory& memory) {
    if (!memory.HasPage(kSalesInfoArea, 0)) return 0;
    const Page info = memory.ReadPage(kSalesInfoArea, 0);
    return uint32_t{info[4]} << 24 | uint32_t{info[5]} << 16 | uint32_t{info[6]} << 8 | info[7];
}

void RegisterSalesHandlers(CommandTable& table) {
    table.Add(14, 128, [](ScaleSimulator& scale, const Request& request) {
        // A blank scale with no count page answers with an erased page. Otherwise it answers with
        // a zeroed page carrying the count, which is 0 after a clear.
        if (scale.BlankMemory() && !scale.Memory().HasPage(kSalesInfoArea, 0))
            return Reply::Data(request, ErasedPage());
        Page info{};
        const uint32_t count = SalesCount(scale.Memory());
        for (int i = 0; i < 4; ++i) info[4 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
        return Reply::Data(request, info);
    });
    table.Add(131, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        // The parameter is the block number, and a block never written reads back as 0xFF bytes.
        return Reply::Data(request, scale.Memory().ReadPage(kSalesArea, request.parameter));
    });
    // Shared by 132/0 and 14/7; the request itself is not examined.
    auto clear = [](ScaleSimulator& scale, const Request&) {
        ForgetSales(scale.Memory());
        return Reply::Ack();
    };
    table.Add(132, 0, clear);
    table.Add(14, 7, clear);
}

}  // namespace sim
