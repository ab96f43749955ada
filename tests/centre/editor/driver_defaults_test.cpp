// What the editor's windows take from the scale's driver object before its
// worker takes it: read once, with no exchange with the scale, and what a
// member raised is raised again when the value is asked for.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdexcept>
#include <string>
#include <vector>

#include "centre/editor/core/driver_defaults.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/core/scale_transfers.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/driver/automation/driver_fixture.h"

using namespace editor;

namespace {

// Each test runs the driver fixture's own setup first, then readies the centre application, then
// registers the driver with short timeouts, so every case starts with all three in place.
class DriverDefaultsRead : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        RegisterDriverWithShortTimeouts();
    }
};

// The settings properties the link is asked to read; the first test compares each one with what a
// freshly created driver answers for it.
const std::vector<std::string> kSettings = {"Settings_PrintTime", "Settings_Rounding", "Settings_BarcodeType",
                                            "Settings_UserBarCode"};

// The real driver: the link keeps what a fresh object answers, and the scale
// hears nothing of it.
TEST_F(DriverDefaultsRead, TheLinkKeepsWhatAFreshDriverAnswersWithoutAskingTheScale) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    // This object is never handed to the link; its answers are the reference values for the link's
    // defaults.
    com::OleObject fresh = CreateDriver();
    const GoodsDefaults goods = ReadGoodsDefaults(fresh);
    // The fresh object's settings are read only after this reset, matching the third test, where a
    // raising InitBufferSettings makes every settings read raise.
    fresh.Call("InitBufferSettings");
    {
        // The link lives in an inner scope so that it is destroyed before the wait for the worker
        // below; its factory builds real driver objects by name.
        TScaleLink link(ScaleDriver([](std::string_view id) { return com::CreateOleObject(id); },
                                    QString::fromStdString(scale->Address())),
                        kSettings, nullptr);
        const DriverDefaults& d = link.Defaults();
        EXPECT_EQ(d.Goods().values, goods.values);
        for (const std::string& property : kSettings)
            EXPECT_EQ(d.settings.Get(property).ToUtf8(), fresh.Get(property).ToUtf8()) << property;
        EXPECT_EQ(d.noAlignPLUName, fresh.Get("NoAlignPLUName").ToBool());
        EXPECT_EQ(d.noTareWeight, fresh.Get("NoTareWeight").ToBool());
        EXPECT_EQ(d.extFonts, fresh.Get("ExtFonts").ToBool());
        EXPECT_EQ(d.icePercent, fresh.Get("IcePercent").ToBool());
        EXPECT_EQ(d.productionDate, fresh.Get("ProductionDate").ToBool());
        EXPECT_EQ(d.displayType, fresh.Get("DisplayType").ToInt());
        EXPECT_TRUE(d.idle.read);
        EXPECT_EQ(d.idle.lastError, 0);
        EXPECT_EQ(d.idle.lastErrorMessage.toStdU16String(), fresh.Get("LastErrorMessage").ToText());
        // A property outside the list given to the link raises rather than yielding an empty
        // value.
        EXPECT_THROW(d.settings.Get("Settings_NotRead"), std::runtime_error);
    }
    // Once the link is gone, wait up to 30 seconds for the worker to end; only then is the
    // simulator's journal complete enough to show that the scale received nothing.
    centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(30));
    EXPECT_TRUE(scale->Journal().empty());
}

