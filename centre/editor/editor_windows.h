#pragma once
// The scale data editor's side of the main window's ScaleEditors: the editor
// for one scale row, the scale keyboard window and the small wait window. The
// wizard keeps the shell's box until it is built.

#include "centre/editor/command_frame.h"
#include "centre/shell/scale_editors.h"

namespace editor {

class TScaleEditors : public centre::ScaleEditors {
  public:
    explicit TScaleEditors(TickSource& ticks = SystemTicks()) : ticks_(ticks) {}
    void OpenScaleEditor(QWidget* owner, const centre::ScaleEditorFiles& files,
                         centre::MProgrammSettings& settings, const centre::Seams& seams) override;
    void OpenScaleKeyboard(QWidget* owner, const QString& address, const centre::Seams& seams) override;
    std::unique_ptr<QWidget> ShowWait(QWidget* owner, const QString& caption) override;

  private:
    TickSource& ticks_;
};

}  // namespace editor
