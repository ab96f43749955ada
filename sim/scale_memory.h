#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

// One 256-byte flash page, extended-text block or packet payload.
using Page = std::array<uint8_t, 256>;

// The simulated scale's memory: flash pages by (area, page number), the blocks of the
// extended-text area by block number, and the message slots by index (message number
// minus one). Unwritten flash reads back as 0xFF bytes, as erased flash does. Every
// member locks, so a test may inspect or prepare memory while the scale runs.
class ScaleMemory {
  public:
    // Area 0 holds the identity (4095), network (1023) and settings pages; the goods and
    // label areas use their own area numbers.
    bool HasPage(int area, int page) const;
    Page ReadPage(int area, int page) const;
    void WritePage(int area, int page, const Page& content);
    void ErasePage(int area, int page);
    // Erases every page of the area whose number lies in [first, last].
    void ErasePages(int area, int first, int last);
    // Every written page, for tests that check what a transfer left behind.
    std::map<std::pair<int, int>, Page> Pages() const;

    // The goods table: records of up to 128 bytes by goods number, each kept at its own
    // size rather than in a 256-byte page (a 10,000-goods load writes 10,000 of them).
    // A record reads back zero-filled to the length asked for.
    void WriteGoodsRecord(int number, const uint8_t* record, size_t size);
    // The same, unless the record is a new item and capacity items are kept already:
    // false then, and nothing changes.
    bool WriteGoodsRecordWithin(int number, const uint8_t* record, size_t size, size_t capacity);
    void EraseGoodsRecords();
    std::map<int, std::vector<uint8_t>> GoodsRecords(size_t size) const;

    bool HasTextBlock(int block) const;
    Page ReadTextBlock(int block) const;
    void WriteTextBlock(int block, const Page& content);
    void EraseTextBlocks();
    std::map<int, Page> TextBlocks() const;

    // Message slots hold whatever bytes the message commands store (a 256-byte record
    // or a 1024-byte block); an occupied slot sets its bit in the occupancy bitmap.
    bool HasMessage(int index) const;
    std::optional<std::vector<uint8_t>> ReadMessage(int index) const;
    void WriteMessage(int index, std::vector<uint8_t> content);
    void EraseMessage(int index);
    void EraseMessages();
    std::map<int, std::vector<uint8_t>> Messages() const;
    // Page `page` (0-5) of the occupancy bitmap: bit (index % 8) of byte (index / 8),
    // counted over the whole 1536-byte bitmap, is set for each occupied slot.
    Page OccupancyPage(int page) const;

    // Forgets everything.
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<int, int>, Page> pages_;
    std::map<int, std::array<uint8_t, 128>> goods_;
    std::map<int, Page> textBlocks_;
    std::map<int, std::vector<uint8_t>> messages_;
};

// A page filled with 0xFF, the content of erased flash.
Page ErasedPage();

}  // namespace sim
