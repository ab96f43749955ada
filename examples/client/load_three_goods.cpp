// Loads three goods into a scale and reads them back.
//   load-three-goods 192.168.0.20
// The driver must be registered in the registry hive named by ZEMTA_REGISTRY
// (zemta-regsvr ZemtaDriver.so).

#include <cstdio>
#include <cstring>

#include "platform/com/ole_object.h"

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "usage: load-three-goods [IP]\n"
            "Writes three goods (numbers 1 to 3) into the scale at IP (default 192.168.0.20)\n"
            "through the driver and prints them as the scale then holds them. The driver must\n"
            "be registered in the hive ZEMTA_REGISTRY names (zemta-regsvr ZemtaDriver.so).\n");
        return 0;
    }
    const char* address = argc > 1 ? argv[1] : "192.168.0.20";
    struct Goods {
        int number;
        const char16_t* name;
        double price;
    };
    const Goods goods[] = {
        {1, u"Молоко 3,2%", 89.90}, {2, u"Хлеб ржаной", 45.50}, {3, u"Сыр российский", 699.99}};
    try {
        com::OleObject scale = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        scale.Put("IPAddress", com::Variant::FromUtf8(address));

        scale.Call("InitBufferPLU");
        for (const Goods& item : goods) {
            scale.Call("AddPLUToBuffer");  // appends an item and makes it the current one
            scale.Put("PLU_Number", com::Variant(item.number));
            scale.Put("PLU_Name", com::Variant(item.name));
            scale.Put("PLU_Price", com::Variant(item.price));
        }
        scale.Call("SetAllPLU");  // a command never throws for the scale: ask LastError
        if (scale.Get("LastError").ToInt() != 0) {
            std::fprintf(stderr, "SetAllPLU: %s\n", scale.Get("LastErrorMessage").ToUtf8().c_str());
            return 1;
        }

        scale.Call("GetAllPLU");
        if (scale.Get("LastError").ToInt() != 0) {
            std::fprintf(stderr, "GetAllPLU: %s\n", scale.Get("LastErrorMessage").ToUtf8().c_str());
            return 1;
        }
        // The scale may hold other goods too (a scale loaded before): only the three
        // written here are shown, as the scale now holds them.
        const int count = scale.Get("PLUCount").ToInt();
        for (int n = 1; n <= count; ++n) {
            scale.Put("PLU_CurrentNo", com::Variant(n));
            const int number = scale.Get("PLU_Number").ToInt();
            bool written = false;
            for (const Goods& item : goods) written = written || item.number == number;
            if (!written) continue;
            std::printf("%d %s %.2f\n", number, scale.Get("PLU_Name").ToUtf8().c_str(),
                        scale.Get("PLU_Price").ToDouble());
        }
    } catch (const com::OleError& e) {  // not registered, no such member, a wrong type
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
