#include "centre/shell/scale_editors.h"

#include <QCoreApplication>
#include <QLabel>

#include "centre/shell/seams.h"
#include "centre/shell/strings.h"

namespace centre {

void ScaleEditors::OpenScaleEditor(QWidget* owner, const ScaleEditorFiles&, MProgrammSettings&,
                                   const Seams& seams) {
    seams.prompter->Show(owner, Str(4412), QString("The scale data editor is not available in this version."),
                         BoxIcon::Information);
}

int ScaleEditors::OpenNewScaleWizard(QWidget*, const com::OleObject&, const QString&,
                                     const MProgrammSettings&, const Seams&) {
    return 2;
}

void ScaleEditors::OpenScaleKeyboard(QWidget* owner, const QString&, const Seams& seams) {
    seams.prompter->Show(owner, "Display scale screen and keyboard",
                         "The scale screen and keyboard window is not available in this version.",
                         BoxIcon::Information);
}

std::unique_ptr<QWidget> ScaleEditors::ShowWait(QWidget* owner, const QString& caption) {
    auto wait = std::make_unique<QLabel>(caption, owner, Qt::Tool | Qt::FramelessWindowHint);
    wait->setObjectName("WaitSmallForm");
    wait->setMargin(16);
    wait->show();
    QCoreApplication::processEvents();
    return wait;
}

std::unique_ptr<GoodsDatabase> ScaleEditors::CreateMainDataModule(const Seams&) {
    return nullptr;
}

}  // namespace centre
