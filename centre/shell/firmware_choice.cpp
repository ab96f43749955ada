/*
 * Lets the user pick a serial port and a terminal firmware file, and shows the version and
 * hardware type read from the file's header. ReadFirmwareHeader reads a 16-byte block at a fixed
 * offset and builds both texts from it. TSelectCOMPortForm builds its widgets, fills the port
 * list, restores the last port, file and check state from the "SelectCOMPort" node, and reads the
 * header once before it is shown. The choice goes into SelectedPort and SelectedFileName on OK.
 * The destructor writes the current choice back, whether the dialog was accepted or not.
 */
#include "centre/shell/firmware_choice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <fstream>
#include <stdexcept>

#include "centre/shell/strings.h"
#include "platform/text/text.h"

namespace centre {

namespace {

// The header block is bytes 32 to 47 of the file, so 16 bytes are read.
constexpr std::streamoff kHeaderOffset = 32;
constexpr std::streamoff kHeaderEnd = 48;  // a file must be longer than this

// Header bytes are characters of the 8-bit code page, taken as they come.
QString Chars(const std::string& header, size_t offset, size_t length) {
    // The substring is cut from the raw bytes before conversion, so offsets count bytes and not
    // converted characters.
    return QString::fromStdString(text::Cp1251ToUtf8(std::string_view(header).substr(offset, length)));
}

// Blanks and control characters off both ends.
QString TrimControls(const QString& s) {
    // Any code point up to 32 counts as a blank here, so a tag padded with NUL bytes, such as
    // "OBF\0", trims to "OBF".
    qsizetype from = 0, to = s.size();
    while (from < to && s[from].unicode() <= ' ') ++from;
    while (to > from && s[to - 1].unicode() <= ' ') --to;
    return s.mid(from, to - from);
}

}  // namespace

FirmwareHeader ReadFirmwareHeader(const QString& fileName) {
    FirmwareHeader header;
    const QFileInfo info(fileName);
    // An empty name, a missing path or a folder gives a header with exists false and both texts
    // empty; no exception is thrown.
    if (fileName.isEmpty() || !info.exists() || !info.isFile()) return header;
    header.exists = true;
    std::ifstream in(fileName.toStdString(), std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file \"" + fileName.toStdString() + "\"");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A file of 48 bytes or fewer holds no full header block. The version gets a fixed message and
    // the type stays empty, and the dialog shows both.
    if (size <= kHeaderEnd) {
        header.version = QString::fromUtf8("Файл не содержит прошивки для Tovrin Terminal");
        return header;
    }
    // The buffer is sized from the two offsets (48 − 32 = 16), and the read must fill all of it or
    // an exception is thrown.
    std::string bytes(static_cast<size_t>(kHeaderEnd - kHeaderOffset), '\0');
    in.seekg(kHeaderOffset);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("Cannot read file \"" + fileName.toStdString() + "\"");
    // Offsets below are relative to byte 32 of the file.
    const QString tag = TrimControls(Chars(bytes, 12, 4));
    // The version is built as b0 "." b1–2 "." b3–5, then a fixed separator and the pairs at 10, 8
    // and 6, in that order, the last after a literal "20", then the trimmed tag in brackets. For
    // example, the bytes "1","02","345","24","06","15" read "1.02.345 … 15.06.2024 […]".
    header.version = Chars(bytes, 0, 1) + "." + Chars(bytes, 1, 2) + "." + Chars(bytes, 3, 3) +
                     QString::fromUtf8(" от ") + Chars(bytes, 10, 2) + "." + Chars(bytes, 8, 2) + ".20" +
                     Chars(bytes, 6, 2) + " [" + tag + "]";
    // Only an exact "OBF" tag after trimming selects the first type text. Any other tag, including
    // an empty one, gives the second.
    header.type = tag == "OBF" ? "Tovrin Terminal rev.2" : "Vardex";
    return header;
}

QStringList SortPortNames(QStringList ports) {
    // A plain text sort, so "COM10" sorts before "COM2".
    ports.sort(Qt::CaseSensitive);
    return ports;
}

QStringList SystemSerialPorts() {
    QStringList ports;
    // The device path, which the driver opens as it is.
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) ports << port.systemLocation();
    return ports;
}

