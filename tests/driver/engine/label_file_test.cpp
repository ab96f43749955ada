// Label templates and fonts against the simulated scale: the size and slot rules, both
// slot schemes, the tagged files, the header packet, reading a template back into a file.

#include <QApplication>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "driver/engine/label_template.h"
#include "driver/engine/scale_file.h"
#include "sim/file_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Bytes = std::vector<uint8_t>;
using Commands_t = std::vector<std::pair<int, int>>;

// The requests of the transfer itself: the session packets, the identity, network and
// information reads are left out.
std::vector<std::vector<uint8_t>> TransferRequests(const sim::ScaleSimulator& scale) {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::JournalEntry& entry : scale.Journal()) {
        const Bytes& r = entry.request;
        if (r.size() < 3) continue;
        const int command = r[0], parameter = r[1] | r[2] << 8;
        if (command == 14 && (parameter == 1 || parameter == 2)) continue;
        if (command == 103 || command == 135) continue;
        if (command == 14 && parameter == 3 && r.size() >= 7 && (r[5] | r[6] << 8) == 0) continue;
        out.push_back(r);
    }
    return out;
}

bool IsLabelRead(const Bytes& r) {
    const int command = r[0], parameter = r[1] | r[2] << 8;
    return command == 160 || command == 161 ||
           (command == 14 && parameter == 3 && r.size() >= 7 && (r[5] | r[6] << 8) == kLabelPageArea);
}

// The packets a transfer wrote, without the reads that prove them.
std::vector<std::vector<uint8_t>> WriteRequests(const sim::ScaleSimulator& scale) {
    std::vector<std::vector<uint8_t>> out = TransferRequests(scale);
    std::erase_if(out, IsLabelRead);
    return out;
}

Commands_t CommandsOf(const std::vector<std::vector<uint8_t>>& requests) {
    Commands_t out;
    for (const auto& r : requests) out.emplace_back(r[0], r[1] | r[2] << 8);
    return out;
}

// A template body: byte i of the file is a pattern of i, so a block shows where it came from.
Bytes PatternFile(size_t size, uint8_t slot = 3) {
    Bytes file(size);
    // Every block differs from the others: equal replies would be taken for doubled ones.
    for (size_t i = 0; i < size; ++i) file[i] = static_cast<uint8_t>(i * 7 + 1 + i / 256);
    file[0] = slot;
    return file;
}

// An untagged template whose element count fills body bytes.
Bytes TemplateWithElements(int elements, size_t fileSize) {
    Bytes file = PatternFile(fileSize);
    file[3] = static_cast<uint8_t>(elements & 0xFF);
    file[4] = static_cast<uint8_t>(elements >> 8);
    return file;
}

// What the header of a file reads back as: a set switch as 0xFF, the bytes that do not
// travel as 0, entry 1's byte 7 as 0 and byte 216 kept.
LabelHeader ExpectedReadBack(const Bytes& file, size_t headerAt, uint8_t slot) {
    LabelHeader header{};
    std::copy_n(file.begin() + static_cast<long>(headerAt), kLabelHeaderSize, header.begin());
    LabelHeader out{};
    out[0] = slot;
    std::copy_n(header.begin() + 1, 4, out.begin() + 1);
    for (int i = 0; i < kLabelFieldCount; ++i) {
        const size_t at = 5 + kLabelFieldSize * i;
        out[at] = header[at] != 0 ? 0xFF : 0;
        for (size_t k : {1, 2, 3, 4, 9, 11}) out[at + k] = header[at + k];
        if (i != 1) out[at + 7] = header[at + 7];
    }
    out[216] = header[216];
    return out;
}

class LabelFileTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        StartUdpScale();
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    Bytes FileBytes(const std::string& path) {
        const std::string text = ReadFile(path);
        return Bytes(text.begin(), text.end());
    }
    void ExpectRefusedBeforeAnyPacket(bool ok, int code) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_EQ(data_.ResultCode, code);
        EXPECT_TRUE(scale_->Journal().empty());
    }
};

