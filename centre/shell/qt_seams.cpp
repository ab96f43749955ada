/*
 * Provides the Qt implementations of the prompt, file-choice and launch interfaces, and QtSeams
 * bundles them with the equipment runner and an OLE object factory. Each prompt and file dialog is
 * a local QMessageBox or QFileDialog run with exec, so every call blocks until it is answered. The
 * objects are function statics, so every Seams returned points at the same instances, which last
 * until the program exits.
 */
#include "centre/shell/qt_seams.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include "centre/shell/equipment_dialog.h"

namespace centre {

namespace {

// BoxIcon::None falls through to NoIcon.
QMessageBox::Icon ToQt(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

class QtPrompter final : public Prompter {
  public:
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon) override {
        QMessageBox box(ToQt(icon), caption, text, QMessageBox::Yes | QMessageBox::No, parent);
        return box.exec() == QMessageBox::Yes;
    }
    // LiveText is handed a setter so the text can change while the box is open. It is handed an
    // empty function after exec, before the box is destroyed, so no later update reaches it.
    bool AskYesNoLive(QWidget* parent, const QString& caption, LiveText& text, BoxIcon icon) override {
        QMessageBox box(ToQt(icon), caption, text.Text(), QMessageBox::Yes | QMessageBox::No, parent);
        text.Show([&box](const QString& now) { box.setText(now); });
        const bool yes = box.exec() == QMessageBox::Yes;
        text.Show({});
        return yes;
    }
    bool AskYesNoDefaultNo(QWidget* parent, const QString& caption, const QString& text,
                           BoxIcon icon) override {
        QMessageBox box(ToQt(icon), caption, text, QMessageBox::Yes | QMessageBox::No, parent);
        // With No as the default button, Enter answers No.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    void Show(QWidget* parent, const QString& caption, const QString& text, BoxIcon icon) override {
        QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, parent);
        box.exec();
    }
};

class QtFileChooser final : public FileChooser {
  public:
    QString OpenFile(QWidget* parent, const QString& title, const QString& filter, const QString& fileName,
                     const QString& folder, int* chosenFilter) override {
        const QStringList filters = QtNameFilters(filter);
        QFileDialog dialog(parent, title, folder);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(filters);
        dialog.selectFile(fileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        // The filter number starts at 1: the second filter gives 2, and a filter not found in the
        // list (indexOf gives -1) gives 0.
        if (chosenFilter) *chosenFilter = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
        return dialog.selectedFiles().first();
    }
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter, const QString& fileName,
                     int* chosenFilter) override {
        const QStringList filters = QtNameFilters(filter);
        QFileDialog dialog(parent, title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt's own question about replacing an existing file is turned off here.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setNameFilters(filters);
        if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
        // The suffix first follows the first filter; an empty filter list gives no suffix.
        dialog.setDefaultSuffix(filters.isEmpty() ? QString() : FilterSuffix(filters.first()));
        // The suffix added to a bare name follows the filter the user picks.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& chosen) { dialog.setDefaultSuffix(FilterSuffix(chosen)); });
        dialog.selectFile(fileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        if (chosenFilter) *chosenFilter = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
        return dialog.selectedFiles().first();
    }
};

class QtLauncher final : public Launcher {
  public:
    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
    bool StartDetached(const QString& program, const QStringList& args, const QString& folder) override {
        return QProcess::startDetached(program, args, folder);
    }
    // The process gets unlimited time, and its stdout and stderr are merged. If it fails to start
    // or finish, output holds Qt's error string and -1 is returned. A crash also returns -1, while
    // a normal exit returns its code, for example 3.
    int Run(const QString& program, const QStringList& args, const QString& folder,
            QString* output) override {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        const bool ran = process.waitForStarted() && process.waitForFinished(-1);
        if (output)
            *output = ran ? QString::fromLocal8Bit(process.readAll()).trimmed() : process.errorString();
        if (!ran) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

}  // namespace

Seams QtSeams() {
    static QtPrompter prompter;
    static QtFileChooser files;
    static QtLauncher launcher;
    static TAddScaleForm::Runner equipment;
    Seams seams;
    seams.prompter = &prompter;
    seams.files = &files;
    seams.launcher = &launcher;
    seams.equipment = &equipment;
    // Creation goes through com::CreateOleObject with the given ProgID.
    seams.createObject = [](std::string_view progId) { return com::CreateOleObject(progId); };
    return seams;
}

}  // namespace centre
