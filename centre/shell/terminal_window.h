#pragma once
// The terminal data window: a two-pane file page with a folder of this
// computer on the left and the shop terminal's files on the right, and the
// actions that refresh either list, copy a file across and delete one on the
// terminal. Everything on the terminal goes through the outside terminal
// driver, which the window creates by name and releases when it closes.

#include <QDialog>
#include <QString>
#include <functional>

#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"

class QAction;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolButton;

namespace centre {

inline constexpr const char* kTerminalDriverProgId = "TovrinDriver.TovrinOLE";

// A file name as it may come from a terminal and still be written here: not
// empty, no path separator of either kind, no "..", no NUL.
bool IsPlainTerminalFileName(const QString& name);

// "hh:nn.ss dd.mm.yyyy" of an OLE date.
QString FileDateTimeText(double value);

class TMainTVRDataForm : public QDialog {
    Q_OBJECT
  public:
    // Creates the terminal driver by name and points it at the terminal;
    // throws when the driver cannot be created. baseFile and settingsFile are
    // passed by the main window and not used here.
    TMainTVRDataForm(QWidget* parent, const QString& ipAddress, const QString& ipPort,
                     const QString& baseFile, const QString& settingsFile, const MProgrammSettings& settings,
                     const Seams& seams);
    ~TMainTVRDataForm() override;

    void pagesMainChange(int index);
    // tag 1: the PC list, 2: the terminal list.
    void ListEnter(int tag);
    void strPCCurentDirChange();
    void ActionPC_RefreshFileListExecute();
    void ActionTVR_RefreshFileListExecute();
    void ActionTVR_DeleteFileExecute();
    void ActionTVR_CopyFileExecute();
    void BrowseFolder();

    com::OleObject TerminalDriver;
    bool PCSideActive = true;

    QTabWidget* pagesMain;
    QWidget *tabCommon, *tabFileList, *tabSettings;
    QTableWidget *ListLeft, *ListRight;
    QLineEdit* strPCCurentDir;
    QToolButton* butBrowseDir;
    QPushButton *but_Refresh, *butTVR_Delete, *but_Copy;
    QAction *ActionTVR_RefreshFileList, *ActionPC_RefreshFileList, *ActionTVR_DeleteFile, *ActionTVR_CopyFile;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Guard(const std::function<void()>& action);
    // The name in column 0 of the current row, when that row holds a file.
    QString SelectedName(QTableWidget* list) const;

    const Seams& seams_;
};

}  // namespace centre
