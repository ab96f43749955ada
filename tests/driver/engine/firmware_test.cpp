// The firmware image transfer, the restart wait and the firmware package against the
// simulated scale. Packages are built here with libzip.

#include <zip.h>

#include <atomic>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <thread>

#include "driver/engine/device_codes.h"
#include "driver/engine/firmware_package.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Bytes = std::vector<uint8_t>;
using Commands_t = std::vector<std::pair<int, int>>;

// An image of size bytes; "NZ" in its trailer selects the relocated layout.
Bytes MakeImage(size_t size, bool relocated, uint32_t seed = 7) {
    std::mt19937 random(seed);
    Bytes image(size);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    if (relocated) {
        image[size - 6] = 'N';
        image[size - 5] = 'Z';
    } else if (image[size - 6] == 'N' && image[size - 5] == 'Z') {
        image[size - 5] = 'Y';
    }
    return image;
}

uint16_t SumOf(const Bytes& bytes, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count && i < bytes.size(); ++i) sum += bytes[i];
    return static_cast<uint16_t>(sum);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A zip archive with the entries in this order; names are stored as given (raw bytes).
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS), 0) << zip_strerror(archive);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::string Manifest(const std::string& steps, const std::string& encoding = "utf-8") {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n<ZemtaFirmwareUpdatePacket>\r\n" +
           steps + "</ZemtaFirmwareUpdatePacket>\r\n";
}

class FirmwareTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        StartUdpScale();
        // The object knows its scale (an image sent by one that does not reads the scale's
        // serial number first, for the scale's lock: the lock tests show that).
        ASSERT_TRUE(engine_->CheckLink());
        scale_->ClearJournal();
        // The extraction folder lands in a place of this test's own, where it can be seen.
        temp_ = dir_ + "/private-temp/";
        std::filesystem::create_directory(temp_);
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) oldTemp_ = old;
        setenv("TMPDIR", temp_.c_str(), 1);
        package_ = dir_ + "/package/";
        std::filesystem::create_directory(package_);
        data_.SessionCode = kDefaultSessionCode;
    }
    void TearDown() override {
        if (oldTemp_)
            setenv("TMPDIR", oldTemp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        EngineTest::TearDown();
    }

    // The image as the scale assembled it from the block packets: checks every sent
    // block against the file, the sum block's two last bytes against the running sum,
    // the begin packet and the end sum.
    void ExpectImageReceived(const Bytes& image, bool relocated) {
        const sim::DeviceState device = scale_->Device();
        const int blocks = static_cast<int>((image.size() + 255) / 256);
        EXPECT_EQ(device.firmwareBegin,
                  (std::array<uint8_t, 3>{image[image.size() - 4], image[image.size() - 3], 'W'}));
        ASSERT_EQ(device.firmwareBlocks.size(), static_cast<size_t>(blocks - 32));
        const int sumBlock = relocated ? (blocks >= 248 ? 247 : -1) : blocks - 1;
        for (int j = 32; j < blocks; ++j) {
            const int parameter = relocated && j >= 248 ? j + 50 : j;
            auto found = device.firmwareBlocks.find(parameter);
            ASSERT_NE(found, device.firmwareBlocks.end()) << "block " << j;
            Bytes expected(256, 0);
            for (size_t i = 0; i < 256 && j * 256 + i < image.size(); ++i) expected[i] = image[j * 256 + i];
            if (j == sumBlock) {
                const uint16_t running = SumOf(image, static_cast<size_t>(j + 1) * 256);
                expected[254] = running & 0xFF;
                expected[255] = running >> 8;
            }
            ASSERT_EQ(found->second, expected) << "block " << j;
        }
        EXPECT_EQ(device.firmwareEndSum, SumOf(image, image.size()));
    }

    std::vector<std::string> TempLeftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string temp_;
    std::string package_;
    std::optional<std::string> oldTemp_;
};

