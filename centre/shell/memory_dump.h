#pragma once
// Memory dumps in service mode: the dialog that picks the memory areas of a
// scale and their files, remembered in the configuration file under
// "SelectRAWData". The action itself is a member of the main window.

#include <QDialog>

#include "centre/shell/store/config_store.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace centre {

inline constexpr int kMemoryAreas = 4;  // ROM, NAND, NAND SPARE, EEPROM, in this order

class TSelectRAWDataForm : public QDialog {
    Q_OBJECT
  public:
    // read: true reads the scale into files, false writes files into the scale.
    TSelectRAWDataForm(QWidget* parent, bool read, MProgrammSettings& settings);
    ~TSelectRAWDataForm() override;

    void BrowseFile(int area);

    const bool Read;
    QCheckBox *chkROM, *chkNAND, *chkSPARE, *chkEEPROM;
    QLineEdit *strROM, *strNAND, *strSPARE, *strEEPROM;
    QPushButton *butOk, *butCancel;
    // The rows in area order.
    QCheckBox* Check(int area) const;
    QLineEdit* FileField(int area) const;

  private:
    void StoreChoice();

    MProgrammSettings& settings_;
    QToolButton* browse_[kMemoryAreas];
};

}  // namespace centre
