#pragma once
// The number and date formats of the process, set once and explicit rather
// than whatever the C library's current locale says.
//
// The decimal separator is the one of the locale the process was started in
// (LC_ALL, LC_NUMERIC or LANG): "," for a Russian locale, "." otherwise, or the
// locale's own radix character when it is installed. Dates are "dd.mm.yyyy"
// and times use ":".

#include <string>

char DecimalSeparator();
// For tests and for a program that takes the separator from its settings.
void SetDecimalSeparator(char separator);

inline constexpr const char* kShortDateFormat = "dd.mm.yyyy";
inline constexpr char kTimeSeparator = ':';

// The separator the environment's locale asks for (see above), read afresh.
char LocaleDecimalSeparator();
