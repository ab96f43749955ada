#pragma once
// The scale data editor: the modal window in which the administrator edits
// everything one scale holds and moves it to and from that scale through the
// editor's core: the goods live in TGoodsGrid, the hot keys in THotKeyMap,
// every driver call runs on the scale's worker (TScaleLink), whose driver
// object also gave the defaults the window shows; the window holds none.
// Commands are reported through TCommandFrame. Every handler is a public member, so tests drive the window
// as the person would, without a screen.
//
// Pages (pagesMain): tabSaveLoad (inner pagesInfo: tabSendReceiveData,
// tabExtInfo), tabPLU (gridPLU), tabSettings (pagesSettings:
// tabSettings_Group1, tabSettings_Group2, AdvTabSheet1, tabSettings_Security,
// tabSettings_TextMessages, tabSettings_Rebate), tabLabels, tabAccounts,
// tabHotKeys (gridHotKeys). The parameter, label, report and information
// pages are filled by their own units; until then they are empty.

#include <QDialog>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "centre/editor/command_frame.h"
#include "centre/editor/core/editor_files.h"
#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/hot_keys.h"
#include "centre/editor/core/sales_report.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/params/param_pages.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"

class QAction;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;

namespace editor {

class GoodsTableModel;
class HotKeyTableModel;
class TMainData_DM;
class TScaleInfoPage;

class TMainScaleDataForm : public QDialog {
    Q_OBJECT
  public:
    // Empty file names select SettingsPath + "/" + address + ".db", ".ini" or ".key".
    // Throws when the address is not a canonical dotted IPv4 address or the
    // scale's driver object cannot be created; nothing is read or written then.
    TMainScaleDataForm(QWidget* owner, const QString& address, const QString& goodsFile,
                       const QString& settingsFile, const QString& hotKeysFile,
                       centre::MProgrammSettings& settings, const centre::Seams& seams,
                       TickSource& ticks = SystemTicks());
    ~TMainScaleDataForm() override;

    // ---- The window as a whole ----
    // A sales report that is its only copy asks before the window closes.
    // A report not saved, then a command still running on the scale, may hold
    // the window open.
    void FormCloseQuery(bool& canClose);
    // Escape closes through the same question.
    void reject() override;
    // Saves the grid widths, the goods file and the hot keys file; runs once
    // (the destructor runs it when nobody did), and only after a finished
    // construction.
    void FormDestroy();
    void ApplicationEvents1Idle();
    void pagesMainChange();
    void ScaleImageHotSpotClick(int id);
    void Action_FullResetScaleExecute();
    void Action_SetAllExecute();
    void Action_GetAllExecute();
    void Action_ShowScaleKeyboardExecute();
    // Runs the named action the platform's way: a disabled action does nothing.
    void RunAction(const char* name);
    QAction* Action(const char* name) const;

    // ---- Command frame ----
    TCommandFrame& Frame() { return frame_; }
    QString StatusPanel(int index) const;
    void SetStatusPanel(int index, const QString& html);

    // ---- Goods (goods_page.cpp; the transfers it runs are core/scale_transfers.h) ----
    void InitGoodsGridColumns();
    // Get and send the goods on the scale's worker; `then` runs after the
    // report ("Send to scale" and "Get from scale" go on with their next steps).
    void ActionPLU_DownloadPLUExecute(std::function<void()> then = {});
    void ActionPLU_UploadPLUExecute(std::function<void()> then = {});
    void ActionPLU_ClearPLUAndMessageExecute();
    void ActionPLUGrid_PrintPLUExecute();

    // ---- Goods dialog (goods_dialog_page.cpp): tag 1 adds, tag 2 edits the current row ----
    void ActionPLUGrid_AddExecute(int tag);

    // ---- Sales report (sales_report_page.cpp) ----
    void InitReportGridColumns();
    void Action_UploadAccountExecute();
    // True when there is no unsaved report the scale no longer holds, or the
    // person agrees to lose it (asked with No as the answer by default).
    bool UnsavedReportMayGo(bool forNewReport);
    TSalesReport Report;
    QTableWidget* gridAccounts = nullptr;
    QCheckBox* chkClearAfterGetReports = nullptr;

