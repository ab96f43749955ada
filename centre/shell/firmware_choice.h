#pragma once
// The terminal firmware choice: the serial port the terminal hangs on, the
// firmware file with the version and model read from its header, and the
// switch that keeps the firmware out of the terminal's flash disk. The
// choice is remembered in the configuration file under "SelectCOMPort".

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace centre {

// What the header of a terminal firmware file says.
struct FirmwareHeader {
    bool exists = false;  // false: no such file (the type field keeps its text)
    QString version;
    QString type;
};

// Reads the header of the file; a missing file gives exists false. Throws
// std::runtime_error when the file exists but cannot be opened or read.
FirmwareHeader ReadFirmwareHeader(const QString& fileName);

// The serial ports of this computer as the driver opens them (device paths).
QStringList SystemSerialPorts();
// Ports sorted as text, so "COM10" comes before "COM2".
QStringList SortPortNames(QStringList ports);

class TSelectCOMPortForm : public QDialog {
    Q_OBJECT
  public:
    using PortSource = std::function<QStringList()>;
    // Throws when the file remembered from the last time cannot be read.
    TSelectCOMPortForm(QWidget* parent, MProgrammSettings& settings, const Seams& seams,
                       PortSource ports = SystemSerialPorts);
    ~TSelectCOMPortForm() override;

    // Reads the header of the file now named; throws when it cannot.
    void strFileNameChange();
    void butOkClick();
    void butHelpClick(bool down);
    void BrowseFile();

    QLineEdit* strFileName;
    QToolButton* butBrowse;
    QComboBox* comboCOMPort;
    QLineEdit *strVersion, *strType;
    QCheckBox* chkNotSave;
    QPushButton *butOk, *butCancel;
    QToolButton* butHelp;
    QLabel* PopupText;

    QString SelectedPort;
    QString SelectedFileName;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void StoreChoice();

    MProgrammSettings& settings_;
    const Seams& seams_;
};

}  // namespace centre
