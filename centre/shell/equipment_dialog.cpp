/*
 * The add and edit scale dialog: three tabs of fields (common data with the address, label
 * templates, fonts), an OK button enabled only while a name and a valid address are given, file
 * names proposed from the address, and a link test of the typed address on a worker of its own.
 * Fill loads an entry into the fields and Entry reads them back in the same order, by the same
 * array indexes. Runner keeps the driver, settings and seams from one Bind and builds a fresh form
 * on each Run, so no field state carries over between runs.
 */
#include "centre/shell/equipment_dialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "centre/shell/search_dialog.h"
#include "centre/shell/strings.h"
#include "common/system_utils.h"

namespace centre {

namespace {

// A bare line edit under the given object name; the caller places it in a layout, which then owns
// it.
QLineEdit* Edit(const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
}

// A 16x16 standard icon of the application style, hidden until a test result shows it.
QLabel* Picture(QStyle::StandardPixmap icon, const char* name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setPixmap(QApplication::style()->standardIcon(icon).pixmap(16, 16));
    label->setFixedSize(16, 16);
    // Its place is kept while it is hidden: the address field and the buttons beside it
    // stay where they are when a test's picture shows.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    return label;
}

// One caption per font slot, in the order of chkEnFont and strFontFile; the leading space parts
// the caption from its check box.
const char* const kFontCaptions[kFonts] = {" 8x16", " 8x24", " 16x32", " 12x24", " 8H16"};

}  // namespace

// The caller's member pointer is set through edit, and the row returned holds the stretched field
// and a "..." button. The browse box starts in the folder of the current text (none when the field
// is empty) with its file name proposed; a cancelled box returns an empty name and leaves the text
// as it was. Without a file seam the button does nothing. The lambda holds the field's pointer
// itself, not the reference parameter.
QWidget* TAddScaleForm::FileEdit(QLineEdit*& edit, const char* name, const QString& filter) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    edit = Edit(name);
    auto* browse = new QToolButton;
    browse->setText("...");
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    QLineEdit* target = edit;
    connect(browse, &QToolButton::clicked, this, [this, target, filter] {
        if (!seams_.files) return;
        QFileInfo current(target->text());
        QString chosen =
            seams_.files->OpenFile(this, "Open", filter, current.fileName(),
                                   target->text().isEmpty() ? QString() : current.absolutePath());
        if (!chosen.isEmpty()) target->setText(chosen);
    });
    return row;
}