TEST_F(FirmwareTest, ImageSizesAndLayouts) {
    struct Case {
        const char* what;
        long size;  // -1: missing file, -2: a folder
        bool relocated;
        int code;
    };
    const Case cases[] = {
        {"33 whole blocks are too few", 8448, false, 403},
        {"one byte more: blocks 32 and 33 go out", 8449, false, 400},
        {"plain, a multiple of 256: the file's last two bytes give way to the sum", 40 * 256, false, 400},
        {"relocated, fewer than 248 blocks: no sum block", 100 * 256 + 17, true, 400},
        {"relocated: blocks from 248 renumbered, block 247 carries the sum", 300 * 256 + 3, true, 400},
        {"the largest image", 393216, false, 400},
        {"the largest relocated image", 393216, true, 400},
        {"one byte too many", 393217, false, 403},
        {"missing", -1, false, 420},
        {"a folder", -2, false, 420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = package_ + "image.hex";
        std::filesystem::remove_all(path);
        Bytes image;
        if (c.size == -2) {
            std::filesystem::create_directory(path);
        } else if (c.size > 0) {
            image = MakeImage(static_cast<size_t>(c.size), c.relocated, static_cast<uint32_t>(c.size));
            WriteBytes(path, AsText(image));
        }
        scale_->ClearJournal();
        scale_->UpdateDevice([](sim::DeviceState& d) { d = sim::DeviceState{}; });
        data_.LastCmdOk = c.code != 400;
        data_.TerminateOperation = true;  // a stale request does not stop a new transfer

        const bool ok = engine_->SendFirmwareImage(path, nullptr);
        EXPECT_EQ(ok, c.code == 400);
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_EQ(data_.LastCmdOk, c.code == 400);
        EXPECT_EQ(data_.SessionCode, kDefaultSessionCode);
        EXPECT_FALSE(data_.TerminateOperation);
        if (c.code != 400) {
            EXPECT_TRUE(scale_->Journal().empty());
            continue;
        }
        ExpectImageReceived(image, c.relocated);
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        // Opened with the firmware-transfer code, never closed: the scale restarts.
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(Bytes(journal[0].request.begin() + 3, journal[0].request.begin() + 7),
                  (Bytes{0x00, 0x00, 0x48, 0x17}));
        EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{15, 1}));
        EXPECT_EQ(scale_->Device().restarts, 1);
    }
}

TEST_F(FirmwareTest, SilentBlockAndRefusedEndFailWithTheirCodes) {
    const Bytes image = MakeImage(60 * 256, false);
    const std::string path = package_ + "image.hex";
    WriteBytes(path, AsText(image));
    struct Case {
        const char* what;
        sim::Fault fault;
        int code;
        std::pair<int, int> last;
    };
    const Case cases[] = {
        {"a silent block", {15, 40, 0, sim::FaultKind::Silent}, 414, {15, 40}},
        {"a refused block", {15, 33, 0, sim::FaultKind::ErrorReply}, 414, {15, 33}},
        {"a refused end", {15, 1, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x05}}, 415, {15, 1}},
        {"a silent end", {15, 1, 0, sim::FaultKind::Silent}, 415, {15, 1}},
        {"a refused begin", {15, 0, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x02}}, 422, {15, 0}},
        {"a refused session", {14, 1, 0, sim::FaultKind::ErrorReply}, 401, {14, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearFaults();
        scale_->AddFault(c.fault);
        scale_->ClearJournal();
        data_.LastCmdOk = true;
        EXPECT_FALSE(engine_->SendFirmwareImage(path, nullptr));
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_EQ(data_.SessionCode, kDefaultSessionCode);
        EXPECT_EQ(Commands(*scale_).back(), c.last);
        EXPECT_FALSE(engine_->IsBusy());
    }
}

TEST_F(FirmwareTest, ImageCutWhileItIsSentStopsWithAReadError) {
    const std::string path = package_ + "image.hex";
    WriteBytes(path, AsText(MakeImage(60 * 256, false)));
    scale_->SetHandler(15, sim::CommandTable::kAnyParameter,
                       [&](sim::ScaleSimulator&, const sim::Request& r) {
                           if (r.parameter == 40) std::filesystem::resize_file(path, 45 * 256 + 10);
                           return sim::Reply::Ack();
                       });
    EXPECT_FALSE(engine_->SendFirmwareImage(path, nullptr));
    EXPECT_EQ(data_.ResultCode, 404);
    // Blocks up to 44 were whole; the cut block 45 never went out.
    EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{15, 44}));
    EXPECT_EQ(data_.SessionCode, kDefaultSessionCode);
}

TEST_F(FirmwareTest, FirmwareCodeTravelsMaskedInTheDump) {
    data_.Driver_EnableDebug = true;
    const std::string path = package_ + "image.hex";
    WriteBytes(path, AsText(MakeImage(34 * 256, false)));
    ASSERT_TRUE(engine_->SendFirmwareImage(path, nullptr)) << data_.ResultCode;
    std::string dumps;
    for (const auto& file : std::filesystem::directory_iterator(dir_))
        if (file.path().string().ends_with(".hex.log")) dumps += ReadFile(file.path());
    // The session open as it went out: command 14, parameter 1, the code's place masked.
    EXPECT_NE(dumps.find("--> Send\r\n0E\r\n0100\r\nFFFFFFFF"), std::string::npos) << dumps.substr(0, 300);
    EXPECT_EQ(dumps.find("00004817"), std::string::npos);
}

