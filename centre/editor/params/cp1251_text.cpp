/*
 * Finds the characters of a text that have no Windows-1251 form by converting each character alone
 * to the marked Windows-1251 form and looking for kNoCp1251Form in the bytes.
 * RefuseWithoutCp1251Form turns a non-empty result into an exception for a send. The validator
 * turns it into Invalid for typed input and passes the characters to the optional refused
 * callback.
 */
#include "centre/editor/params/cp1251_text.h"

#include <stdexcept>
#include <string>

#include "common/value_limits.h"

namespace centre {

QString CharactersWithoutCp1251Form(const QString& text) {
    QString missing;
    // Character by character (a surrogate pair is one character): the marked form has
    // one byte for each, the mark where there is no form.
    for (qsizetype at = 0; at < text.size();) {
        // A high surrogate followed by another unit is taken as one two-unit character, so a
        // character outside the basic plane is judged and reported whole. A high surrogate that is
        // the last unit is taken alone.
        const qsizetype length = text[at].isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(at, length);
        at += length;
        const std::string bytes = Utf8ToCp1251Marked(character.toStdString());
        // The contains check keeps each refused character once: a text holding the same missing
        // character three times reports it a single time.
        if (bytes.find(kNoCp1251Form) != std::string::npos && !missing.contains(character))
            missing += character;
    }
    return missing;
}

QString Cp1251RefusedText(const QString& characters) {
    return "The scale keeps Windows-1251 characters only: \"" + characters + "\" cannot be sent.";
}

void RefuseWithoutCp1251Form(const QString& field, const QString& text) {
    const QString missing = CharactersWithoutCp1251Form(text);
    if (missing.isEmpty()) return;
    throw std::runtime_error((field + ": the characters \"" + missing +
                              "\" have no Windows-1251 form and would reach the scale as others; nothing "
                              "was sent.")
                                 .toStdString());
}

TCp1251Validator::TCp1251Validator(QObject* parent, std::function<void(const QString&)> refused)
    : QValidator(parent), refused_(std::move(refused)) {}

QValidator::State TCp1251Validator::validate(QString& input, int&) const {
    const QString missing = CharactersWithoutCp1251Form(input);
    if (missing.isEmpty()) return Acceptable;
    // The callback runs on every refused edit, not once per field. Invalid makes the line edit
    // keep the text it held before the edit.
    if (refused_) refused_(missing);
    return Invalid;
}

}  // namespace centre