// The title and the OK caption follow addMode: "Add scale" with "Add", or "Edit scale" with the
// save caption.
TAddScaleForm::TAddScaleForm(QWidget* parent, bool addMode, QStringList knownAddresses, com::OleObject driver,
                             MProgrammSettings* settings, Seams seams)
    : QDialog(parent),
      AddMode(addMode),
      KnownAddresses(std::move(knownAddresses)),
      driver_(std::move(driver)),
      settings_(settings),
      seams_(std::move(seams)) {
    setObjectName("AddScaleForm");
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget;
    layout->addWidget(Pages);

    // Page "Common".
    auto* common = new QWidget;
    auto* form = new QFormLayout(common);
    form->addRow("Name:", strName = Edit("strName"));
    auto* ipRow = new QHBoxLayout;
    strIPAddress = Edit("strIPAddress");
    strIPAddress->setMaxLength(15);
    strIPAddress->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), strIPAddress));
    butSearchScale = new QPushButton("Scale search");
    butSearchScale->setObjectName("butSearchScale");
    butSearchScale->setToolTip("Network scale search");
    butTest = new QPushButton("Test");
    butTest->setObjectName("butTest");
    butTest->setToolTip("Scale connection test");
    ImageOk = Picture(QStyle::SP_DialogApplyButton, "ImageOk");
    ImageError = Picture(QStyle::SP_MessageBoxCritical, "ImageError");
    butHelpIP = new QPushButton("?");
    butHelpIP->setObjectName("butHelpIP");
    butHelpIP->setCheckable(true);
    butHelpIP->setToolTip("How do I set scale IP address");
    ipRow->addWidget(strIPAddress, 1);
    ipRow->addWidget(butSearchScale);
    ipRow->addWidget(butTest);
    // Both pictures share one grid cell, so the one shown takes the same place.
    auto* pictures = new QGridLayout;
    pictures->addWidget(ImageOk, 0, 0);
    pictures->addWidget(ImageError, 0, 0);
    ipRow->addLayout(pictures);
    ipRow->addWidget(butHelpIP);
    form->addRow("IP-address:", ipRow);
    form->addRow("Comment:", strComment = Edit("strComment"));
    form->addRow("PLU base file:",
                 FileEdit(strBaseFile, "strBaseFile", "Data files (*.db)|*.db|All files (*.*)|*.*"));
    form->addRow("Settings file:", FileEdit(strSettingsFile, "strSettingsFile",
                                            "Setting files (*.ini)|*.ini|all files (*.*)|*.*"));
    form->addRow("Hotkeys file:", FileEdit(strHotKeysFile, "strHotKeysFile",
                                           "Keyboard layout files(*.key)|*.key|all files (*.*)|*.*"));
    form->addRow("Logo file:",
                 FileEdit(strLogoFile, "strLogoFile", "BMP-files (*.bmp)|*.bmp|All files (*.*)|*.*"));
    form->addRow("Size:", strLogoSize = Edit("strLogoSize"));
    strLogoSize->setReadOnly(true);
    Pages->addTab(common, "Common");

    // Page "Label templates".
    auto* labels = new QGroupBox("Label templates");
    auto* labelForm = new QFormLayout(labels);
    for (int j = 0; j < kLabelFormats; ++j) {
        QString format = kLabelFormatNames[j];
        chkEnLabel[j] = new QCheckBox(" " + format);
        chkEnLabel[j]->setObjectName("chkEnLabel" + format);
        labelForm->addRow(chkEnLabel[j],
                          FileEdit(strLabelFile[j], ("strLabelFile" + format).toUtf8().constData(),
                                   "Label template files (*.scr)|*.scr|All files (*.*)|*.*"));
    }
    Pages->addTab(labels, "Label templates");

    // Page "Fonts".
    auto* fonts = new QGroupBox("Fonts");
    auto* fontForm = new QFormLayout(fonts);
    for (int j = 0; j < kFonts; ++j) {
        chkEnFont[j] = new QCheckBox(kFontCaptions[j]);
        chkEnFont[j]->setObjectName("chkEnFont" + QString::number(j));
        fontForm->addRow(chkEnFont[j],
                         FileEdit(strFontFile[j], ("strFontFile" + QString::number(j)).toUtf8().constData(),
                                  "Font files (*.fnt)|*.fnt|All files (*.*)|*.*"));
    }
    Pages->addTab(fonts, "Fonts");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    butOk = new QPushButton(addMode ? QString("Add") : Str(kStrSaveButton));
    butOk->setObjectName("butOk");
    butOk->setDefault(true);
    butCancel = new QPushButton("Cancel");
    butCancel->setObjectName("butCancel");
    buttons->addWidget(butOk);
    buttons->addWidget(butCancel);
    layout->addLayout(buttons);

    PopupText = NewAddressHelpPopup(this, butHelpIP);

    // Every keystroke revalidates and clears a shown result; file names are proposed only when
    // editing finishes.
    connect(strIPAddress, &QLineEdit::textChanged, this, [this] {
        strIPAddressValueValidate();
        // A shown test result always belongs to the address shown.
        ImageOk->hide();
        ImageError->hide();
    });
    connect(strIPAddress, &QLineEdit::editingFinished, this, [this] {
        strIPAddressValueValidate();
        strIPAddressExit();
    });
    connect(strName, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(strLogoFile, &QLineEdit::textChanged, this, [this] { strLogoFileChange(); });
    connect(butTest, &QPushButton::clicked, this, [this] { butTestClick(); });
    connect(butSearchScale, &QPushButton::clicked, this, [this] {
        // The search runs only when a prompter is given, through Guarded with it.
        seams_.prompter ? Guarded(*seams_.prompter, this, [this] { butSearchScaleClick(); }) : void();
    });
    connect(butOk, &QPushButton::clicked, this, [this] { butOkClick(); });
    connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Construction.
    Pages->setCurrentIndex(0);
    strName->clear();
    strIPAddress->clear();
    strComment->clear();
    strLogoSize->clear();
    ImageOk->hide();
    ImageError->hide();
    IPAddressValid = false;
    strIPAddressValueValidate();
    IPAddressValid = false;
    UpdateOk();
    setWindowTitle(AddMode ? "Add scale" : "Edit scale");
    strName->setFocus();
}