    // ---- The goods database (database mode; goods_store.cpp) ----
    // The one way the window's operations reach the scale's goods tables.
    // Each is one operation (one run of writes, one transaction) and shows its
    // failure once: "Error loading goods database!" (4701) or "Error save
    // goods database!" (4708) with the reason; the grid keeps its rows and the
    // tables what was written before. Outside database mode each does nothing
    // and gives true.
    bool DatabaseMode() const { return goodsDb_ != nullptr; }
    // Opening: the stored goods appended to the grid.
    bool LoadStoredGoods();
    // Add, edit, clone, a typed cell: the row's record updated (column 34
    // names it) or appended.
    bool StoreGoodsRow(int row);
    // The generator: rows first..last written as one run.
    bool StoreGoodsRows(int first, int last);
    // Get from the scale: the scale's records replaced by every grid row, as
    // one transaction; when that fails the grid shows the stored goods again.
    bool StoreAllGoods();
    // List import: the scale's records replaced by rows, as one transaction,
    // before the rows reach the grid; their column 34 gets the new keys.
    bool StoreAllGoods(std::vector<GoodsRow>& rows);
    // Delete: before the rows leave the grid.
    bool DeleteStoredGoodsRows(const std::vector<int>& rows);
    // The goods list cleared: the scale's records removed.
    bool ClearStoredGoods();

    // ---- Goods list operations (goods_list_page.cpp) ----
    // Tag 1 saves the goods grid, tag 3 the sales report grid.
    void Action_SaveListExecute(int tag);
    void Action_LoadListExecute();
    void Action_ClearListExecute();
    void ActionPLUGrid_DeleteExecute();
    void ActionPLUGrid_CloneExecute();
    void ActionPLUGrid_GenPLUExecute();

    // ---- Hot keys (hot_key_page.cpp) ----
    void Action_UploadHotKeyExecute();
    void Action_DownloadHotKeyExecute();
    void ActionKeys_SaveToFileExecute();
    void ActionKeys_LoadFromFileExecute();
    void gridHotKeysDblClickCell(int row, int column);
    // A typed value for the cell; false (cell unchanged) when refused.
    bool gridHotKeysCellValidate(int row, int column, const QString& text);
    // The keys the scale keeps that nobody gave (read neither from the scale
    // nor from the hot keys file, nor set), as the reports and the page name
    // them; empty when there are none.
    QString UnreadHotKeys() const;

    // ---- State ----
    const QString& ScaleAddress() const { return scaleAddress_; }
    // The goods, settings and hot keys files of the scale.
    const TEditorFiles& Files() const { return files_; }
    bool ModifiedFlag() const { return modified_; }
    // What the capability probes found.
    bool NoTareWeightFlag = false;
    bool AlignPLUNameShown = true;
    bool ExtFontsShown = true;
    static constexpr const char* kGridOwner = "TMainScaleDataForm";

    TGoodsGrid Goods;
    THotKeyMap HotKeys;
    // The parameter, text, rebate, label and font pages (centre/editor/params).
    centre::TParamPages* Params = nullptr;
    GoodsTableModel* GoodsModel = nullptr;
    HotKeyTableModel* HotKeysModel = nullptr;
    // The scale information, live display and error list (scale_info.cpp).
    TScaleInfoPage* Info = nullptr;
    void BuildInfoPage();
    // "Refresh info", after emptying the page when clear.
    void RefreshScaleInfo(bool clear);
    // The details page shown or left: its timer evaluated anew.
    void InfoPageChanged();
    // The scale's worker: the details page's reads run on it.
    TScaleLink& ScaleLink() const { return *link_; }
    // What the capability probes found, shown: a member the driver lacks
    // (empty) counts as the feature missing.
    void ApplyCapabilities(std::optional<bool> noAlignPLUName, std::optional<bool> noTareWeight,
                           std::optional<bool> extFonts);