TSelectCOMPortForm::TSelectCOMPortForm(QWidget* parent, MProgrammSettings& settings, const Seams& seams,
                                       PortSource ports)
    : QDialog(parent), settings_(settings), seams_(seams) {
    setObjectName("SelectCOMPortForm");
    setWindowTitle("Terminal Firm Ware parameters");
    resize(460, 250);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    strFileName = new QLineEdit;
    strFileName->setObjectName("strFileName");
    butBrowse = new QToolButton;
    butBrowse->setObjectName("butBrowseFileName");
    butBrowse->setText("...");
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(strFileName);
    fileRow->addWidget(butBrowse);
    form->addRow("Firm Ware file:", fileRow);

    comboCOMPort = new QComboBox;
    comboCOMPort->setObjectName("comboCOMPort");
    comboCOMPort->setEditable(true);
    form->addRow(QString::fromUtf8("СОМ-port:"), comboCOMPort);

    strVersion = new QLineEdit;
    strVersion->setObjectName("strVersion");
    strVersion->setReadOnly(true);
    form->addRow("Firmware version:", strVersion);
    strType = new QLineEdit;
    strType->setObjectName("strType");
    strType->setReadOnly(true);
    form->addRow("Hardware type:", strType);

    chkNotSave = new QCheckBox("Dont save firm ware on flash disk");
    chkNotSave->setObjectName("chkNotSave");
    layout->addWidget(chkNotSave);

    auto* buttons = new QHBoxLayout;
    butHelp = new QToolButton;
    butHelp->setObjectName("butHelp");
    butHelp->setText("?");
    butHelp->setCheckable(true);
    butHelp->setToolTip("How to prepare the terminal for the firmware update");
    butOk = new QPushButton("Start update");
    butOk->setObjectName("butOk");
    butCancel = new QPushButton("Cancel");
    butCancel->setObjectName("butCancel");
    buttons->addWidget(butHelp);
    buttons->addStretch();
    buttons->addWidget(butOk);
    buttons->addWidget(butCancel);
    layout->addLayout(buttons);

    PopupText = new QLabel(this, Qt::ToolTip);
    PopupText->setObjectName("PopupText");
    PopupText->setTextFormat(Qt::RichText);
    PopupText->setWordWrap(true);
    PopupText->setFixedWidth(360);
    PopupText->setMargin(8);
    PopupText->setAutoFillBackground(true);

    connect(strFileName, &QLineEdit::textChanged, this,
            [this] { Guarded(*seams_.prompter, this, [this] { strFileNameChange(); }); });
    connect(butBrowse, &QToolButton::clicked, this,
            [this] { Guarded(*seams_.prompter, this, [this] { BrowseFile(); }); });
    connect(butOk, &QPushButton::clicked, this, [this] { butOkClick(); });
    connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(butHelp, &QToolButton::toggled, this, [this](bool down) { butHelpClick(down); });

    // A null PortSource gives an empty list. Otherwise the first port in sorted order is selected
    // until the stored port is found.
    comboCOMPort->addItems(SortPortNames(ports ? ports() : QStringList{}));
    if (comboCOMPort->count() > 0) comboCOMPort->setCurrentIndex(0);

    cfg::Document doc = OpenConfigDocument(settings_);
    cfg::Node& node = GetOrCreateChildNode(*doc.Root(), "SelectCOMPort");
    // The stored port is applied only when the list holds it. A port that is gone leaves the first
    // entry selected, and the editable combo keeps it.
    const QString port = QString::fromStdString(ReadConfigValue(node, "COMPort", std::string()));
    const int found = comboCOMPort->findText(port, Qt::MatchFixedString);  // letter case ignored
    if (!port.isEmpty() && found >= 0) comboCOMPort->setCurrentIndex(found);
    // The default is the edit's text, which is still empty at this point, so a missing "FileName"
    // value leaves the field blank.
    const QString file =
        QString::fromStdString(ReadConfigValue(node, "FileName", strFileName->text().toStdString()));
    {
        // Read here, not through the change signal: a file that cannot be
        // read makes the construction fail rather than show a box first.
        const QSignalBlocker block(strFileName);
        strFileName->setText(file);
    }
    // A file that cannot be opened or read throws out of the constructor from here, with no error
    // box.
    strFileNameChange();
    chkNotSave->setChecked(ReadConfigValue(node, "NotSave", false));

    // The preparation steps are on the screen as soon as the dialog opens.
    butHelp->setChecked(true);
}