TEST_F(FirmwareTest, CancelDuringTheTransferStopsAfterTheBlockAndUsesTheCallersWindow) {
    const Bytes image = MakeImage(60 * 256, false);
    const std::string path = package_ + "image.hex";
    WriteBytes(path, AsText(image));
    // The caller's window: a click on the caller's own cancel button is an event of the
    // thread that runs the driver, handled while the transfer lets the window's messages
    // run (after each block). The scale's thread only posts the click; the flag itself
    // is set on the driver's thread.
    struct TCallersWindow : TSilentProgressForm {
        explicit TCallersWindow(MScaleData& d) : data(d) {}
        void ProcessMessages() override {
            if (posted.exchange(false)) data.TerminateOperation = true;
        }
        MScaleData& data;
        std::atomic<bool> posted{false};
    } form(data_);
    // The client clicks while block 39 is on its way: the flag is set when that block is
    // done, and the next block is the last.
    scale_->SetHandler(15, sim::CommandTable::kAnyParameter,
                       [&form](sim::ScaleSimulator&, const sim::Request& r) {
                           if (r.parameter == 39) form.posted = true;
                           return sim::Reply::Ack();
                       });
    form.SetDescription(u"Update firmware...step 2");
    EXPECT_FALSE(engine_->SendFirmwareImage(path, &form));
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_FALSE(data_.TerminateOperation);
    EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{15, 40}));
    EXPECT_EQ(form.Max(), 60);
    EXPECT_EQ(form.Position(), 40);  // the cancel is taken before the bar moves for block 40
    EXPECT_EQ(form.Description(), u"Update firmware...step 2");
    EXPECT_EQ(data_.SessionCode, kDefaultSessionCode);

    // The window's own button does the same after the block in hand.
    scale_->SetHandler(15, sim::CommandTable::kAnyParameter,
                       [](sim::ScaleSimulator&, const sim::Request&) { return sim::Reply::Ack(); });
    scale_->ClearJournal();
    TSilentProgressForm clicked;
    clicked.TerminateClicked = true;
    EXPECT_FALSE(engine_->SendFirmwareImage(path, &clicked));
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_EQ(clicked.Position(), 1);
    EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{15, 0}));
}

// A client whose scale work runs on a worker cancels from its window's thread:
// the request is set on another thread than the one running the transfer (here
// the scale's, while block 39 is on its way). The transfer takes it after that
// block, as it takes one set on its own thread, with no window of its own.
TEST_F(FirmwareTest, ACancelSetFromAnotherThreadStopsTheTransferAfterTheBlockInHand) {
    const std::string path = package_ + "image.hex";
    WriteBytes(path, AsText(MakeImage(60 * 256, false)));
    scale_->SetHandler(15, sim::CommandTable::kAnyParameter,
                       [this](sim::ScaleSimulator&, const sim::Request& r) {
                           if (r.parameter == 39) data_.TerminateOperation = true;
                           return sim::Reply::Ack();
                       });
    EXPECT_FALSE(engine_->SendFirmwareImage(path, nullptr));
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_FALSE(data_.TerminateOperation);
    EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{15, 39}));
    EXPECT_EQ(data_.SessionCode, kDefaultSessionCode);
}

TEST_F(FirmwareTest, WaitForScaleNeedsSevenLinkTestsInARow) {
    auto opens = [this] {
        const Commands_t all = Commands(*scale_);
        return std::count(all.begin(), all.end(), std::pair<int, int>{14, 1});
    };
    // Seven answers: done at the seventh.
    ASSERT_TRUE(engine_->WaitForScale());
    EXPECT_EQ(opens(), 7);

    // A failure in the fifth test starts the count again.
    scale_->ClearJournal();
    scale_->AddFault({14, 1, 5, sim::FaultKind::ErrorReply});
    ASSERT_TRUE(engine_->WaitForScale());
    EXPECT_EQ(opens(), 12);
    scale_->ClearFaults();

    // A scale back only from the 35th test: six answers are not enough.
    int seen = 0;
    scale_->SetHandler(14, 1, [&seen](sim::ScaleSimulator& scale, const sim::Request&) {
        if (++seen <= 34) return sim::Reply::Error(sim::kRefusalError);
        scale.SetSessionOpen(true);
        return sim::Reply::Ack();
    });
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->WaitForScale());
    EXPECT_EQ(opens(), 40);
    EXPECT_EQ(data_.ResultCode, 400);  // the package runner turns this into 414
}