    // ---- Controls ----
    QTabWidget *pagesMain, *pagesInfo, *pagesSettings;
    QWidget *tabSaveLoad, *tabSendReceiveData, *tabExtInfo, *tabPLU, *tabSettings, *tabLabels, *tabAccounts,
        *tabHotKeys;
    QWidget *tabSettings_Group1, *tabSettings_Group2, *AdvTabSheet1, *tabSettings_Security,
        *tabSettings_TextMessages, *tabSettings_Rebate;
    QCheckBox *chkSetPLUs, *chkSetSettings, *chkSetLabels, *chkSetFonts, *chkAutoSendHotKeys;
    QPushButton *butFullClear, *butRcvAll, *butSendAll;
    QTableView *gridPLU, *gridHotKeys;
    QLabel* statusPanels[3];
    QTimer* TimerDisplayInfo;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildPages();
    // The details page takes the answers of the scale's worker.
    void ListenToScale();
    void BuildActions();
    void BuildGoodsPage();
    // The goods grid's own column widths: the row numbers', and the field columns' with
    // fieldColumns (stored widths replace those).
    void SetDefaultGoodsWidths(bool fieldColumns);
    void BuildHotKeysPage();
    // The hot key page's note (labHotKeysOrigin) on the keys nobody gave.
    void ShowHotKeysOrigin();
    void BuildReportPage();
    void ShowReport();
    void BuildGoodsListActions();
    // The grid's undo (or redo) of a cell edit, kept in the goods database too.
    void GoodsUndoRedo(bool undo);
    // The goods grid's context menu and keys, once every action exists.
    void FinishGoodsMenu();
    void Construct();
    void LoadGoodsAndHotKeys();
    void HideControl(const char* name);
    void LoadGridWidths();
    void SaveGridWidths();
    // The settings file at the close; changes it cannot take are said so,
    // and may go to another file the person chooses.
    void SaveSettingsFile();
    // A command on the scale's worker inside the command frame: refused (said
    // in the status bar) while another runs; then runs after its report.
    using ScaleBody = TScaleLink::CommandBody;
    // what names the command for other windows waiting for the scale (the
    // progress text when empty); writes false holds the scale only for reading.
    void RunOnScale(const QString& progress, ScaleBody body, std::function<void()> then = {},
                    const QString& what = {}, bool writes = true);
    // Whether the window may close while its command runs: asked; a command
    // left to run on has its result shown when it ends.
    bool RunningCommandMayGo();
    // The status while a request waits for the scale's turn, and after.
    void ShowWaitingForScale(bool waiting, const QString& busyWith);
    void ShowWaitingForProgram(bool waiting, const QString& holder);
    // A wait's text in the status bar while it lasts; at its end the command's progress again.
    void ShowWaiting(bool waiting, const QString& text);
    // Widens the window to the details page's width, within the screen.
    void FitDetailsPageWidth();
    QString commandProgress_, waitingText_;
    // The close was agreed while a command ran: no command starts any more (the steps of
    // a run after it included), also while the close's own work runs the window's events.
    bool closing_ = false;
    // The close question is up: a run's next step waits for its answer (stepAfterQuestion_),
    // and goes only when the window stays.
    bool askingClose_ = false;
    std::function<void()> stepAfterQuestion_;
    // The result of the last command that ended, and the report promised by a close
    // answered "No" while a command ran (told once, by whoever sees the command end).
    CommandResult lastResult_;
    std::function<void(const CommandResult&)> closedReport_;
    // Asks the close question (AskYesNoLive), with the run's steps held while it is up.
    bool AskAtClose(const QString& caption, centre::LiveText& text, centre::BoxIcon icon);
    // While the question about a begun command is up: told when the command ends behind it.
    std::function<void(const CommandResult&)> commandEndedWhileAsked_;
    // Whom the command's wait for another program named last (empty: nobody yet).
    QString programHolder_;
    // The status while the command stands aside for the close question.
    QString standingAsideText_;
    void Guard(const std::function<void()>& action);
    void RebuildAfterPick();
    struct ActionButton {
        const char *name, *caption, *action;
    };
    // Buttons of a page's bar that run the named actions.
    void AddActionButtons(QWidget* page, QBoxLayout* bar, std::initializer_list<ActionButton> buttons);

    QString scaleAddress_;
    bool modified_ = false;
    centre::MProgrammSettings& settings_;
    centre::Seams seams_;
    TickSource& ticks_;
    TEditorFiles files_;
    TCommandFrame frame_;
    bool constructed_ = false;
    bool destroyed_ = false;
    std::vector<std::string> settingsAtOpen_;
    // The scale's own settings, for what the settings file does not hold: asked
    // at the opening and, while unread, again whenever the scale answers.
    void AskScaleSettings();
    bool scaleSettingsAsked_ = false;
    bool scaleSettingsRead_ = false;
    QTimer* idleTimer_ = nullptr;
    // The goods database in database mode, else null.
    TMainData_DM* goodsDb_ = nullptr;
    TScaleLink* link_ = nullptr;
    bool GoodsDbResult(bool ok, int stringId, const QString& reason);
};

}  // namespace editor
