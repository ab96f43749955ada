/*
 * Keeps the simulated scale's memory in four maps under one mutex: flash pages keyed by (area,
 * page), goods records as fixed 128-byte arrays, extended-text blocks, and message slots. Every
 * member takes the lock for its whole body. The accessors that return a whole store return a copy,
 * so a test reads a consistent snapshot while the scale's threads keep writing. Absent pages and
 * blocks read back as ErasedPage instead of failing. The message bitmap is not stored; it is
 * computed from the message keys on each call.
 */
#include "sim/scale_memory.h"

#include <algorithm>

namespace sim {

Page ErasedPage() {
    Page page;
    page.fill(0xFF);
    return page;
}

bool ScaleMemory::HasPage(int area, int page) const {
    std::lock_guard lock(mutex_);
    return pages_.count({area, page}) != 0;
}

Page ScaleMemory::ReadPage(int area, int page) const {
    std::lock_guard lock(mutex_);
    // A missing page reads as erased flash; only HasPage tells it apart from a written page of
    // 0xFF bytes.
    auto found = pages_.find({area, page});
    return found == pages_.end() ? ErasedPage() : found->second;
}

void ScaleMemory::WritePage(int area, int page, const Page& content) {
    std::lock_guard lock(mutex_);
    pages_[{area, page}] = content;
}

void ScaleMemory::ErasePage(int area, int page) {
    std::lock_guard lock(mutex_);
    pages_.erase({area, page});
}

// This relies on the map's (area, page) ordering. lower_bound finds the first page of this area
// numbered at least first, and the loop stops once it leaves the area or passes last. For example,
// ErasePages(5, 2, 4) on keys (5,1), (5,3), (5,9) and (6,0) removes only (5,3). When first > last,
// nothing is removed.
void ScaleMemory::ErasePages(int area, int first, int last) {
    std::lock_guard lock(mutex_);
    for (auto it = pages_.lower_bound({area, first});
         it != pages_.end() && it->first.first == area && it->first.second <= last;)
        it = pages_.erase(it);
}

std::map<std::pair<int, int>, Page> ScaleMemory::Pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

// The copy is cut to 128 bytes and a shorter record is zero-padded. It is made before the lock is
// taken, so the caller's buffer is read without holding the mutex.
void ScaleMemory::WriteGoodsRecord(int number, const uint8_t* record, size_t size) {
    std::array<uint8_t, 128> kept{};
    std::copy(record, record + std::min(size, kept.size()), kept.begin());
    std::lock_guard lock(mutex_);
    goods_[number] = kept;
}

bool ScaleMemory::WriteGoodsRecordWithin(int number, const uint8_t* record, size_t size, size_t capacity) {
    std::array<uint8_t, 128> kept{};
    std::copy(record, record + std::min(size, kept.size()), kept.begin());
    std::lock_guard lock(mutex_);
    // Capacity limits only new numbers, so replacing an existing record always succeeds. With
    // capacity 2 and numbers 1 and 2 kept, writing 3 returns false and writing 2 replaces it.
    if (goods_.size() >= capacity && goods_.count(number) == 0) return false;
    goods_[number] = kept;
    return true;
}

void ScaleMemory::EraseGoodsRecords() {
    std::lock_guard lock(mutex_);
    goods_.clear();
}

std::map<int, std::vector<uint8_t>> ScaleMemory::GoodsRecords(size_t size) const {
    std::lock_guard lock(mutex_);
    std::map<int, std::vector<uint8_t>> records;
    for (const auto& [number, kept] : goods_) {
        // Each record is reshaped to the requested size. A size of 200 gives the 128 kept bytes
        // followed by 72 zeros; a size of 16 gives the first 16 bytes.
        std::vector<uint8_t> record(size, 0);
        std::copy(kept.begin(), kept.begin() + std::min(size, kept.size()), record.begin());
        // The source map is walked in key order, so each new key goes at the end.
        records.emplace_hint(records.end(), number, std::move(record));
    }
    return records;
}

bool ScaleMemory::HasTextBlock(int block) const {
    std::lock_guard lock(mutex_);
    return textBlocks_.count(block) != 0;
}

Page ScaleMemory::ReadTextBlock(int block) const {
    std::lock_guard lock(mutex_);
    auto found = textBlocks_.find(block);
    return found == textBlocks_.end() ? ErasedPage() : found->second;
}

void ScaleMemory::WriteTextBlock(int block, const Page& content) {
    std::lock_guard lock(mutex_);
    textBlocks_[block] = content;
}

void ScaleMemory::EraseTextBlocks() {
    std::lock_guard lock(mutex_);
    textBlocks_.clear();
}

std::map<int, Page> ScaleMemory::TextBlocks() const {
    std::lock_guard lock(mutex_);
    return textBlocks_;
}

bool ScaleMemory::HasMessage(int index) const {
    std::lock_guard lock(mutex_);
    return messages_.count(index) != 0;
}

std::optional<std::vector<uint8_t>> ScaleMemory::ReadMessage(int index) const {
    std::lock_guard lock(mutex_);
    auto found = messages_.find(index);
    // nullopt marks an empty slot, which keeps it distinct from a stored message of zero bytes.
    if (found == messages_.end()) return std::nullopt;
    return found->second;
}

void ScaleMemory::WriteMessage(int index, std::vector<uint8_t> content) {
    std::lock_guard lock(mutex_);
    messages_[index] = std::move(content);
}

void ScaleMemory::EraseMessage(int index) {
    std::lock_guard lock(mutex_);
    messages_.erase(index);
}

void ScaleMemory::EraseMessages() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

std::map<int, std::vector<uint8_t>> ScaleMemory::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

Page ScaleMemory::OccupancyPage(int page) const {
    std::lock_guard lock(mutex_);
    Page bits{};
    // Page p covers slots p*2048 through p*2048+2047. For example, index 2050 on page 1 gives bit
    // 2, which is byte 0 with mask 0x04. Indices outside the page, including negative ones, are
    // skipped.
    const int first = page * 256 * 8;
    for (const auto& [index, content] : messages_) {
        const int bit = index - first;
        if (bit < 0 || bit >= 256 * 8) continue;
        bits[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
    }
    return bits;
}

void ScaleMemory::Clear() {
    // All four stores are emptied under one lock, so no reader sees a partly cleared memory.
    std::lock_guard lock(mutex_);
    pages_.clear();
    goods_.clear();
    textBlocks_.clear();
    messages_.clear();
}

}  // namespace sim
