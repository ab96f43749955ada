// A driver user of its own process for the text-area tests: writes goods or messages
// with long texts to one scale through the driver created by ProgID, as the loading
// daemon's workers or the control centre would, and says how it went.
//
//   text_area_writer HIVE ADDRESS goods|messages|short-messages|line-messages FIRST COUNT MARK
//                    [--unprivileged]
//
// short-messages: messages of one 250-character line (two chain blocks each); line-messages:
// of one 300-character line (two chain blocks each).
// --unprivileged: when started as root, runs as nobody (group nogroup), so that a hive
// the test made read-only is read-only for this process too. Exit 0 when LastError is 0,
// 1 when it is not, 2 when the driver could not be used.

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/goods_record_room.h"
#include "platform/com/ole_object.h"
#include "tests/driver/automation/text_area_texts.h"

using com::Variant;

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(
            stderr,
            "usage: text_area_writer HIVE ADDRESS goods|load|messages|short-messages|line-messages FIRST "
            "COUNT MARK "
            "[--unprivileged]\n");
        return 2;
    }
    const std::string kind = argv[3], mark = argv[6];
    const int first = std::stoi(argv[4]), count = std::stoi(argv[5]);
    if (argc > 7 && std::string(argv[7]) == "--unprivileged" && geteuid() == 0) {
        const gid_t nogroup = 65534;
        if (setgroups(1, &nogroup) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0) {
            std::perror("cannot become nobody");
            return 2;
        }
    }
    setenv("ZEMTA_REGISTRY", argv[1], 1);
    try {
        com::OleObject d = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        d.Put("IPAddress", Variant::FromUtf8(argv[2]));
        if (kind == "load") {
            // As the loading daemon sends a file: goods with long names in batches of 100,
            // then a tenth as many long messages in two batches, each batch its own write, the
            // scale held for writing from the first to the last.
            const ScaleHold hold(d, true);
            constexpr int kGoodsBatch = 100;
            for (int from = first; from < first + count && d.Get("LastError").ToInt() == 0;
                 from += kGoodsBatch) {
                d.Call("InitBufferPLU");
                for (int n = from; n < std::min(from + kGoodsBatch, first + count); ++n) {
                    d.Call("AddPLUToBuffer");
                    d.Put("PLU_Number", Variant(n));
                    d.Put("PLU_Name", Variant(text_area::GoodsName(n, mark)));
                    d.Put("PLU_Price", Variant(n / 100.0));
                }
                d.Call("SetAllPLU");
            }
            const int messages = count / 10, half = messages / 2;
            for (const auto& [from, to] : {std::pair{1, half}, std::pair{half + 1, messages}}) {
                if (d.Get("LastError").ToInt() != 0 || from > to) break;
                d.Call("InitBufferMessages");
                for (int m = from; m <= to; ++m) {
                    d.Put("Message_CurrentNo", Variant(m));
                    const std::vector<std::u16string> lines = text_area::LineMessage(m, mark);
                    for (size_t k = 0; k < lines.size(); ++k)
                        d.Put("Message_Line" + std::to_string(k + 1), Variant(lines[k]));
                }
                d.Call("UpdateAllMessages");
            }
        } else if (kind == "goods") {
            d.Call("InitBufferPLU");
            for (int n = first; n < first + count; ++n) {
                d.Call("AddPLUToBuffer");
                d.Put("PLU_Number", Variant(n));
                d.Put("PLU_Name", Variant(text_area::GoodsName(n, mark)));
                d.Put("PLU_Price", Variant(n / 100.0));
            }
            d.Call("SetAllPLU");
        } else {
            d.Call("InitBufferMessages");
            for (int m = first; m < first + count; ++m) {
                d.Put("Message_CurrentNo", Variant(m));
                const std::vector<std::u16string> lines =
                    kind == "short-messages"  ? text_area::TwoBlockMessageLines(m, mark)
                    : kind == "line-messages" ? text_area::LineMessage(m, mark)
                                              : text_area::MessageLines(m, mark);
                for (size_t k = 0; k < lines.size(); ++k)
                    d.Put("Message_Line" + std::to_string(k + 1), Variant(lines[k]));
            }
            d.Call("UpdateAllMessages");
        }
        const int error = d.Get("LastError").ToInt();
        std::printf("%d %s\n", error, d.Get("LastErrorMessage").ToUtf8().c_str());
        return error == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
