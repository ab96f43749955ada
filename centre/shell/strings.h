#pragma once
// The control centre's numbered texts, exactly as the program shows them.

#include <QString>

#include "centre/shell/string_ids.h"

namespace centre {

// The text of string number id; an unknown number gives an empty text.
QString Str(int id);

// Texts of the centre's utility routines that carry no number.
inline constexpr const char* kLinkErrorCaption = "Ошибка связи";
inline constexpr const char* kCommandFailedText = "Ошибка выполнения команды.";
inline constexpr const char* kErrorCaptionRu = "Ошибка";
inline constexpr const char* kDriverCallFailedRu = "Ошибка вызова функции драйвера!";

}  // namespace centre
