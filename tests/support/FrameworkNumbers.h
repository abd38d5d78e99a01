#pragma once

// Comparing the plug-in's reading of number texts with the framework's (juce::String::getDoubleValue).
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace framework_numbers
{
// The same double to the bit, or both NaN.
inline bool sameDouble (double a, double b)
{
    return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof (double)) == 0;
}

// Well-formed UTF-8 as the standard defines it: no overlong form, surrogate or code point beyond
// U+10FFFF. The framework's own check lets overlong forms through, and its String then writes
// past the storage that it sized for them.
inline bool isWellFormedUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = (unsigned char) text[i];
        int continuation = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte

        if (byte < 0x80)
        {
            ++i;
            continue;
        }
        else if (byte >= 0xc2 && byte <= 0xdf)
            continuation = 1;
        else if (byte >= 0xe0 && byte <= 0xef)
        {
            continuation = 2;
            low = byte == 0xe0 ? 0xa0 : 0x80;
            high = byte == 0xed ? 0x9f : 0xbf;
        }
        else if (byte >= 0xf0 && byte <= 0xf4)
        {
            continuation = 3;
            low = byte == 0xf0 ? 0x90 : 0x80;
            high = byte == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (text.size() - i <= (size_t) continuation)
            return false;

        for (int k = 1; k <= continuation; ++k)
        {
            const auto next = (unsigned char) text[i + (size_t) k];

            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
                return false;
        }

        i += (size_t) continuation + 1;
    }

    return true;
}

// True when the framework's reading of the text would overflow an int: an exponent of ten or more
// digits after its leading zeros. Its reading is then undefined and nothing to compare with.
inline bool exponentOverflowsTheFramework (std::string_view text)
{
    for (auto at = text.find_first_of ("eE"); at != std::string_view::npos; at = text.find_first_of ("eE", at + 1))
    {
        auto digits = at + 1;

        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
            ++digits;

        while (digits < text.size() && text[digits] == '0')
            ++digits;

        size_t count = 0;

        while (digits + count < text.size() && std::isdigit ((unsigned char) text[digits + count]))
            ++count;

        if (count >= 10)
            return true;
    }

    return false;
}
} // namespace framework_numbers
