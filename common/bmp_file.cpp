#include "common/bmp_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

uint32_t U16At(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}
uint32_t U32At(const std::string& bytes, size_t at) {
    return U16At(bytes, at) | U16At(bytes, at + 2) << 16;
}

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;  // the old header of 16-bit sizes and 3-byte colours
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// The bytes a BMP file says it holds: its own size field, and where its pixel rows begin
// plus their length, from the header. The picture reader fills rows that a file cut
// short lacks with whatever its memory held, so such a file must never reach it. Empty
// when the file holds all it says; else what it lacks, for the log. Files that are no
// BMP at all are left to the reader, which refuses them.
std::string WhatTheFileLacks(const std::string& bytes) {
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') return {};
    const uint64_t size = bytes.size();
    auto lacks = [&](uint64_t says, const char* part) {
        return "the file has " + std::to_string(size) + " bytes, its " + part + " says " +
               std::to_string(says);
    };
    if (size < kFileHeaderSize + 4) return lacks(kFileHeaderSize + 4, "header");
    const uint64_t fileSize = U32At(bytes, 2);
    if (fileSize > size) return lacks(fileSize, "size field");
    const uint64_t headerSize = U32At(bytes, 14);
    if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize)
        return {};  // no BMP header: the reader refuses it
    if (kFileHeaderSize + headerSize > size) return lacks(kFileHeaderSize + headerSize, "header");

    uint64_t width = 0, height = 0, bits = 0, compression = kRgb, dataSize = 0, colours = 0, masks = 0;
    uint64_t colourSize = 4;
    if (headerSize == kCoreHeaderSize) {
        width = U16At(bytes, 18);
        height = U16At(bytes, 20);
        bits = U16At(bytes, 24);
        colourSize = 3;
    } else {
        const auto signedWidth = static_cast<int32_t>(U32At(bytes, 18));
        const auto signedHeight = static_cast<int32_t>(U32At(bytes, 22));  // negative: rows from the top
        width = signedWidth < 0 ? 0 - static_cast<int64_t>(signedWidth) : signedWidth;
        height = signedHeight < 0 ? 0 - static_cast<int64_t>(signedHeight) : signedHeight;
        bits = U16At(bytes, 28);
        compression = U32At(bytes, 30);
        dataSize = U32At(bytes, 34);
        colours = U32At(bytes, 46);
        // The colour masks follow a plain 40-byte header; longer headers hold them.
        if (headerSize == kInfoHeaderSize && compression == kBitFields) masks = 12;
        if (headerSize == kInfoHeaderSize && compression == kAlphaBitFields) masks = 16;
    }
    if (colours == 0 && bits >= 1 && bits <= 8) colours = uint64_t{1} << bits;
    if (bits > 8) colours = std::min<uint64_t>(colours, 256);  // an optional table; the reader skips it
    const uint64_t palette = kFileHeaderSize + headerSize + masks + (bits <= 8 ? colours * colourSize : 0);
    if (palette > size) return lacks(palette, "colour table");

    uint64_t rows = 0;
    if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields)
        rows = (width * bits + 31) / 32 * 4 * height;
    else if (compression == kRle8 || compression == kRle4)
        rows = dataSize;
    else
        return {};  // a kind the reader does not take: it refuses the file
    const uint64_t end = std::max<uint64_t>(U32At(bytes, 10), palette) + rows;
    if (end > size) return lacks(end, "header");
    return {};
}

}  // namespace

bool LoadBmpFile(const std::string& path, QImage& image, std::string* problem) {
    auto refuse = [&](std::string why) {
        if (problem != nullptr) *problem = std::move(why);
        image = QImage();
        return false;
    };
    // Read once and judged on these very bytes: a file that changes between the check
    // and the reading cannot slip past.
    std::ifstream file(path, std::ios::binary);
    if (!file) return refuse("the file cannot be opened");
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return refuse("the file cannot be read");
    if (std::string lacks = WhatTheFileLacks(bytes); !lacks.empty())
        return refuse("the file is shorter than its header says (" + lacks + ")");
    // The format is forced: a picture of another kind under a .bmp name is refused, as
    // the scale's loader would refuse it.
    image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                             static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)), "BMP");
    if (image.isNull()) return refuse("the file is no BMP picture");
    return true;
}
