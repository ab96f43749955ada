// zemta-bench: runs each section in turn and prints its figures.

#include <cstdio>
#include <cstring>
#include <exception>

#include "bench/bench_support.h"
#include "bench/goods_bench.h"
#include "bench/goods_file_bench.h"
#include "bench/message_bench.h"

namespace {

struct Section {
    const char* name;
    bool (*run)();
};

// One line per section; a new section adds its own file and its line here.
constexpr Section kSections[] = {
    {"goods", bench::GoodsSection},
    {"messages", bench::MessageSection},
    {"goods file", bench::GoodsFileSection},
};

}  // namespace

int main(int argc, char** argv) {
    try {
        bench::DriverInstallation installation;
        bench::Placement::Init();
        std::printf("placement: %s\n", bench::Placement::Describe().c_str());
        bool ok = true;
        // Names on the command line run only those sections.
        for (const Section& section : kSections) {
            bool chosen = argc < 2;
            for (int i = 1; i < argc; ++i) chosen = chosen || std::strcmp(argv[i], section.name) == 0;
            if (!chosen) continue;
            std::printf("%s\n", section.name);
            std::fflush(stdout);
            if (!section.run()) ok = false;
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zemta-bench: %s\n", e.what());
        return 2;
    }
}
