// zemta-bench: runs each section in turn; every figure is one line of the same form, and
// the exit status tells a script whether every figure met its target.

#include <cstdio>
#include <cstring>
#include <exception>

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "bench/daemon_memory_bench.h"
#include "bench/goods_bench.h"
#include "bench/goods_file_bench.h"
#include "bench/log_port_memory_bench.h"
#include "bench/memory_bench.h"
#include "bench/message_bench.h"
#include "bench/parallel_loading_bench.h"
#include "bench/silent_scales_bench.h"

namespace {

// One line per section; a new section adds its own file and its line here.
constexpr bench::Section kSections[] = {
    {"goods", bench::GoodsSection},
    {"messages", bench::MessageSection},
    {"memory", bench::MemorySection},
    {"goods-file", bench::GoodsFileSection},
    {"parallel-loading", bench::ParallelLoadingSection},
    {"silent-scales", bench::SilentScalesSection},
    {"daemon-memory", bench::DaemonMemorySection},
    {"daemon-file-memory", bench::DaemonFileMemorySection},
    {"goods-check", bench::GoodsCheckSection},
    {"log-port-memory", bench::LogPortMemorySection},
};

// kFailed outranks kMissed: a run where one section could not measure and another figure missed
// its target exits with 2, not 1.
constexpr int kAllMet = 0;
constexpr int kMissed = 1;
constexpr int kFailed = 2;

// The same text goes to stdout for --help and to stderr after an unknown argument.
void PrintUsage(FILE* to) {
    std::fputs(
        "usage: zemta-bench [--quick] [--help] [SECTION...]\n"
        "Times the driver's bulk transfers to a simulated scale on loopback against a\n"
        "replay of the same datagrams with plain socket calls, in alternating pairs,\n"
        "and weighs driver objects. Each figure prints as one line:\n"
        "  <name> <what was measured>: <quantity> <value> (<detail>, target <bound> <target>)\n"
        "  --quick  one transfer of each kind and few pairs: a look, not a measurement\n"
        "  --help   this text\n"
        "  --count-instructions-of TRANSFER\n"
        "           (the bench's own use: the run it starts under valgrind to count the\n"
        "           caller's instructions of one transfer of the section named)\n"
        "  SECTION  run only the sections named: goods, messages, goods-file, memory,\n"
        "           parallel-loading, silent-scales, daemon-memory, daemon-file-memory,\n"
        "           goods-check, log-port-memory\n"
        "Exit status: 0 every figure met its target, 1 a figure missed it,\n"
        "2 a section could not measure.\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.quick = true;
        } else if (std::strcmp(argv[i], "--count-instructions-of") == 0 && i + 1 < argc) {
            options.countedTransfer = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(stdout);
            return kAllMet;
        } else if (argv[i][0] != '-') {
            // Any argument not starting with '-' is taken as a section name; Chosen compares it
            // with each table entry, so a name matching no entry runs nothing.
            options.sections.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "zemta-bench: unknown argument \"%s\"\n", argv[i]);
            PrintUsage(stderr);
            return kFailed;
        }
    }
    try {
        // Lives until the try block ends, so every section runs while the private driver copy is
        // registered, and its folder is removed on a normal return or when an exception leaves the
        // block.
        bench::DriverInstallation installation;
        bench::Placement::Init();
        std::printf("placement: %s\n", bench::Placement::Describe().c_str());
        std::printf("load average at start: %s\n", bench::LoadAverage().c_str());
        std::fflush(stdout);
        // Stays true only if every chosen section's run returned true; a section that fails does
        // not stop the sections after it.
        bool measured = true;
        for (const bench::Section& section : kSections) {
            if (!options.Chosen(section.name)) continue;
            if (!section.run(options)) {
                std::printf("section %s could not measure\n", section.name);
                measured = false;
            }
            // Flushing after each section lets a script reading through a pipe see that section's
            // lines as soon as it ends.
            std::fflush(stdout);
        }
        std::printf("load average at end: %s\n", bench::LoadAverage().c_str());
        // Holds the names from every Report call made by any section in this process.
        const std::string missed = bench::MissedFigures();
        if (!missed.empty()) std::printf("missed: %s\n", missed.c_str());
        if (!measured) return kFailed;
        return missed.empty() ? kAllMet : kMissed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zemta-bench: %s\n", e.what());
        return kFailed;
    }
}
