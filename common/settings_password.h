#pragma once
// The rule for a password of a scale's settings block, asked by the editor and by
// the daemon's settings jobs alike.

#include <optional>
#include <string>
#include <string_view>

// The text that says why a password cannot be kept as written, nothing when it can.
// The block keeps a password as a number of at most four digits, so it is "0" or 1
// to 4 digits without a leading 0 ("0007" would come back as 7, and whoever keeps
// the scale would not know the password it holds); an empty one would leave the
// scale's own default.
std::optional<std::string> PasswordDoesNotFit(std::string_view password);
