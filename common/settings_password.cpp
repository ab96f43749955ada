/*
 * Checks a scale password against the settings block's rule and gives the reason text when it
 * fails.
 */
#include "common/settings_password.h"

#include <algorithm>

std::optional<std::string> PasswordDoesNotFit(std::string_view password) {
    if (password.empty()) return "the password is empty: the scale would keep its own default";
    const bool digits =
        std::all_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; });
    // "0" passes because the leading-zero test needs more than one character; "0007" and "12345"
    // are refused.
    if (!digits || password.size() > 4 || (password.size() > 1 && password.front() == '0'))
        return std::string(
            "the password must be 1 to 4 digits without a leading 0: the scale keeps it as a number");
    return std::nullopt;
}
