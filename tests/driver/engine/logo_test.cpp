// The logo: BMP pictures fitted and packed for each scale type and written with
// command 20, against the simulated scale.

#include <QBuffer>
#include <QImage>
#include <fstream>

#include "driver/engine/logo_picture.h"
#include "sim/goods_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

// Tests the engine's logo upload against the simulated scale: a BMP file is read, fitted to the
// layout of the scale's type, packed into dots and sent as command 20 packets. Each test sets the
// type through the simulator's identity byte, clears its journal, calls SetLogoFile and reads the
// journalled command 20 requests back. The first packet holds a header with 'P', 'P' and a layout
// letter. Each later packet holds its block number in bytes 1 and 2, low byte first, and its data
// from byte 3 on. The cases cover the size of each layout, where a pixel's bit lands, cropping,
// palette order, the dark threshold, bad or cut files and the debug copies.
const bool kShortTimeouts = UseShortTimeouts();

using Bytes = std::vector<uint8_t>;

// The identity byte that gives each scale type.
uint8_t IdentityCodeOf(int displayType) {
    // Types 0 to 2 each get their own byte; any other type gets 3, which the layout test expects
    // to send only the header packet.
    switch (displayType) {
        case 0:
            return 2;
        case 1:
            return 18;
        case 2:
            return 117;
        default:
            return 3;
    }
}

// A white 24-bit picture with black pixels at the given places.
QImage Picture(int width, int height, std::initializer_list<std::pair<int, int>> black = {}) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    for (auto [x, y] : black) image.setPixel(x, y, qRgb(0, 0, 0));
    return image;
}

// A one-bit BMP file written byte by byte, so that its palette order is exactly the one
// given: rows of palette indices from the top; palette {black, white} or {white, black}.
void WriteOneBitBmp(const std::string& path, const std::vector<std::vector<int>>& rows, bool blackFirst) {
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(rows[0].size());
    // Rows are padded to whole 32-bit words, so a width of 16 gives 4 bytes a row.
    const int stride = (width + 31) / 32 * 4;
    // The data starts after the 14-byte file header, the 40-byte info header and two 4-byte
    // palette entries: 62 bytes, so 8 rows of 16 pixels make a 94-byte file.
    const uint32_t dataAt = 14 + 40 + 8;
    const uint32_t size = dataAt + static_cast<uint32_t>(stride * height);
    Bytes file;
    // BMP fields are little-endian, so the low byte is pushed first.
    auto u16 = [&](uint32_t v) {
        file.push_back(static_cast<uint8_t>(v));
        file.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    file.push_back('B');
    file.push_back('M');
    u32(size);
    u32(0);
    u32(dataAt);
    u32(40);
    u32(static_cast<uint32_t>(width));
    // A positive height makes the rows run bottom to top, which is why the loop below starts at
    // the last row.
    u32(static_cast<uint32_t>(height));
    u16(1);
    u16(1);
    u32(0);
    u32(static_cast<uint32_t>(stride * height));
    u32(2835);
    u32(2835);
    u32(2);
    u32(2);
    // Each palette entry is blue, green, red, then a reserved byte.
    const Bytes black = {0, 0, 0, 0}, white = {255, 255, 255, 0};
    for (const Bytes& colour :
         blackFirst ? std::vector<Bytes>{black, white} : std::vector<Bytes>{white, black})
        file.insert(file.end(), colour.begin(), colour.end());
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(static_cast<size_t>(stride), 0);
        for (int x = 0; x < width; ++x)
            if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] != 0)
                row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        file.insert(file.end(), row.begin(), row.end());
    }
    // The temporary stream is written and closed at the end of this statement, before the engine
    // reads the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

class LogoTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Each test starts with a fresh simulated scale reached over UDP.
        StartUdpScale();
    }
    void SetDisplayType(int displayType) {
        // Only the type byte is changed, so the rest of the simulator's identity stays as it was.
        sim::IdentityConfig identity = scale_->Identity();
        identity.scaleType = IdentityCodeOf(displayType);
        scale_->SetIdentity(identity);
    }
    std::string Save(const QImage& image, const std::string& name = "logo.bmp") {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(image.save(QString::fromStdString(path), "BMP"));
        return path;
    }
    // The logo packets of the last transfer.
    std::vector<Bytes> LogoPackets() const {
        std::vector<Bytes> out;
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (entry.request.size() >= 3 && entry.request[0] == 20) out.push_back(entry.request);
        return out;
    }
    // Sends the picture to a scale of the type and returns the packed bytes it received.
    Bytes SendAndCollect(int displayType, const QImage& image) {
        SetDisplayType(displayType);
        scale_->ClearJournal();
        EXPECT_TRUE(engine_->SetLogoFile(Save(image)));
        Bytes packed;
        const std::vector<Bytes> packets = LogoPackets();
        // Packet 0 is the header and is left out; from the rest the 3-byte prefix is stripped, so
        // the result also holds the zero padding of the last block.
        for (size_t m = 1; m < packets.size(); ++m)
            packed.insert(packed.end(), packets[m].begin() + 3, packets[m].end());
        return packed;
    }
};

