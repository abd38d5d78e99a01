// The saved-state block read without the framework's XML parser: header by hand, XML by expat.
#include "StateReader.h"

#include <expat.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
// The four tag bytes as littleEndianInt reads them: the first byte in memory, 'V' (0x56), is the
// lowest.
constexpr juce::uint32 blockMagic = 0x21324356; // "VC2!"

// State of one parse, handed to expat as user data and shared by the callbacks below. It lives on
// the stack of StateReader::read and refers to that call's arguments, so it must not outlive it.
struct Reader
{
    XML_Parser parser;
    juce::StringRef rootTag;
    const StateReader::EntryCallback& onEntry;
    // Elements open at the moment: 0 before the root, 1 directly inside it.
    int depth = 0;
    bool complete = false; // the root element has been closed
    bool refused = false;

    void refuse()
    {
        // Set before stopping, because expat may still make some callbacks after XML_StopParser
        // and they check this flag. XML_FALSE makes the stop final, so XML_Parse reports an error.
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }

    // The framework turns an attribute "base64:name" whose text holds a '.' into a binary property
    // "name", and the first property of a name is the one it reads. A binary id names no parameter
    // (as text it is the block's own encoding, "size.data"), a binary value reads as 0. The
    // framework would also allocate as many bytes as the text's size claims; nothing here does.
    void readEntry (const XML_Char** attributes)
    {
        // Null means that the attribute is absent, which for the value differs from an empty text:
        // absent gives NaN, empty goes through readNumber and gives 0.
        const char* id = nullptr;
        const char* value = nullptr;
        bool idIsBinary = false, valueIsBinary = false;

        // Expat passes names and texts alternately and ends the array with a null pointer.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
        {
            std::string_view name (attribute[0]);
            const char* text = attribute[1];
            const bool binary = name.substr (0, 7) == "base64:" && std::strchr (text, '.') != nullptr;

            if (binary)
                name.remove_prefix (7);

            // Expat rejects a repeated name, but "value" and "base64:value" are two names to it.
            // With base64:value="1.A" before value="5" the first one wins and the entry reads as
            // 0.
            if (name == "id" && id == nullptr)
            {
                id = text;
                idIsBinary = binary;
            }
            else if (name == "value" && value == nullptr)
            {
                value = text;
                valueIsBinary = binary;
            }
        }

        const auto idText = id != nullptr && ! idIsBinary ? juce::String::fromUTF8 (id) : juce::String();
        const double number = value == nullptr ? std::numeric_limits<double>::quiet_NaN()
                                               : (valueIsBinary ? 0.0 : StateReader::readNumber (value));
        onEntry (idText, number);
    }
};

void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto& reader = *static_cast<Reader*> (userData);

    if (reader.refused)
        return;

    // Building strings and the caller's onEntry can throw, and an exception must not unwind
    // through expat's C frames, so it ends here as a refusal.
    try
    {
        if (reader.depth == 0 && ! juce::String::fromUTF8 (name).equalsIgnoreCase (reader.rootTag))
        {
            reader.refuse();
            return;
        }

        // The depth is raised only afterwards, so here it counts the ancestors. A PARAM nested
        // deeper is skipped, and unlike the root tag this name must match in case.
        if (reader.depth == 1 && std::strcmp (name, "PARAM") == 0)
            reader.readEntry (attributes);

        ++reader.depth;
    }
    catch (...)
    {
        reader.refuse();
    }
}

void XMLCALL endElement (void* userData, const XML_Char*)
{
    auto& reader = *static_cast<Reader*> (userData);

    // For a root with one PARAM the depth runs 0, 1, 2, 1, 0, and the last step marks the tree
    // complete.
    if (! reader.refused && --reader.depth == 0)
        reader.complete = true;
}

void XMLCALL refuseDocumentType (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Reader*> (userData)->refuse();
}

void XMLCALL refuseEntityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                      const XML_Char*, const XML_Char*, const XML_Char*)
{
    static_cast<Reader*> (userData)->refuse();
}

// juce::CharacterFunctions::readDoubleValue writes the exponent's digits this way, also for an
// exponent above 999, where the first "digit" is no digit and ends the number there.
void writeExponentDigits (int exponent, char* destination)
{
    // Writes exactly three characters, 7 as "007", and no terminator: the caller's buffer must
    // already be zero behind them.
    auto exponentDivisor = 100;

    while (exponentDivisor > 1)
    {
        auto digit = exponent / exponentDivisor;
        *destination++ = (char) ('0' + (char) digit);
        exponent -= digit * exponentDivisor;
        exponentDivisor /= 10;
    }

    *destination = (char) ('0' + (char) exponent);
}

double readCLocaleDouble (const char* text)
{
#if JUCE_WINDOWS
    // Created once, on the first call, and kept for the life of the process. A fixed "C" locale
    // keeps '.' the decimal point even where the host has set a locale that uses a comma.
    static _locale_t locale = _create_locale (LC_ALL, "C");
    return _strtod_l (text, nullptr, locale);
#else
    static locale_t locale = newlocale (LC_ALL_MASK, "C", nullptr);
    return strtod_l (text, nullptr, locale);
#endif
}
} // namespace

std::string_view StateReader::textOf (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != blockMagic)
        return {};

    // Read as signed, so a count of 0x80000000 or more turns negative and is refused below.
    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // The view points into the caller's block and is valid only as long as that is. A count of 500
    // in a block of 108 bytes yields 100 bytes.
    const std::string_view text (bytes + 8, (size_t) std::min (length, sizeInBytes - 8));
    return text.substr (0, text.find ('\0'));
}

