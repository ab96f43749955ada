#include "centre/shell/equipment_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "centre/shell/strings.h"

namespace centre {

namespace {

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

}  // namespace

TAddScaleForm::TAddScaleForm(QWidget* parent, bool add) : QDialog(parent) {
    setObjectName("AddScaleForm");
    setWindowTitle(add ? "Add equipment" : "Edit equipment");
    setMinimumWidth(480);
    auto* form = new QFormLayout;
    form->addRow("Name", strName = Edit(this, "strName"));
    form->addRow("IP address", strIPAddress = Edit(this, "strIPAddress"));
    form->addRow("Comment", strComment = Edit(this, "strComment"));
    form->addRow("Goods base file", strBaseFile = Edit(this, "strBaseFile"));
    form->addRow("Settings file", strSettingsFile = Edit(this, "strSettingsFile"));
    form->addRow("Hot keys file", strHotKeysFile = Edit(this, "strHotKeysFile"));
    form->addRow("Logo file", strLogoFile = Edit(this, "strLogoFile"));
    for (int j = 0; j < kLabelFormats; ++j) {
        QString format = kLabelFormatNames[j];
        chkEnLabel[j] = new QCheckBox("Label " + format, this);
        chkEnLabel[j]->setObjectName("chkEnLabel" + format);
        strLabelFile[j] = Edit(this, ("strLabelFile" + format).toUtf8().constData());
        form->addRow(chkEnLabel[j], strLabelFile[j]);
    }
    for (int j = 0; j < kFonts; ++j) {
        chkEnFont[j] = new QCheckBox("Font " + QString::number(j), this);
        chkEnFont[j]->setObjectName("chkEnFont" + QString::number(j));
        strFontFile[j] = Edit(this, ("strFontFile" + QString::number(j)).toUtf8().constData());
        form->addRow(chkEnFont[j], strFontFile[j]);
    }
    auto* buttons = new QDialogButtonBox(this);
    butOk = buttons->addButton(add ? "OK" : Str(4451), QDialogButtonBox::AcceptRole);
    butOk->setObjectName("butOk");
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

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

bool TAddScaleForm::Runner::Run(QWidget* parent, bool add, const QStringList&, EquipmentEntry& entry) {
    TAddScaleForm form(parent, add);
    form.Fill(entry);
    if (form.exec() != QDialog::Accepted) return false;
    entry = form.Entry();
    return true;
}

}  // namespace centre