TEST_F(LogoTest, LayoutsFollowTheScaleTypeAndThePictureSize) {
    struct Case {
        int displayType;
        int width, height;
        char letter;
        size_t bytes;
    };
    const Case cases[] = {
        {0, 300, 40, 'D', 1024}, {0, 100, 20, 'D', 208}, {1, 128, 64, 'X', 992},  {1, 20, 9, 'X', 27},
        {2, 100, 64, 'Y', 1056}, {2, 96, 64, 'Y', 768},  {2, 132, 64, 'Y', 1056}, {3, 50, 50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.displayType << ": " << c.width << "x" << c.height);
        SetDisplayType(c.displayType);
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetLogoFile(Save(Picture(c.width, c.height))));
        EXPECT_TRUE(data_.LastCmdOk);
        const std::vector<Bytes> packets = LogoPackets();
        // Data goes in 256-byte blocks: 1024 bytes give 4 blocks, 27 give 1 and 0 give none, so
        // type 3 sends only the header with a zero letter.
        const size_t blocks = (c.bytes + 255) / 256;
        ASSERT_EQ(packets.size(), 1 + blocks);
        // Bytes 1 and 2 of the header packet are zero, where data packets keep their block number.
        EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 6),
                  (Bytes{20, 0, 0, 'P', 'P', static_cast<uint8_t>(c.letter)}));
        EXPECT_TRUE(std::all_of(packets[0].begin() + 6, packets[0].end(), [](uint8_t b) { return b == 0; }));
        for (size_t m = 1; m <= blocks; ++m) {
            EXPECT_EQ(packets[m][1] | packets[m][2] << 8, static_cast<int>(m));
            // A white picture packs to zeros; the padding after the last byte is zeros too.
            EXPECT_TRUE(
                std::all_of(packets[m].begin() + 3, packets[m].end(), [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(Commands(*scale_).back(), (std::pair<int, int>{14, 2}));
    }
}

TEST_F(LogoTest, SingleBlackPixelsLandInTheirBitsOnEachType) {
    struct Case {
        int displayType;
        int width, height;
        int x, y;
        size_t byte;
        uint8_t value;
    };
    const Case cases[] = {
        {0, 16, 16, 0, 0, 0, 0x01},
        {0, 16, 16, 9, 10, 16 + 9, 0x04},
        {0, 256, 32, 255, 31, 3 * 256 + 255, 0x80},
        {1, 16, 16, 0, 0, 0, 0x80},
        {1, 16, 16, 9, 10, 10 * 2 + 1, 0x40},
        {1, 128, 62, 127, 61, 61 * 16 + 15, 0x01},
        {2, 16, 16, 0, 0, 0, 0x01},
        {2, 16, 16, 9, 10, 16 + 9, 0x04},
        {2, 132, 64, 131, 63, 7 * 132 + 131, 0x80},
        // A picture 10 wide is padded: on type 2 to 132 columns, so the second band starts at byte 132.
        {2, 10, 16, 1, 8, 132 + 1, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.displayType << " (" << c.x << "," << c.y << ")");
        const Bytes packed = SendAndCollect(c.displayType, Picture(c.width, c.height, {{c.x, c.y}}));
        ASSERT_GT(packed.size(), c.byte);
        // Every other byte must be zero, so a stray bit anywhere fails the case.
        for (size_t i = 0; i < packed.size(); ++i) ASSERT_EQ(packed[i], i == c.byte ? c.value : 0) << i;
    }
}

TEST_F(LogoTest, PixelsBeyondTheLargestPictureAreCutOff) {
    // A dot right of the 256th column and one below the 32nd row of a type 0 picture.
    const Bytes packed = SendAndCollect(0, Picture(300, 40, {{256, 0}, {0, 32}, {255, 31}}));
    // Type 0 crops to 256 by 32: the dots at column 256 and row 32 vanish, and only (255,31)
    // remains, in the last byte of band 3.
    ASSERT_EQ(packed.size(), 1024u);
    for (size_t i = 0; i < packed.size(); ++i) ASSERT_EQ(packed[i], i == 3 * 256 + 255 ? 0x80 : 0) << i;
}

TEST_F(LogoTest, OneBitPicturesTakeTheirBlackPaletteColourAsDots) {
    // The same dots with black at index 1 and, reversed, at index 0.
    for (bool blackFirst : {false, true}) {
        SCOPED_TRACE(blackFirst);
        const int blackIndex = blackFirst ? 0 : 1;
        // Eight rows of 16 indices, all the non-black index except one.
        std::vector<std::vector<int>> indices(8, std::vector<int>(16, 1 - blackIndex));
        indices[2][3] = blackIndex;
        const std::string path = dir_ + "/mono.bmp";
        WriteOneBitBmp(path, indices, blackFirst);
        SetDisplayType(0);
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetLogoFile(path));
        const std::vector<Bytes> packets = LogoPackets();
        ASSERT_EQ(packets.size(), 2u);
        // Row 2, column 3 packs on type 0 into byte 3, bit 2, which sits at offset 3 + 3 after the
        // packet prefix; both palette orders must give the same byte, so the colour counts and not
        // the index.
        for (size_t i = 3; i < packets[1].size(); ++i) ASSERT_EQ(packets[1][i], i == 3 + 3 ? 0x04 : 0) << i;
    }
}

TEST_F(LogoTest, ColourPicturesMakeDotsOfDarkPixels) {
    // Black is a dot, white and a middle grey are not, a grey just darker than the middle is.
    QImage image(8, 8, QImage::Format_RGB888);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(1, 0, qRgb(128, 128, 128));
    image.setPixel(2, 0, qRgb(127, 127, 127));
    image.setPixel(3, 0, qRgb(255, 255, 255));
    const Bytes packed = SendAndCollect(1, image);
    // Type 1 with 8 columns needs one byte a row, 8 bytes in all, padded to one 256-byte block.
    ASSERT_EQ(packed.size(), 256u);
    // Pixels 0 and 2 are dots: black gives 0x80 and grey 127 gives 0x20, while grey 128 and white
    // give none.
    EXPECT_EQ(packed[0], 0x80 | 0x20);
    EXPECT_TRUE(std::all_of(packed.begin() + 1, packed.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(LogoTest, WithoutTheWindowALeftOverCancelIsNotLookedAt) {
    // With the progress window off, a cancel flag left set beforehand must neither stop the
    // transfer nor be cleared.
    data_.EnableShowProgress = false;
    data_.TerminateOperation = true;
    EXPECT_EQ(SendAndCollect(0, Picture(256, 32)).size(), 1024u);
    EXPECT_TRUE(data_.LastCmdOk);
    EXPECT_TRUE(data_.TerminateOperation);
}

TEST_F(LogoTest, AFileThatIsNoBmpSendsNothing) {
    // A PNG under a .bmp name, and text.
    const std::string png = dir_ + "/renamed.bmp";
    ASSERT_TRUE(Picture(16, 16).save(QString::fromStdString(png), "PNG"));
    const std::string text = dir_ + "/text.bmp";
    std::ofstream(text) << "not a picture";
    for (const std::string& path : {png, text}) {
        SCOPED_TRACE(path);
        scale_->ClearJournal();
        EXPECT_FALSE(engine_->SetLogoFile(path));
        // An unreadable picture ends in result 404 before anything is sent, and the engine is left
        // idle for the next call.
        EXPECT_EQ(data_.ResultCode, 404);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_FALSE(engine_->IsBusy());
    }
    EXPECT_FALSE(engine_->SetLogoFile(dir_ + "/missing.bmp"));
    // A file that does not exist gives 420 instead.
    EXPECT_EQ(data_.ResultCode, 420);
}

// A file cut short of what its header says it holds: the reader would make the missing
// rows up, so it sends nothing at all, not even the session's opening.
TEST_F(LogoTest, ABmpShorterThanItsHeaderSaysSendsNothing) {
    const std::string oneBit = dir_ + "/one-bit.bmp";
    WriteOneBitBmp(oneBit, std::vector<std::vector<int>>(8, std::vector<int>(16, 1)), true);
    const std::string oneBitBytes = ReadFile(oneBit);
    ASSERT_EQ(oneBitBytes.size(), 94u);
    const std::string colourBytes = ReadFile(Save(Picture(16, 8, {{3, 3}}), "colour.bmp"));
    // 16 pixels of 3 bytes are 48 bytes a row, already a multiple of 4, after a 54-byte header.
    ASSERT_EQ(colourBytes.size(), 54u + 48 * 8);
    std::string longerThanItSays = colourBytes;
    // Byte 2 is the low byte of the header's file-size field, so the header claims one byte more
    // than the file has.
    longerThanItSays[2] = static_cast<char>(longerThanItSays[2] + 1);  // the file size field, one more
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"one bit a pixel, cut to 70 bytes", oneBitBytes.substr(0, 70)},
        {"one bit a pixel, one byte short", oneBitBytes.substr(0, 93)},
        {"24 bits a pixel, cut to 150 bytes", colourBytes.substr(0, 150)},
        {"24 bits a pixel, one byte short", colourBytes.substr(0, colourBytes.size() - 1)},
        {"cut inside the palette", oneBitBytes.substr(0, 58)},
        {"cut inside the header", colourBytes.substr(0, 30)},
        {"whole rows, but the header's file size is one more", longerThanItSays},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ + "/cut.bmp";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        scale_->ClearJournal();
        // The code is set to something else first, so a 404 must come from this call.
        data_.ResultCode = 400;
        EXPECT_FALSE(engine_->SetLogoFile(path));
        EXPECT_EQ(data_.ResultCode, 404);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_TRUE(scale_->Journal().empty());
        // The picture loader itself must also refuse the cut file, where the file still exists.
        EXPECT_FALSE(std::filesystem::exists(path) && LoadLogoPicture(path).has_value());
    }
    // The whole files, and one with bytes to spare after its rows, are pictures.
    for (const std::string& bytes : {oneBitBytes, colourBytes, colourBytes + std::string(5, '\0')}) {
        const std::string path = dir_ + "/whole.bmp";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetLogoFile(path)) << data_.ResultCode;
        EXPECT_EQ(LogoPackets().size(), 2u);
    }
}

TEST_F(LogoTest, DebugCopiesGoToThePrivateTemporaryFolder) {
    const std::string tmp = dir_ + "/tmp";
    std::filesystem::create_directory(tmp);
    // The debug copies go to the temporary folder named by TMPDIR, here a folder of this test.
    setenv("TMPDIR", tmp.c_str(), 1);
    data_.Driver_EnableDebug = true;
    const Bytes packed = SendAndCollect(0, Picture(100, 20, {{0, 0}, {99, 15}}));
    // The variable is cleared straight after the transfer so later tests write nowhere here.
    unsetenv("TMPDIR");

    const std::optional<LogoPicture> copy = LoadLogoPicture(tmp + "/logo_int0.bmp");
    ASSERT_TRUE(copy.has_value());
    // The fitted picture is padded from 100 to 104 columns and keeps its 20 rows, with the dots
    // where they were and the new columns blank.
    EXPECT_EQ(copy->Width, 104);
    EXPECT_EQ(copy->Height, 20);
    EXPECT_TRUE(copy->Dot(0, 0));
    EXPECT_TRUE(copy->Dot(99, 15));
    EXPECT_FALSE(copy->Dot(100, 0));
    EXPECT_TRUE(std::filesystem::exists(tmp + "/logo_int_stream1.bmp"));
    // The first stream copy is empty, and the second holds the 208 bytes that open the packed
    // data.
    EXPECT_EQ(std::filesystem::file_size(tmp + "/logo_int_stream1.bmp"), 0u);
    const std::string stream = ReadFile(tmp + "/logo_int_stream2.bmp");
    ASSERT_EQ(stream.size(), 208u);
    EXPECT_EQ(Bytes(stream.begin(), stream.end()), Bytes(packed.begin(), packed.begin() + 208));
}

}  // namespace
}  // namespace engine_test
