#pragma once
// The equipment entry dialog: one entry of the equipment list (name, address,
// comment, the device's files, label templates and fonts) on three pages. It
// checks the address, proposes the per-scale file names, tests the link, can
// run the scale search to pick an address, shows the logo's size, and asks
// before a second entry with a listed address is added. It stores nothing.

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "centre/shell/scale_worker.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"

class QLabel;
class QTabWidget;

namespace centre {

class TAddScaleForm : public QDialog {
    Q_OBJECT
  public:
    // settings may be null (no file proposals, no search); the driver may be
    // empty (the test then shows the error picture).
    TAddScaleForm(QWidget* parent, bool addMode, QStringList knownAddresses = {}, com::OleObject driver = {},
                  MProgrammSettings* settings = nullptr, Seams seams = {});

    void Fill(const EquipmentEntry& entry);
    EquipmentEntry Entry() const;

    // The address check; runs on every change of the address text and when
    // the edit loses the focus.
    void strIPAddressValueValidate();
    // Proposes the goods base, settings and hot-key file names for the address.
    void strIPAddressExit();
    // The link test of the address shown, on a worker in that scale's turn:
    // the window goes on at once and the picture shows when the answer is in
    // (an answer for an address no longer shown is dropped).
    void butTestClick();
    bool TestRunning() const { return testWorker_ && testWorker_->Busy(); }
    void butSearchScaleClick();
    void strLogoFileChange();
    void butOkClick();
    // OK needs a name and a valid address.
    void UpdateOk();
    bool TestShowsOk() const;
    bool TestShowsError() const;

    bool AddMode;
    QStringList KnownAddresses;
    bool IPAddressValid = false;

    QTabWidget* Pages;
    QPushButton *butOk, *butCancel, *butTest, *butSearchScale, *butHelpIP;
    QLabel *ImageOk, *ImageError, *PopupText;
    QLineEdit *strName, *strIPAddress, *strComment, *strBaseFile, *strSettingsFile, *strHotKeysFile,
        *strLogoFile, *strLogoSize;
    QCheckBox* chkEnLabel[kLabelFormats];
    QLineEdit* strLabelFile[kLabelFormats];
    QCheckBox* chkEnFont[kFonts];
    QLineEdit* strFontFile[kFonts];

    // The seam's Qt form. Bind hands it what the dialog works with.
    class Runner final : public EquipmentDialog {
      public:
        void Bind(const com::OleObject& driver, MProgrammSettings& settings, const Seams& seams) override;
        bool Run(QWidget* parent, bool add, const QStringList& addresses, EquipmentEntry& entry) override;

      private:
        com::OleObject driver_;
        MProgrammSettings* settings_ = nullptr;
        Seams seams_;
    };

  private:
    QWidget* FileEdit(QLineEdit*& edit, const char* name, const QString& filter);

    com::OleObject driver_;
    MProgrammSettings* settings_;
    Seams seams_;
    // Made with the first test: its driver object of its own, on its thread.
    std::unique_ptr<ScaleWorker> testWorker_;
    QString testedAddress_;
};

}  // namespace centre