// ---- Packages ----------------------------------------------------------------------

class PackageTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        image_ = MakeImage(50 * 256 + 9, false);
        // One silent link test after each restart.
        scale_->SetRestartSilence(4);
    }
    std::string Zip(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string path = package_ + name;
        MakeZip(path, entries);
        return path;
    }
    // The commands without the image blocks; the debug port's packets as command 1068.
    Commands_t Folded() const {
        Commands_t out;
        for (const sim::JournalEntry& entry : scale_->Journal()) {
            std::pair<int, int> command{entry.request[0], entry.request[1] | entry.request[2] << 8};
            if (command.first == 15 && command.second >= 32) continue;  // blocks
            if (entry.port == sim::kDebugPort) command.first = 1068;
            out.push_back(command);
        }
        return out;
    }
    int Restarts() const { return scale_->Device().restarts; }
    Bytes image_;
};

TEST_F(PackageTest, ArchiveImageIsSentFromAPrivateFolderThatIsRemovedAfterwards) {
    // A user's own file of the same name beside the package stays as it was.
    WriteBytes(package_ + "main.hex", "the user's own file");
    const std::string zip =
        Zip("update.zip", {{"main.hex", AsText(image_)},
                           {"readme.txt", "ignored"},
                           {"update.xmd", Manifest("<UpdateFile>main.hex</UpdateFile>\r\n")}});
    data_.Debug_DeviceType = 77;
    ASSERT_TRUE(engine_->UpdateFirmware(zip)) << data_.ResultCode;
    EXPECT_EQ(data_.ResultCode, 400);
    ExpectImageReceived(image_, false);
    EXPECT_EQ(Restarts(), 1);  // the image; no debug packet without SetParam
    EXPECT_EQ(data_.Debug_DeviceType, 77);
    EXPECT_EQ(ReadFile(package_ + "main.hex"), "the user's own file");
    EXPECT_TRUE(TempLeftovers().empty());
    // The wait: one silent link test (four opens), then seven whole ones.
    const Commands_t commands = Folded();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::pair<int, int>{14, 2}), 7);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::pair<int, int>{14, 1}), 1 + 4 + 7);
}

TEST_F(PackageTest, SetParamWaitsSendsTheDebugPacketAndWaitsAgain) {
    const std::string steps =
        "<!-- image first -->\r\n"
        "<UpdateFile SetParam=\"1\" Device=\"3\" Display=\"0\" Keyboard=\"$1F\" "
        "DisplayMode=\"2\">a.hex</UpdateFile>\r\n"
        "<?scale note?>\r\n"
        "<Other>x</Other>\r\n"
        "<ChangeScaleParam Device=\"4\" Display=\"5\" Keyboard=\"6\" DisplayMode=\"7\"/>\r\n"
        "<UpdateFile SetParam=\"0\" Device=\"9\">b.hex</UpdateFile>\r\n";
    const Bytes second = MakeImage(40 * 256, true, 99);
    const std::string zip = Zip(
        "two.zip", {{"update.xmd", Manifest(steps)}, {"a.hex", AsText(image_)}, {"b.hex", AsText(second)}});
    ASSERT_TRUE(engine_->UpdateFirmware(zip)) << data_.ResultCode;
    // Image, wait, debug packet, wait; debug packet, wait; image, wait.
    std::vector<int> order;  // 15: an image's end, 1068: a debug packet, 2: a wait's last close
    int closes = 0;
    for (const auto& [command, parameter] : Folded()) {
        if (command == 15 && parameter == 1) order.push_back(15);
        if (command == 1068) order.push_back(1068);
        if (command == 14 && parameter == 2 && ++closes % 7 == 0) order.push_back(2);
    }
    EXPECT_EQ(order, (std::vector<int>{15, 2, 1068, 2, 1068, 2, 15, 2}));
    EXPECT_EQ(Restarts(), 4);
    EXPECT_EQ(scale_->Device().debugParams, (std::array<int, 4>{4, 6, 5, 7}));
    // The record keeps the last parameter step's values; the image step without SetParam
    // leaves them alone.
    EXPECT_EQ(data_.Debug_DeviceType, 4);
    EXPECT_EQ(data_.Debug_DisplayMode, 7);
    ExpectImageReceived(second, true);
}