TEST_F(LabelFileTest, TemplateSizesAreCheckedBeforeAnyPacket) {
    struct Case {
        size_t size;
        bool ok;
        int code;
        int blocks;
    };
    // Label number 0 is slot 8, whose 256 blocks take the largest file. The smallest is
    // the header alone, as the read writes a template of no element.
    const Case cases[] = {{216, false, 447, 0},  {217, true, 400, 0}, {218, true, 400, 1},
                          {473, true, 400, 1},   {474, true, 400, 2}, {50000, true, 400, 195},
                          {50001, false, 404, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        scale_->ClearJournal();
        const bool ok = engine_->SetLabelFileExt(Write("t.scr", PatternFile(c.size)), 0);
        if (!c.ok) {
            ExpectRefusedBeforeAnyPacket(ok, c.code);
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(data_.ResultCode, 400);
        const auto requests = WriteRequests(*scale_);
        ASSERT_EQ(requests.size(), static_cast<size_t>(1 + c.blocks));
        if (c.blocks == 0) continue;
        // The last block carries the file's last bytes, then zeros.
        const Bytes file = PatternFile(c.size);
        const Bytes& last = requests.back();
        const size_t tail = (c.size - kLabelHeaderSize) - 256 * static_cast<size_t>(c.blocks - 1);
        EXPECT_TRUE(std::equal(last.begin() + 3, last.begin() + 3 + static_cast<long>(tail),
                               file.end() - static_cast<long>(tail)));
        EXPECT_TRUE(std::all_of(last.begin() + 3 + static_cast<long>(tail), last.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(LabelFileTest, SlotsChooseTheirCommandsInBothSchemes) {
    struct Case {
        const char* what;
        int labelType;  // -1: SetLabelFile, the file's slot byte 3
        Commands_t expected;
        int headerSlot;
    };
    const Case cases[] = {
        {"file slot 3", -1, {{9, 249}, {0, 480}, {0, 481}, {0, 482}}, 3},
        {"label 2 is slot 10", 2, {{144, 4}, {145, 4}, {145, 260}, {145, 516}}, 10},
        {"label 7 is slot 7", 7, {{9, 251}, {0, 864}, {0, 865}, {0, 866}}, 7},
        {"label 6 is slot 6", 6, {{9, 251}, {0, 768}, {0, 769}, {0, 770}}, 6},
        {"label 0 is slot 8", 0, {{144, 2}, {145, 2}, {145, 258}, {145, 514}}, 8},
        {"label 255 is slot 255", 255, {{144, 249}, {145, 249}, {145, 505}, {145, 761}}, 255},
    };
    const std::string path = Write("t.scr", PatternFile(217 + 700));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearJournal();
        const bool ok =
            c.labelType < 0 ? engine_->SetLabelFile(path) : engine_->SetLabelFileExt(path, c.labelType);
        ASSERT_TRUE(ok);
        const auto requests = WriteRequests(*scale_);
        EXPECT_EQ(CommandsOf(requests), c.expected);
        EXPECT_EQ(requests.front()[3], c.headerSlot);
    }
}

TEST_F(LabelFileTest, ASlotThatCannotHoldTheTemplateIsRefusedBeforeAnyPacket) {
    // 96 blocks fill a slot of the first scheme; one byte more would run into the next slot.
    const std::string fits = Write("fits.scr", PatternFile(217 + 96 * 256));
    const std::string tooLong = Write("long.scr", PatternFile(217 + 96 * 256 + 1));
    ASSERT_TRUE(engine_->SetLabelFileExt(fits, 7));
    EXPECT_EQ(WriteRequests(*scale_).size(), 97u);
    scale_->ClearJournal();
    ExpectRefusedBeforeAnyPacket(engine_->SetLabelFileExt(tooLong, 7), 447);
    // The same file goes to a slot of the second scheme.
    EXPECT_TRUE(engine_->SetLabelFileExt(tooLong, 1));
    // A label number that names no slot a packet can carry.
    for (int labelType : {256, -9}) {
        scale_->ClearJournal();
        ExpectRefusedBeforeAnyPacket(engine_->GetLabelFile(dir_ + "/out.scr", labelType), 447);
    }
    scale_->ClearJournal();
    ExpectRefusedBeforeAnyPacket(engine_->SetLabelFileExt(fits, 256), 447);
}

TEST_F(LabelFileTest, TaggedFilesSkipTheirTagAndExtraHeaderBytes) {
    struct Case {
        const char* tag;
        size_t headerAt;
        size_t bodyAt;
    };
    for (const Case& c : {Case{"AL", 2, 482}, Case{"BL", 4, 484}}) {
        SCOPED_TRACE(c.tag);
        // A tagged file must hold its whole header, the skipped bytes too.
        Bytes cut = PatternFile(c.bodyAt - 1);
        cut[0] = static_cast<uint8_t>(c.tag[0]);
        cut[1] = static_cast<uint8_t>(c.tag[1]);
        scale_->ClearJournal();
        ExpectRefusedBeforeAnyPacket(engine_->SetLabelFile(Write("cut.scr", cut)), 447);
        Bytes file = PatternFile(c.bodyAt + 300);
        file[0] = static_cast<uint8_t>(c.tag[0]);
        file[1] = static_cast<uint8_t>(c.tag[1]);
        file[c.headerAt] = 5;  // the slot byte of the header
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetLabelFile(Write("t.scr", file)));
        const auto requests = WriteRequests(*scale_);
        ASSERT_EQ(CommandsOf(requests), (Commands_t{{9, 250}, {0, 672}, {0, 673}}));
        EXPECT_EQ(requests[0][3], 5);
        EXPECT_EQ(requests[0][4], file[c.headerAt + 1]);  // header word from the header's byte 1
        EXPECT_TRUE(std::equal(requests[1].begin() + 3, requests[1].end(),
                               file.begin() + static_cast<long>(c.bodyAt)));
        EXPECT_TRUE(std::equal(requests[2].begin() + 3, requests[2].begin() + 3 + 44,
                               file.begin() + static_cast<long>(c.bodyAt + 256)));
        EXPECT_TRUE(
            std::all_of(requests[2].begin() + 3 + 44, requests[2].end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(LabelFileTest, TheHeaderPacketShufflesTheFieldTable) {
    Bytes file = PatternFile(473);
    file[5] = 0;       // entry 0's switch off
    file[5 + 15] = 7;  // entry 1's switch on: travels as 1
    ASSERT_TRUE(engine_->SetLabelFileExt(Write("t.scr", file), 9));
    const Bytes header = TransferRequests(*scale_).front();
    EXPECT_EQ(header[0], 144);
    EXPECT_EQ(header[3], 9);
    EXPECT_EQ(header[4], file[1]);
    EXPECT_EQ(header[5], file[2]);
    EXPECT_EQ(header[6], file[3]);
    EXPECT_EQ(header[7], file[4]);
    EXPECT_EQ(Bytes(header.begin() + 8, header.begin() + 11), Bytes(3, 0));
    for (int i = 0; i < kLabelFieldCount; ++i) {
        SCOPED_TRACE(i);
        const size_t e = 5 + 15 * static_cast<size_t>(i);
        const size_t p = 11 + 8 * static_cast<size_t>(i);
        EXPECT_EQ(header[p], i == 0 ? 0 : 1);
        EXPECT_EQ(header[p + 1], file[e + 1]);
        EXPECT_EQ(header[p + 2], file[e + 2]);
        EXPECT_EQ(header[p + 3], file[e + 3]);
        EXPECT_EQ(header[p + 4], file[e + 4]);
        EXPECT_EQ(header[p + 5], file[e + 9]);
        EXPECT_EQ(header[p + 6], file[e + 11]);
        EXPECT_EQ(header[p + 7], i == 1 ? file[216] : file[e + 7]);
    }
    EXPECT_TRUE(std::all_of(header.begin() + 123, header.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(LabelFileTest, ReadingATemplateWritesHeaderAndElements) {
    struct Case {
        const char* what;
        int labelType;
        int elements;
        Commands_t expected;
    };
    const Case cases[] = {
        {"slot 7, no element", 7, 0, {{14, 3}}},
        {"slot 7, 32 elements", 7, 32, Commands_t(8, {14, 3})},
        {"label -5 is slot 3", -5, 32, Commands_t(8, {14, 3})},
        {"slot 9, no element", 1, 0, {{160, 3}}},
        {"slot 9, 32 elements",
         1,
         32,
         {{160, 3}, {161, 3}, {161, 3}, {161, 3}, {161, 3}, {161, 3}, {161, 3}, {161, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int slot = LabelSlotOf(c.labelType);
        // The scale's template: a header packet naming the count, then pattern blocks.
        sim::Page headerPage{};
        headerPage[0] = static_cast<uint8_t>(slot);
        headerPage[1] = 0x34;
        headerPage[2] = 0x12;
        headerPage[3] = static_cast<uint8_t>(c.elements);
        headerPage[8] = 1;
        scale_->Memory().WritePage(sim::kLabelArea, sim::LabelHeaderPageOf(slot), headerPage);
        for (int block = 0; block < 8; ++block) {
            sim::Page page;
            page.fill(static_cast<uint8_t>(0x10 + block));
            scale_->Memory().WritePage(sim::kLabelArea, sim::LabelBlockPageOf(slot, block), page);
        }
        scale_->ClearJournal();
        const std::string out = dir_ + "/read.scr";
        ASSERT_TRUE(engine_->GetLabelFile(out, c.labelType));
        EXPECT_TRUE(data_.LastCmdOk);
        const auto requests = TransferRequests(*scale_);
        EXPECT_EQ(CommandsOf(requests), c.expected);
        if (slot < 8) {
            for (size_t i = 0; i < requests.size(); ++i) {
                EXPECT_EQ(requests[i][3], slot);
                EXPECT_EQ(requests[i][4], i);
                EXPECT_EQ(requests[i][5], 0x81);
            }
        }
        const Bytes file = FileBytes(out);
        ASSERT_EQ(file.size(), 217u + 56u * static_cast<size_t>(c.elements));
        EXPECT_EQ(file[0], slot);
        EXPECT_EQ(file[1], 0x34);
        EXPECT_EQ(file[2], 0x12);
        EXPECT_EQ(file[3], c.elements);
        EXPECT_EQ(file[5], 0xFF);  // entry 0's switch
        for (size_t i = 217; i < file.size(); ++i) ASSERT_EQ(file[i], 0x10 + (i - 217) / 256) << i;
    }
}

TEST_F(LabelFileTest, AnElementCountBeyondTheSlotFailsTheRead) {
    // 438 elements fill the 96 blocks of a slot of the first scheme; 439 cannot be there.
    for (int elements : {438, 439}) {
        SCOPED_TRACE(elements);
        sim::Page headerPage{};
        headerPage[0] = 6;
        headerPage[3] = static_cast<uint8_t>(elements & 0xFF);
        headerPage[4] = static_cast<uint8_t>(elements >> 8);
        scale_->Memory().WritePage(sim::kLabelArea, sim::LabelHeaderPageOf(6), headerPage);
        const bool ok = engine_->GetLabelFile(dir_ + "/read.scr", 6);
        EXPECT_EQ(ok, elements == 438);
        EXPECT_EQ(data_.ResultCode, elements == 438 ? 400 : 416);
    }
    // Never-written flash reads as FF bytes: 65535 elements.
    EXPECT_FALSE(engine_->GetLabelFile(dir_ + "/read.scr", 7));
    EXPECT_EQ(data_.ResultCode, 416);
}

// A template written on a clean link goes out once, packet by packet, and is then read
// back once, header first, as a read of the slot would: the largest template of each
// scheme, and one whose last block is short.
TEST_F(LabelFileTest, ACleanTemplateWriteSendsEachPacketOnceThenReadsItBack) {
    struct Case {
        const char* what;
        int labelType;
        size_t fileSize;
        int blocks;
    };
    const Case cases[] = {{"slot 7, 96 blocks", 7, 217 + 96 * 256, 96},
                          {"slot 13, the 50000-byte file", 5, 50000, 195},
                          {"slot 3, a short last block", 3, 217 + 300, 2},
                          {"slot 8, the header alone", 0, 217, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int slot = LabelSlotOf(c.labelType);
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetLabelFileExt(Write("t.scr", PatternFile(c.fileSize)), c.labelType))
            << data_.ResultCode;
        Commands_t expected;
        const LabelCommand header = LabelHeaderWrite(slot);
        expected.emplace_back(header.Command, header.Parameter);
        for (int block = 0; block < c.blocks; ++block) {
            const LabelCommand write = LabelBlockWrite(slot, block);
            expected.emplace_back(write.Command, write.Parameter);
        }
        std::vector<int> pages;  // the pages the first scheme's read-back asks for
        if (slot < kFirstSchemeSlots) {
            for (int part = 0; part <= c.blocks; ++part) {
                expected.emplace_back(14, 3);
                pages.push_back(part == 0 ? LabelHeaderPage(slot) : LabelBlockPage(slot, part - 1));
            }
        } else {
            expected.emplace_back(160, slot - 6);
            for (int block = 0; block < c.blocks; ++block) expected.emplace_back(161, slot - 6);
        }
        const auto requests = TransferRequests(*scale_);
        EXPECT_EQ(CommandsOf(requests), expected);
        std::vector<int> pagesRead;
        for (const Bytes& r : requests)
            if (IsLabelRead(r) && r[0] == 14) pagesRead.push_back(r[3] | r[4] << 8);
        EXPECT_EQ(pagesRead, pages);
        EXPECT_EQ(LogText().find("read-back differs"), std::string::npos);
    }
}

TEST_F(LabelFileTest, ATemplateSentAndReadBackComesBackWhole) {
    struct Case {
        const char* what;
        int labelType;
        int elements;
        size_t fileSize;
    };
    // The largest template each scheme takes: 438 elements in 96 blocks, and the
    // 50000-byte file with 888 elements; and the small ones, whose file read back is
    // shorter than one block.
    const Case cases[] = {{"slot 7", 7, 438, 217 + 96 * 256},
                          {"slot 13", 5, 888, 50000},
                          {"slot 9, three elements", 1, 3, 217 + 3 * 56},
                          {"slot 6, one element", 6, 1, 217 + 56},
                          {"slot 8, no element", 0, 0, 217}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = TemplateWithElements(c.elements, c.fileSize);
        ASSERT_TRUE(engine_->SetLabelFileExt(Write("t.scr", file), c.labelType));
        const std::string out = dir_ + "/back.scr";
        ASSERT_TRUE(engine_->GetLabelFile(out, c.labelType));
        const Bytes back = FileBytes(out);
        const size_t body = 56 * static_cast<size_t>(c.elements);
        ASSERT_EQ(back.size(), 217 + body);
        const LabelHeader expected =
            ExpectedReadBack(file, 0, static_cast<uint8_t>(LabelSlotOf(c.labelType)));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin()));
        EXPECT_TRUE(std::equal(back.begin() + 217, back.end(), file.begin() + 217));

        // The file read back goes out as the header packet the scale holds.
        const sim::Page stored = scale_->Memory().ReadPage(sim::kLabelArea, LabelSlotOf(c.labelType));
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetLabelFileExt(out, c.labelType));
        const Bytes header = TransferRequests(*scale_).front();
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), header.begin() + 3));
        // And the scale then holds it byte for byte: a second read gives the same file.
        const std::string again = dir_ + "/again.scr";
        ASSERT_TRUE(engine_->GetLabelFile(again, c.labelType));
        EXPECT_EQ(FileBytes(again), back);
    }
}

TEST_F(LabelFileTest, FileFailuresHaveCodes) {
    ExpectRefusedBeforeAnyPacket(engine_->SetLabelFile(dir_ + "/missing.scr"), 420);
    ExpectRefusedBeforeAnyPacket(engine_->SetLabelFile(dir_), 403);  // a folder is no file
    // An output file that cannot be created: the read has happened, the code says why it failed.
    sim::Page headerPage{};
    headerPage[0] = 9;
    scale_->Memory().WritePage(sim::kLabelArea, 9, headerPage);
    EXPECT_FALSE(engine_->GetLabelFile(dir_ + "/no/such/folder/out.scr", 1));
    EXPECT_EQ(data_.ResultCode, 439);
    EXPECT_FALSE(data_.LastCmdOk);
}

// A file read back from the scale replaces the one under its name whole, made afresh
// (0644 less the umask, a link under the name replaced, never followed); a write that
// fails halfway (here at the file-size limit) leaves the old file as it was, and nothing
// beside it.
class ScaleFileTest : public EngineTest {};
namespace fs = std::filesystem;

TEST_F(ScaleFileTest, AFileIsReplacedWholeOrNotAtAll) {
    const std::string path = dir_ + "/back.scr", other = dir_ + "/other.scr";
    const Bytes big = PatternFile(1 << 20), small = PatternFile(300);
    const mode_t oldMask = umask(027);
    ASSERT_TRUE(WriteScaleFile(path, small));
    Bytes back;
    ASSERT_EQ(LoadScaleFile(path, 2 << 20, back), ScaleFileLoad::Ok);
    EXPECT_EQ(back, small);
    struct stat st {};
    chmod(path.c_str(), 0606);
    ASSERT_TRUE(WriteScaleFile(path, big));
    ASSERT_EQ(LoadScaleFile(path, 2 << 20, back), ScaleFileLoad::Ok);
    EXPECT_EQ(back, big);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "made afresh: 0644 less the umask";
    umask(oldMask);

    std::ofstream(other) << "not this one";
    fs::remove(path);
    fs::create_symlink(other, path);
    ASSERT_TRUE(WriteScaleFile(path, small));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(other), "not this one");

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const rlimit cap{small.size() + 1, saved.rlim_max};
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
    const bool written = WriteScaleFile(path, big);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    ASSERT_EQ(LoadScaleFile(path, 2 << 20, back), ScaleFileLoad::Ok);
    EXPECT_EQ(back, small) << "the old file is whole";
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "back.scr" || name.find("back.scr") == std::string::npos) << "left: " << name;
    }
}

TEST_F(LabelFileTest, AFileNameInCyrillicOpensItsFile) {
    const std::string path = Write("этикетка.scr", TemplateWithElements(4, 473));
    EXPECT_TRUE(engine_->SetLabelFileExt(path, 7));
    EXPECT_TRUE(engine_->GetLabelFile(dir_ + "/назад.scr", 7));
    EXPECT_EQ(FileBytes(dir_ + "/назад.scr").size(), 217u + 56u * 4);
}

TEST_F(LabelFileTest, FontsGoOutBlockByBlockWithTheirTypesCommand) {
    struct Type {
        int type;
        int command;
        int first;
    };
    const Type types[] = {{0, 3, 256}, {1, 4, 272}, {2, 5, 960}, {3, 6, 0},   {4, 149, 0},
                          {5, 151, 0}, {6, 152, 0}, {7, 154, 0}, {8, 153, 0}, {9, 149, 0}};
    const Bytes font = PatternFile(257);
    const std::string path = Write("8x16.fnt", font);
    for (const Type& t : types) {
        SCOPED_TRACE(t.type);
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetFontFile(path, t.type));
        const auto requests = TransferRequests(*scale_);
        EXPECT_EQ(CommandsOf(requests), (Commands_t{{t.command, t.first}, {t.command, t.first + 1}}));
        const sim::Page second = scale_->Memory().ReadPage(sim::FontArea(t.command), t.first + 1);
        EXPECT_EQ(second[0], font[256]);
        EXPECT_TRUE(std::all_of(second.begin() + 1, second.end(), [](uint8_t b) { return b == 0; }));
    }
    // An empty font opens and closes a session and sends no block.
    scale_->ClearJournal();
    EXPECT_TRUE(engine_->SetFontFile(Write("empty.fnt", {}), 0));
    EXPECT_TRUE(TransferRequests(*scale_).empty());
    EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{14, 2}));

    // The largest font, read back from the scale's memory block by block.
    const Bytes largest = PatternFile(50000);
    ASSERT_TRUE(engine_->SetFontFile(Write("big.fnt", largest), 3));
    for (int block = 0; block < 196; ++block) {
        const sim::Page page = scale_->Memory().ReadPage(sim::FontArea(6), block);
        const size_t length = std::min<size_t>(256, 50000 - 256 * static_cast<size_t>(block));
        ASSERT_TRUE(
            std::equal(page.begin(), page.begin() + static_cast<long>(length), largest.begin() + 256 * block))
            << block;
    }
}

TEST_F(LabelFileTest, FontsTheScaleCannotTakeAreRefusedBeforeAnyPacket) {
    const std::string path = Write("8x16.fnt", PatternFile(300));
    for (int type : {10, -1}) {
        SCOPED_TRACE(type);
        scale_->ClearJournal();
        ExpectRefusedBeforeAnyPacket(engine_->SetFontFile(path, type), 447);
    }
    scale_->ClearJournal();
    ExpectRefusedBeforeAnyPacket(engine_->SetFontFile(Write("big.fnt", PatternFile(50001)), 0), 447);
    scale_->ClearJournal();
    ExpectRefusedBeforeAnyPacket(engine_->SetFontFile(dir_ + "/missing.fnt", 0), 420);
}

TEST_F(LabelFileTest, SetFontsLeavesTheLastOutcome) {
    data_.LastCmdOk = true;
    data_.ResultCode = 409;
    EXPECT_FALSE(engine_->SetFonts());
    EXPECT_TRUE(data_.LastCmdOk);
    EXPECT_EQ(data_.ResultCode, 409);
    EXPECT_TRUE(scale_->Journal().empty());
}

TEST_F(LabelFileTest, ACancelStopsTemplatesAndFontsAfterTheirBlockWithoutAWindow) {
    // A client cancels from a window of its own while the first block is on its way:
    // the click is an event of the thread that runs the driver, handled when the
    // transfer lets messages run after that block. The scale's thread only marks the
    // click (as the system would queue it); the client's event loop, here a timer of
    // this thread, sets the flag on the driver's thread. The progress window is not
    // shown, yet the cancel is taken with the next block.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "engine_label_file_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    std::atomic<bool> clicked{false};
    QTimer button;
    QObject::connect(&button, &QTimer::timeout, [&] {
        if (clicked.exchange(false)) data_.TerminateOperation = true;
    });
    button.start(0);
    data_.EnableShowProgress = false;
    for (int command : {0, 6}) {
        SCOPED_TRACE(command);
        std::atomic<bool> once{false};
        scale_->SetHandler(command, command == 0 ? 480 : 0,
                           [&clicked, &once](sim::ScaleSimulator&, const sim::Request&) {
                               if (!once.exchange(true)) clicked = true;
                               return sim::Reply::Ack();
                           });
        scale_->ClearJournal();
        const std::string path = Write("t.scr", PatternFile(217 + 700));
        EXPECT_FALSE(command == 0 ? engine_->SetLabelFile(path) : engine_->SetFontFile(path, 3));
        EXPECT_EQ(data_.ResultCode, 408);
        EXPECT_FALSE(data_.TerminateOperation);
        const Commands_t sent = CommandsOf(TransferRequests(*scale_));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), (std::pair<int, int>{command, command == 0 ? 481 : 1}));
        scale_->SetHandler(command, command == 0 ? 480 : 0,
                           [](sim::ScaleSimulator&, const sim::Request&) { return sim::Reply::Ack(); });
    }
}

TEST_F(LabelFileTest, AFailedBlockStopsTheTransferWithItsCode) {
    scale_->AddFault({0, 481, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x03}});
    EXPECT_FALSE(engine_->SetLabelFile(Write("t.scr", PatternFile(217 + 700))));
    EXPECT_EQ(data_.ResultCode, 423);
    EXPECT_EQ(CommandsOf(TransferRequests(*scale_)), (Commands_t{{9, 249}, {0, 480}, {0, 481}}));
}

}  // namespace
}  // namespace engine_test
