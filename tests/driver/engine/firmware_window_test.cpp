// The firmware package's window on a running QApplication (offscreen): shown whatever
// EnableShowProgress says, with the step captions in order. Each caption's window is
// saved as a screenshot in the build folder's screenshots/.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "tests/driver/engine/engine_fixture.h"
#include "tests/driver/engine/qt_test_application.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

QDialog* VisibleProgressWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "ProgressForm" && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    return nullptr;
}

// The caption between the label's markup.
QString CaptionOf(const QString& html) {
    const int start = html.indexOf('>', html.indexOf("<FONT")) + 1;
    return html.mid(start, html.indexOf("</FONT>") - start);
}

class FirmwareWindowTest : public EngineTest {
  protected:
    void SetUp() override {
        Application();
        EngineTest::SetUp();
        StartUdpScale();
    }
};

TEST_F(FirmwareWindowTest, PackageWindowShowsEveryStepCaption) {
    data_.EnableShowProgress = false;  // the package shows its window all the same
    const std::string image = dir_ + "/fw.hex";
    std::ofstream(image, std::ios::binary) << std::string(60 * 256, '\x33');
    const std::string manifest = dir_ + "/update.xml";
    std::ofstream(manifest) << "<ZemtaFirmwareUpdatePacket><!-- first the image -->"
                               "<UpdateFile>fw.hex</UpdateFile><Other/><?note?>"
                               "<ChangeScaleParam Device=\"2\"/></ZemtaFirmwareUpdatePacket>";

    // Every time the engine lets window messages run, this looks at the window.
    QStringList captions;
    int largestBar = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QDialog* window = VisibleProgressWindow();
        if (window == nullptr) return;
        const QString caption = CaptionOf(window->findChild<QLabel*>("labDesc")->text());
        largestBar = std::max(largestBar, window->findChild<QProgressBar*>("ProgressBar")->value());
        if (captions.isEmpty() || captions.back() != caption) {
            captions.push_back(caption);
            std::filesystem::create_directories(SCREENSHOT_DIR);
            const QString file = QString(SCREENSHOT_DIR "/firmware_window_%1.png").arg(captions.size());
            EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
        }
    });
    watch.start(0);

    ASSERT_TRUE(engine_->UpdateFirmware(manifest)) << data_.ResultCode;
    watch.stop();
    EXPECT_EQ(captions, (QStringList{"", "Update firmware...step 1", "Wait for restart...",
                                     "Change params...step 2", "Wait for restart..."}));
    EXPECT_EQ(largestBar, 60);
    EXPECT_EQ(VisibleProgressWindow(), nullptr);
}

}  // namespace
}  // namespace engine_test
