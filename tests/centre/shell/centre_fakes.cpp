#include "tests/centre/shell/centre_fakes.h"

#include <cstdlib>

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

void Screenshot(QWidget& widget, const std::string& name) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    widget.grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png"));
}

}  // namespace centretest

// Under the leak checker: the font library keeps a cache for the life of the
// process, which is not a leak of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
