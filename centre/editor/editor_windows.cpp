/*
 * Opens the editor's windows for the shell. The editor, the wizard and the keyboard are built on
 * the stack and run through centre::RunModal, so each call returns only after its window has
 * closed. The wait form and the data module are handed back as owned pointers.
 */
#include "centre/editor/editor_windows.h"

#include <QPointer>
#include <stdexcept>

#include "centre/editor/goods_database.h"
#include "centre/editor/main_scale_data.h"
#include "centre/editor/scale_keyboard.h"
#include "centre/editor/scale_setup_wizard.h"
#include "centre/editor/wait_small.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/seams.h"

namespace editor {

void TScaleEditors::OpenScaleEditor(QWidget* owner, const centre::ScaleEditorFiles& files,
                                    centre::MProgrammSettings& settings, const centre::Seams& seams) {
    TMainScaleDataForm form(owner, files.address, files.goodsFile, files.settingsFile, files.hotKeysFile,
                            settings, seams, ticks_);
    centre::RunModal(seams, form);
    // FormDestroy runs after the modal loop and before the form leaves scope.
    form.FormDestroy();
}

int TScaleEditors::OpenNewScaleWizard(QWidget* owner, const com::OleObject& driver, const QString& address,
                                      const centre::MProgrammSettings& settings, const centre::Seams& seams) {
    TNewScaleWizardForm wizard(owner, driver, QString::fromStdString(settings.SettingsPath), seams);
    wizard.SetScaleAddress(address);
    const int result = centre::RunModal(seams, wizard);
    // A driver that cannot give its defaults: raised as a wizard that could not be built.
    if (!wizard.DefaultsError().isEmpty()) throw std::runtime_error(wizard.DefaultsError().toStdString());
    return result;
}

void TScaleEditors::OpenScaleKeyboard(QWidget* owner, const QString& address, const centre::Seams& seams) {
    TScaleKeyboardForm keyboard(owner, address, seams);
    // The equipment list's status line, when the list opened it.
    if (auto* view = dynamic_cast<centre::RemoteControlView*>(owner)) {
        // view points to the same object as owner; the QPointer lets the callback skip it once
        // that widget is gone.
        QPointer<QWidget> window(owner);
        keyboard.TellUnlockFailed = [window, view](const QString& html) {
            if (window) view->SetStatusText(html);
        };
    }
    centre::RunModal(seams, keyboard);
}

std::unique_ptr<QWidget> TScaleEditors::ShowWait(QWidget* owner, const QString& caption) {
    auto wait = std::make_unique<TWaitSmallForm>(owner, caption);
    // Shown at once; the caller owns the form, and it lives as long as the returned pointer does.
    wait->ShowNow();
    return wait;
}

std::unique_ptr<centre::GoodsDatabase> TScaleEditors::CreateMainDataModule(const centre::Seams& seams) {
    // The module gets only the prompter from seams.
    return std::make_unique<TMainData_DM>(seams.prompter);
}

}  // namespace editor
