/*
 * Builds the About dialog: a description at the top, the program's version and date read from the
 * program file, and a driver group that ShowDriverInfo fills from one of two driver objects,
 * chosen by selector_. The constructor fills everything once, then fixes the dialog's size and
 * centres it on a screen. A left click on the heading label reaches labNameClick through
 * eventFilter, which flips the selector and refills the driver fields. An exception from any
 * driver read clears those fields and is shown in an error box through the prompter.
 */
#include "centre/shell/about_box.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "centre/shell/strings.h"
#include "common/system_utils.h"
#include "platform/text/text.h"

namespace centre {

namespace {

// Escapes the text and wraps it in centred, bold, blue HTML for the rich-text heading label.
QString Heading(const QString& text) {
    return "<p align=\"center\"><b><font color=\"#0000FF\">" + text.toHtmlEscaped() + "</font></b></p>";
}

QLineEdit* ReadOnlyField(const char* name) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setReadOnly(true);
    return field;
}

}  // namespace

// Keeps the first 16 characters of the date-and-seconds text, that is "dd.mm.yyyy hh:nn": 10 for
// the date, one space and 5 for the time, so the seconds are cut off.
QString DateTimeDMYHN(double value) {
    return QString::fromStdString(text::FormatDateTimeDMYHNS(value).substr(0, 16));
}

TAboutControlSoftForm::TAboutControlSoftForm(QWidget* owner, com::OleObject scaleDriver,
                                             com::OleObject secondDriver, com::OleObject serviceDriver,
                                             const QString& programPath, Prompter& prompter)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      scaleDriver_(std::move(scaleDriver)),
      serviceDriver_(std::move(serviceDriver)),
      prompter_(prompter) {
    (void)secondDriver;
    setObjectName("AboutControlSoftForm");
    setWindowTitle("About...");

    auto* picture = new QLabel;
    picture->setObjectName("imgLogo");
    picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* description = new QLabel;
    description->setObjectName("htmlDescription");
    description->setWordWrap(true);
    description->setTextFormat(Qt::RichText);
    // The link's href keeps the full mail link, while mid() strips the "mailto:" scheme from the
    // text the reader sees.
    description->setText(
        "<b>" + Str(kStrProgramTitle).toHtmlEscaped() +
        "</b><br>Keeps the list of your scales and terminals, tests and sets them up, and steers the "
        "scale load server that sends goods, labels and settings to every scale.<br><br>"
        "Questions and remarks: <a href=\"" +
        Str(kStrSupportMailLink) + "\">" + Str(kStrSupportMailLink).mid(QString("mailto:").size()) + "</a>");
    description->setOpenExternalLinks(true);
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addWidget(description, 1);

    auto* program = new QGridLayout;
    strVersion = ReadOnlyField("strVersion");
    strDate = ReadOnlyField("strDate");
    program->addWidget(new QLabel("Version:"), 0, 0);
    program->addWidget(strVersion, 0, 1);
    program->addWidget(new QLabel("Date:"), 0, 2);
    program->addWidget(strDate, 0, 3);

    labName = new QLabel;
    labName->setObjectName("labName");
    labName->setTextFormat(Qt::RichText);
    labName->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so the dialog filters the label's events and treats a
    // left-button release as the click.
    labName->installEventFilter(this);
    auto* driver = new QGridLayout;
    strDriverVersion = ReadOnlyField("strDriverVersion");
    strDriverDate = ReadOnlyField("strDriverDate");
    strDriverPath = ReadOnlyField("strDriverPath");
    labDriverPath = new QLabel;
    labDriverPath->setObjectName("labDriverPath");
    driver->addWidget(labName, 0, 0, 1, 4);
    driver->addWidget(new QLabel("Version:"), 1, 0);
    driver->addWidget(strDriverVersion, 1, 1);
    driver->addWidget(new QLabel("at"), 1, 2);
    driver->addWidget(strDriverDate, 1, 3);
    driver->addWidget(labDriverPath, 2, 0);
    driver->addWidget(strDriverPath, 2, 1, 1, 3);
    auto* driverBox = new QGroupBox;
    driverBox->setLayout(driver);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("butOk");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(program);
    layout->addWidget(driverBox);
    layout->addWidget(buttons);
    // The width is fixed first, so the word-wrapped description is measured against 460 pixels
    // when adjustSize later computes the height.
    setFixedWidth(460);

    const std::string program8 = programPath.toStdString();
    strVersion->setText(QString::fromStdString(GetFileVersionStr(program8)) + " (R)");
    strDate->setText(DateTimeDMYHN(GetFileDate(program8)));
    // The driver fields are filled before sizing, so a driver failure shows its error box during
    // construction, before the dialog itself appears.
    ShowDriverInfo();
    adjustSize();
    setFixedSize(size());
    // Uses the owner's screen, or the primary screen when there is no owner; when no screen is
    // found, the position is left unchanged.
    if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TAboutControlSoftForm::ShowDriverInfo() {
    // Selector 1 picks the service driver and any other value picks the scale driver; the heading
    // text follows the same choice.
    const com::OleObject& driver = selector_ == 1 ? serviceDriver_ : scaleDriver_;
    labName->setText(Heading(Str(selector_ == 1 ? kStrAboutServiceDriver : kStrAboutScaleDriver)));
    labDriverPath->setText(Str(kStrAboutPath));
    try {
        // Read first and shown together, so a failure leaves no field half filled.
        const QString version = QString::fromStdU16String(driver.Get("DriverVersion").ToText());
        const QString date = DateTimeDMYHN(driver.Get("DriverDate").ToDate());
        const QString path = QString::fromStdU16String(driver.Get("DriverPath").ToText());
        strDriverVersion->setText(version);
        strDriverDate->setText(date);
        strDriverPath->setText(path);
    } catch (const std::exception& e) {
        strDriverVersion->clear();
        strDriverDate->clear();
        strDriverPath->clear();
        prompter_.Show(this, Str(kStrErrorCaption),
                       Str(kStrAboutDriverCallError) + "(" + QString::fromUtf8(e.what()) + ")",
                       BoxIcon::Error);
    }
}

void TAboutControlSoftForm::labNameClick() {
    // With a service driver present: 0 becomes 1 and 1 becomes 0. Without one, the selector is
    // always 0.
    selector_ = selector_ == 0 && serviceDriver_ ? 1 : 0;
    ShowDriverInfo();
}

bool TAboutControlSoftForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == labName && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Guarded runs the click with the prompter, and returning true consumes the release. Every
        // other event goes on to QDialog.
        Guarded(prompter_, this, [this] { labNameClick(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace centre
