#pragma once
// The equipment entry dialog in its first form: the fields of one list entry
// (name, address, comment, the device's files, label formats and fonts).
// Address checks and the link test inside the dialog come with its full form.

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "centre/shell/seams.h"

namespace centre {

class TAddScaleForm : public QDialog {
    Q_OBJECT
  public:
    TAddScaleForm(QWidget* parent, bool add);

    void Fill(const EquipmentEntry& entry);
    EquipmentEntry Entry() const;

    QPushButton* butOk;
    QLineEdit *strName, *strIPAddress, *strComment, *strBaseFile, *strSettingsFile, *strHotKeysFile,
        *strLogoFile;
    QCheckBox* chkEnLabel[kLabelFormats];
    QLineEdit* strLabelFile[kLabelFormats];
    QCheckBox* chkEnFont[kFonts];
    QLineEdit* strFontFile[kFonts];

    // The seam's Qt form.
    class Runner final : public EquipmentDialog {
      public:
        bool Run(QWidget* parent, bool add, const QStringList& addresses, EquipmentEntry& entry) override;
    };
};

}  // namespace centre
