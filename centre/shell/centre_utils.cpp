/*
 * Helpers for the control centre: one creates an empty temporary file exclusively, one reads a
 * driver's last error and reports it in a box, and one starts the label designer as a program of
 * its own. Failures are reported through the Prompter passed in or the one held by the seams,
 * except for the temporary file, which throws instead.
 */
#include "centre/shell/centre_utils.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <QFileInfo>

#include "centre/shell/store/config_store.h"
#include "centre/shell/strings.h"
#include "common/system_utils.h"

namespace centre {

std::string GetTempFileNameExt(const std::string& folder, const std::string& extension) {
    std::string base = folder.empty() ? GetTempPathStr() : folder;
    // An empty temporary path from GetTempPathStr means there is nowhere to create the file, so
    // this throws instead of falling back to the working folder.
    if (base.empty()) throw std::runtime_error("No private temporary folder is available");
    if (base.back() != '/') base += '/';
    std::string name = base + "svcXXXXXX" + extension;
    // mkstemps fills in the six X's and keeps the last extension.size() characters as the suffix:
    // for ".xml" it is told 4. The file is opened exclusively; only the descriptor is closed, and
    // the empty file stays on disk for the caller.
    int fd = mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0)
        throw std::runtime_error("Cannot create a temporary file in " + base + ": " + std::strerror(errno));
    close(fd);
    return name;
}

bool CheckDriverLastError(const com::OleObject& driver, Prompter& prompter) {
    try {
        // A zero LastError returns true without reading the message. Every other path, including
        // an exception, ends in a box and returns false.
        if (driver.Get("LastError").ToInt() == 0) return true;
        QString message = QString::fromStdU16String(driver.Get("LastErrorMessage").ToText());
        int code = driver.Get("LastError").ToInt();
        prompter.Show(
            nullptr, QString::fromUtf8(kLinkErrorCaption),
            QString::fromUtf8(kCommandFailedText) + "\n\n( " + QString::number(code) + " - " + message + ")",
            BoxIcon::Error);
    } catch (const std::exception& e) {
        // Any exception from reading the properties or converting them shows the driver-call box
        // instead of the command-error box.
        prompter.Show(nullptr, QString::fromUtf8(kErrorCaptionRu),
                      QString::fromUtf8(kDriverCallFailedRu) + "\n\n(" + QString::fromUtf8(e.what()) + ")",
                      BoxIcon::Error);
    }
    return false;
}

bool RunLabelDesigner(const MProgrammSettings& settings, const Seams& seams, QWidget* parent,
                      const QStringList& args) {
    const QString folder = QString::fromStdString(settings.LabelDesignerPath);
    const QString path = folder + "/" + QString::fromStdString(settings.LabelDesignerFileName);
    // A missing file and a failed launch both fall through to the same "not found" box.
    if (QFileInfo(path).isFile() && seams.launcher->StartDetached(path, args, folder)) return true;
    seams.prompter->Show(parent, Str(kStrErrorCaption), Str(kStrLabelEditorMissing), BoxIcon::Error);
    return false;
}

}  // namespace centre
