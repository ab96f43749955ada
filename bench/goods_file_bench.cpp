#include "bench/goods_file_bench.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/bench_support.h"
#include "service/goods_file.h"

namespace bench {

namespace {

constexpr int kLines = 100000;
constexpr double kTargetMBs = 100.0;

// Goods lines as a shop's export has them: eleven columns, some quoted.
std::string MakeFile() {
    std::string file;
    char line[256];
    for (int n = 1; n <= kLines; ++n) {
        int length = std::snprintf(line, sizeof line,
                                   "%d;\"Goods item number %d, best quality\";%d;1;%d.%02d;4;%d;0.015;72;"
                                   "%d;Text line for item %d\r\n",
                                   n, n, 2000000 + n, n % 5000 + 1, n % 100, n % 99, n % 20, n);
        file.append(line, static_cast<size_t>(length));
    }
    return file;
}

// The floor: the file read and cut into lines, nothing more.
size_t PlainLineScan(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t lines = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        ++lines;
        if (!nl) break;
        p = nl + 1;
    }
    return lines;
}

}  // namespace

bool GoodsFileSection() {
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
    TGoodsDefaults defaults;

    double scanBest = 1e9, parseBest = 1e9;
    size_t lines = 0, goods = 0;
    for (int round = 0; round < 5; ++round) {
        Stopwatch scan;
        lines = PlainLineScan(path.string());
        scanBest = std::min(scanBest, scan.Seconds());

        TGoodsFileReader reader(settings, defaults, "127.0.0.1", nullptr, nullptr);
        Stopwatch parse;
        reader.LoadGoodsFile(path.string());
        parseBest = std::min(parseBest, parse.Seconds());
        goods = reader.PLUs.size();
    }
    std::filesystem::remove(path);

    const double parseRate = mb / parseBest, scanRate = mb / scanBest;
    std::printf(
        "  %d lines, %.1f MB: line scan %.3f s (%.0f MB/s), goods reader %.3f s (%.0f MB/s), "
        "ratio %.2f (target %.0f MB/s); best of 5 rounds\n",
        kLines, mb, scanBest, scanRate, parseBest, parseRate, parseBest / scanBest, kTargetMBs);
    if (lines != static_cast<size_t>(kLines) || goods != static_cast<size_t>(kLines)) {
        std::printf("  FAILED: %zu lines, %zu goods\n", lines, goods);
        return false;
    }
    return parseRate >= kTargetMBs;
}

}  // namespace bench
