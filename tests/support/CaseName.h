#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

// Names for parameterised cases made from what a case holds, so a case is
// named the same on every run and can be rerun by name.

// The text with letters and digits kept and anything else as '_'; "null"
// and "empty" when there is no text.
inline std::string caseNameOf(const char* text)
{
    if (text == nullptr)
        return "null";
    if (text[0] == '\0')
        return "empty";
    std::string name;
    for (const char* c = text; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// A 16-bit number as four hexadecimal digits, as release numbers are written.
inline std::string caseNameOfHex(std::uint32_t value)
{
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%04X", static_cast<unsigned>(value));
    return digits;
}
