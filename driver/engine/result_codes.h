#pragma once

// The texts of the driver's result codes (400 = no error, 401-450 the driver's own
// failures, 420 + n the scale's error number n, 425 + d a print error with detail d) and
// of the scale's error-state records (800 + the record's error number). The automation
// object's LastErrorMessage and ErrorState_ErrorText, and the engine's log lines, read
// them here.

#include <string>

// The text whose key is code, exactly as the scale's users know it (several texts end
// with a blank); empty for a key without a text.
std::u16string ResultCodeText(int code);
