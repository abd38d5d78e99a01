// The compiled-in pictures and fonts: sizes, formats, decoding, and the artwork's geometry that
// the editor relies on (scale lines, region colours, film-strip frames).
#include "EmbeddedResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// One compiled-in resource. The name is also the file's name under resources/, which the first
// test uses to load the original and compare it.
struct Entry
{
    const char* data;
    int size;
    const char* fileName;
};

// The order matters: the tests pick entries by index, 0 and 1 for the two pictures and 2 to 4 for
// the fonts. A new entry belongs at the end, or those indices must move with it.
const Entry entries[] = {
    { EmbeddedResources::TRV13_1600x989_jpg, EmbeddedResources::TRV13_1600x989_jpgSize, "TRV13_1600x989.jpg" },
    { EmbeddedResources::knob_mid_png, EmbeddedResources::knob_mid_pngSize, "knob_mid.png" },
    { EmbeddedResources::InterBold_ttf, EmbeddedResources::InterBold_ttfSize, "Inter-Bold.ttf" },
    { EmbeddedResources::LexendExa_SemiBold_ttf, EmbeddedResources::LexendExa_SemiBold_ttfSize,
      "LexendExa_SemiBold.ttf" },
    { EmbeddedResources::NotoSansMonoBold_ttf, EmbeddedResources::NotoSansMonoBold_ttfSize, "NotoSansMono-Bold.ttf" },
};

const auto& picture = entries[0];
const auto& filmStrip = entries[1];

// The cast matters where char is signed: without it a 0xFF byte would come back as -1 and every
// marker comparison would fail. The index isn't checked, so callers must keep it below the entry's
// size.
int byteAt (const Entry& e, int i)
{
    return (unsigned char) e.data[i];
}
// Joins two bytes with the high one first, as JPEG stores its numbers: 0x03 0xDD gives 3 * 256 +
// 221 = 989. It reads i + 1 too, so i may be at most size - 2.
int be16 (const Entry& e, int i)
{
    return (byteAt (e, i) << 8) | byteAt (e, i + 1);
}

juce::Image decodedPicture()
{
    return juce::ImageFileFormat::loadFrom (picture.data, (size_t) picture.size);
}
// Goes through JUCE's image cache, so the tests that need the strip can share one decoded copy,
// whereas decodedPicture decodes afresh on each call.
juce::Image decodedFilmStrip()
{
    return juce::ImageCache::getFromMemory (filmStrip.data, filmStrip.size);
}

// The darkest of the three channels: high only on white or light grey.
int whiteness (juce::Colour c)
{
    return juce::jmin (c.getRed(), c.getGreen(), c.getBlue());
}

// The mean over a square whose top-left corner is (x0, y0), which evens out grain and JPEG noise
// that a single pixel would show. The square must lie inside the image, since pixels outside read
// as transparent black and would darken the mean.
juce::Colour averageColour (const juce::Image& image, int x0, int y0, int size)
{
    float r = 0, g = 0, b = 0;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
        }
    const auto n = (float) (size * size);
    return juce::Colour ((juce::uint8) std::lround (r / n), (juce::uint8) std::lround (g / n),
                         (juce::uint8) std::lround (b / n));
}

// Where a meter column (top 78, height 332 in the editor) draws a level d dB from its mean, as a
// fraction of the column height from the top.
float levelToProportion (float d)
{
    // Above the mean the scale is linear: 30 dB gives 0, the top of the column, and the line falls
    // towards 0.3 at 0 dB. The curve below starts from the same 0.3, so the two pieces join
    // without a step.
    if (d > 0.0f)
        return d * (-0.0100000007f) + 0.3f;
    // Only zero or negative levels get here, which keeps the base of the power at zero or above; a
    // negative base with a fractional exponent would give NaN. At -90 dB the base is 1 and the
    // result 1.0, the column's bottom. At -40 dB it is 0.444, raised to about 0.478, giving about
    // 0.635.
    return std::pow (d * (-0.011111111f), 0.91f) * 0.7f + 0.3f;
}

// Both rows are inclusive and count from the top of the full 1600 x 989 picture, not of the
// editor's scaled copy.
struct ScaleLine
{
    float level;
    int top, bottom; // picture rows
};

