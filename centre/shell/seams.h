#pragma once
// What the control centre asks of the person and the system, behind small
// interfaces: message boxes, file choosers, launched programs, the equipment
// entry dialog and the creation of automation objects. The program uses the
// Qt forms (qt_seams.h); tests answer the questions and read the texts.

#include <QList>
#include <QLocale>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <string_view>

#include "centre/shell/store/scale_list.h"
#include "platform/com/ole_object.h"

class QDialog;
class QWidget;

namespace centre {

enum class BoxIcon { None, Information, Question, Warning, Error };

// The text of a question that may change while it stands (what it asks about changed
// meanwhile): the asker sets it, and a box standing shows it at once.
class LiveText {
  public:
    explicit LiveText(QString text) : text_(std::move(text)) {}
    const QString& Text() const { return text_; }
    void Set(const QString& text) {
        if (text == text_) return;
        text_ = text;
        if (shown_) shown_(text_);
    }
    // Told each new text while a box shows it (empty: none does).
    void Show(std::function<void(const QString& text)> shown) { shown_ = std::move(shown); }

  private:
    QString text_;
    std::function<void(const QString&)> shown_;
};

class Prompter {
  public:
    virtual ~Prompter() = default;
    // A Yes/No box showing text as it changes while the box stands; true only for Yes.
    virtual bool AskYesNoLive(QWidget* parent, const QString& caption, LiveText& text, BoxIcon icon) {
        return AskYesNo(parent, caption, text.Text(), icon);
    }
    // A Yes/No box; true only for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon) = 0;
    // The same with No as the default button, so Enter answers No.
    virtual bool AskYesNoDefaultNo(QWidget* parent, const QString& caption, const QString& text,
                                   BoxIcon icon) {
        return AskYesNo(parent, caption, text, icon);
    }
    // A box with an OK button.
    virtual void Show(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon) = 0;
};

class FileChooser {
  public:
    virtual ~FileChooser() = default;
    // An existing file chosen by the user; empty when cancelled. filter uses
    // the "Text|pattern|Text|pattern" form; chosenFilter, when given, receives
    // the 1-based position of the filter the user chose.
    virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& fileName, const QString& folder, int* chosenFilter = nullptr) = 0;
    // A file name to write, chosen by the user; empty when cancelled. The
    // first filter is offered first; a name typed without a suffix gets the
    // chosen filter's; an existing file is replaced without a question.
    virtual QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& fileName, int* chosenFilter = nullptr) = 0;
};

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Hands a link to the desktop (mail, web); false when nobody takes it.
    virtual bool OpenUrl(const QString& url) = 0;
    // Starts a program without waiting for it.
    virtual bool StartDetached(const QString& program, const QStringList& args, const QString& folder) = 0;
    // Runs a program to its end; its exit code, or -1 when it could not run.
    // output, when given, receives what the program wrote (standard output
    // and error together), or why it could not run.
    virtual int Run(const QString& program, const QStringList& args, const QString& folder,
                    QString* output = nullptr) = 0;
};

// The fields of one equipment entry as the entry dialog edits them.
struct EquipmentEntry {
    QString name, ipAddress, comment, baseFile, settingsFile, hotKeysFile, logoFile;
    bool enLabel[kLabelFormats] = {};
    QString labelFile[kLabelFormats];
    bool enFont[kFonts] = {};
    QString fontFile[kFonts];
};

struct Seams;
struct MProgrammSettings;

class EquipmentDialog {
  public:
    virtual ~EquipmentDialog() = default;
    // What the dialog works with: the caller's scale driver (link test and
    // search), the settings (file proposals, the search's range) and the seams.
    virtual void Bind(const com::OleObject& driver, MProgrammSettings& settings, const Seams& seams) {
        (void)driver, (void)settings, (void)seams;
    }
    // Shows the dialog modally; true for OK. add tells adding from editing;
    // addresses are those of every listed device.
    virtual bool Run(QWidget* parent, bool add, const QStringList& addresses, EquipmentEntry& entry) = 0;
};

struct Seams {
    Prompter* prompter = nullptr;
    FileChooser* files = nullptr;
    Launcher* launcher = nullptr;
    EquipmentDialog* equipment = nullptr;
    // Creates an automation object by ProgID; throws com::OleError.
    std::function<com::OleObject(std::string_view)> createObject;
    // Shows a modal dialog and gives its result; empty means QDialog::exec.
    // Tests fill the dialog's controls here and press its buttons.
    std::function<int(QDialog&)> runModal;
    // The desktop as the windows see it; each empty one means the system's:
    // the regional format of numbers and money, the modifier keys held at
    // this moment, and the monitors' rectangles (the first is the primary).
    std::function<QLocale()> locale;
    std::function<Qt::KeyboardModifiers()> keyboardModifiers;
    std::function<QList<QRect>()> screens;
};

QLocale SystemLocale(const Seams& seams);
Qt::KeyboardModifiers HeldModifiers(const Seams& seams);
QList<QRect> ScreenRects(const Seams& seams);

// A chooser's "Text|pattern|Text|pattern" filter as Qt's name filters, each
// pattern shown once ("Dynamic libraries (*.so)").
QStringList QtNameFilters(const QString& filter);
// The suffix of a name filter's first pattern ("Word (*.rtf *.doc)" gives
// "rtf"); empty for "*" and "*.*".
QString FilterSuffix(const QString& nameFilter);

// The dialog shown modally through the seam.
int RunModal(const Seams& seams, QDialog& dialog);

// Every action and slot runs inside this: an exception becomes the error box
// (caption "Error", the message as text) instead of crossing the event loop.
void Guarded(Prompter& prompter, QWidget* parent, const std::function<void()>& action);

}  // namespace centre
