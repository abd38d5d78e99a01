// The saved-state reader: the block's header within its bounds, expat on blocks of any size, the
// framework's reading of numbers, and the fuzzer's corpus replayed through a restore.
#include "FrameworkNumbers.h"
#include "PluginProcessor.h"
#include "StateBlock.h"
#include "StateReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using framework_numbers::exponentOverflowsTheFramework;
using framework_numbers::sameDouble;
using state_blocks::block;

// One call of the reader's callback, kept in the order the calls came so that tests can count
// them.
struct Entry
{
    juce::String id;
    double value;
};

// The entries are stored as the callback delivers them, apart from the verdict, so a refused block
// may still leave some here. Tests compare their number only for accepted blocks.
struct ReadResult
{
    bool accepted;
    std::vector<Entry> entries;
};

// The lambda holds a reference to the local result, so it is valid only while this call runs. The
// size is passed on unchanged, which lets tests hand in negative sizes and null data.
ReadResult read (const void* data, int size)
{
    ReadResult result { false, {} };
    result.accepted = StateReader::read (data, size, "PARAMETERS",
                                         [&result] (const juce::String& id, double value) {
                                             result.entries.push_back ({ id, value });
                                         });
    return result;
}

ReadResult read (const juce::MemoryBlock& data)
{
    return read (data.getData(), (int) data.getSize());
}

// Wraps the children in the XML declaration and the root element that read asks for. The children
// are pasted in as they are, so a test can pass malformed text.
std::string tree (const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>" + children + "</PARAMETERS>";
}

const std::string freezeOn = "<PARAM id=\"freeze\" value=\"1\"/>";

} // namespace