// Runs on every close, accepted or cancelled, so the last port, file and check state are always
// saved. Exceptions are swallowed because a destructor must not throw.
TSelectCOMPortForm::~TSelectCOMPortForm() {
    try {
        StoreChoice();
    } catch (...) {
        // A folder that cannot hold the file loses the remembered choice only.
    }
}

// Opens the configuration afresh, overwrites the three values under "SelectCOMPort" and saves it
// to the settings' file name.
void TSelectCOMPortForm::StoreChoice() {
    cfg::Document doc = OpenConfigDocument(settings_);
    cfg::Node& node = GetOrCreateChildNode(*doc.Root(), "SelectCOMPort");
    WriteConfigValue(node, "COMPort", comboCOMPort->currentText().toStdString());
    WriteConfigValue(node, "FileName", strFileName->text().toStdString());
    WriteConfigValue(node, "NotSave", chkNotSave->isChecked());
    doc.Save(settings_.ConfigFileName);
}

void TSelectCOMPortForm::strFileNameChange() {
    const FirmwareHeader header = ReadFirmwareHeader(strFileName->text());
    // For a missing file only the version is cleared, so strType keeps the last type shown.
    if (!header.exists) {
        strVersion->clear();
        return;
    }
    strVersion->setText(header.version);
    strType->setText(header.type);
}

// The results are copied into public fields before accept(), so the caller can read them after
// exec() returns.
void TSelectCOMPortForm::butOkClick() {
    SelectedPort = comboCOMPort->currentText();
    SelectedFileName = strFileName->text();
    accept();
}

// The popup is a separate tool-tip window. adjustSize() runs before it is moved, so its height
// fits the help text, and its top-left corner is placed at the dialog's lower-left corner in
// screen coordinates.
void TSelectCOMPortForm::butHelpClick(bool down) {
    if (!down) {
        PopupText->hide();
        return;
    }
    PopupText->setText(Str(kStrTerminalFlashHelp));
    PopupText->adjustSize();
    const QPoint below = mapToGlobal(QPoint(0, height()));
    PopupText->move(below);
    PopupText->show();
}

// The constructor's setChecked(true) placed the popup before the dialog had a screen position.
// Calling the handler again here moves it under the dialog.
void TSelectCOMPortForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed again under the dialog now that it has its place on the screen.
    if (butHelp->isChecked()) butHelpClick(true);
}

// The file box starts in the folder of the current name with that name preselected. Its filter is
// given as pipe-separated name and pattern pairs.
void TSelectCOMPortForm::BrowseFile() {
    const QFileInfo current(strFileName->text());
    const QString chosen = seams_.files->OpenFile(this, "Select termianl Firm Ware",
                                                  "BIN-files (*.bin)|*.bin|All files (*.*)|*.*",
                                                  current.fileName(), current.absolutePath());
    // A cancelled box returns an empty string and leaves the field as it was. A chosen file
    // changes the text, so the guarded change handler reads its header.
    if (!chosen.isEmpty()) strFileName->setText(chosen);
}

}  // namespace centre
