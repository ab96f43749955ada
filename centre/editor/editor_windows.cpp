#include "centre/editor/editor_windows.h"

#include "centre/editor/main_scale_data.h"
#include "centre/editor/scale_keyboard.h"
#include "centre/editor/wait_small.h"
#include "centre/shell/seams.h"

namespace editor {

void TScaleEditors::OpenScaleEditor(QWidget* owner, const centre::ScaleEditorFiles& files,
                                    centre::MProgrammSettings& settings, const centre::Seams& seams) {
    TMainScaleDataForm form(owner, files.address, files.goodsFile, files.settingsFile, files.hotKeysFile,
                            settings, seams, ticks_);
    centre::RunModal(seams, form);
    form.FormDestroy();
}

void TScaleEditors::OpenScaleKeyboard(QWidget* owner, const QString& address, const centre::Seams& seams) {
    TScaleKeyboardForm keyboard(owner, address, seams);
    centre::RunModal(seams, keyboard);
}

std::unique_ptr<QWidget> TScaleEditors::ShowWait(QWidget* owner, const QString& caption) {
    auto wait = std::make_unique<TWaitSmallForm>(owner, caption);
    wait->ShowNow();
    return wait;
}

}  // namespace editor