TEST_F(PackageTest, PackagesThatAreRefusedBeforeAnyPacket) {
    const std::string good = Manifest("<UpdateFile>main.hex</UpdateFile>");
    const std::string big(kMaxExtractedImageSize + 1000, 'x');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string name = "p.zip";
        int code = 414;
    };
    const Case cases[] = {
        {"no manifest", {{"main.hex", AsText(image_)}}},
        {"an upper-case extension is read as a manifest",
         {{"m.xmd", good}, {"main.hex", AsText(image_)}},
         "p.ZIP"},
        {"a manifest that is not XML", {{"m.xmd", "<ZemtaFirmwareUpdatePacket>"}}},
        {"a manifest with another root", {{"m.xmd", "<Packet><UpdateFile>main.hex</UpdateFile></Packet>"}}},
        {"an empty root", {{"m.xmd", Manifest("\r\n  \r\n")}}},
        {"a zip-slip entry", {{"m.xmd", good}, {"../main.hex", AsText(image_)}}},
        {"a zip-slip entry with backslashes", {{"m.xmd", good}, {"sub\\..\\..\\main.hex", AsText(image_)}}},
        {"an absolute entry", {{"m.xmd", good}, {"/tmp/main.hex", AsText(image_)}}},
        {"a drive letter", {{"m.xmd", good}, {"C:main.hex", AsText(image_)}}},
        {"an oversized manifest", {{"m.xmd", Manifest("<!--" + std::string(kMaxManifestSize, ' ') + "-->")}}},
        {"the image named is missing", {{"m.xmd", Manifest("<UpdateFile>other.hex</UpdateFile>")}}},
        {"an empty image name names the folder", {{"m.xmd", Manifest("<UpdateFile></UpdateFile>")}}},
        {"an oversized image is cut one byte past the limit and refused by size",
         {{"m.xmd", good}, {"main.hex", big}},
         "p.zip",
         403},
    };
    WriteBytes(dir_ + "/main.hex", "outside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(package_ + "main.hex");
        scale_->ClearJournal();
        data_.ResultCode = 400;
        data_.LastCmdOk = true;
        const std::string zip = Zip(c.name, c.entries);
        EXPECT_FALSE(engine_->UpdateFirmware(zip));
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_TRUE(TempLeftovers().empty());
        EXPECT_EQ(ReadFile(dir_ + "/main.hex"), "outside");
        EXPECT_FALSE(std::filesystem::exists(package_ + "main.hex"));
        std::filesystem::remove(zip);
    }
}