TEST (StateReader, HeaderIsReadWithinTheBlock)
{
    const auto valid = block (tree (freezeOn));
    const auto* bytes = static_cast<const char*> (valid.getData());
    // A block is its text plus 9 bytes: 8 of header before it and a zero byte after it.
    const auto textSize = valid.getSize() - 9;

    // Every prefix of a valid block: refused until the text is whole, which needs no zero byte.
    for (size_t size = 0; size <= valid.getSize(); ++size)
    {
        SCOPED_TRACE (size);
        std::vector<char> copy (bytes, bytes + size); // exactly size bytes, for ASan to guard
        // With a text of n bytes, the prefixes of n + 8 and n + 9 bytes are accepted and every
        // shorter one is refused.
        EXPECT_EQ (read (copy.data(), (int) size).accepted, size >= textSize + 8);
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        int size;
        bool accepted;
    };

    // A marker that no case uses as a real size; the loop below replaces it with the length of the
    // case's data.
    constexpr int whole = std::numeric_limits<int>::min(); // the block's own size
    // The text is complete before the zero byte, so the block is accepted only if reading stops
    // there and never reaches the junk.
    const std::string withZero = tree (freezeOn) + std::string (1, '\0') + "junk";
    // The second argument of block is added to the text's size in the length field, so each case
    // subtracts textSize to land on the value it names: -textSize gives 0. A length that is too
    // large but positive is accepted because the whole text is there, while zero and values with
    // the top bit set are refused.
    const Case cases[] = {
        { "nothing", {}, 0, false },
        { "null data with a size", {}, 100, false },
        { "negative size", valid, -5, false },
        { "length beyond the block", block (tree (freezeOn), 0x7fffffff - (int) textSize), whole, true },
        { "length field 0x80000000", block (tree (freezeOn), (int) (0x80000000u - textSize)), whole, false },
        { "length field 0xffffffff", block (tree (freezeOn), -1 - (int) textSize), whole, false },
        { "length 0", block (tree (freezeOn), -(int) textSize), whole, false },
        { "text ends at a zero byte", block (withZero), whole, true },
        { "text only zero bytes", block (std::string (100, '\0')), whole, false },
        { "magic only", juce::MemoryBlock ("VC2!", 4), whole, false },
        { "header only", block (std::string()), whole, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int size = c.size == whole ? (int) c.data.getSize() : c.size;
        // Empty data is passed as an explicit null pointer, which is what pairs null with a size
        // of 100 in the second case.
        const void* data = c.data.isEmpty() ? nullptr : c.data.getData();
        EXPECT_EQ (read (data, size).accepted, c.accepted);
    }

    EXPECT_EQ (StateReader::textOf (valid.getData(), (int) valid.getSize()), tree (freezeOn));
    // Dropping 5 bytes removes the closing zero byte and the last 4 characters, so the text
    // returned is cut at the block's end although the length field still promises more.
    EXPECT_EQ (StateReader::textOf (valid.getData(), (int) valid.getSize() - 5),
               tree (freezeOn).substr (0, textSize - 4));
}

TEST (StateReader, BlocksOfSeveralMegabytes)
{
    constexpr int megabyte = 1 << 20;
    const std::string entries = freezeOn + "<PARAM id=\"eco\" value=\"0\"/>";

    struct Case
    {
        const char* name;
        std::string text;
        bool accepted;
        size_t numEntries;
    };

    std::string manyEntries;
    size_t numManyEntries = 0;

    // Each entry is 27 bytes, so this makes about 155,000 of them, all with the same id. The
    // expected count includes every one: repeats are reported each time, not merged.
    for (; manyEntries.size() < (size_t) 4 * megabyte; ++numManyEntries)
        manyEntries += "<PARAM id=\"mid\" value=\"1\"/>";

    std::string manyAttributes = "<PARAM";

    // The names are numbered because XML forbids two attributes of the same name in one element.
    // The tag is left open here, and its case adds the id, the value and the end.
    for (int i = 0; manyAttributes.size() < (size_t) 4 * megabyte; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"\"";

    std::string nesting;

    // Every element is opened before the first is closed, which makes 300,000 levels. A reader
    // that called itself for each level would need a stack that deep.
    for (int i = 0; i < 300000; ++i)
        nesting += "<a>";

    for (int i = 0; i < 300000; ++i)
        nesting += "</a>";

    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random (7);
    std::string randomBytes (4 * megabyte, ' ');

    for (auto& c : randomBytes)
        c = (char) random();

    // The counts for refused blocks aren't checked. The unclosed case keeps 40 characters, the
    // declaration, a space and the "<" of the root element, and follows them with spaces only. In
    // the nesting case the inner elements add no entries to the two before them.
    const Case cases[] = {
        { "white space", tree (std::string (8 * megabyte, ' ') + entries), true, 2 },
        { "a comment", tree ("<!--" + std::string (8 * megabyte, 'x') + "-->" + entries), true, 2 },
        { "one long value", tree ("<PARAM id=\"freeze\" value=\"" + std::string (4 * megabyte, '7') + "\"/>"), true,
          1 },
        { "many entries", tree (manyEntries), true, numManyEntries },
        { "many attributes", tree (manyAttributes + " id=\"freeze\" value=\"1\"/>"), true, 1 },
        { "deep nesting", tree (entries + nesting), true, 2 },
        { "bare ampersands", tree (entries + std::string (4 * megabyte, '&')), false, 2 },
        { "unclosed", tree (entries).substr (0, 40) + std::string (4 * megabyte, ' '), false, 0 },
        { "random bytes", randomBytes, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = read (block (c.text));
        EXPECT_EQ (result.accepted, c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ (result.entries.size(), c.numEntries);
        }
    }

    // A length field that cuts a large block within its text.
    EXPECT_FALSE (read (block (tree (manyEntries), -100)).accepted);
}

TEST (StateReader, ReadsNumbersAsTheFrameworkDoes)
{
    // No expected values are listed, because the framework is asked for them below; a new text can
    // simply be added, provided its exponent doesn't overflow there. The very long texts check
    // digit counts far beyond a double's precision, some balanced by a large exponent.
    std::vector<std::string> texts = {
        "0",
        "1",
        "-0",
        "0.5",
        "0.49999997",
        "0.49999999",
        "1e3",
        "1E-3",
        "+1",
        "-1",
        ".5",
        "5.",
        "-.5",
        "1e",
        "1e+",
        "1e-",
        "e1",
        "nan",
        "NaN",
        "-nan",
        "nano",
        "na",
        "inf",
        "-INF",
        "in",
        "",
        " ",
        "\t 1",
        "\n-2.5e1x",
        "0x10",
        "1,5",
        "true",
        "0e400",
        "0e-400",
        "-0e400",
        "1e308",
        "1e309",
        "1e310",
        "1e311",
        "1e-307",
        "1e-308",
        "1e-309",
        "1e-324",
        "4.9e-324",
        "2.2250738585072014e-308",
        "1.7976931348623157e308",
        "123456789012345678901234567890",
        "0.000000000000000000000000001",
        "0.12345678901234567890123",
        "00000000000000000000000123.5",
        std::string ("1").append (400, '0'),
        std::string ("1").append (1100, '0'),
        std::string ("1").append (100000, '0') + "e-99900",
        std::string ("0.").append (1100, '0') + "1e1200",
        "1e0000000000000000000003",
        std::string ("9").append (30, '9') + "e-30",
        "\xef\xbc\x91",
        "1\xef\xbc\x91",
    };

    std::mt19937 random (12);
    // Digits and points are repeated to make them more likely, so that many of the random texts
    // look like numbers, while the letters allow nan, inf and exponents to turn up.
    const std::string alphabet = "0123456789012345678900000.....eE+-+- \tnaifNAIFx";

    for (int i = 0; i < 100000; ++i)
    {
        std::string text (random() % 40, ' ');

        for (auto& c : text)
            c = alphabet[random() % alphabet.size()];

        // Texts the framework would overflow on can't be compared with it, so they are dropped
        // here; the table at the end of the test covers such exponents with fixed answers.
        if (! exponentOverflowsTheFramework (text))
            texts.push_back (text);
    }

    for (const auto& text : texts)
    {
        const auto expected = juce::String::fromUTF8 (text.c_str()).getDoubleValue();
        const auto read = StateReader::readNumber (text.c_str());
        // A plain == wouldn't do, since NaN differs from itself and 0.0 equals -0.0. The assertion
        // stops at the first difference, so a fault doesn't print thousands of failures.
        ASSERT_TRUE (sameDouble (read, expected)) << '"' << text << "\": " << read << " instead of " << expected;
    }

    // Exponents the framework would overflow on: read as their size says.
    const double inf = std::numeric_limits<double>::infinity();
    // The exponent's sign decides between infinity and zero, and the number's own sign is kept,
    // even on zero. Digits of zero don't change that: "0e2147483648" is expected as infinity.
    const std::pair<std::string, double> beyond[] = {
        { "1e9999999999", inf },
        { "-1e99999999999999999999999999", -inf },
        { "1e-9999999999", 0.0 },
        { "-1e-2147483648", -0.0 },
        { "0e2147483648", inf },
        { "1e+00000000002147483647", inf },
        { std::string ("1").append (50, '0') + "e-9999999999", 0.0 },
    };

    for (const auto& [text, value] : beyond)
        EXPECT_TRUE (sameDouble (StateReader::readNumber (text.c_str()), value)) << text;
}

// The fuzzer compares number texts with the framework's reading only where that is defined: the
// check that picks them must refuse what the framework's String mishandles.
TEST (StateReader, FuzzerComparesOnlyWellFormedUtf8)
{
    // The accepted texts include sequences of two, three and four bytes, up to the last code
    // point, U+10FFFF. Refused are overlong forms (0xC0 0x80 would spell zero in two bytes), the
    // surrogate U+D800, values past U+10FFFF, a continuation byte on its own and sequences cut
    // short.
    const std::pair<std::string_view, bool> cases[] = {
        { "1.5", true },
        { "", true },
        { "\xc3\xa9", true },
        { "\xe2\x82\xac", true },
        { "\xf0\x9f\x98\x80", true },
        { "\xf4\x8f\xbf\xbf", true },
        { "\xc0\x80", false },
        { "\xc1\xbf", false },
        { "\xe0\x80\xaf", false },
        { "\xed\xa0\x80", false },
        { "\xf0\x80\x80\x80", false },
        { "\xf4\x90\x80\x80", false },
        { "\xf5\x80\x80\x80", false },
        { "\x80", false },
        { "1\xc3", false },
        { "\xe2\x82", false },
    };

    for (const auto& [text, wellFormed] : cases)
        EXPECT_EQ (framework_numbers::isWellFormedUtf8 (text), wellFormed)
            << juce::String::toHexString (text.data(), (int) text.size());
}

// Every input kept in the fuzzer's corpus (its seeds and every input it ever stopped on),
// restored into one processor as the fuzzer does.
TEST (StateReader, FuzzCorpusRestoresSafely)
{
    const auto corpus = juce::File (TARSIVER_SOURCE_DIR).getChildFile ("tests/fuzz/corpus/fuzz_state");
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    // Without this a wrong path would find no files, and the loop would pass without having tested
    // anything.
    ASSERT_GE (files.size(), 10);

    // Shared by all the files, so each restore starts from whatever the one before it left behind.
    TarsiverAudioProcessor p;

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        p.setStateInformation (data.getData(), (int) data.getSize());

        // Whatever the input held, each parameter must end at 0 or 1 in its normalised range; a
        // value between them, or NaN, fails.
        for (auto* parameter : p.getParameters())
            EXPECT_TRUE (parameter->getValue() == 0.0f || parameter->getValue() == 1.0f);

        // The processor must still save a state that the reader accepts, whatever it was just
        // given. The count of seven has to change if the number of saved entries does.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto reread = read (saved);
        EXPECT_TRUE (reread.accepted);
        EXPECT_EQ (reread.entries.size(), 7u);
    }
}
