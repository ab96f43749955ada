// The text-page, weight-unit, file and address members as a client meets them:
// ZemtaDriver.so created by ProgID, called by name against the simulated scale.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/file_commands.h"
#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

// The order matters. Index i is written at byte 14·i of the weight-unit page for the first nine
// names, and at 128 + 8·(i − 9) for the rest. WeightUnit_Currency, index 24, sits at 248.
const char16_t* const kUnitNames[] = {
    u"WeightUnit_50g",      u"WeightUnit_g",     u"WeightUnit_10g",   u"WeightUnit_100g",
    u"WeightUnit_Kg",       u"WeightUnit_Oz",    u"WeightUnit_Lb",    u"WeightUnit_500g",
    u"WeightUnit_600g",     u"WeightUnit_PCS1",  u"WeightUnit_PCS2",  u"WeightUnit_PCS3",
    u"WeightUnit_PCS4",     u"WeightUnit_PCS5",  u"WeightUnit_PCS6",  u"WeightUnit_PCS7",
    u"WeightUnit_PCS8",     u"WeightUnit_PCS9",  u"WeightUnit_PCS10", u"WeightUnit_PCS11",
    u"WeightUnit_PCS12",    u"WeightUnit_PCS13", u"WeightUnit_PCS14", u"WeightUnit_PCS15",
    u"WeightUnit_Currency",
};

// Each UTF-16 code unit is narrowed to one char. That is enough for the ASCII member names used
// here.
std::string Name(const char16_t* name) {
    return std::string(name, name + std::char_traits<char16_t>::length(name));
}

// Starts from DriverFixture::SetUp, then registers the driver with short timeouts, starts the
// simulated scale and points the driver's IPAddress at it.
class FileMembers : public DriverWithScaleFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        driver_ = RegisterDriverWithShortTimeouts();
        StartScale();
        driver_.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
    }
    int LastError() const { return driver_.Get("LastError").ToInt(); }
    // The stream is a temporary, so the file is closed and flushed by the end of the statement,
    // before the returned path is used.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    com::OleObject driver_;
};

// Setting ExtraMessage_DisplayAndPrint also sets ExtraMessage_Display. The members are emptied
// before GetExtraMessages, so the texts that come back can only have been read from the scale.
TEST_F(FileMembers, ExtraAndServiceMessagesByName) {
    driver_.Put("ExtraMessage_DisplayAndPrint", Variant(u"Скидки"));
    EXPECT_EQ(driver_.Get("ExtraMessage_Display").ToText(), u"Скидки");
    driver_.Put("ExtraMessage_PrintLine1", Variant(u"line one"));
    driver_.Put("ExtraMessage_PrintLine2", Variant(u"line two"));
    driver_.Call("SetExtraMessages");
    EXPECT_EQ(LastError(), 0);
    driver_.Put("ExtraMessage_Display", Variant(u""));
    driver_.Put("ExtraMessage_PrintLine1", Variant(u""));
    driver_.Call("GetExtraMessages");
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(driver_.Get("ExtraMessage_Display").ToText(), u"Скидки");
    EXPECT_EQ(driver_.Get("ExtraMessage_PrintLine1").ToText(), u"line one");

    // The member keeps the whole text; the write refuses what the scale's 8 bytes cannot hold.
    driver_.Put("ServiceMessage", Variant(u"ТехОбслуж12"));
    EXPECT_EQ(driver_.Get("ServiceMessage").ToText(), u"ТехОбслуж12");
    driver_.Call("SetServiceMessage");
    EXPECT_EQ(LastError(), 16);
    driver_.Put("ServiceMessage", Variant(u"ТехОбслу"));
    driver_.Call("SetServiceMessage");
    EXPECT_EQ(LastError(), 0);
    driver_.Put("ServiceMessage", Variant(u""));
    driver_.Call("GetServiceMessage");
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(driver_.Get("ServiceMessage").ToText(), u"ТехОбслу");
}

TEST_F(FileMembers, WeightUnitNamesByName) {
    for (size_t i = 0; i < std::size(kUnitNames); ++i)
        driver_.Put(Name(kUnitNames[i]), Variant(std::u16string(1, static_cast<char16_t>(u'a' + i))));
    driver_.Call("SetWeightUnit");
    EXPECT_EQ(LastError(), 0);
    const sim::Page packet = scale_->Memory().ReadPage(sim::kWeightUnitArea, 248);
    for (size_t i = 0; i < std::size(kUnitNames); ++i) {
        const size_t at = i < 9 ? 14 * i : 128 + 8 * (i - 9);
        EXPECT_EQ(packet[at], 'a' + i) << Name(kUnitNames[i]);
    }

    // GetWeightUnit reads nothing and leaves the outcome; InitWeightUnit empties every name.
    driver_.Put("IPAddress", Variant(u"bad address"));
    driver_.Call("TestLink");
    const int failed = LastError();
    ASSERT_NE(failed, 0);
    driver_.Call("GetWeightUnit");
    EXPECT_EQ(LastError(), failed);
    EXPECT_EQ(driver_.Get("WeightUnit_Kg").ToText(), u"e");
    driver_.Call("InitWeightUnit");
    EXPECT_EQ(LastError(), failed);
    for (const char16_t* name : kUnitNames) EXPECT_EQ(driver_.Get(Name(name)).ToText(), u"") << Name(name);
}

