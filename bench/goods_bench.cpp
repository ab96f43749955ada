/*
 * Times writing a whole goods buffer to one simulated scale through the driver object, then
 * reading it back. GoodsName and FillGoods derive every value from the goods number, so the
 * read-back can be checked against the same function. GoodsSection enlarges the scale's text block
 * and fills the buffer. It then hands TimeTransfer two transfers: the write, prepared by clearing
 * the scale, and then the read, which depends on the goods the write left there.
 */
#include "bench/goods_bench.h"

#include <cstdio>
#include <memory>
#include <string>

#include "bench/transfer_timing.h"
#include "sim/scale_simulator.h"

using com::Variant;

namespace bench {

std::u16string GoodsName(int n) {
    std::string name = "Goods " + std::to_string(n) + " ";
    // Every fifth name is 37 to 236 bytes long and the others are 10 to 35. For n = 7 the name is
    // "Goods 7 " padded to 17 bytes with letters chosen by position, starting at 'i'.
    const size_t length = n % 5 == 0 ? 37 + n % 200 : 10 + n % 26;
    while (name.size() < length) name += static_cast<char>('a' + name.size() % 26);
    // The name is plain ASCII, so widening each byte to char16_t is exact.
    return std::u16string(name.begin(), name.end());
}

void FillGoods(const com::OleObject& driver, int count) {
    driver.Call("InitBufferPLU");
    // Each round adds a record and then puts its fields by name. For n = 4 that gives code 4007,
    // price 1.0, tare 0.004, shelf time 4, message 4 and package weight 0.04.
    for (int n = 1; n <= count; ++n) {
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

bool GoodsSection(const Options& options) {
    std::unique_ptr<sim::ScaleSimulator> scale = StartScaleOnPeerCore();
    if (!scale) return false;
    sim::IdentityConfig identity = scale->Identity();
    identity.extendedTextBlock = 1000;  // room for the 2,000 long names
    scale->SetIdentity(identity);

    com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    driver.Put("IPAddress", Variant::FromUtf8(scale->Address()));
    // The instruction count runs under valgrind, many times slower: a smaller transfer of
    // the same make-up gives the same count per exchange.
    const int count = options.Counting() ? kCountedGoods : kGoods;
    FillGoods(driver, count);

    const std::string goods = std::to_string(count) + " goods";
    Transfer write;
    write.name = "goods-write";
    write.description = "SetAllPLU, " + goods + ", every fifth with a long name";
    write.prepare = CallMember(driver, "ClearAllPLUAndMessages");
    write.run = CallMember(driver, "SetAllPLU");
    write.verifiedWrite = true;
    write.countInSection = "goods";
    if (!TimeTransfer(*scale, write, options)) return false;

    Transfer read;
    read.name = "goods-read";
    read.description = "GetAllPLU, " + goods;
    read.run = CallMember(driver, "GetAllPLU");
    read.countInSection = "goods";
    // driver and count are captured by reference and both outlive the TimeTransfer call below.
    read.check = [&] {
        const int read = driver.Get("PLUCount").ToInt();
        // Selecting the last record makes PLU_Name return its name. For both 10000 and 2000 that
        // name is a long one of 37 bytes, so the long-name path is checked too.
        driver.Put("PLU_CurrentNo", Variant(count));
        if (read == count && driver.Get("PLU_Name").ToText() == GoodsName(count)) return true;
        std::printf("  GetAllPLU read %d goods instead of %d, or the last one's name changed\n", read, count);
        return false;
    };
    return TimeTransfer(*scale, read, options);
}

}  // namespace bench