// Empty text is neither valid nor invalid: no colour, but Test and OK stay off. Text the
// conversion turns into 0 is invalid and coloured red; any other value counts as valid.
void TAddScaleForm::strIPAddressValueValidate() {
    const QString text = strIPAddress->text();
    const bool valid = !text.isEmpty() && IPStrToInt(text.toStdString()) != 0;
    const bool invalid = !text.isEmpty() && !valid;
    strIPAddress->setStyleSheet(invalid ? "QLineEdit { background: #FFD0D0; color: #C00000; }" : "");
    butTest->setEnabled(valid);
    IPAddressValid = valid;
    UpdateOk();
}

void TAddScaleForm::UpdateOk() {
    butOk->setEnabled(!strName->text().isEmpty() && !strIPAddress->text().isEmpty() && IPAddressValid);
}

void TAddScaleForm::strIPAddressExit() {
    const QString address = strIPAddress->text();
    if (address.isEmpty() || !IPAddressValid || !settings_) return;
    const QString folder = QString::fromStdString(settings_->SettingsPath);
    const std::pair<QLineEdit*, const char*> files[] = {
        {strBaseFile, ".db"}, {strSettingsFile, ".ini"}, {strHotKeysFile, ".key"}};
    // Only names are proposed: no file is created, a name already given stays.
    for (const auto& [edit, extension] : files)
        if (edit->text().isEmpty()) edit->setText(folder + "/" + address + extension);
}

// The worker is built on the first click and reused; its driver is made on the worker's thread
// with progress display turned off, and a failure to turn it off is ignored. testedAddress_ holds
// the latest click, so an earlier click's late answer is dropped. The job sets the address, calls
// TestLink and counts LastError 0 as success; a job that raised shows the error picture. Both
// answers run in the dialog's context.
void TAddScaleForm::butTestClick() {
    const QString address = strIPAddress->text();
    ImageOk->hide();
    ImageError->hide();
    if (!seams_.createObject) {
        // Nothing to test with: the same picture as a driver that raised.
        ImageError->show();
        return;
    }
    if (!testWorker_) {
        // The window's own driver object stays on the window's thread; the
        // test gets one of its own, made on the worker.
        testWorker_ = std::make_unique<ScaleWorker>([create = seams_.createObject] {
            com::OleObject driver = create("ZemtaDriver.ZemtaOLEDriver");
            try {
                driver.Put("Driver_EnableShowProgress", com::Variant(false));
            } catch (const std::exception&) {
            }
            return driver;
        });
    }
    testedAddress_ = address;
    testWorker_->SetAddress(address);
    auto show = [this, address](bool ok) {
        // The answer of an address no longer shown, or of an older click, shows nothing.
        if (address != strIPAddress->text() || address != testedAddress_) return;
        ImageOk->setVisible(ok);
        ImageError->setVisible(!ok);
    };
    testWorker_->Post(
        this,
        [address, show](const com::OleObject& driver) -> ScaleWorker::Reply {
            driver.Put("IPAddress", com::Variant(address.toStdU16String()));
            driver.Call("TestLink");
            const bool ok = driver.Get("LastError").ToInt() == 0;
            return [show, ok] { show(ok); };
        },
        [show](const QString&) { show(false); }, ScaleWorker::AtClose::Drop, "Test");
}

// isHidden rather than isVisible, so the result can be read even while the dialog itself is not on
// screen.
bool TAddScaleForm::TestShowsOk() const {
    return !ImageOk->isHidden();
}

bool TAddScaleForm::TestShowsError() const {
    return !ImageError->isHidden();
}

