#pragma once
// What the main window opens of the scale data editor: the editor for one
// scale row, the new-scale wizard, the scale screen and keyboard window, the
// small wait window of its own closing, and the goods database of database
// mode. The editor (centre/editor) implements it; this default, for a build
// without the editor, says so in a box for each window, shows a plain wait
// label and has no goods database (the program then runs as with NODB).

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

// The goods database the main window creates at start in database mode and
// frees last at its close; the editor reads and writes each scale's goods
// through it.
class GoodsDatabase {
  public:
    virtual ~GoodsDatabase() = default;
    virtual void SetDatabaseFile(const QString& name) = 0;
    // Opens the file, creating it when missing; false (the box shown) when it
    // cannot be opened or made.
    virtual bool OpenDatabase() = 0;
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
    // The goods database, not yet opened; its boxes go through the seams'
    // prompter. Null when this build has none. Throws when it cannot be made.
    virtual std::unique_ptr<GoodsDatabase> CreateMainDataModule(const Seams& seams);
};

}  // namespace centre