// Once the scale answers, the goods features and the display type are the
// scale's own: the goods dialog offers the ice glaze and the production date
// a scale keeps, and the logo is measured against its display.
TEST_F(DriverDefaultsRead, TheScalesOwnFeaturesReplaceTheFreshDriversOnceItAnswers) {
    // Each case sets the simulator's version and scale type and states which goods features the
    // link must report afterwards; for example, "00002617" with type 3 must report ice glaze but
    // no production date.
    struct Case {
        const char* version;
        uint8_t scaleType;
        bool icePercent, productionDate;
    } const cases[] = {
        {"00002666", 2, true, true},
        {"00002617", 3, true, false},
        {"00002542", 1, false, false},
    };
    // One fresh object serves all three cases, since its answers do not depend on the simulated
    // scale.
    com::OleObject fresh = CreateDriver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto scale = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale, nullptr);
        sim::IdentityConfig id = scale->Identity();
        id.version = c.version;
        id.scaleType = c.scaleType;
        scale->SetIdentity(id);
        {
            TScaleLink link(ScaleDriver([](std::string_view name) { return com::CreateOleObject(name); },
                                        QString::fromStdString(scale->Address())),
                            kSettings, nullptr);
            // Before any exchange, the link reports the fresh driver's features, whatever the
            // scale is.
            EXPECT_EQ(link.Defaults().icePercent, fresh.Get("IcePercent").ToBool());
            EXPECT_EQ(link.Defaults().productionDate, fresh.Get("ProductionDate").ToBool());
            std::optional<ScaleInfoReading> read;
            // The reading arrives through a signal, so the handler only stores it for the loop
            // below to see.
            QObject::connect(&link, &TScaleLink::InfoRead, [&](const ScaleInfoReading& r) { read = r; });
            ASSERT_TRUE(link.RequestInfo());
            QElapsedTimer waited;
            waited.start();
            // Events are processed in 20 ms slices for up to 20 seconds, because the signal is
            // delivered only while the event loop runs.
            while (!read && waited.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_TRUE(read.has_value());
            ASSERT_TRUE(read->answered);
            EXPECT_EQ(link.Defaults().icePercent, c.icePercent);
            EXPECT_EQ(link.Defaults().productionDate, c.productionDate);
            // After the answer, the display type is the one carried in the reading.
            EXPECT_EQ(link.Defaults().displayType, std::optional<int>(read->displayType));
        }
        centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(30));
    }
}

// A driver that lacks members or raises: the capabilities are missing, the
// features off, and the goods and settings defaults raise what it raised.
TEST_F(DriverDefaultsRead, WhatADriverLacksOrRaisesIsKeptForWhenItIsAsked) {
    struct Case {
        const char* what;
        bool capabilities, defaults, settingsReset;
    } const cases[] = {
        {"a driver with every member", true, true, true},
        {"an old driver without the capabilities", false, true, true},
        {"a driver without goods defaults and whose reset raises", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        centretest::StandInHandle d;
        // Set by the ExtFonts callback, so the test can tell whether the property was read at all.
        bool fontsAsked = false;
        if (c.capabilities) {
            d->Value("NoAlignPLUName", com::Variant(true));
            d->Value("NoTareWeight", com::Variant(false));
            d->Value("IcePercent", com::Variant(true));
            d->Value("ProductionDate", com::Variant(true));
            d->Value("DisplayType", com::Variant(int32_t{2}));
        }
        d->Property("ExtFonts", [&] {
            fontsAsked = true;
            return com::Variant(true);
        });
        if (c.defaults)
            for (const TGoodsFieldRow& field : kGoodsFields)
                if (field.DefaultMember) d->Value(field.DefaultMember, com::Variant(int32_t{3}));
        // When settingsReset is false this method raises, and that error must come back later from
        // each settings read.
        d->Method("InitBufferSettings", [&](const std::vector<com::Variant>&) -> com::Variant {
            if (!c.settingsReset) throw std::runtime_error("no buffer");
            return {};
        });
        d->Value("Settings_PrintTime", com::Variant(true));
        const DriverDefaults r = ReadDriverDefaults(d.Object(), {"Settings_PrintTime", "Settings_Missing"});
        EXPECT_EQ(r.noAlignPLUName.has_value(), c.capabilities);
        EXPECT_EQ(r.noTareWeight.has_value(), c.capabilities);
        // An old driver (no NoTareWeight) is not asked about fonts.
        EXPECT_EQ(fontsAsked, c.capabilities);
        EXPECT_EQ(r.extFonts.has_value(), c.capabilities);
        EXPECT_EQ(r.icePercent, c.capabilities);
        EXPECT_EQ(r.productionDate, c.capabilities);
        EXPECT_EQ(r.displayType.has_value(), c.capabilities);
        EXPECT_FALSE(r.idle.read);  // no LastError member
        if (c.defaults) {
            EXPECT_NO_THROW(r.Goods());
        } else {
            // With no goods default members, the error is kept and raised only when the goods
            // defaults are asked for.
            EXPECT_THROW(r.Goods(), std::runtime_error);
        }
        if (c.settingsReset) {
            EXPECT_TRUE(r.settings.Get("Settings_PrintTime").ToBool());
        } else {
            try {
                r.settings.Get("Settings_PrintTime");
                ADD_FAILURE() << "a reset that raised gave a value";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("no buffer"), std::string::npos) << e.what();
            }
        }
        // A setting the driver lacks raises in every case, whether or not the reset succeeded.
        EXPECT_THROW(r.settings.Get("Settings_Missing"), std::runtime_error);
    }
}

}  // namespace
