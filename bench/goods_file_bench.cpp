#include "bench/goods_file_bench.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "common/goods_limits.h"
#include "service/jobs/goods_file_reader.h"

namespace bench {

namespace {

constexpr int kLines = 100000;
constexpr double kTargetMBs = 100.0;

// Goods lines as a shop's export has them: eleven columns, some quoted. An item's
// text becomes the message of its own number, and the scale's message numbers end
// at kMaxGoodsMessageNo, so only the goods up to there carry one: a line past it
// with a text is a bad line the reader drops, and the file would measure nothing.
// Every other value is one a scale keeps too (label numbers 0 to 7).
std::string MakeFile() {
    std::string file;
    char line[256];
    for (int n = 1; n <= kLines; ++n) {
        int length = std::snprintf(line, sizeof line,
                                   "%d;\"Goods item number %d, best quality\";%d;1;%d.%02d;4;%d;0.015;72;%d;",
                                   n, n, 2000000 + n, n % 5000 + 1, n % 100, n % 99, n % 8);
        file.append(line, static_cast<size_t>(length));
        if (n <= kMaxGoodsMessageNo) file += "Text line for item " + std::to_string(n);
        file += "\r\n";
    }
    return file;
}

// The floor: the file read and cut into lines, nothing more, the fastest plain way there
// is: read() in large blocks into one buffer, the line ends found by memchr. Anything a
// reader does past this (decoding, cutting cells, reading values, checking them) is what
// its share of this rate shows.
size_t PlainLineScan(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    constexpr size_t kBlock = size_t(1) << 20;
    std::vector<char> buffer(kBlock);
    size_t lines = 0, kept = 0;  // kept: the bytes of a line begun in the block before
    for (;;) {
        const ssize_t got = read(fd, buffer.data() + kept, kBlock - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const char* p = buffer.data();
        const char* const end = p + kept + static_cast<size_t>(got);
        for (const char* nl;
             (nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); p = nl + 1)
            ++lines;
        kept = static_cast<size_t>(end - p);
        // A line longer than the block is counted once its end is found.
        if (kept == kBlock) kept = 0;
        std::memmove(buffer.data(), p, kept);
    }
    close(fd);
    return lines + (kept > 0 ? 1 : 0);
}

}  // namespace

bool GoodsFileSection(const Options& options) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zemta-bench-goods-" + std::to_string(getpid()) + ".txt");
    const std::string file = MakeFile();
    std::ofstream(path, std::ios::binary) << file;
    const double mb = static_cast<double>(file.size()) / (1024.0 * 1024.0);

    MServiceValues settings;
    settings.ImportEncodingWindows = true;
    settings.ImportSimpleSeparator = ";";
    const int columns[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 16};
    for (int i = 0; i < 11; ++i) settings.FieldConfig[columns[i]].Pos = i + 1;
    service::MPLUData defaults;

    double scanBest = 1e9, parseBest = 1e9;
    size_t lines = 0, goods = 0, messages = 0;
    const int rounds = options.quick ? 1 : 5;
    for (int round = 0; round < rounds; ++round) {
        Stopwatch scan;
        lines = PlainLineScan(path.string());
        scanBest = std::min(scanBest, scan.Seconds());

        // Read as a goods job reads it: each record handed over as its line is read.
        TGoodsFileReader reader(settings, defaults, "127.0.0.1", nullptr, nullptr);
        size_t items = 0, texts = 0;
        const TGoodsFileReader::TSink sink{[&](const service::MPLUData&) { return ++items > 0; },
                                           [&](int32_t, const service::MMessage&) { return ++texts > 0; }};
        Stopwatch parse;
        reader.ReadGoodsFile(path.string(), sink);
        parseBest = std::min(parseBest, parse.Seconds());
        goods = items;
        messages = texts;
    }
    std::filesystem::remove(path);

    if (lines != static_cast<size_t>(kLines) || goods != static_cast<size_t>(kLines) ||
        messages != static_cast<size_t>(kMaxGoodsMessageNo)) {
        std::printf("goods-file could not measure: %zu lines, %zu goods, %zu messages\n", lines, goods,
                    messages);
        return false;
    }
    const double parseRate = mb / parseBest, scanRate = mb / scanBest;
    // The reader's share of a plain line scan of the same file, measured in the same rounds,
    // for reference: that floor runs at memory speed, so the share stays small; the rate is the
    // figure the bound holds.
    char detail[160];
    std::snprintf(detail, sizeof detail, "%.0f %% of a plain line scan at %.0f MB/s, best of %d rounds",
                  100.0 * parseRate / scanRate, scanRate, rounds);
    Figure figure;
    figure.name = "goods-file";
    figure.description = "the goods reader on " + std::to_string(kLines) + " lines (" +
                         std::to_string(static_cast<int>(mb + 0.5)) + " MB), one core";
    figure.quantity = "rate";
    figure.value = parseRate;
    figure.unit = "MB/s";
    figure.detail = detail;
    figure.bound = Figure::Bound::AtLeast;
    figure.target = kTargetMBs;
    figure.decimals = 0;
    Report(figure);
    return true;
}

}  // namespace bench
