#pragma once

// The one QApplication of a test program that drives windows: offscreen unless the
// environment names another platform.

#include <QApplication>

namespace engine_test {

inline QApplication& Application() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "engine_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

}  // namespace engine_test
