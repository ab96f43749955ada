#pragma once
// What the editor's text fields can send: a scale keeps texts as Windows-1251
// bytes, so a character without a Windows-1251 form would reach it as another
// one. The fields refuse such a character while it is typed; the sends refuse
// a text that came in another way (a file, a list).

#include <QString>
#include <QValidator>
#include <functional>

namespace centre {

// The characters of text that have no Windows-1251 form, each once, in their
// order; empty when the whole text has one.
QString CharactersWithoutCp1251Form(const QString& text);

// What a field says when it refuses such characters as they are typed.
QString Cp1251RefusedText(const QString& characters);

// Raises, naming the field and the characters, when text holds a character
// without a Windows-1251 form.
void RefuseWithoutCp1251Form(const QString& field, const QString& text);

// A field's validator: a text with a character without a Windows-1251 form is
// refused (the field keeps what it held), and refused() says so.
class TCp1251Validator final : public QValidator {
  public:
    TCp1251Validator(QObject* parent, std::function<void(const QString& characters)> refused = {});
    State validate(QString& input, int& position) const override;

  private:
    std::function<void(const QString&)> refused_;
};

}  // namespace centre
