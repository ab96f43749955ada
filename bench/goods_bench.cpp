#include "bench/goods_bench.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "bench/bench_support.h"
#include "bench/transfer_timing.h"
#include "platform/com/ole_object.h"
#include "tests/support/scale_simulator.h"

using com::Variant;

namespace bench {

namespace {

constexpr int kGoods = 10000;
constexpr double kMemoryTargetMB = 8.0;

// Every fifth name is long enough to travel in a name block of its own.
std::u16string GoodsName(int n) {
    std::string name = "Goods " + std::to_string(n) + " ";
    const size_t length = n % 5 == 0 ? 37 + n % 200 : 10 + n % 26;
    while (name.size() < length) name += static_cast<char>('a' + name.size() % 26);
    return std::u16string(name.begin(), name.end());
}

void FillGoods(const com::OleObject& driver) {
    driver.Call("InitBufferPLU");
    for (int n = 1; n <= kGoods; ++n) {
        driver.Call("AddPLUToBuffer");
        driver.Put("PLU_Name", Variant(GoodsName(n)));
        driver.Put("PLU_Number", Variant(n));
        driver.Put("PLU_Code", Variant(n * 1000 + 7));
        driver.Put("PLU_Price", Variant(n * 0.25));
        driver.Put("PLU_Tare", Variant((n % 1000) / 1000.0));
        driver.Put("PLU_ShlefTime", Variant(n % 365));
        driver.Put("PLU_Message", Variant(n % 100));
        driver.Put("PLU_PackageWeight", Variant((n % 500) / 100.0));
    }
}

}  // namespace

bool GoodsSection() {
    std::unique_ptr<sim::ScaleSimulator> scale = StartScaleOnPeerCore();
    if (!scale) return false;
    sim::IdentityConfig identity = scale->Identity();
    identity.extendedTextBlock = 1000;  // room for the 2,000 long names
    scale->SetIdentity(identity);

    const size_t heapBefore = HeapInUse();
    com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    driver.Put("IPAddress", Variant::FromUtf8(scale->Address()));
    Stopwatch fillWatch;
    FillGoods(driver);
    const double fillSeconds = fillWatch.Seconds();
    const double objectMB = static_cast<double>(HeapInUse() - heapBefore) / (1024.0 * 1024.0);

    TransferTimes times;
    const bool timed = TimeWriteAndRead(
        driver, *scale, "SetAllPLU", "GetAllPLU", [](int) {},
        [&] {
            if (driver.Get("PLUCount").ToInt() == kGoods) return true;
            std::printf("  GetAllPLU read %d goods instead of %d\n", driver.Get("PLUCount").ToInt(), kGoods);
            return false;
        },
        times);
    if (!timed) return false;
    driver.Put("PLU_CurrentNo", Variant(kGoods));
    if (driver.Get("PLU_Name").ToText() != GoodsName(kGoods)) {
        std::printf("  the last goods came back with another name\n");
        return false;
    }

    std::printf("  %d goods, every fifth with a long name; best of %d rounds\n", kGoods, kRounds);
    std::printf("  filling the buffer by member name: %.3f s (not part of the transfers)\n", fillSeconds);
    PrintTransferRatios("SetAllPLU", "GetAllPLU", times);
    std::printf("  driver object with %d goods: %.2f MB (target below %.0f MB)%s\n", kGoods, objectMB,
                kMemoryTargetMB, objectMB < kMemoryTargetMB ? "" : "  MISSED");
    return true;
}

}  // namespace bench
