#include "bench/memory_bench.h"

#include <optional>
#include <string>

#include "bench/bench_support.h"
#include "bench/goods_bench.h"
#include "platform/com/ole_object.h"

namespace bench {

namespace {

constexpr double kEmptyTargetMB = 1.0;
constexpr double kGoodsTargetMB = 8.0;

double MegabytesSince(size_t heapBefore) {
    return static_cast<double>(HeapInUse() - heapBefore) / (1024.0 * 1024.0);
}

}  // namespace

bool MemorySection(const Options&) {
    // The first object of a process also loads the library and its tables once for all
    // objects; it stays alive so that the objects weighed here are the ones a client
    // pays for each scale.
    com::OleObject first = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");

    size_t heapBefore = HeapInUse();
    std::optional<com::OleObject> empty(com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver"));
    Figure figure;
    figure.name = "memory-empty-object";
    figure.description = "a driver object just created, the library already loaded";
    figure.quantity = "heap";
    figure.value = MegabytesSince(heapBefore);
    figure.unit = "MB";
    figure.bound = Figure::Bound::Below;
    figure.target = kEmptyTargetMB;
    Report(figure);
    empty.reset();

    heapBefore = HeapInUse();
    com::OleObject full = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    FillGoods(full);
    figure.name = "memory-goods-object";
    figure.description = "a driver object with " + std::to_string(kGoods) + " goods in its buffer";
    figure.value = MegabytesSince(heapBefore);
    figure.target = kGoodsTargetMB;
    Report(figure);
    return true;
}

}  // namespace bench
