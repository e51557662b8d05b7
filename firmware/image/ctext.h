#pragma once
// Character classes of the C locale, as the firmware's texts are read whatever the user's locale: the
// records' hexadecimal fields, the version texts and the manifest's product.
// Threads: none; pure functions.

#include <string_view>

namespace CText
{

// White space as the C locale's isspace sees it.
inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The lower-case letter of an ASCII upper-case letter; every other character as it is.
inline char ToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text without the white space at its ends.
inline std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace CText