TEST_F(PackageTest, DamagedArchivesAreRefusedBeforeAnyPacket) {
    const std::string good = Manifest("<UpdateFile>main.hex</UpdateFile>");
    const std::string zip = Zip("p.zip", {{"m.xmd", good}, {"main.hex", AsText(image_)}});
    const std::string intact = ReadFile(zip);
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
    };
    const Case cases[] = {
        {"an image byte changed: its CRC no longer matches",
         [](std::string bytes) {
             const size_t at = bytes.find("main.hex") + 8 + 4000;
             bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
             return bytes;
         }},
        {"cut in half", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
        {"not an archive at all", [](std::string) { return std::string("PK\x03\x04 garbage"); }},
        {"empty", [](std::string) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(zip, c.damage(intact));
        scale_->ClearJournal();
        data_.ResultCode = 400;
        EXPECT_FALSE(engine_->UpdateFirmware(zip));
        EXPECT_EQ(data_.ResultCode, 414);
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_TRUE(TempLeftovers().empty());
    }
}

TEST_F(PackageTest, TwoManifestsTheLaterWinsAndOtherElementsRunNothing) {
    // The first manifest names a missing image; the later one only other elements.
    const std::string zip =
        Zip("p.zip", {{"first.xmd", Manifest("<UpdateFile>missing.hex</UpdateFile>")},
                      {"second.xmd", Manifest("<Note/><!-- nothing to do --><Other Device=\"3\"/>")}});
    data_.ResultCode = 423;
    data_.LastCmdOk = false;
    EXPECT_TRUE(engine_->UpdateFirmware(zip));
    EXPECT_EQ(data_.ResultCode, 423);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_TRUE(scale_->Journal().empty());
}

TEST_F(PackageTest, BareManifestInWindows1251FindsItsImagesBesideItAndKeepsThem) {
    const std::string name = text::Utf8ToCp1251("прошивка.hex");
    WriteBytes(package_ + "прошивка.hex", AsText(image_));
    const std::string manifest = package_ + "пакет.xml";
    WriteBytes(manifest, Manifest("<UpdateFile>" + name + "</UpdateFile>", "windows-1251"));
    ASSERT_TRUE(engine_->UpdateFirmware(text::Utf8ToCp1251(manifest))) << data_.ResultCode;
    ExpectImageReceived(image_, false);
    EXPECT_EQ(ReadFile(package_ + "прошивка.hex"), AsText(image_));

    // The same name stored in an archive in the same code page.
    scale_->ClearJournal();
    const std::string zip =
        Zip("архив.zip", {{name, AsText(MakeImage(45 * 256, false, 5))},
                          {"m.xmd", Manifest("<UpdateFile>" + name + "</UpdateFile>", "windows-1251")}});
    ASSERT_TRUE(engine_->UpdateFirmware(text::Utf8ToCp1251(zip))) << data_.ResultCode;
    ExpectImageReceived(MakeImage(45 * 256, false, 5), false);
    EXPECT_EQ(ReadFile(package_ + "прошивка.hex"), AsText(image_));
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PackageTest, EntryInASubFolderIsExtractedBelowThePrivateFolder) {
    const std::string zip = Zip("p.zip", {{"images\\main.hex", AsText(image_)},
                                          {"m.xmd", Manifest("<UpdateFile>images\\main.hex</UpdateFile>")}});
    ASSERT_TRUE(engine_->UpdateFirmware(zip)) << data_.ResultCode;
    ExpectImageReceived(image_, false);
    EXPECT_FALSE(std::filesystem::exists(package_ + "images"));
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PackageTest, FailedStepsStopThePackageAndNeverReadAsSuccess) {
    const std::string steps = "<UpdateFile>main.hex</UpdateFile><ChangeScaleParam Device=\"1\"/>";
    const std::string zip = Zip("p.zip", {{"main.hex", AsText(image_)}, {"m.xmd", Manifest(steps)}});

    // The image's end refused: the transfer's code, no wait, no parameter step.
    scale_->AddFault({15, 1, 0, sim::FaultKind::ErrorReply});
    EXPECT_FALSE(engine_->UpdateFirmware(zip));
    EXPECT_EQ(data_.ResultCode, 415);
    EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{15, 1}));
    EXPECT_TRUE(TempLeftovers().empty());

    // A scale that comes back only for the last six link tests of the wait: the last
    // test succeeded, yet the wait failed.
    scale_->ClearFaults();
    scale_->SetRestartSilence(0);
    scale_->ClearJournal();
    int seen = 0;
    scale_->SetHandler(14, 1, [&seen](sim::ScaleSimulator& scale, const sim::Request& request) {
        const bool firmware = request.Payload(2) == 0x48 && request.Payload(3) == 0x17;
        if (!firmware && ++seen <= 34) return sim::Reply::Error(sim::kRefusalError);
        scale.UpdateDevice([&](sim::DeviceState& d) { d.firmwareSession = firmware; });
        scale.SetSessionOpen(true);
        return sim::Reply::Ack();
    });
    EXPECT_FALSE(engine_->UpdateFirmware(zip));
    EXPECT_EQ(data_.ResultCode, 414);
    EXPECT_EQ(scale_->Device().debugParams, (std::array<int, 4>{}));  // no parameter step
    EXPECT_TRUE(TempLeftovers().empty());
}

// The general-purpose flags of each local header in a zip file, by stored name.
std::map<std::string, uint16_t> EntryFlags(const std::string& zip) {
    std::map<std::string, uint16_t> flags;
    for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos && at + 30 <= zip.size();
         at = zip.find("PK\x03\x04", at + 4)) {
        auto u16 = [&](size_t k) {
            return static_cast<uint16_t>(static_cast<uint8_t>(zip[at + k]) |
                                         static_cast<uint8_t>(zip[at + k + 1]) << 8);
        };
        flags[zip.substr(at + 30, u16(26))] = u16(6);
    }
    return flags;
}

// The image sums the scale got in the end packets, in order.
std::vector<int> EndSums(const sim::ScaleSimulator& scale) {
    std::vector<int> sums;
    for (const sim::JournalEntry& entry : scale.Journal())
        if (entry.request.size() >= 5 && entry.request[0] == 15 &&
            (entry.request[1] | entry.request[2] << 8) == 1)
            sums.push_back(entry.request[3] | entry.request[4] << 8);
    return sums;
}

