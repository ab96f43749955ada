#pragma once
// The scale data editor's side of the main window's ScaleEditors: the editor
// for one scale row, the new-scale wizard, the scale keyboard window, the
// small wait window and the goods database.

#include "centre/editor/command_frame.h"
#include "centre/shell/scale_editors.h"

namespace editor {

class TScaleEditors : public centre::ScaleEditors {
  public:
    explicit TScaleEditors(TickSource& ticks = SystemTicks()) : ticks_(ticks) {}
    void OpenScaleEditor(QWidget* owner, const centre::ScaleEditorFiles& files,
                         centre::MProgrammSettings& settings, const centre::Seams& seams) override;
    int OpenNewScaleWizard(QWidget* owner, const com::OleObject& driver, const QString& address,
                           const centre::MProgrammSettings& settings, const centre::Seams& seams) override;
    void OpenScaleKeyboard(QWidget* owner, const QString& address, const centre::Seams& seams) override;
    std::unique_ptr<QWidget> ShowWait(QWidget* owner, const QString& caption) override;
    // The goods database module (TMainData_DM); its boxes have no owner.
    std::unique_ptr<centre::GoodsDatabase> CreateMainDataModule(const centre::Seams& seams) override;

  private:
    TickSource& ticks_;
};

}  // namespace editor
