#pragma once
// The editor's scale information: the summary page's picture and short
// identity, the details page's identity, live display and error-state list,
// "Refresh info", and the refresh every 5000 ms while the details page shows
// with "autoupdate" checked.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "centre/editor/core/scale_link.h"
#include "centre/editor/display_readout.h"
#include "centre/shell/seams.h"

class QAction;
class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace editor {

class TMainScaleDataForm;

// A scale picture with its hot spots: 0 the display, 1 the hot keys, 2 the
// goods keys. A click on a hot spot gives its ID to onHotSpot.
class TScaleImage : public QWidget {
    Q_OBJECT
  public:
    enum Kind { Big, Small, Internal };
    TScaleImage(QWidget* parent, Kind kind, const char* name);
    QRect HotSpot(int id) const { return hotSpots_[id]; }
    std::function<void(int)> onHotSpot;
    QSize sizeHint() const override { return {300, 190}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    Kind kind_;
    std::array<QRect, 3> hotSpots_;
};

class TScaleInfoPage : public QObject {
    Q_OBJECT
  public:
    TScaleInfoPage(TMainScaleDataForm& form, const centre::Seams& seams);

    // The answers of the scale's worker come to this page from now on.
    void Listen(TScaleLink& link);
    void Action_DisplayInfo_GetExecute();
    // The main label while the scale has not answered.
    static constexpr const char* kNoAnswer = kScaleDidNotAnswer;
    void ClearScaleInfo();
    void TimerDisplayInfoTimer();
    void chkAutoUpdateDisplayInfoClick();
    void butExtInfoClick();
    void butCloseExtInfoClick();
    void pagesInfoChange();
    // The three conditions of the automatic refresh.
    bool TimerWanted() const;
    // True while the refresh's error box is open: a tick then is skipped.
    bool ErrorBoxOpen() const { return boxOpen_; }

    // Summary page.
    TScaleImage *ScaleImageBig, *ScaleImageSmall, *ScaleImageInternal;
    QGroupBox* panelDisplayInfo_Ver1;
    QPushButton* butExtInfo;
    // Details page.
    QLabel* labDisplayInfoMain;
    QGroupBox *panelDisplayInfo_Ver, *panelDisplayInfo_Err;
    TDisplayPanel* panelDisplayInfo_Disp;
    QCheckBox* chkAutoUpdateDisplayInfo;
    QPlainTextEdit* memoScaleErrors;
    QPushButton *butRefreshInfo, *butShowKeyboard, *butCloseExtInfo;
    // The identity pairs: the edit the refresh writes, then its twin.
    struct InfoPair {
        QLineEdit *first, *second;
    };
    enum InfoValue { kModel, kSerial, kVersion, kDate, kExtTexts, kMessages, kDisplayType, kInfoValues };
    std::array<InfoPair, kInfoValues> info{};

  private:
    void AddInfoFields(QWidget* panel, QFormLayout* fields, bool details);
    void BuildSummary();
    void BuildDetails();
    // What the scale's worker read, shown.
    void ShowReading(const ScaleInfoReading& reading);
    void ShowCallError(const QString& message);
    void ShowFromTheLeft();

    TMainScaleDataForm& form_;
    centre::Seams seams_;
    bool boxOpen_ = false;
    // The status line this page put up for a scale that did not answer; it
    // goes when the scale answers again, unless another report replaced it.
    QString silenceSaid_;
};

}  // namespace editor