// An ordinary zip tool stores a Cyrillic name in UTF-8 and says so (flag bit 11); an
// older one stores it in Windows-1251 without the flag. Both are found in one package.
TEST_F(PackageTest, EntryNamesFlaggedAsUtf8AndUnflaggedWindows1251NamesAreBothFound) {
    const Bytes second = MakeImage(image_.size(), false, 11);
    const std::string unflagged = text::Utf8ToCp1251("образ.hex");
    const std::string zip = Zip("пакет.zip", {{"прошивка.hex", AsText(image_)},
                                              {unflagged, AsText(second)},
                                              {"m.xmd", Manifest("<UpdateFile>прошивка.hex</UpdateFile>\r\n"
                                                                 "<UpdateFile>образ.hex</UpdateFile>\r\n")}});
    const std::map<std::string, uint16_t> flags = EntryFlags(ReadFile(zip));
    ASSERT_EQ(flags.count("прошивка.hex"), 1u);
    ASSERT_EQ(flags.count(unflagged), 1u);
    ASSERT_NE(flags.at("прошивка.hex") & 0x0800, 0) << "the tool marks the UTF-8 name";
    ASSERT_EQ(flags.at(unflagged) & 0x0800, 0);

    ASSERT_TRUE(engine_->UpdateFirmware(text::Utf8ToCp1251(zip))) << data_.ResultCode;
    EXPECT_EQ(EndSums(*scale_),
              (std::vector<int>{SumOf(image_, image_.size()), SumOf(second, second.size())}));
    ExpectImageReceived(second, false);
    EXPECT_TRUE(TempLeftovers().empty());
}

// A step's image is an entry of the package (an archive) or a file in the manifest's own
// folder (a bare manifest): a name that leads anywhere else is refused before any
// packet, even when an earlier step names a good image.
TEST_F(PackageTest, AStepThatNamesAFileOutsideThePackageIsRefusedBeforeAnyPacket) {
    const Bytes secret = MakeImage(40 * 256, false, 23);
    WriteBytes(dir_ + "/secret.hex", AsText(secret));
    WriteBytes(package_ + "main.hex", AsText(image_));
    WriteBytes(package_ + "beside.hex", AsText(image_));
    std::filesystem::create_directory(package_ + "sub");
    std::filesystem::create_symlink(dir_ + "/secret.hex", package_ + "link.hex");
    std::filesystem::create_symlink(dir_, package_ + "outside");
    struct Case {
        const char* what;
        std::string steps;
        bool archive;
    };
    const std::string outside = "<UpdateFile>../secret.hex</UpdateFile>";
    const Case cases[] = {
        {"archive: a relative name up and out", outside, true},
        {"archive: an absolute name", "<UpdateFile>" + dir_ + "/secret.hex</UpdateFile>", true},
        {"archive: a file beside the archive that is no entry", "<UpdateFile>beside.hex</UpdateFile>", true},
        {"archive: a good step, then one out", "<UpdateFile>main.hex</UpdateFile>" + outside, true},
        {"manifest: a relative name up and out", outside, false},
        {"manifest: with backslashes", "<UpdateFile>sub\\..\\..\\secret.hex</UpdateFile>", false},
        {"manifest: an absolute name", "<UpdateFile>" + dir_ + "/secret.hex</UpdateFile>", false},
        {"manifest: a link to a file outside", "<UpdateFile>link.hex</UpdateFile>", false},
        {"manifest: through a link to a folder outside", "<UpdateFile>outside/secret.hex</UpdateFile>",
         false},
        {"manifest: a good step, then one out", "<UpdateFile>main.hex</UpdateFile>" + outside, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearJournal();
        data_.ResultCode = 400;
        std::string package;
        if (c.archive) {
            package = Zip("p.zip", {{"main.hex", AsText(image_)}, {"m.xmd", Manifest(c.steps)}});
        } else {
            package = package_ + "m.xml";
            WriteBytes(package, Manifest(c.steps));
        }
        EXPECT_FALSE(engine_->UpdateFirmware(package));
        EXPECT_EQ(data_.ResultCode, 414);
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_TRUE(TempLeftovers().empty());
    }
    // A link that stays inside the manifest's folder is an ordinary file of it.
    std::filesystem::create_symlink(package_ + "main.hex", package_ + "sub/inside.hex");
    WriteBytes(package_ + "m.xml", Manifest("<UpdateFile>sub/inside.hex</UpdateFile>"));
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->UpdateFirmware(package_ + "m.xml")) << data_.ResultCode;
    ExpectImageReceived(image_, false);
}

