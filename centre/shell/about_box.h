#pragma once
// The About box: the program's version and date, and the version, date and
// folder of a driver. A click on the heading switches between the scale
// driver and the service-mode driver, when the latter exists.

#include <QDialog>

#include "centre/shell/seams.h"
#include "platform/com/ole_object.h"

class QLabel;
class QLineEdit;

namespace centre {

// An OLE date as "dd.mm.yyyy hh:nn".
QString DateTimeDMYHN(double value);

class TAboutControlSoftForm : public QDialog {
    Q_OBJECT
  public:
    // secondDriver is the main window's spare reference; the box never reads it.
    // programPath is the program file whose version stamp and date are shown.
    TAboutControlSoftForm(QWidget* owner, com::OleObject scaleDriver, com::OleObject secondDriver,
                          com::OleObject serviceDriver, const QString& programPath, Prompter& prompter);

    // Shows the data of the driver the selector names.
    void ShowDriverInfo();
    void labNameClick();
    int Selector() const { return selector_; }

    QLineEdit *strVersion, *strDate, *strDriverVersion, *strDriverDate, *strDriverPath;
    QLabel *labName, *labDriverPath;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    com::OleObject scaleDriver_, serviceDriver_;
    Prompter& prompter_;
    int selector_ = 0;
};

}  // namespace centre
