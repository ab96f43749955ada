#pragma once
// The virtual scale keyboard: a modal window that presses one networked
// scale's keys from the PC (held or not), locks the scale's own keyboard
// while it is open, and shows the scale's display every 300 ms. It drives the
// scale through a driver object of its own.

#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "centre/editor/core/scale_link.h"
#include "centre/editor/display_readout.h"
#include "centre/shell/seams.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace editor {

// One key of the scale: the code sent, where it sits, and its legends (the
// main one, a small second one, and the letter printed on the scale's key).
struct ScaleKey {
    int value;
    QRect rect;
    QString caption, second, legend;
};

// The 140 keys: the numbered keys 1 to 112 in reading order (indexes 0 to
// 111), then the function keys row by row (indexes 112 to 139).
const std::vector<ScaleKey>& ScaleKeys();

// The font, made smaller (then narrower) until text fits width.
QFont Fitted(QFont font, const QString& text, int width);

// A key's caption as painted: on one line when it fits width at a size read at
// a glance (kLeastCaptionPoints, no narrower than kLeastCaptionStretch), else
// broken in two with a hyphen, each line fitted.
struct KeyCaption {
    QFont font;
    QStringList lines;
};
// 6 points made "connections" of the Test key about 6 pixels high.
inline constexpr double kLeastCaptionPoints = 7.5;
inline constexpr int kLeastCaptionStretch = 60;
KeyCaption FitCaption(const QFont& font, const QString& text, int width);
// The font of the long function-key captions and the captions under them: smaller than
// the keys' own, never below kLeastCaptionPoints.
QFont SmallCaptionFont(QFont font);

// The keys, painted from the table; a click gives the key's index.
class TScaleKeys : public QWidget {
    Q_OBJECT
  public:
    explicit TScaleKeys(QWidget* parent);
    std::function<void(int)> onKeyClick;
    QSize sizeHint() const override { return {778, 341}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int pressed_ = -1;
};

class TScaleKeyboardForm : public QDialog {
    Q_OBJECT
  public:
    // Throws when the driver cannot be created or takes no address; nothing
    // reaches the scale then. Everything else runs on the scale's worker: a
    // driver that cannot say whether the scale keeps error states closes the
    // window with the error box, and unlocks what it locked.
    TScaleKeyboardForm(QWidget* owner, const QString& address, const centre::Seams& seams);
    ~TScaleKeyboardForm() override;

    static constexpr int kPollMs = 300;

    void KeyboardKeyClick(int index);
    void FormKeyDownUp(int key, Qt::KeyboardModifiers shift);
    void chkKeyLockClick();
    void chkKeySoundClick();
    void TimerDisplayInfoTimer();
    void FormDestroy();
    // Waits for the unlocks of closed windows still on their way to their
    // scales (they run off the window thread) and shows their reports; for
    // tests, never a window.
    static void WaitUnlocks();

    const QString& ScaleAddress() const { return scaleAddress_; }
    int DecimalPosition = 0;
    bool NoTareWeightFlag = false;

    TScaleKeys* Keyboard;
    QPushButton* butShift;
    QLabel* HTMLabel1;
    QCheckBox *chkKeyLock, *chkKeySound;
    TDisplayPanel* panelDisplayInfo_Disp;
    QTimer* TimerDisplayInfo;
    // Shown while the scale does not answer the display poll.
    QLabel* labNoAnswer;
    // Where a failed unlock at the close is told (text in the status line's
    // HTML): the line of the window that opened the keyboard, set by whoever
    // opens it. A box coming seconds later would take the next click meant for
    // something else; only with no such line (or its window gone) is it a box.
    std::function<void(const QString& html)> TellUnlockFailed;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    void ShowCallError(const QString& message);
    void Opened(const KeyboardOpening& opening);
    void Polled(const DisplayPoll& poll);
    void RestartPoll();

    TScaleLink* link_ = nullptr;
    QString scaleAddress_;
    centre::Seams seams_;
    bool opened_ = false;
    // The opening found no scale: each poll tick tries the opening again (the
    // link test, then the lock, the sound, what the firmware keeps).
    bool openAgain_ = false;
    bool destroyed_ = false;
};

}  // namespace editor
