#pragma once

// The visible progress window: a small tool window that stays on top, centred on the
// screen, with a bar, the operation's caption and a "Terminate" button.

#include <memory>

#include "driver/engine/progress_form.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

class TQtProgressForm : public TProgressForm {
  public:
    TQtProgressForm();
    ~TQtProgressForm() override;

    void SetDescription(const std::u16string& text) override;
    void SetPosition(int position) override;
    int Position() const override { return position_; }
    void SetMax(int max) override;
    int Max() const override { return max_; }
    void Show() override;
    bool IsShown() const override;
    void ProcessMessages() override;

    QDialog* Window() const { return window_.get(); }

  private:
    void ShowPosition();

    std::unique_ptr<QDialog> window_;
    QProgressBar* ProgressBar = nullptr;
    QLabel* labDesc = nullptr;
    QPushButton* BitBtn1 = nullptr;
    int position_ = 0;
    int max_ = 100;
};
