#pragma once

// The seams the centre's benches hand a window: nobody answers a box (each is
// counted and printed, and a question is answered No), and no file is chosen.

#include <QString>
#include <cstdio>

#include "centre/shell/seams.h"

namespace bench {

class CountingPrompter final : public centre::Prompter {
  public:
    bool AskYesNo(QWidget*, const QString&, const QString& text, centre::BoxIcon) override {
        Note(text);
        return false;
    }
    void Show(QWidget*, const QString&, const QString& text, centre::BoxIcon) override { Note(text); }
    int boxes = 0;

  private:
    void Note(const QString& text) {
        ++boxes;
        std::printf("  (box: %s)\n", qPrintable(text.simplified()));
    }
};

class NoFiles final : public centre::FileChooser {
  public:
    QString OpenFile(QWidget*, const QString&, const QString&, const QString&, const QString&,
                     int*) override {
        return {};
    }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, int*) override { return {}; }
};

}  // namespace bench
