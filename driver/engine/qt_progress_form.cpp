#include "driver/engine/qt_progress_form.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <algorithm>

TQtProgressForm::TQtProgressForm() : window_(std::make_unique<QDialog>()) {
    QDialog* window = window_.get();
    window->setObjectName("ProgressForm");
    window->setWindowTitle("Work in progress...");
    // A tool window without a close box: the only way to stop the transfer is the
    // button, which the transfer notices at its next packet.
    window->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint);
    window->setFixedSize(264, 103);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    QFont font("Tahoma");
    font.setPointSize(8);
    window->setFont(font);

    labDesc = new QLabel(window);
    labDesc->setObjectName("labDesc");
    labDesc->setGeometry(0, 10, 264, 25);
    labDesc->setTextFormat(Qt::RichText);
    labDesc->setAlignment(Qt::AlignCenter);

    ProgressBar = new QProgressBar(window);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(16, 40, 230, 18);
    ProgressBar->setRange(0, max_);
    ProgressBar->setValue(0);

    BitBtn1 = new QPushButton("Terminate", window);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(87, 69, 89, 25);
    QObject::connect(BitBtn1, &QPushButton::clicked, [this] { TerminateClicked = true; });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(264 / 2, 103 / 2));
    }
}

TQtProgressForm::~TQtProgressForm() = default;

void TQtProgressForm::SetDescription(const std::u16string& text) {
    // The caption's size is relative to the label's font, which the toolkit draws larger
    // than the window is wide for the longer captions ("Update firmware...step 12"): the
    // label's font shrinks until the whole caption fits, so no step number is cut off.
    QFont font = labDesc->parentWidget()->font();
    labDesc->setFont(font);
    labDesc->setText(QString::fromStdU16String(ProgressDescriptionHtml(text)));
    while ((labDesc->sizeHint().width() > labDesc->width() ||
            labDesc->sizeHint().height() > labDesc->height()) &&
           font.pointSizeF() > 4) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        labDesc->setFont(font);
    }
}

void TQtProgressForm::SetPosition(int position) {
    position_ = position;
    ShowPosition();
}

void TQtProgressForm::SetMax(int max) {
    max_ = max;
    ProgressBar->setRange(0, std::max(max_, 1));
    ShowPosition();
}

// The bar refuses values outside its range; the position itself is kept as set.
void TQtProgressForm::ShowPosition() {
    ProgressBar->setValue(std::clamp(position_, ProgressBar->minimum(), ProgressBar->maximum()));
}

void TQtProgressForm::Show() {
    window_->show();
}

bool TQtProgressForm::IsShown() const {
    return window_->isVisible();
}

void TQtProgressForm::ProcessMessages() {
    QCoreApplication::processEvents();
}

std::unique_ptr<TProgressForm> CreateProgressForm() {
    // A widget may only be made on the GUI thread of a running QApplication; anywhere
    // else (a plain core application, a worker thread, no Qt at all) the window stays
    // invisible but the transfer still counts its steps.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app != nullptr && QThread::currentThread() == app->thread())
        return std::make_unique<TQtProgressForm>();
    return std::make_unique<TSilentProgressForm>();
}