// Only the images the manifest names are unpacked, and together they may take no more
// than four of the largest image a scale takes.
TEST_F(PackageTest, OnlyTheNamedImagesAreUnpackedAndTheirTotalIsCapped) {
    const std::string filler(384 * 1024, 'f');
    std::vector<std::pair<std::string, std::string>> entries = {
        {"main.hex", AsText(image_)}, {"m.xmd", Manifest("<UpdateFile>main.hex</UpdateFile>")}};
    for (int n = 0; n < 30; ++n) entries.emplace_back("unused" + std::to_string(n) + ".hex", filler);
    const std::string zip = Zip("many.zip", entries);

    // The private folder lives for the whole update: its largest size shows what was unpacked.
    std::atomic<bool> done{false};
    std::atomic<uintmax_t> largest{0};
    std::thread watcher([&] {
        while (!done) {
            uintmax_t total = 0;
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(temp_, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (it->is_regular_file(error)) {
                    // A file removed between the listing and this look has no size.
                    const uintmax_t size = it->file_size(error);
                    if (!error) total += size;
                }
            largest = std::max<uintmax_t>(largest, total);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool updated = engine_->UpdateFirmware(zip);
    done = true;
    watcher.join();
    ASSERT_TRUE(updated) << data_.ResultCode;
    ExpectImageReceived(image_, false);
    EXPECT_EQ(largest, image_.size());

    // Five images of the largest size are more than the cap: nothing is sent.
    std::string steps;
    entries = {};
    for (int n = 0; n < 5; ++n) {
        const std::string name = "full" + std::to_string(n) + ".hex";
        entries.emplace_back(name, AsText(MakeImage(kMaxFirmwareImageSize, false, static_cast<uint32_t>(n))));
        steps += "<UpdateFile>" + name + "</UpdateFile>";
    }
    entries.emplace_back("m.xmd", Manifest(steps));
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->UpdateFirmware(Zip("full.zip", entries)));
    EXPECT_EQ(data_.ResultCode, 414);
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST(FirmwareManifest, AttributesStepsAndEntryNames) {
    struct Number {
        const char* text;
        int value;
    };
    const Number numbers[] = {{"", 0},           {"12", 12},        {"-3", -3},
                              {"$1F", 31},       {"0x1F", 31},      {"1F", 0},
                              {" 5", 5},         {"2147483648", 0}, {"-2147483648", INT32_MIN},
                              {"$FFFFFFFF", -1}, {"5 ", 0}};
    std::string steps;
    for (const Number& n : numbers) steps += std::string("<ChangeScaleParam Display=\"") + n.text + "\"/>";
    steps +=
        "<UpdateFile SetParam=\"$0\"> spaced name.hex </UpdateFile><UpdateFile SetParam=\"x\">a</UpdateFile>";
    steps += "<UpdateFile SetParam=\"-1\" Device=\"&amp;\"><![CDATA[c.hex]]></UpdateFile>";
    const auto parsed = ParseFirmwareManifest(Manifest(steps));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), std::size(numbers) + 3);
    for (size_t i = 0; i < std::size(numbers); ++i) {
        SCOPED_TRACE(numbers[i].text);
        EXPECT_EQ((*parsed)[i].kind, FirmwareStep::Kind::ChangeScaleParam);
        EXPECT_EQ((*parsed)[i].display, numbers[i].value);
    }
    const FirmwareStep& spaced = (*parsed)[std::size(numbers)];
    EXPECT_EQ(spaced.fileName, " spaced name.hex ");
    EXPECT_FALSE(spaced.setParam);
    EXPECT_FALSE((*parsed)[std::size(numbers) + 1].setParam);
    EXPECT_TRUE((*parsed)[std::size(numbers) + 2].setParam);
    EXPECT_EQ((*parsed)[std::size(numbers) + 2].fileName, "c.hex");

    // No entity from outside is ever fetched or expanded.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE ZemtaFirmwareUpdatePacket [<!ENTITY x SYSTEM "
        "\"file:///etc/passwd\">]>"
        "<ZemtaFirmwareUpdatePacket><UpdateFile>&x;</UpdateFile></ZemtaFirmwareUpdatePacket>";
    const auto guarded = ParseFirmwareManifest(external);
    ASSERT_TRUE(guarded.has_value());
    ASSERT_EQ(guarded->size(), 1u);
    EXPECT_EQ((*guarded)[0].fileName, "");

    struct Name {
        const char* name;
        bool safe;
    };
    const Name names[] = {{"a.hex", true},     {"sub/a.hex", true}, {"sub\\a.hex", true},
                          {"..a.hex", true},   {"../a.hex", false}, {"a/../b.hex", false},
                          {"a\\..\\b", false}, {"..", false},       {"/etc/a.hex", false},
                          {"\\a.hex", false},  {"C:a.hex", false},  {"c:\\a.hex", false},
                          {"sub/..", false},   {"", false}};
    for (const Name& n : names) EXPECT_EQ(IsSafeEntryName(n.name), n.safe) << n.name;
}

}  // namespace
}  // namespace engine_test