// The 0 dB line is the thick one at five rows, while the others take one or two. All are measured
// from the artwork, so a new picture needs new rows here.
const ScaleLine scaleLines[] = {
    { 30, 157, 158 },  { 20, 221, 222 },  { 10, 288, 289 },  { 0, 353, 357 },   { -10, 418, 419 },
    { -20, 474, 475 }, { -30, 526, 527 }, { -40, 577, 578 }, { -50, 628, 629 }, { -60, 677, 678 },
    { -70, 725, 726 }, { -80, 774, 774 }, { -90, 818, 819 },
};
} // namespace

TEST (EmbeddedResources, EverySizeConstantIsItsFilesLengthAndTheBytesAreTheFiles)
{
    for (const auto& e : entries)
    {
        SCOPED_TRACE (e.fileName);
        juce::MemoryBlock file;
        ASSERT_TRUE (juce::File (TARSIVER_SOURCE_DIR "/resources/" + juce::String (e.fileName)).loadFileAsData (file));
        // Must stop the test on a mismatch: the memcmp below reads the file's length from the
        // compiled-in data and would run past its end if that were shorter.
        ASSERT_EQ ((size_t) e.size, file.getSize());
        EXPECT_EQ (0, std::memcmp (e.data, file.getData(), file.getSize()));
    }
}

TEST (EmbeddedResources, PictureIsABaselineEightBitThreeComponentJpegOf1600By989)
{
    ASSERT_EQ (be16 (picture, 0), 0xFFD8);
    EXPECT_EQ (be16 (picture, picture.size - 2), 0xFFD9); // ends with its end-of-image marker

    // Walk the marker segments up to the frame header.
    int pos = 2, frameMarker = 0;
    // The bound keeps the marker and its length field, four bytes from pos, inside the data. The
    // loop leaves pos on the frame header, and the checks after it read their fields relative to
    // that.
    while (pos + 4 < picture.size && frameMarker == 0)
    {
        ASSERT_EQ (byteAt (picture, pos), 0xFF);
        const auto marker = byteAt (picture, pos + 1);
        // Markers 0xC0 to 0xCF start a frame, except 0xC4, 0xC8 and 0xCC, which have other uses.
        // Any other segment is skipped by its length, which counts its own two bytes but not the
        // marker's two: a length of 16 moves pos by 18.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            frameMarker = marker;
        else
            pos += 2 + be16 (picture, pos + 2);
    }
    EXPECT_EQ (frameMarker, 0xC0); // baseline DCT
    // From the marker: two bytes of marker, two of length, then sample precision at 4, height at
    // 5, width at 7 and the component count at 9.
    EXPECT_EQ (byteAt (picture, pos + 4), 8);
    EXPECT_EQ (be16 (picture, pos + 5), 989);
    EXPECT_EQ (be16 (picture, pos + 7), 1600);
    EXPECT_EQ (byteAt (picture, pos + 9), 3);

    const auto image = decodedPicture();
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 989);
}

TEST (EmbeddedResources, FilmStripIsAnRgbaPngOf129SquareFrames)
{
    // A PNG opens with an 8-byte signature and the first chunk's 4-byte length, so the chunk's
    // name is at 12 and its data starts at 16. Width and height take eight bytes, which puts the
    // bit depth at 24.
    EXPECT_EQ (juce::String (filmStrip.data + 12, 4), "IHDR");
    EXPECT_EQ (byteAt (filmStrip, 24), 8); // bit depth
    EXPECT_EQ (byteAt (filmStrip, 25), 6); // RGBA
    EXPECT_EQ (byteAt (filmStrip, 28), 0); // not interlaced
    // The closing chunk has no data, so its name is followed only by a 4-byte checksum and starts
    // 8 bytes before the end.
    EXPECT_EQ (juce::String (filmStrip.data + filmStrip.size - 8, 4), "IEND");

    const auto strip = decodedFilmStrip();
    ASSERT_EQ (strip.getWidth(), 97);
    ASSERT_EQ (strip.getHeight(), 12513);
    EXPECT_EQ (strip.getHeight() / strip.getWidth(), 129);
    EXPECT_EQ (strip.getHeight() % strip.getWidth(), 0);
    EXPECT_TRUE (strip.hasAlphaChannel());
}

