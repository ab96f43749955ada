#pragma once
// What the main window opens of the scale data editor: the editor for one
// scale row, the new-scale wizard, the scale screen and keyboard window, and
// the small wait window of its own closing. The editor (centre/editor)
// implements it; this default, for a build without the editor, says so in a
// box for each window and shows a plain wait label.

#include <QString>
#include <memory>

#include "platform/com/ole_object.h"

class QWidget;

namespace centre {

struct MProgrammSettings;
struct Seams;

// The equipment-list columns the editor opens with.
struct ScaleEditorFiles {
    QString address, goodsFile, settingsFile, hotKeysFile;
};

class ScaleEditors {
  public:
    virtual ~ScaleEditors() = default;
    // Shows the editor modally and frees it; a failure of its construction
    // is raised to the caller's error display.
    virtual void OpenScaleEditor(QWidget* owner, const ScaleEditorFiles& files, MProgrammSettings& settings,
                                 const Seams& seams);
    // Shows the new-scale wizard modally over driver, its IPAddress set to
    // address, with the standard files of the settings folder; the wizard's
    // result (1 the scale is ready, 2 left, 3 failed). A failure of its
    // construction is raised. Without the editor nothing runs (2).
    virtual int OpenNewScaleWizard(QWidget* owner, const com::OleObject& driver, const QString& address,
                                   const MProgrammSettings& settings, const Seams& seams);
    virtual void OpenScaleKeyboard(QWidget* owner, const QString& address, const Seams& seams);
    // A small window with the caption, shown and painted before the caller's
    // work blocks; it goes when the result is freed.
    virtual std::unique_ptr<QWidget> ShowWait(QWidget* owner, const QString& caption);
};

}  // namespace centre
