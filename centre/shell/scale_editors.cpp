/*
 * The default scale-editor entry points for a build without the editor: the editor's window
 * becomes an information box, the wizard reports that it was left, the keyboard raises, and the
 * wait window is a plain frameless label.
 */
#include "centre/shell/scale_editors.h"

#include <QCoreApplication>
#include <QLabel>
#include <stdexcept>

#include "centre/shell/seams.h"
#include "centre/shell/strings.h"

namespace centre {

void ScaleEditors::OpenScaleEditor(QWidget* owner, const ScaleEditorFiles&, MProgrammSettings&,
                                   const Seams& seams) {
    seams.prompter->Show(owner, Str(kStrOpenButton),
                         QString("The scale data editor is not available in this version."),
                         BoxIcon::Information);
}

int ScaleEditors::OpenNewScaleWizard(QWidget*, const com::OleObject&, const QString&,
                                     const MProgrammSettings&, const Seams&) {
    // 2 is the wizard's "left" result, so the caller treats the scale as not set up.
    return 2;
}

void ScaleEditors::OpenScaleKeyboard(QWidget*, const QString&, const Seams&) {
    // The window lives in the editor's library, which the program attaches.
    throw std::logic_error("The scale keyboard window needs the scale data editor.");
}

std::unique_ptr<QWidget> ScaleEditors::ShowWait(QWidget* owner, const QString& caption) {
    auto wait = std::make_unique<QLabel>(caption, owner, Qt::Tool | Qt::FramelessWindowHint);
    wait->setObjectName("WaitSmallForm");
    wait->setMargin(16);
    wait->show();
    // Paints the label now, before the caller's work blocks the event loop.
    QCoreApplication::processEvents();
    return wait;
}

std::unique_ptr<GoodsDatabase> ScaleEditors::CreateMainDataModule(const Seams&) {
    // Null: this build has no goods database.
    return nullptr;
}

}  // namespace centre
