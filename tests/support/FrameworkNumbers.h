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