TEST (EmbeddedResources, FontsMakeTypefacesOfTheirFamilyAndStyle)
{
    // FreeType reports the typographic family and subfamily where a font has them: Lexend Exa
    // SemiBold's legacy names are "Lexend Exa SemiBold" / "Regular".
    struct Case
    {
        const Entry& entry;
        const char* family;
        const char* style;
    };
    const Case cases[] = { { entries[2], "Inter", "Bold" },
                           { entries[3], "Lexend Exa", "SemiBold" },
                           { entries[4], "Noto Sans Mono", "Bold" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry.fileName);
        const auto typeface = juce::Typeface::createSystemTypefaceFor (c.entry.data, (size_t) c.entry.size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), juce::String (c.family));
        EXPECT_EQ (typeface->getStyle(), juce::String (c.style));

        // The glyph outlines are really there.
        juce::GlyphArrangement glyphs;
        // The text is laid out with its baseline at y 0. A typeface that loaded without usable
        // outlines would give an empty path of height 0 and fail the check below.
        glyphs.addLineOfText (juce::Font (typeface).withHeight (20.0f), "Ag", 0.0f, 0.0f);
        juce::Path outlines;
        glyphs.createPath (outlines);
        EXPECT_GT (outlines.getBounds().getHeight(), 10.0f);
    }
}

TEST (EmbeddedResources, RegionsHaveTheirColoursDarkeningToTheRight)
{
    struct Case
    {
        const char* region;
        int x, y;
        juce::Colour expected;
    };
    const Case cases[] = {
        { "header left", 2, 4, juce::Colour (229, 225, 214) },
        { "header right", 1588, 4, juce::Colour (200, 194, 176) },
        { "panel left", 2, 240, juce::Colour (193, 190, 183) },
        { "panel right", 1588, 240, juce::Colour (164, 158, 144) },
        { "bottom left", 2, 972, juce::Colour (229, 225, 214) },
        { "bottom right", 1588, 975, juce::Colour (200, 194, 176) },
    };
    const auto image = decodedPicture();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.region);
        const auto seen = averageColour (image, c.x, c.y, 10);
        // The left and right ends of a region differ by at least 29 in each channel, so a
        // tolerance of 7 still tells them apart.
        EXPECT_NEAR (seen.getRed(), c.expected.getRed(), 7);
        EXPECT_NEAR (seen.getGreen(), c.expected.getGreen(), 7);
        EXPECT_NEAR (seen.getBlue(), c.expected.getBlue(), 7);
    }
}

TEST (EmbeddedResources, ScaleLinesLieOnTheirPictureRowsInTheMarginsAndGaps)
{
    const auto image = decodedPicture();
    // Left margin (right of every label), the gap between the 150 Hz and 450 Hz band columns, and
    // the right margin.
    for (const int x : { 145, 1030, 1574 })
        for (const auto& line : scaleLines)
        {
            SCOPED_TRACE (juce::String (line.level) + " dB at x " + juce::String (x));
            for (int y = line.top; y <= line.bottom; ++y)
                EXPECT_GE (whiteness (image.getPixelAt (x, y)), 230);
            // Four rows off the line the picture must be clearly darker, which catches a line that
            // has moved or grown thicker. The gap between 215 and 230 leaves room for JPEG noise.
            EXPECT_LE (whiteness (image.getPixelAt (x, line.top - 4)), 215);
            EXPECT_LE (whiteness (image.getPixelAt (x, line.bottom + 4)), 215);
        }
}

