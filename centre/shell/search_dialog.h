#pragma once
// The scale search: walks a range of IPv4 addresses, asks at each whether a
// scale answers (up to 64 addresses at once, each probe with a driver object
// of its own, the window answering meanwhile), and lists every scale found,
// in address order, with its firmware version and serial number. The user
// ticks the scales to keep.
// The range and the repeat switch are remembered in the configuration file
// (element ScaleSearch), written back whenever the dialog is destroyed.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace centre {

class ParallelProbe;

// The next address of a search: octet 4 runs 1..254, the others carry up to
// 254. False when the step passes the last address there is.
bool NextSearchAddress(uint32_t& address);
// The default range: the machine's first non-loopback IPv4 address with its
// last octet 1 and 254; "0.0.0.1" and "0.0.0.254" when there is none.
void DefaultSearchRange(QString& from, QString& to);

class TScaleSearchForm : public QDialog {
    Q_OBJECT
  public:
    TScaleSearchForm(QWidget* parent, bool singleChoice, com::OleObject driver, MProgrammSettings& settings);
    ~TScaleSearchForm() override;

    // Starts a search; while one runs, asks it to stop.
    void butRunSearchClick();
    void butOKClick();
    // The enable rule of the start button (run on idle).
    void UpdateButtons();
    // Called for every address tested, after its row (if any) was added;
    // tests use it to press buttons in the middle of a search.
    std::function<void(const QString& address)> onAddressTested;
    // Makes the driver object of one probe, on the probe's thread; empty:
    // the scale driver by its ProgID.
    std::function<com::OleObject()> CreateProbeDriver;

    bool SingleChoice;
    QStringList SelectedAddresses;
    bool Searching = false;
    bool StopRequested = false;

    QLineEdit *strIPFrom, *strIPTo, *strCurrent, *strTimeSearch;
    QPushButton *butRunSearch, *butOK, *butCancel, *butHelpIP;
    QCheckBox* chkCicleSearch;
    QTableWidget* gridResult;
    QLabel* PopupText;

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The status field shows the start of its text (a read-only field would
    // otherwise scroll to its end), the whole of it in the tooltip.
    void ShowSearchStatus(const QString& text);
    // Adds a found scale among the rows of the pass that began at passStart,
    // by its place in the pass's order.
    void AppendResult(int passStart, uint64_t order, const QString& ip, const QString& version,
                      const QString& serial);
    void SaveRange();

    com::OleObject driver_;
    MProgrammSettings& settings_;
    bool closeAfterStop_ = false;
    ParallelProbe* probe_ = nullptr;  // the pass being probed
};

// The address help pop-up (kStrAddressHelp) both address dialogs show at the lower right of
// the work area while their help button is down.
QLabel* NewAddressHelpPopup(QWidget* owner, QPushButton* toggle);

}  // namespace centre
