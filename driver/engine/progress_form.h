#pragma once

// The progress window of long transfers. Where no window can be shown (the service,
// worker threads, tests without a QApplication) a silent form keeps the same state, so a
// transfer runs the same steps either way.

#include <memory>
#include <string>

class TProgressForm {
  public:
    virtual ~TProgressForm();

    // Set by the window's "Terminate" button; never reset during the window's life.
    bool TerminateClicked = false;

    // The caption text of the operation, shown centred in the window.
    virtual void SetDescription(const std::u16string& text) = 0;
    virtual void SetPosition(int position) = 0;
    virtual int Position() const = 0;
    virtual void SetMax(int max) = 0;
    virtual int Max() const = 0;
    virtual void Show() = 0;
    virtual bool IsShown() const = 0;
    // Lets the thread's pending window messages run (repaint, the button).
    virtual void ProcessMessages() = 0;
};

// Keeps position, maximum and description; shows nothing and processes nothing.
class TSilentProgressForm : public TProgressForm {
  public:
    void SetDescription(const std::u16string& text) override { description_ = text; }
    const std::u16string& Description() const { return description_; }
    void SetPosition(int position) override { position_ = position; }
    int Position() const override { return position_; }
    void SetMax(int max) override { max_ = max; }
    int Max() const override { return max_; }
    void Show() override { shown_ = true; }
    bool IsShown() const override { return shown_; }
    void ProcessMessages() override {}

  private:
    std::u16string description_;
    int position_ = 0;
    int max_ = 100;
    bool shown_ = false;
};

// The window's caption string of an operation (4000-4016); empty for an unknown id.
std::u16string ProgressCaption(int id);

// The label text SetDescription gives the window: the caption centred, in the
// window's colour and size.
std::u16string ProgressDescriptionHtml(const std::u16string& text);

// A Qt window when a QApplication exists and this is its thread, else a silent form.
std::unique_ptr<TProgressForm> CreateProgressForm();
