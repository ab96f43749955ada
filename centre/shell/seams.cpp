#include "centre/shell/seams.h"

#include <QDialog>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <exception>

#include "centre/shell/strings.h"

namespace centre {

QStringList QtNameFilters(const QString& filter) {
    // "Text|pattern|Text|pattern" becomes Qt's "Text (pattern)" list. The
    // texts often name their pattern already ("Dynamic libraries (*.dll)"):
    // that part gives way to the pattern that really applies, so it is shown
    // once and never differs from it.
    static const QRegularExpression trailingPattern(R"(\s*\([^()]*\)\s*$)");
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1].trimmed();
        patterns.replace(';', ' ');
        QString text = parts[i].trimmed();
        text.remove(trailingPattern);
        filters << text + " (" + patterns + ")";
    }
    return filters;
}

QString FilterSuffix(const QString& nameFilter) {
    static const QRegularExpression firstPattern(R"(\(\s*\*\.([^\s()*?]+))");
    const QRegularExpressionMatch match = firstPattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

void Guarded(Prompter& prompter, QWidget* parent, const std::function<void()>& action) {
    QString message;
    try {
        action();
        return;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        // Not one of ours: shown like the others, with no text to give.
    }
    try {
        prompter.Show(parent, Str(kStrErrorCaption), message, BoxIcon::Error);
    } catch (...) {
        // Nothing is left to tell the user with.
    }
}

int RunModal(const Seams& seams, QDialog& dialog) {
    return seams.runModal ? seams.runModal(dialog) : dialog.exec();
}

QLocale SystemLocale(const Seams& seams) {
    return seams.locale ? seams.locale() : QLocale::system();
}

Qt::KeyboardModifiers HeldModifiers(const Seams& seams) {
    return seams.keyboardModifiers ? seams.keyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
}

QList<QRect> ScreenRects(const Seams& seams) {
    if (seams.screens) return seams.screens();
    QList<QRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) rects << screen->geometry();
    return rects;
}

}  // namespace centre
