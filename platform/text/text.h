#pragma once
// Code pages, string helpers (trimming, integer parsing, zero padding, ASCII
// case) and OLE dates.
//
// 8-bit texts of the system are Windows-1251 bytes; files and the wire carry
// them as they are. UTF-16 crosses the automation boundary and paths are UTF-8.
// The code page tables are our own, so the result never depends on the
// machine's locale.

#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

namespace text {

// Raised by EncodeDate/EncodeDateTime for a date or time that does not exist.
class ConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- Code pages -----------------------------------------------------------
// A character the target cannot hold becomes '?' (8-bit targets); a malformed
// UTF-8 or UTF-16 sequence becomes '?' in an 8-bit target and U+FFFD in a
// Unicode one.
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);
std::u16string Cp1251ToUtf16(std::string_view cp1251);
std::string Utf16ToCp1251(std::u16string_view utf16);
std::string Utf8ToCp866(std::string_view utf8);
std::string Cp866ToUtf8(std::string_view cp866);
std::u16string Cp866ToUtf16(std::string_view cp866);
std::string Utf16ToCp866(std::u16string_view utf16);
std::string Cp866ToCp1251(std::string_view cp866);
std::string Cp1251ToCp866(std::string_view cp1251);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// ---- String helpers ------------------------------------------------------
// Trim* remove characters with a code <= 32 (blanks and control characters).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::u16string Trim(std::u16string_view s);
std::u16string TrimLeft(std::u16string_view s);
std::u16string TrimRight(std::u16string_view s);

// Integer parsing of the numbers settings, files and peers write: leading
// spaces (no tabs), an optional sign, an optional hexadecimal prefix ("$",
// "x", "0x"), then digits and nothing else, not even a trailing blank.
// Decimal values must fit a signed 32-bit integer; hexadecimal ones may use
// all 32 bits ("$FFFFFFFF" is -1). StrToIntDef gives def for any other text.
bool TryStrToInt(std::string_view s, int& value);
int StrToIntDef(std::string_view s, int def);

// Decimal text of value with at least width digits, zero-padded after the sign.
std::string IntToStrZ(long long value, int width);

// ASCII letters only: 1251 bytes above 0x7F pass through unchanged.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// ---- OLE dates -------------------------------------------------------------
// Days since 1899-12-30; the fraction is the time of day. Before that day the
// value is negative and the fraction still counts forwards from midnight
// (-1.25 is 1899-12-29 06:00). Years 1..9999.
bool IsLeapYear(int year);
bool TryEncodeDate(int year, int month, int day, double& out);
double EncodeDate(int year, int month, int day);  // throws ConvertError
bool TryEncodeTime(int hour, int minute, int second, int msec, double& out);
double EncodeTime(int hour, int minute, int second, int msec);  // throws ConvertError
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int msec);  // throws ConvertError
// Decoding rounds to the nearest millisecond first, so 23:59:59.9996 reads as
// the next day's 00:00:00.000. A value that is not finite or lies outside years
// 1..9999 raises ConvertError here and in the Format... functions below.
void DecodeDate(double value, int& year, int& month, int& day);
void DecodeTime(double value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec);

// The local date and time now, to the millisecond (or the test clock).
double Now();
double Date();  // today at midnight

// A settable clock for tests: Now() returns what the function gives;
// nullptr restores the real clock.
using ClockFn = double (*)();
void SetNowForTests(ClockFn clock);

// POSIX seconds as a local OLE date (whole seconds).
double FromTimeT(time_t seconds);
// A broken-down local time (as localtime_r fills it) plus milliseconds as an OLE
// date; a leap second reads as second 59; 0 for a date outside years 1..9999.
double FromLocalTime(const std::tm& local, int msec);

std::string FormatDateDMY(double value);         // "dd.mm.yyyy"
std::string FormatTimeHNSZ(double value);        // "hh:nn:ss.zzz"
std::string FormatTimeHNS(double value);         // "hh:nn:ss"
std::string FormatDateTimeDMYHNS(double value);  // "dd.mm.yyyy hh:nn:ss"

}  // namespace text
