/*
 * Looks a result code up in a constant table sorted by key, with a binary search, and returns a
 * copy of its text. Gaps between keys, such as 407 or 417-419, have no entry and give an empty
 * string.
 */
#include "driver/engine/result_codes.h"

#include <algorithm>
#include <iterator>

namespace {

// One code and its text. The text points to a string literal, so entries own nothing and the table
// can be constexpr.
struct Entry {
    int key;
    const char16_t* text;
};

// Sorted by key. The blanks at the ends of some texts, the ellipsis of 409 and the two
// blanks of 427 are part of what clients compare against.
constexpr Entry kTexts[] = {
    {400, u"No errors"},
    {401, u"Connection error"},
    {402, u"IP address unset or wrong"},
    {403, u"File open error"},
    {404, u"File read error"},
    {405, u"Data communication to the channel error"},
    {406, u"Data communication from the channel error"},
    {408, u"Command execution terminated "},
    {409, u"Data transfer in process\u2026"},
    {410, u"No PLUs for transfer"},
    {411, u"Message adding PLU. Maximum number of messages PLUs"},
    {412, u"Message adding error. Maximum number of messages exceeded"},
    {413, u"Message maximum length is exceeded. Max is 1024 characters. "},
    {414, u"FW update error"},
    {415, u"Communication error. Wrong FW check sum."},
    {416, u"Received data contains a mistake"},
    {420, u"File does not exist"},
    {421, u"Data communication to the scale error"},
    {422, u"Scale flash-memory record error "},
    {423, u"Scale flash-memory overflow "},
    {424, u"Write error. Protection jumper is set to prevent writing. "},
    {425, u"Scale SW and HW parts mismatch"},
    {426, u"Print error: printer busy"},
    {427, u"Print error: remove the previews  label"},
    {428, u"Print error: Close printer"},
    {429, u"Print error: overweight"},
    {430, u"Print error: enter price"},
    {431, u"Print error: tare error"},
    {432, u"Print error: weight error"},
    {433, u"Print error: No PLU"},
    {434, u"Print error: Place new item on the pan"},
    {436, u"Error: Selecting terminal connection channel error"},
    {437, u"COM port open error"},
    {438, u"Record to COM port error"},
    {439, u"Record data to file error"},
    {440, u"File not found"},
    {441, u"File already exist "},
    {442, u"Driver internal error #1!"},
    {443, u"Driver internal error #2!"},
    {444, u"Driver internal error #3!"},
    {445, u"Driver internal error #4!"},
    {446, u"Driver internal error #5!"},
    {447, u"Wrong file size"},
    // The scale's lock on this computer (scale_lock.h); LastErrorMessage adds the file or
    // the holder.
    {448, u"Scale lock cannot be taken"},
    {449, u"Scale is held by another operation"},
    {450, u"Scale is held already by this object"},
    // The scale's error-state records: 800 + error number.
    {956, u"Take of printed label"},
    {1011, u"Out off paper"},
    {1024, u"Price higher than \"999999,99\""},
    {1025, u"Label format error (length is higher than 90 mm)"},
    {1026, u"No label to copy"},
    {1027, u"Label format error"},
    {1028, u"Weight error"},
    {1029, u"PLU stats are missing"},
    {1030, u"Price could not be 0"},
    {1031, u"Tare parameter is higher than a max tare"},
    {1035, u"Close the printer lid"},
};

}  // namespace

// Gets its result in O(log n) compares, which is why kTexts must stay sorted by key.
std::u16string ResultCodeText(int code) {
    // lower_bound finds the first entry whose key is not below code. For 407 it stops at the 408
    // entry, and for 2000 it reaches the end of the table.
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                               [](const Entry& entry, int key) { return entry.key < key; });
    // Both of those cases miss the code: 408 is not 407, and the end has no entry. Both return the
    // empty string.
    if (it == std::end(kTexts) || it->key != code) return {};
    // Builds the string from the literal up to its terminating zero, so trailing blanks and the
    // ellipsis come through unchanged.
    return it->text;
}