TEST_F(FileMembers, TemplateFontAndLogoFilesByName) {
    // 473 bytes with byte 3 set to 10 and byte 4 to 0 give ten elements. The file read back is 217
    // + 10·56 = 777 bytes. The Cyrillic file names pass through as UTF-8 paths.
    std::vector<uint8_t> label(473, 0x11);
    label[3] = 10;  // ten elements: the file read back is big enough to go out again
    label[4] = 0;
    const std::string labelPath = Write("этикетка.scr", label);
    driver_.Call("SetLabelFileExt", {Variant::FromUtf8(labelPath), Variant(2)});
    EXPECT_EQ(LastError(), 0);
    EXPECT_TRUE(driver_.Get("LastCmdOk").ToBool());
    const std::string back = (dir_ / "назад.scr").string();
    driver_.Call("GetLabelFile", {Variant::FromUtf8(back), Variant(2)});
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(std::filesystem::file_size(back), 217u + 10 * 56);
    driver_.Call("SetLabelFile", {Variant::FromUtf8(back)});
    EXPECT_EQ(LastError(), 0);
    driver_.Call("SetLabelFile", {Variant::FromUtf8((dir_ / "нет.scr").string())});
    // The missing file gives LastError 20, with its own message.
    EXPECT_EQ(LastError(), 20);
    EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(), u"File does not exist");

    // 300 bytes of 7 sent as font 1 show up at the first byte of page 273 of font area 4.
    driver_.Call("SetFontFile",
                 {Variant::FromUtf8(Write("шрифт.fnt", std::vector<uint8_t>(300, 7))), Variant(1)});
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(scale_->Memory().ReadPage(sim::FontArea(4), 273)[0], 7);
    driver_.Call("SetFonts");
    EXPECT_EQ(LastError(), 0);
    EXPECT_TRUE(driver_.Get("LastCmdOk").ToBool());
    // Font number 10 gives 47. The SetFonts that follows reports the same 47 with LastCmdOk false,
    // whereas after the good file it succeeded.
    driver_.Call("SetFontFile", {Variant::FromUtf8(Write("f.fnt", {1})), Variant(10)});
    EXPECT_EQ(LastError(), 47);
    driver_.Call("SetFonts");
    EXPECT_EQ(LastError(), 47);
    EXPECT_FALSE(driver_.Get("LastCmdOk").ToBool());

    // A 16×8 white image with one black pixel at the top-left corner. After loading it, that
    // single dot is the only set bit expected in the first logo byte.
    QImage logo(16, 8, QImage::Format_RGB888);
    logo.fill(Qt::white);
    logo.setPixel(0, 0, qRgb(0, 0, 0));
    const std::string logoPath = (dir_ / "логотип.bmp").string();
    ASSERT_TRUE(logo.save(QString::fromStdString(logoPath), "BMP"));
    driver_.Call("SetLogoFile", {Variant::FromUtf8(logoPath)});
    EXPECT_EQ(LastError(), 0);
    // The simulated scale is of type 0: layout 'D', the dot in bit 0 of the first byte.
    EXPECT_EQ(scale_->Memory().ReadPage(sim::kLogoArea, 0)[2], 'D');
    EXPECT_EQ(scale_->Memory().ReadPage(sim::kLogoArea, 1)[0], 0x01);
}

// SetScaleIPAddress stores the new address as four bytes in the scale's memory, but the driver
// keeps talking to the address it already had. An address ending in 0 is refused with LastError 2.
TEST_F(FileMembers, SetScaleIPAddressKeepsTheDriversAddress) {
    const std::u16string address = driver_.Get("IPAddress").ToText();
    driver_.Call("SetScaleIPAddress", {Variant(u"192.0.2.20")});
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(driver_.Get("IPAddress").ToText(), address);
    const sim::Page stored = scale_->Memory().ReadPage(sim::AddressArea(21), 0);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 4),
              (std::vector<uint8_t>{192, 0, 2, 20}));
    driver_.Call("SetScaleIPAddress", {Variant(u"192.0.2.0")});
    EXPECT_EQ(LastError(), 2);
}

}  // namespace
