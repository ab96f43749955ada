#include "centre/editor/scale_keyboard.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "centre/shell/live_weight.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

constexpr int kKeySize = 40, kPitch = 42;

}  // namespace

QFont Fitted(QFont font, const QString& text, int width) {
    // Smaller down to a size still read at a glance, then narrower: a caption
    // never leaves its key, so no letter of it is cut.
    while (font.pointSizeF() > kLeastCaptionPoints && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    // A font of any stretch is at its normal width.
    if (font.stretch() == QFont::AnyStretch && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setStretch(QFont::Unstretched);
    while (font.stretch() > 40 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setStretch(font.stretch() - 5);
    while (font.pointSizeF() > 1 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    return font;
}

QFont SmallCaptionFont(QFont font) {
    font.setPointSizeF(std::max(font.pointSizeF() * 0.7, kLeastCaptionPoints));
    return font;
}

KeyCaption FitCaption(const QFont& font, const QString& text, int width) {
    auto readable = [](const QFont& f) {
        return f.pointSizeF() >= kLeastCaptionPoints &&
               (f.stretch() == QFont::AnyStretch || f.stretch() >= kLeastCaptionStretch);
    };
    KeyCaption one{Fitted(font, text, width), {text}};
    if (readable(one.font) || text.size() < 4) return one;
    // A long word in two: the first half with a hyphen, the rest below.
    const int half = (static_cast<int>(text.size()) + 1) / 2;
    const QString first = text.left(half) + "-", second = text.mid(half);
    const QString longer =
        QFontMetrics(font).horizontalAdvance(first) >= QFontMetrics(font).horizontalAdvance(second) ? first
                                                                                                    : second;
    return {Fitted(font, longer, width), {first, second}};
}

namespace {

struct FunctionKey {
    const char *caption, *second;
};

// Rows 0 to 6, columns 0 to 3 of the function keys.
constexpr FunctionKey kFunctionKeys[7][4] = {
    {{"Print", ""}, {"AUTO", ""}, {"B Space", ""}, {"On", ""}},
    {{"Prog", ""}, {"Rebate", ""}, {"Pasword", ""}, {"connections", "Test"}},
    {{"PLU", ""}, {"Price", "Fix."}, {"Prices", "Edit"}, {"Edit.", "Units"}},
    {{"Copy", ""}, {"7", ""}, {"8", ""}, {"9", ""}},
    {{"Т", ""}, {"4", ""}, {"5", ""}, {"6", ""}},
    {{">0<", ""}, {"1", ""}, {"2", ""}, {"3", ""}},
    {{"С", ""}, {"0", ""}, {"00", ""}, {".", ""}},
};
constexpr int kFunctionLeft[4] = {608, 650, 692, 734};

// The letters printed on the numbered keys: the row, its first column, the letters.
struct LegendRow {
    int row, column;
    std::initializer_list<const char*> letters;
};

std::vector<ScaleKey> BuildKeys() {
    std::vector<ScaleKey> keys;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 14; ++c) {
            const int n = 14 * r + c + 1;
            keys.push_back({18 * r + c,
                            QRect(kPitch * c, kPitch * r, kKeySize, kKeySize),
                            QString::number(n),
                            QString::number(n + 112),
                            {}});
        }
    const LegendRow legends[] = {
        {0, 0, {"Esc", "@", "#", "$", "%", "&", "*", "(", ")", "<-", "->", "\\"}},
        {1, 0, {"Й", "Ц", "У", "К", "Е", "H", "Г", "Ш", "Щ", "З", "Ent."}},
        {2, 0, {"Ф", "Ы", "В", "А", "П", "Р", "О", "Л", "Д", "Ж", "Э", "!"}},
        {3, 0, {"Shift", "Я", "Ч", "С", "М", "И", "Т", "Ь", "Б", "<", ">", "?"}},
        {4, 4, {"Х", "Ъ", "Ю"}},
        {5, 3, {"\"", "'", "Space", "Space", "+", "-"}},
    };
    for (const LegendRow& row : legends) {
        int c = row.column;
        for (const char* letter : row.letters) keys[14 * row.row + c++].legend = QString::fromUtf8(letter);
    }
    for (int r = 0; r < 7; ++r)
        for (int k = 0; k < 4; ++k)
            keys.push_back({18 * r + 14 + k,
                            QRect(kFunctionLeft[k], kPitch * r, kKeySize, kKeySize),
                            QString::fromUtf8(kFunctionKeys[r][k].caption),
                            QString::fromUtf8(kFunctionKeys[r][k].second),
                            {}});
    return keys;
}

}  // namespace

const std::vector<ScaleKey>& ScaleKeys() {
    static const std::vector<ScaleKey> keys = BuildKeys();
    return keys;
}

// ---- The keys -----------------------------------------------------------------------

TScaleKeys::TScaleKeys(QWidget* parent) : QWidget(parent) {
    setObjectName("Keyboard");
    setFixedSize(sizeHint());
}

void TScaleKeys::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont big = font(), small = SmallCaptionFont(font());
    const std::vector<ScaleKey>& keys = ScaleKeys();
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
        const ScaleKey& key = keys[i];
        const bool function = i >= 112;
        p.setPen(QColor(0x50, 0x60, 0x78));
        p.setBrush(i == pressed_ ? QColor(0x9F, 0xB8, 0xD8)
                   : function    ? QColor(0xF4, 0xF0, 0xD8)
                                 : Qt::white);
        p.drawRoundedRect(QRectF(key.rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        const QRect inner = key.rect.adjusted(3, 2, -3, -2);
        // The second caption at the bottom; the main one centred in what is left
        // when it takes two lines.
        QRect captionRoom = inner;
        const QString second = key.second.isEmpty() ? QString()
                               : function           ? "(" + key.second + ")"
                                                    : key.second;
        const QFont secondFont = Fitted(small, second, inner.width());
        const KeyCaption caption =
            FitCaption(function && key.caption.size() > 4 ? small : big, key.caption, inner.width());
        if (caption.lines.size() > 1 && !second.isEmpty())
            captionRoom.setBottom(inner.bottom() - QFontMetrics(secondFont).height());
        p.setPen(Qt::black);
        p.setFont(caption.font);
        p.drawText(captionRoom, Qt::AlignCenter, caption.lines.join('\n'));
        p.setPen(QColor(0x30, 0x50, 0x90));
        if (!second.isEmpty()) {
            p.setFont(secondFont);
            p.drawText(inner, Qt::AlignBottom | Qt::AlignHCenter, second);
        }
        if (!key.legend.isEmpty()) {
            p.setFont(Fitted(small, key.legend, inner.width()));
            p.setPen(QColor(0xA0, 0x20, 0x20));
            p.drawText(inner, Qt::AlignTop | Qt::AlignLeft, key.legend);
        }
    }
}

void TScaleKeys::mousePressEvent(QMouseEvent* event) {
    const std::vector<ScaleKey>& keys = ScaleKeys();
    pressed_ = -1;
    for (int i = 0; i < static_cast<int>(keys.size()); ++i)
        if (keys[i].rect.contains(event->position().toPoint())) pressed_ = i;
    update();
}

void TScaleKeys::mouseReleaseEvent(QMouseEvent* event) {
    const int index = pressed_;
    pressed_ = -1;
    update();
    // A click is a press and a release on the same key.
    if (index >= 0 && ScaleKeys()[index].rect.contains(event->position().toPoint()) && onKeyClick)
        onKeyClick(index);
}

// ---- The window ---------------------------------------------------------------------

TScaleKeyboardForm::TScaleKeyboardForm(QWidget* owner, const QString& address, const centre::Seams& seams)
    : QDialog(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      scaleAddress_(address),
      seams_(seams) {
    // 1. The window.
    setObjectName("ScaleKeyboardForm");
    setWindowTitle("Virtual scale keyboard (to hold button emulation press Shift).");
    setStyleSheet("QDialog#ScaleKeyboardForm { background: #CADFF7; }");
    auto* layout = new QVBoxLayout(this);
    // The window is as large as what it holds, so the hint never lies over
    // the keys; it stays that size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(8, 8, 8, 8);
    Keyboard = new TScaleKeys(this);
    Keyboard->onKeyClick = [this](int index) { KeyboardKeyClick(index); };
    layout->addWidget(Keyboard);
    // The free corner under the function keys holds the hold button.
    butShift = new QPushButton("Button holding emulation", Keyboard);
    butShift->setObjectName("butShift");
    butShift->setCheckable(true);
    butShift->setFocusPolicy(Qt::NoFocus);
    butShift->setGeometry(kFunctionLeft[0], kPitch * 7, kFunctionLeft[3] + kKeySize - kFunctionLeft[0],
                          kKeySize);
    // The caption fits the button's face, inside its frame.
    butShift->setFont(Fitted(butShift->font(), butShift->text(), butShift->width() - 16));
    HTMLabel1 = new QLabel(this);
    HTMLabel1->setObjectName("HTMLabel1");
    HTMLabel1->setAlignment(Qt::AlignCenter);
    HTMLabel1->setWordWrap(true);
    HTMLabel1->setText(
        "<FONT color=\"#FF0080\">In order to emulate a scale button holding, prior to pressing the "
        "correspondent "
        "SW button,<BR>press and hold <B><FONT color=\"#0000FF\">Shift</FONT></B> or use the button holding "
        "emulation button.</FONT>");
    layout->addWidget(HTMLabel1);
    auto* boxes = new QHBoxLayout;
    chkKeyLock = new QCheckBox("Block scale keyboard", this);
    chkKeyLock->setObjectName("chkKeyLock");
    chkKeyLock->setChecked(true);
    chkKeySound = new QCheckBox("Turn buttons sounds off", this);
    chkKeySound->setObjectName("chkKeySound");
    chkKeySound->setChecked(true);
    for (QCheckBox* box : {chkKeyLock, chkKeySound}) {
        box->setFocusPolicy(Qt::NoFocus);
        boxes->addWidget(box);
    }
    boxes->addStretch();
    layout->addLayout(boxes);
    labNoAnswer = new QLabel(kScaleDidNotAnswer, this);
    labNoAnswer->setObjectName("labNoAnswer");
    labNoAnswer->setStyleSheet("color: #FF0000; font-weight: bold;");
    // Its room is kept while it is hidden: the window does not jump.
    QSizePolicy keep = labNoAnswer->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    labNoAnswer->setSizePolicy(keep);
    labNoAnswer->hide();
    layout->addWidget(labNoAnswer);
    panelDisplayInfo_Disp = new TDisplayPanel(this, ReadoutWindow::Keyboard);
    layout->addWidget(panelDisplayInfo_Disp, 1);
    connect(chkKeyLock, &QCheckBox::clicked, this, [this] { chkKeyLockClick(); });
    connect(chkKeySound, &QCheckBox::clicked, this, [this] { chkKeySoundClick(); });
    TimerDisplayInfo = new QTimer(this);
    TimerDisplayInfo->setObjectName("TimerDisplayInfo");
    TimerDisplayInfo->setSingleShot(true);
    TimerDisplayInfo->setInterval(kPollMs);
    connect(TimerDisplayInfo, &QTimer::timeout, this, [this] { TimerDisplayInfoTimer(); });

    // 2. The second monitor when there are several, else the only one.
    const QList<QRect> screens = centre::ScreenRects(seams_);
    layout->activate();
    if (!screens.isEmpty()) move(centre::CentredOn(screens.value(screens.size() > 1 ? 1 : 0), size()));

    // 3.-4. The driver and the address: nothing reaches the scale yet.
    com::OleObject driver = ScaleDriver(seams_.createObject, address);
    // 5.-9. The link test, the lock, the capabilities and the first poll run
    // on the scale's worker; the window is shown at once and every control
    // answers meanwhile. From the lock on, every way out unlocks the scale's
    // keyboard.
    link_ = new TScaleLink(std::move(driver), this, address);
    connect(link_, &TScaleLink::KeyboardOpened, this,
            [this](const KeyboardOpening& opening) { Opened(opening); });
    connect(link_, &TScaleLink::KeyboardOpenFailed, this, [this](const QString& message) {
        // A driver that cannot say whether the scale keeps error states: the
        // window closes, and its close unlocks.
        ShowCallError(message);
        reject();
        FormDestroy();
    });
    connect(link_, &TScaleLink::DisplayPolled, this, [this](const DisplayPoll& poll) { Polled(poll); });
    connect(link_, &TScaleLink::DisplayPollFailed, this, [this](const QString& message) {
        ShowCallError(message);
        RestartPoll();
    });
    link_->OpenKeyboard(chkKeyLock->isChecked(), chkKeySound->isChecked());
}

void TScaleKeyboardForm::Opened(const KeyboardOpening& opening) {
    opened_ = true;
    openAgain_ = !opening.answered;
    labNoAnswer->setVisible(!opening.answered);
    if (!opening.answered) {
        // Said at once; the boxes and the read-out stay as they are (a silent
        // scale tells nothing of its firmware), and the opening is tried
        // again at the poll's silent pace until the scale answers.
        RestartPoll();
        return;
    }
    // 6. Firmware without an error-state log takes neither box.
    chkKeyLock->setVisible(!opening.noErrorStates);
    chkKeySound->setVisible(!opening.noErrorStates);
    // 7. The tare read-out.
    NoTareWeightFlag = opening.noTareWeight;
    panelDisplayInfo_Disp->SetNoTareWeight(NoTareWeightFlag);
    // 8.
    panelDisplayInfo_Disp->Clear();
    // 9. The first poll.
    TimerDisplayInfoTimer();
}

TScaleKeyboardForm::~TScaleKeyboardForm() {
    FormDestroy();
}

void TScaleKeyboardForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    TimerDisplayInfo->stop();
    // Whatever the lock box says: the scale is never left locked. The unlock
    // runs on the scale's worker after the window is gone; when it fails, the
    // person is told, over the window that opened the keyboard if it is still there.
    centre::Prompter* prompter = seams_.prompter;
    QPointer<QWidget> owner = parentWidget();
    const QString address = scaleAddress_;
    link_->UnlockAtClose([prompter, owner, address, tell = TellUnlockFailed](const QString& reason) {
        const QString text =
            centre::Str(centre::kStrKeyboardUnlockError) + " (" + address + ": " + reason + ")";
        if (owner && tell) {
            tell("<B><FONT color=\"#FF0000\">" + text.toHtmlEscaped() + "</FONT></B>");
            return;
        }
        if (prompter)
            prompter->Show(owner.data(), centre::Str(centre::kStrErrorCaption), text, centre::BoxIcon::Error);
    });
}

void TScaleKeyboardForm::WaitUnlocks() {
    centre::ScaleWorker::WaitClosedEnded(std::chrono::seconds(60));
    // Their reports, shown.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance());
}

void TScaleKeyboardForm::KeyboardKeyClick(int index) {
    const std::vector<ScaleKey>& keys = ScaleKeys();
    if (index >= 0 && index < static_cast<int>(keys.size()) && keys[index].value <= 999) {
        const bool held = butShift->isChecked() || (centre::HeldModifiers(seams_) & Qt::ShiftModifier);
        link_->PressKey(keys[index].value, held);
    }
    // The hold button acts for one key, unless Shift stays pressed.
    butShift->setChecked(centre::HeldModifiers(seams_) & Qt::ShiftModifier);
}

void TScaleKeyboardForm::FormKeyDownUp(int key, Qt::KeyboardModifiers shift) {
    if (key == Qt::Key_Shift) butShift->setChecked(shift & Qt::ShiftModifier);
}

void TScaleKeyboardForm::keyPressEvent(QKeyEvent* event) {
    // Platforms differ in whether a Shift key's own press and release count
    // in its modifiers: the press holds Shift, the release lets it go.
    FormKeyDownUp(event->key(), event->key() == Qt::Key_Shift ? event->modifiers() | Qt::ShiftModifier
                                                              : event->modifiers());
    if (event->key() != Qt::Key_Shift) QDialog::keyPressEvent(event);
}

void TScaleKeyboardForm::keyReleaseEvent(QKeyEvent* event) {
    FormKeyDownUp(event->key(), event->key() == Qt::Key_Shift ? event->modifiers() & ~Qt::ShiftModifier
                                                              : event->modifiers());
    if (event->key() != Qt::Key_Shift) QDialog::keyReleaseEvent(event);
}

void TScaleKeyboardForm::chkKeyLockClick() {
    link_->SetKeyboardLock(chkKeyLock->isChecked());
}

void TScaleKeyboardForm::chkKeySoundClick() {
    link_->SetKeySound(chkKeySound->isChecked());
}

void TScaleKeyboardForm::ShowCallError(const QString& message) {
    seams_.prompter->Show(this, centre::Str(centre::kStrErrorCaption),
                          centre::Str(centre::kStrAboutDriverCallError) + "(" + message + ")",
                          centre::BoxIcon::Error);
}

void TScaleKeyboardForm::TimerDisplayInfoTimer() {
    TimerDisplayInfo->stop();
    // Polls never overlap: the next one is timed from this one's answer, and
    // none runs while its error box is open.
    if (!opened_ || destroyed_) return;
    if (openAgain_) {
        // Nothing of the scale is known yet: its link test, lock and sound first.
        opened_ = false;
        link_->OpenKeyboard(chkKeyLock->isChecked(), chkKeySound->isChecked());
        return;
    }
    link_->PollDisplay();
}

void TScaleKeyboardForm::RestartPoll() {
    if (destroyed_) return;
    // 300 ms while the scale answers, longer while it does not.
    TimerDisplayInfo->setInterval(link_->DisplayIntervalMs());
    TimerDisplayInfo->start();
}

void TScaleKeyboardForm::Polled(const DisplayPoll& poll) {
    // A scale that does not answer: the read-out stays, and the window says so.
    // What the driver says of the display then is its guess, not the scale's.
    if (poll.answered) panelDisplayInfo_Disp->setVisible(!poll.noDisplayInfo);
    labNoAnswer->setVisible(!poll.answered);
    if (poll.answered) {
        DecimalPosition = poll.decimalPosition;
        panelDisplayInfo_Disp->Apply(ReadOut(poll.display, DecimalPosition, NoTareWeightFlag,
                                             ReadoutWindow::Keyboard, centre::SystemLocale(seams_)));
    }
    RestartPoll();
}

}  // namespace editor
