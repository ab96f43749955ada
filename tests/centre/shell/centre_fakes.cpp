#include "tests/centre/shell/centre_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QThread>

#include "platform/com/ole_object.h"
#include "tests/support/window_stall.h"

namespace centretest {

QApplication& App() {
    static int argc = 1;
    static char name[] = "centre-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

double SilentScaleTimeoutMs(const std::string& address) {
    return testutil::TimeOnOwnThread([&address] {
        // One object serves one thread: it is made, used and let go of on this one.
        com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        driver.Put("IPAddress", com::Variant(address.c_str()));
        driver.Call("TestLink");
        if (driver.Get("LastError").ToInt() == 0)
            throw std::runtime_error(address + " answered: it is not silent");
    });
}

void Screenshot(QWidget& widget, const std::string& name) {
    // Every window a test shows must fit a 1024 x 768 screen with its title
    // bar: what it holds may scroll, the window itself may not be larger.
    if (widget.isWindow()) {
        const QSize least = widget.minimumSizeHint().expandedTo(widget.minimumSize());
        EXPECT_LE(least.width(), kSmallScreen.width()) << name << " is too wide for 1024 x 768";
        EXPECT_LE(least.height(), kSmallScreen.height()) << name << " is too tall for 1024 x 768";
    }
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const QString file = QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png");
    const QImage shot = widget.grab().toImage();
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
    // A picture of the documentation ("docs-NAME") is the one docs/images/NAME.png shows,
    // pixel for pixel: a window that changed fails here until its picture is copied in.
    const std::string docs = "docs-";
    if (name.rfind(docs, 0) == 0) {
        const std::string shown = std::string(DOCS_IMAGE_DIR) + "/" + name.substr(docs.size()) + ".png";
        const QImage committed(QString::fromStdString(shown));
        EXPECT_FALSE(committed.isNull()) << shown << " is missing";
        const QImage was = committed.convertToFormat(QImage::Format_ARGB32);
        const QImage now = shot.convertToFormat(QImage::Format_ARGB32);
        if (was != now) {
            // Where they differ, and the picture kept under a name of its own, which a later
            // run that matches does not write over.
            std::string where = "of another size";
            if (was.size() == now.size()) {
                QRect differs;
                for (int y = 0; y < now.height(); ++y)
                    for (int x = 0; x < now.width(); ++x)
                        if (was.pixel(x, y) != now.pixel(x, y)) differs |= QRect(x, y, 1, 1);
                where = "differing within x " + std::to_string(differs.x()) + ".." +
                        std::to_string(differs.right()) + ", y " + std::to_string(differs.y()) + ".." +
                        std::to_string(differs.bottom());
            }
            const QString kept =
                QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".differs.png");
            shot.save(kept);
            ADD_FAILURE() << shown << " is not what the window shows now (" << shot.width() << " x "
                          << shot.height() << ", " << committed.width() << " x " << committed.height()
                          << " in the docs; " << where << ", kept as " << kept.toStdString()
                          << "); after a change to the window, "
                          << "copy the test's picture over it: cp " << file.toStdString() << " " << shown;
        }
    }
}

void WriteListedConfig(const std::filesystem::path& file, const std::vector<std::string>& entries) {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings><Common><FirstRun>"
           "false</FirstRun></Common></Settings><ScaleList count=\""
        << entries.size() << "\">";
    for (size_t i = 0; i < entries.size(); ++i)
        out << "<Scale" << i << ">" << entries[i] << "</Scale" << i << ">";
    out << "</ScaleList></KalmetorConfig>\n";
}

}  // namespace centretest

// Under the leak checker: the font library keeps a cache for the life of the
// process, which is not a leak of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