// Without settings there is nothing to search with. The search gets a probe driver factory only
// when an object seam exists.
void TAddScaleForm::butSearchScaleClick() {
    if (!settings_) return;
    TScaleSearchForm search(this, true, driver_, *settings_);
    if (seams_.createObject)
        search.CreateProbeDriver = [create = seams_.createObject] {
            return create("ZemtaDriver.ZemtaOLEDriver");
        };
    // Only a choice of exactly one address is taken; a cancel or several addresses leave the form
    // as it was.
    if (RunModal(seams_, search) != QDialog::Accepted || search.SelectedAddresses.size() != 1) return;
    // Setting the text already validates the address; the test, the file name proposal and the
    // focus on the name follow.
    strIPAddress->setText(search.SelectedAddresses[0]);
    butTestClick();
    strIPAddressExit();
    strName->setFocus();
}

// The size is cleared first, so a missing, non-file or unreadable path shows nothing; a 128 by 64
// picture shows "128x64".
void TAddScaleForm::strLogoFileChange() {
    strLogoSize->clear();
    const QString path = strLogoFile->text();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    QImageReader reader(path, "BMP");
    QImage picture = reader.read();
    if (!picture.isNull()) strLogoSize->setText(QString("%1x%2").arg(picture.width()).arg(picture.height()));
}

// Only adding checks for a duplicate, with addresses compared ignoring case. A duplicate with no
// prompter is refused outright; with one, only a Yes adds it.
void TAddScaleForm::butOkClick() {
    if (AddMode) {
        const QString address = strIPAddress->text();
        bool known = false;
        for (const QString& listed : KnownAddresses)
            if (listed.compare(address, Qt::CaseInsensitive) == 0) known = true;
        // No is the default answer of the box.
        if (known &&
            (!seams_.prompter || !seams_.prompter->AskYesNoDefaultNo(
                                     this, Str(kStrErrorCaption),
                                     "This IP address is already used for another scale in the list.\n\n"
                                     "You sure want to add a copy of the scale?",
                                     BoxIcon::Error)))
            return;
    }
    accept();
}

// Setting the texts fires the field handlers, so the address is validated and the logo size read
// as they are filled.
void TAddScaleForm::Fill(const EquipmentEntry& e) {
    strName->setText(e.name);
    strIPAddress->setText(e.ipAddress);
    strComment->setText(e.comment);
    strBaseFile->setText(e.baseFile);
    strSettingsFile->setText(e.settingsFile);
    strHotKeysFile->setText(e.hotKeysFile);
    strLogoFile->setText(e.logoFile);
    for (int j = 0; j < kLabelFormats; ++j) {
        chkEnLabel[j]->setChecked(e.enLabel[j]);
        strLabelFile[j]->setText(e.labelFile[j]);
    }
    for (int j = 0; j < kFonts; ++j) {
        chkEnFont[j]->setChecked(e.enFont[j]);
        strFontFile[j]->setText(e.fontFile[j]);
    }
}

EquipmentEntry TAddScaleForm::Entry() const {
    EquipmentEntry e;
    e.name = strName->text();
    e.ipAddress = strIPAddress->text();
    e.comment = strComment->text();
    e.baseFile = strBaseFile->text();
    e.settingsFile = strSettingsFile->text();
    e.hotKeysFile = strHotKeysFile->text();
    e.logoFile = strLogoFile->text();
    for (int j = 0; j < kLabelFormats; ++j) {
        e.enLabel[j] = chkEnLabel[j]->isChecked();
        e.labelFile[j] = strLabelFile[j]->text();
    }
    for (int j = 0; j < kFonts; ++j) {
        e.enFont[j] = chkEnFont[j]->isChecked();
        e.fontFile[j] = strFontFile[j]->text();
    }
    return e;
}

// settings is kept by pointer, so it must outlive every later Run.
void TAddScaleForm::Runner::Bind(const com::OleObject& driver, MProgrammSettings& settings,
                                 const Seams& seams) {
    driver_ = driver;
    settings_ = &settings;
    seams_ = seams;
}

// entry is overwritten only when the form is accepted; a cancelled form leaves it as passed in.
bool TAddScaleForm::Runner::Run(QWidget* parent, bool add, const QStringList& addresses,
                                EquipmentEntry& entry) {
    TAddScaleForm form(parent, add, addresses, driver_, settings_, seams_);
    form.Fill(entry);
    if (!add) form.butOk->setText(Str(kStrSaveButton));
    if (RunModal(seams_, form) != QDialog::Accepted) return false;
    entry = form.Entry();
    return true;
}

}  // namespace centre