TEST (EmbeddedResources, DrawnIntoTheEditorTheScaleLinesMeetTheColumnsLevelMapping)
{
    // As the editor paints it: the whole picture scaled into 800 x 494.
    juce::Image editor (juce::Image::RGB, 800, 494, true);
    {
        // The inner scope destroys the Graphics object before any pixel is read, so the drawing is
        // finished by then.
        juce::Graphics g (editor);
        const auto image = decodedPicture();
        g.drawImage (image, 0, 0, 800, 494, 0, 0, image.getWidth(), image.getHeight());
    }
    // Both ends of the range are included. Only a strictly brighter row replaces the best so far,
    // so equal rows yield the topmost.
    const auto brightestRow = [&] (int x, int from, int to)
    {
        auto best = from;
        for (int y = from; y <= to; ++y)
            if (whiteness (editor.getPixelAt (x, y)) > whiteness (editor.getPixelAt (x, best)))
                best = y;
        return best;
    };

    for (const auto& line : scaleLines)
    {
        SCOPED_TRACE (juce::String (line.level) + " dB");
        // For -40 dB this is 78 + 0.635 * 332, about 288.7, and the search then covers rows 283 to
        // 293.
        const auto columnRow = 78.0f + levelToProportion (line.level) * 332.0f;
        const auto seen = brightestRow (72, (int) columnRow - 5, (int) columnRow + 5);
        // Adding 0.5 compares the pixel row's centre with the column's position: row 288 counts as
        // 288.5, against 288.7.
        EXPECT_NEAR ((float) seen + 0.5f, columnRow, 1.5f);
    }

    EXPECT_EQ (brightestRow (72, 280, 297), 288); // the -40 dB line, picture rows 577-578
    EXPECT_GE (whiteness (editor.getPixelAt (72, 288)), 225);
    for (const int y : { 176, 177, 178 }) // the mean line, around a column's own at 177.6
        EXPECT_GE (whiteness (editor.getPixelAt (72, y)), 225);
}

TEST (EmbeddedResources, FilmStripFramesTurnClockwiseFrom135DegreesLeftOfUp)
{
    const auto strip = decodedFilmStrip();
    // The centre of the knob, not of the 97-pixel frame: it fills x 13-85 and y 12-84, so its
    // middle is at (13 + 86) / 2 = 49.5 and (12 + 85) / 2 = 48.5.
    constexpr float centreX = 49.5f, centreY = 48.5f, pointerRadius = 32.0f;

    // The lightest pixel near the point at `degrees` clockwise from up, on the pointer's ring.
    const auto tickBrightness = [&] (int frame, float degrees)
    {
        // Sine goes with x and minus cosine with y because the angle starts at up and rows grow
        // downwards. At -135 degrees the point is (26, 71), the lower left. The 3 x 3 search
        // around it absorbs the rounding.
        const auto a = juce::degreesToRadians (degrees);
        const auto x = (int) std::floor (centreX + pointerRadius * std::sin (a));
        const auto y = (int) std::floor (centreY - pointerRadius * std::cos (a));
        auto best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                best = juce::jmax (best, whiteness (strip.getPixelAt (x + dx, frame * 97 + y + dy)));
        return best;
    };

    // The 129 frames make 128 steps of about 2.11 degrees, so frame 0 is at -135, frame 64 at 0
    // and frame 128 at 135.
    for (int frame = 0; frame < 129; ++frame)
        EXPECT_GE (tickBrightness (frame, -135.0f + 270.0f * (float) frame / 128.0f), 170) << "frame " << frame;

    struct Case
    {
        int frame;
        float degrees;
    };
    for (const auto& c : { Case { 0, -135.0f }, Case { 64, 0.0f }, Case { 128, 135.0f } })
    {
        SCOPED_TRACE ("frame " + juce::String (c.frame));
        // A bright pixel at the right angle isn't enough, since a wholly light ring would pass
        // too. The other angles must stay dark, at 110 or less.
        for (const auto other : { -135.0f, 0.0f, 135.0f, 90.0f, -90.0f, 180.0f })
            if (other != c.degrees)
            {
                EXPECT_LE (tickBrightness (c.frame, other), 110) << other;
            }

        // The opaque knob fills x 13-85, y 12-84; outside it only the soft shadow.
        const auto alpha = [&] (int x, int y) { return strip.getPixelAt (x, c.frame * 97 + y).getAlpha(); };
        EXPECT_EQ (alpha (13, 48), 255);
        EXPECT_EQ (alpha (85, 48), 255);
        EXPECT_EQ (alpha (49, 12), 255);
        EXPECT_EQ (alpha (49, 84), 255);
        EXPECT_LT (alpha (12, 48), 255);
        EXPECT_LT (alpha (86, 48), 255);
        EXPECT_LT (alpha (49, 11), 255);
        EXPECT_LT (alpha (49, 85), 255);
        EXPECT_EQ (alpha (0, 0), 0);
        EXPECT_GT (alpha (49, 88), 0); // shadow under the knob
    }
}