bool StateReader::read (const void* data, int sizeInBytes, juce::StringRef rootTag, const EntryCallback& onEntry)
{
    auto text = textOf (data, sizeInBytes);

    // A byte-order mark; then the white space that the framework skips even before the declaration.
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        text.remove_prefix (3);

    // For text of nothing but white space the search returns npos; the min turns that into
    // removing everything.
    text.remove_prefix (std::min (text.find_first_not_of (" \t\n\v\f\r"), text.size()));

    if (text.empty())
        return false;

    // The text is UTF-8 whatever its declaration says, as the framework reads it.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (
        XML_ParserCreate ("UTF-8"), XML_ParserFree);

    if (parser == nullptr)
        return false;

    Reader reader { parser.get(), rootTag, onEntry };
    XML_SetUserData (parser.get(), &reader);
    XML_SetElementHandler (parser.get(), startElement, endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), refuseDocumentType);
    XML_SetEntityDeclHandler (parser.get(), refuseEntityDeclaration);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // The whole text goes in as the final piece, so a document that breaks off is an error instead
    // of a wait for more.
    const auto status = XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE);

    return status == XML_STATUS_OK && reader.complete && ! reader.refused;
}

// juce::CharacterFunctions::readDoubleValue (the framework's reading of a number on this
// platform), step by step, with the exponent summed in 64 bits.
double StateReader::readNumber (const char* utf8Text)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr int maxSignificantDigits = 17 + 1;
    constexpr juce::int64 exponentLimit = 1000000000000; // far beyond any exponent a double has

    // Room for 18 digits, the seven other characters and the terminator. Zero-filling keeps the
    // text terminated wherever writing stops.
    char buffer[maxSignificantDigits + 7 + 1] = {}; // -.E-XXX and the terminating zero
    char* writePtr = buffer;
    bool isNegative = false;

    auto text = juce::CharPointer_UTF8 (utf8Text).findEndOfWhitespace();
    auto c = *text;

    if (c == '-')
    {
        isNegative = true;
        *writePtr++ = '-';
    }

    if (c == '-' || c == '+')
        c = *++text;

    const auto is = [] (juce::juce_wchar character, char lowerCase)
    { return character == (juce::juce_wchar) lowerCase || character == (juce::juce_wchar) (lowerCase - 'a' + 'A'); };

    if (is (c, 'n'))
        return is (text[1], 'a') && is (text[2], 'n') ? std::numeric_limits<double>::quiet_NaN() : 0.0;

    if (is (c, 'i'))
        return is (text[1], 'n') && is (text[2], 'f') ? (isNegative ? -inf : inf) : 0.0;

    int numSigFigs = 0;
    juce::int64 extraExponent = 0;
    bool decimalPointFound = false, leadingZeros = false;

    for (;;)
    {
        if (text.isDigit())
        {
            const auto digit = (int) text.getAndAdvance() - '0';

            if (decimalPointFound)
            {
                // Digits after the point beyond the 18th are consumed but dropped. Zeros directly
                // after the point count towards the 18.
                if (numSigFigs >= maxSignificantDigits)
                    continue;
            }
            else
            {
                if (numSigFigs >= maxSignificantDigits)
                {
                    // A dropped integer digit still scales the number by ten: 12345678901234567890
                    // becomes "123456789012345678e002".
                    ++extraExponent;
                    continue;
                }

                if (numSigFigs == 0 && digit == 0)
                {
                    // Leading zeros are not written, so "007" becomes "7", but the flag records
                    // that a digit was seen.
                    leadingZeros = true;
                    continue;
                }
            }

            *writePtr++ = (char) ('0' + digit);
            ++numSigFigs;
        }
        else if (! decimalPointFound && *text == '.')
        {
            ++text;
            *writePtr++ = '.';
            decimalPointFound = true;
        }
        else
        {
            break;
        }
    }

    if (! leadingZeros && numSigFigs == 0)
        return 0.0;

    if (*text == 'e' || *text == 'E')
    {
        *writePtr++ = 'e';
        bool exponentIsPositive = true;

        switch (*++text)
        {
            case '-':
                exponentIsPositive = false;
                [[fallthrough]];
            case '+':
                ++text;
                break;
            default:
                break;
        }

        juce::int64 exponent = 0;

        while (text.isDigit())
        {
            const auto digit = (int) text.getAndAdvance() - '0';

            // Further digits are consumed without being added, so the sum stays below ten times
            // the limit and cannot overflow.
            if (exponent < exponentLimit)
                exponent = exponent * 10 + digit;
        }

        exponent = extraExponent + (exponentIsPositive ? exponent : -exponent);

        if (exponent < 0)
        {
            // Only the exponent is tested, not the digits before it: "1234e-309" reads as 0.
            // Together with the upper test this leaves at most three digits to write.
            if (exponent < std::numeric_limits<double>::min_exponent10 - 1)
                return isNegative ? -0.0 : 0.0;

            *writePtr++ = '-';
            exponent = -exponent;
        }
        else if (exponent > std::numeric_limits<double>::max_exponent10 + 1)
        {
            return isNegative ? -inf : inf;
        }

        writeExponentDigits ((int) exponent, writePtr);
    }
    else if (extraExponent > 0)
    {
        *writePtr++ = 'e';
        writeExponentDigits ((int) extraExponent, writePtr);
    }

    return readCLocaleDouble (buffer);
}
