// The meter column as drawn by the software renderer: the positions, sizes and colours of its marks
// at the editor's column sizes, its followers and trail ring, and its click message.
#include "DynamicsMeter.h"
#include "LevelAnalyser.h"
#include "RenderSupport.h"

#include <limits>

namespace juce
{
// The Linux message queue's own pump (juce_linux_Messaging.cpp); modal loops are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using render::Rgba;

constexpr int columnHeight = 332;
const Rgba black { 0, 0, 0, 255 };

// One column with arrays standing in for an analyser's histogram and waveform rings.
struct Column
{
    // The far-off levels keep trails and followers out of the picture, so a test sees only the
    // marks it sets up itself. Above the mean a decibel is 0.01 of the height, so 50 dB gives 0.3
    // - 0.5 = -0.2, or y -66.
    explicit Column (int width)
    {
        meter.setSize (width, columnHeight);
        setFlat (50, 50, 50, 50); // 50 dB above the mean: off the top edge
    }

    // Statistics, followers and every trail entry at the given levels, as a channel click leaves them.
    void setFlat (int max, int min, int p10, int p90)
    {
        // Statistics and followers get the same values, so the 15 % step that a paint takes
        // towards the statistic is zero and the lines stay where the test put them.
        meter.maxDb = max;
        meter.minDb = min;
        meter.p10Db = p10;
        meter.p90Db = p90;
        meter.smoothedMax = (float) max;
        meter.smoothedMin = (float) min;
        meter.smoothedP10 = (float) p10;
        meter.smoothedP90 = (float) p90;
        const int values[4] = { max, min, p10, p90 };

        // Trail rows run maximum, minimum, 10th, 90th percentile; the tests that index trails by
        // number rely on this order.
        for (int row = 0; row < 4; ++row)
            std::fill (std::begin (meter.trails[row]), std::end (meter.trails[row]), (float) values[row]);
    }

    // The meter keeps pointers into this object's own arrays, so a Column must stay where it is
    // once this has been called. Later writes to bins, lows and highs show at the next paint.
    void attachArrays()
    {
        meter.histogram = bins;
        meter.waveformMin = lows;
        meter.waveformMax = highs;
    }

    // Painting changes the meter: each pass moves the followers and writes one trail entry. With
    // several passes only the last picture is returned, but the state has advanced by all of them.
    juce::Image paint (int times = 1)
    {
        juce::Image image;

        for (int i = 0; i < times; ++i)
            image = render::paint (meter);

        return image;
    }

    int width() const { return meter.getWidth(); }

    // What a pixel shows: base under the gloss wedge, which the renderer samples at pixel centres.
    Rgba glossed (int x, int y, Rgba base) const
    {
        // The gloss is a square of side H - 4 starting at (2, 2), hence the height in the limit
        // for x as well. In columns narrower than that the x limit is never reached.
        if (x < 2 || y < 2 || y >= columnHeight - 2 || x >= columnHeight - 2)
            return base;

        // Position of the pixel centre along the gradient from (0, 0) to (0.5 W, 0.8 W): the dot
        // product divided by the squared length, 0.25 + 0.64 = 0.89 W squared, with one W
        // cancelled. At (2, 2) and W 211 this is 3.25 / 187.79 = 0.017, so white at alpha 0.197.
        const float p = (0.5f * ((float) x + 0.5f) + 0.8f * ((float) y + 0.5f)) / (0.89f * (float) width());
        return render::over (base, juce::Colours::white, 0.2f * (1.0f - juce::jlimit (0.0f, 1.0f, p)));
    }

    // Centre line of a mark, not its top edge. It reads the meter's current mean, so set meanDb
    // first. A level 10 dB below the mean lies at 0.39478 x 332 = 131.07.
    float levelY (float level) const
    {
        return DynamicsMeter::levelToProportion (level - meter.meanDb) * (float) columnHeight;
    }

    DynamicsMeter meter;
    // One slot count per whole decibel: index 0 is -120 dB and index 200 is 80 dB.
    int bins[DynamicsMeter::histogramBinCount] {};
    // Lowest and highest sample of each waveform step, used as a ring: the meter's waveformIndex
    // names the newest entry and older ones lie before it, wrapping at 0.
    float lows[DynamicsMeter::waveformLength] {};
    float highs[DynamicsMeter::waveformLength] {};
};

// Both colours are translucent: at alpha 0.35 over black a fully covered pixel reaches about 89 of
// 255, so the order in which marks are laid over each other matters.
const juce::Colour barColour = juce::Colour::fromFloatRGBA (1.0f, 1.0f, 0.0f, 0.35f);
const juce::Colour waveColour = juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.35f);
constexpr int columnWidths[] = { 211, 40 };
} // namespace

TEST (DynamicsMeterTest, LevelToProportionFollowsTheLinearAndPowerBranches)
{
    // From the mean upwards the scale is straight, 0.01 of the height per decibel. The points
    // below it lie on 0.3 + 0.7 (-d / 90)^0.91: for d = -30 that is 0.3 + 0.7 x 0.368 = 0.5576.
    const struct
    {
        float d, proportion;
    } cases[] = {
        { 30.0f, 0.0f },      { 10.0f, 0.2f },      { 0.0f, 0.3f },   { -10.0f, 0.39478f },
        { -30.0f, 0.55758f }, { -60.0f, 0.78401f }, { -90.0f, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (DynamicsMeter::levelToProportion (c.d), c.proportion, 2e-5f) << "d " << c.d;

    // Exact equality, because the mean line is drawn at 0.3 H and a level equal to the mean has to
    // land on it.
    EXPECT_EQ (DynamicsMeter::levelToProportion (0.0f), 0.3f);
    // The bound is 0.00001 of the height, about 0.003 px in this column, which leaves room for
    // float rounding but not for a visible offset.
    EXPECT_LT (DynamicsMeter::levelToProportion (30.0f), 0.3f / 30.0f * 0.001f); // one float step past 0
}

TEST (DynamicsMeterTest, MeanLineCoversRows98To100AtThreeTenthsOfTheHeight)
{
    for (int width : columnWidths)
    {
        SCOPED_TRACE (width);
        // 0.3 x 332 = 99.6 is the centre of the 2 px line, so its edges fall inside pixel rows and
        // the outer rows are only partly covered.
        Column column (width);
        const auto image = column.paint();
        const auto white = juce::Colours::white;

        // y 98.6 to 100.6, x 4 to W - 4.
        EXPECT_TRUE (render::near (image, 20, 97, column.glossed (20, 97, black), 2));
        // The line enters row 98 at 98.6 and covers 0.4 of it; it leaves row 100 at 100.6 and
        // covers 0.6. Row 99 between them is full white.
        EXPECT_TRUE (render::near (image, 20, 98, column.glossed (20, 98, render::over (black, white, 0.4f)), 2));
        EXPECT_TRUE (render::near (image, 20, 99, column.glossed (20, 99, Rgba::of (white)), 2));
        EXPECT_TRUE (render::near (image, 20, 100, column.glossed (20, 100, render::over (black, white, 0.6f)), 2));
        EXPECT_TRUE (render::near (image, 20, 101, column.glossed (20, 101, black), 2));
        EXPECT_TRUE (render::near (image, 3, 99, column.glossed (3, 99, black), 2));
        // The right edge at W - 4 is exclusive: in the 211 px column pixel 206 is the last lit one
        // and 207 is dark.
        EXPECT_TRUE (render::near (image, width - 5, 99, column.glossed (width - 5, 99, Rgba::of (white)), 2));
        EXPECT_TRUE (render::near (image, width - 4, 99, column.glossed (width - 4, 99, black), 2));
    }
}

TEST (DynamicsMeterTest, HistogramBarSitsAtItsLevelWithItsSlotCountAsLength)
{
    const struct
    {
        int width;
        float scale;
        int level;
        float mean;
        int count;
    } cases[] = {
        { 211, 210.0f, -80, -20.0f, 105 },                                  // 101.5 px, half the inner width
        { 211, 1050.0f, -80, -20.0f, 105 },                                 // 15 s window: a fifth as long
        { 40, 210.0f, -30, -20.0f, 105 },   { 40, 210.0f, 80, 60.0f, 210 }, // bin 200, the full inner width
        { 40, 210.0f, -120, -60.0f, 42 },                                   // bin 0
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "width " << c.width << " level " << c.level << " scale " << c.scale);
        Column column (c.width);
        column.attachArrays();
        column.meter.meanDb = c.mean;
        column.meter.histogramScale = c.scale;
        // Set after attachArrays, though the order does not matter, since the meter reads the bins
        // through its pointer. Level -80 goes to bin 40.
        column.bins[c.level + 120] = c.count;
        const auto image = column.paint();

        // The bar is 0.0075 H = 2.49 px thick, centred on its level: the centre row is fully covered.
        const int row = (int) column.levelY ((float) c.level);
        // Length is count x inner width / scale, from x 4. The first case gives 105 x 203 / 210 =
        // 101.5, so the end is at 105.5.
        const float end = 4.0f + (float) c.count * (float) (c.width - 8) / c.scale;
        const auto bar = render::over (black, barColour);

        EXPECT_TRUE (render::near (image, 4, row, column.glossed (4, row, bar), 2));

        const float thickness = 0.0075f * (float) columnHeight;
        // The neighbouring rows are partly covered and their shade reveals the exact height. In
        // the first case the centre is 260.29 and the bar runs from 259.05 to 261.54, so row 259
        // is covered by 0.95 and row 261 by 0.54.
        const float top = column.levelY ((float) c.level) - 0.5f * thickness;
        for (int edge : { row - 1, row + 1 })
            EXPECT_TRUE (render::near (
                image, 5, edge,
                column.glossed (5, edge, render::over (black, barColour, render::rowCoverage (top, thickness, edge))),
                2));
        // The pixel holding the fractional end is left out: with the end at 105.5, pixel 104 must
        // be fully lit and 106 dark.
        EXPECT_TRUE (render::near (image, (int) end - 1, row, column.glossed ((int) end - 1, row, bar), 2));
        EXPECT_TRUE (render::near (image, 3, row, column.glossed (3, row, black), 2));
        EXPECT_TRUE (render::near (image, (int) end + 1, row, column.glossed ((int) end + 1, row, black), 2));
        // A bar reaches 1.245 px to either side of its centre, so three rows away nothing of it
        // may remain.
        EXPECT_TRUE (render::near (image, 20, row + 3, column.glossed (20, row + 3, black), 2));
        EXPECT_TRUE (render::near (image, 20, row - 3, column.glossed (20, row - 3, black), 2));
    }
}

TEST (DynamicsMeterTest, SilenceDrawsOneBarOnTheMeanLineRunningPastTheInnerWidth)
{
    for (int width : columnWidths)
    {
        SCOPED_TRACE (width);
        Column column (width);
        // With level and mean both at -120 dB the distance is 0, so bar, trails and mean line all
        // share the centre y 99.6. Only their right ends tell them apart.
        column.setFlat (-120, -120, -120, -120);
        column.attachArrays();
        column.meter.meanDb = -120.0f;
        // The length is not limited to the inner width: at W 211 it is 599 x 203 / 210 = 579 px,
        // cut by the component's edge and covered by the border in the last pixel.
        column.bins[0] = 599; // a silent 3 s window, more than histogramScale 210
        const auto image = column.paint();

        // The mean line and the trails end at W - 4; the bar alone goes on to the border.
        const auto pastMeanLine = render::over (black, barColour);
        EXPECT_TRUE (render::near (image, 3, 98, column.glossed (3, 98, black), 2));
        EXPECT_TRUE (render::near (image, 3, 99, column.glossed (3, 99, black), 2));
        EXPECT_TRUE (render::near (image, width - 3, 99, column.glossed (width - 3, 99, pastMeanLine), 2));
        EXPECT_TRUE (render::near (image, width - 2, 99, column.glossed (width - 2, 99, pastMeanLine), 2));
    }
}

TEST (DynamicsMeterTest, WaveformRowsRunFromTheBottomUpAcrossTheSampleRange)
{
    const struct
    {
        int width, waveformIndex, age;
        float low, high;
    } cases[] = {
        { 211, 0, 0, -0.5f, 0.5f },    // newest at y 329, x 0.25 W, width 0.5 W + 1
        { 40, 7, 0, 0.0f, 0.2f },      // x 0.5 W, width 0.1 W + 1
        { 211, 5, 10, -1.0f, -0.9f },  // ring entry 195, y 312.6
        { 40, 3, 199, -0.25f, 0.75f }, // oldest, entry 4, y 2.64
        { 211, 199, 57, -0.9f, 0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "width " << c.width << " age " << c.age);
        Column column (c.width);
        column.attachArrays();
        column.meter.waveformIndex = c.waveformIndex;
        // Adding 200 before the remainder keeps the index from going negative when the age exceeds
        // the newest index, as with 3 - 199 + 200 = 4.
        const int entry = (c.waveformIndex - c.age + 200) % 200;
        column.lows[entry] = c.low;
        column.highs[entry] = c.high;
        const auto image = column.paint();

        const float W = (float) c.width;
        // Each step of age moves the row up by 0.005 x 328 = 1.64 px. As a row is only 1.162 px
        // thick, neighbouring rows never overlap and can be tested separately.
        const float top = ((float) c.age * (-0.005f) + 1.0f) * (float) (columnHeight - 4) + 1.0f;
        const float thickness = 0.0034999999f * (float) columnHeight;
        // Samples -1 to 1 span the full width, border to border, unlike the bars. For -0.5 to 0.5
        // at W 211 the left end is 52.75 and the right end 52.75 + 105.5 + 1 = 159.25.
        const float left = (c.low * 0.5f + 0.5f) * W;
        const float right = left + (c.high - c.low) * (0.5f * W) + 1.0f;
        // The pixel row under the middle of the mark, which need not be fully covered: at age 10
        // the mark runs from 312.6 to 313.762, so row 313 is lit at 0.762 of the alpha.
        const int row = (int) (top + 0.5f * thickness);
        const auto lit = render::over (black, waveColour, render::rowCoverage (top, thickness, row));

        const int first = juce::jmax (1, (int) std::ceil (left)); // x 0 is the border
        EXPECT_TRUE (render::near (image, first, row, column.glossed (first, row, lit), 2));
        EXPECT_TRUE (render::near (image, (int) right - 1, row, column.glossed ((int) right - 1, row, lit), 2));
        EXPECT_TRUE (render::near (image, (int) right + 1, row, column.glossed ((int) right + 1, row, black), 2));

        // Nearer to the edge the pixel to the left would be the border or outside the image.
        if (left >= 2.0f)
        {
            EXPECT_TRUE (render::near (image, (int) left - 1, row, column.glossed ((int) left - 1, row, black), 2));
        }
    }

    // A step whose extremes both lie within 1e-11 of zero draws nothing.
    Column column (211);
    column.attachArrays();
    // Every mark is 1 px wider than its sample range, so without a threshold a silent step would
    // still leave a dot at the centre. Row 329 is far below the end of the gloss, so plain black
    // is expected.
    column.lows[0] = -1e-12f;
    column.highs[0] = 1e-12f;
    const auto image = column.paint();

    for (int x = 1; x < 210; ++x)
        ASSERT_TRUE (render::near (image, x, 329, black, 0));
}

TEST (DynamicsMeterTest, TrailsHaveTheirColoursAndTheNewestIsThreePixelsAtSeventyPercent)
{
    const struct
    {
        int row;
        float level;
        juce::Colour colour;
    } cases[] = {
        { 0, -10.0f, juce::Colour::fromFloatRGBA (0.0f, 1.0f, 0.0f, 0.7f) }, // maximum
        { 1, -30.0f, juce::Colour::fromFloatRGBA (1.0f, 0.0f, 0.0f, 0.7f) }, // minimum
        { 2, -50.0f, juce::Colour::fromFloatRGBA (0.8f, 0.0f, 1.0f, 0.7f) }, // 10th percentile
        { 3, -70.0f, juce::Colour::fromFloatRGBA (0.0f, 0.8f, 1.0f, 0.7f) }, // 90th percentile
    };
    // The stored bytes pin the rounding: 0.7 x 255 = 178.5 is kept as b2 (178), and 0.8 x 255 =
    // 204 is cc.
    EXPECT_EQ (cases[2].colour.getARGB(), 0xb2cc00ffu);
    EXPECT_EQ (cases[3].colour.getARGB(), 0xb200ccffu);

    for (int width : columnWidths)
    {
        Column column (width);
        // Only the entry that the paint writes is on screen; the older ones lie off the top.
        column.meter.maxDb = (int) cases[0].level;
        column.meter.minDb = (int) cases[1].level;
        column.meter.p10Db = (int) cases[2].level;
        column.meter.p90Db = (int) cases[3].level;
        // Followers start on their statistics, so the entry written by the paint has exactly the
        // level in the table.
        column.meter.smoothedMax = cases[0].level;
        column.meter.smoothedMin = cases[1].level;
        column.meter.smoothedP10 = cases[2].level;
        column.meter.smoothedP90 = cases[3].level;
        const auto image = column.paint();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "width " << width << " row " << c.row);
            const float centre = column.levelY (c.level);
            const int row = (int) centre;
            EXPECT_TRUE (render::near (image, 20, row, column.glossed (20, row, render::over (black, c.colour)), 2));
            // The newest line reaches 1.5 px from its centre. The rows holding centre + 2.5 and
            // centre - 2.5 are the nearest ones sure to lie wholly outside it.
            EXPECT_TRUE (
                render::near (image, 20, (int) (centre + 2.5f), column.glossed (20, (int) (centre + 2.5f), black), 2));
            EXPECT_TRUE (
                render::near (image, 20, (int) (centre - 2.5f), column.glossed (20, (int) (centre - 2.5f), black), 2));
            EXPECT_TRUE (render::near (image, width - 4, row, column.glossed (width - 4, row, black), 2));
        }
    }
}

TEST (DynamicsMeterTest, OlderTrailEntriesFadeByTheCubeOfTheirRecencyAndTheTwoOldestVanish)
{
    // Maximum row only, entry of age 15 - f at level -5 f; the other rows off screen.
    Column column (40);
    // The maximum and its follower are both -75, so the paint writes -5 x 15 to entry 0 and the
    // newest line fits the same rule as the fourteen set below.
    column.setFlat (-75, 50, 50, 50);

    for (int f = 1; f < 15; ++f)
        column.meter.trails[0][f] = -5.0f * (float) f; // the paint writes entry 0 and draws f = 1 from entry 1

    const auto image = column.paint();
    EXPECT_EQ (column.meter.trailIndex, 1);

    for (int f = 1; f <= 15; ++f)
    {
        SCOPED_TRACE (testing::Message() << "f " << f);
        // The cube scales both alpha and thickness. At f 10, c is 0.296: alpha byte 53 and 0.89
        // px. At f 2 the alpha is 0.42 of a byte step and rounds to 0, so the line disappears.
        const float s = (float) f * 0.06666667f;
        const float c = s * s * s;
        const float alpha8 = std::round (0.7f * c * 255.0f);
        const float centre = column.levelY (-5.0f * (float) f);

        // The green of the column summed across the line: alpha times thickness.
        int green = 0, redBlue = 0;

        // Summing over the rows makes the result independent of where the line falls between
        // pixels. Three rows either side hold the thickest line, and neighbouring levels lie more
        // than 10 px apart. In the 40 px column the gloss ends near row 32, so red and blue stay 0
        // here.
        for (int y = (int) centre - 3; y <= (int) centre + 3; ++y)
        {
            const auto p = Rgba::at (image, 20, y);
            green += p.g;
            redBlue += p.r + p.b;
        }

        EXPECT_EQ (redBlue, 0);

        // For f 10 the expected sum is 53 x 0.889 = 47.1. The floor of 2 in the tolerance covers
        // faint lines, whose sums lie close to a single byte step.
        if (f <= 2)
            EXPECT_EQ (green, 0);
        else
            EXPECT_NEAR ((float) green, alpha8 * 3.0f * c, juce::jmax (2.0f, 0.06f * alpha8 * 3.0f * c));
    }
}

TEST (DynamicsMeterTest, GlossWedgeBordersAndHighlightsFinishTheColumn)
{
    const struct
    {
        // At x 2 the gradient reaches zero near row 233 for W 211 and row 42 for W 40. Its last
        // steps round to 0 in eight bits, so the visible end is given as a range.
        int width, lastGlossRowMin, lastGlossRowMax;
    } cases[] = { { 211, 226, 235 }, { 40, 38, 45 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        Column column (c.width);
        const auto image = column.paint();
        const int W = c.width, H = columnHeight;

        int lastGlossRow = 0;

        // Column 2 is left of the bars, trails and mean line, which begin at x 4, so any light in
        // it comes from the gloss.
        for (int y = 2; y < H - 2; ++y)
            if (Rgba::at (image, 2, y).r > 0)
                lastGlossRow = y;

        EXPECT_GE (lastGlossRow, c.lastGlossRowMin);
        EXPECT_LE (lastGlossRow, c.lastGlossRowMax);
        EXPECT_TRUE (render::near (image, 2, 2, column.glossed (2, 2, black), 2));
        EXPECT_GT (Rgba::at (image, 2, 2).r, 40);
        EXPECT_TRUE (render::near (image, 1, 20, black, 0));
        // The gloss square is H - 4 wide, so it runs on to the right border.
        EXPECT_TRUE (render::near (image, W - 2, 5, column.glossed (W - 2, 5, black), 2));
        EXPECT_GT (Rgba::at (image, W - 2, 5).r, 10);
        EXPECT_TRUE (render::near (image, 5, 0, black, 0));

        for (int y : { 0, 150, H - 1 })
        {
            EXPECT_TRUE (render::near (image, 0, y, Rgba { 0x33, 0x33, 0x33, 255 }, 0));
            EXPECT_TRUE (render::near (image, W - 1, y, Rgba { 0x99, 0x99, 0x99, 255 }, 0));
        }

        // Top highlight x 2 .. W - 3, alpha 0.7 fading to 0 at W; bottom x 2 .. W - 5, 0 rising to 0.4.
        const auto greyAt = [W] (int x, float from, float to)
        { return juce::Colour (128, 128, 128).withAlpha (from + (to - from) * (float) x / (float) W); };
        EXPECT_TRUE (render::near (image, 2, 1, render::over (black, greyAt (2, 0.7f, 0.0f)), 3));
        EXPECT_TRUE (render::near (image, W / 2, 1, render::over (black, greyAt (W / 2, 0.7f, 0.0f)), 3));
        EXPECT_TRUE (render::near (image, W - 2, 1, black, 0));
        EXPECT_TRUE (render::near (image, W - 5, H - 2, render::over (black, greyAt (W - 5, 0.0f, 0.4f)), 3));
        EXPECT_TRUE (render::near (image, W - 4, H - 2, black, 0));
        EXPECT_TRUE (render::near (image, 1, H - 2, black, 0));
    }
}

// The column's steps drawn plainly from a copy of its fields: every mark one fill, all fifteen
// trail entries, and the gloss one fill of its whole square (2, 2, H - 4, H - 4).
struct PlainColumn : juce::Component
{
    // Scalars and trails are copied, but histogram and waveform stay shared through pointers, so
    // the meter's arrays must outlive this object. Build it before the meter paints: that paint
    // moves the followers and the trail index, and the two would start from different states.
    explicit PlainColumn (const DynamicsMeter& m)
        : p10 (m.p10Db), p90 (m.p90Db), max (m.maxDb),
          min (m.minDb), followers { m.smoothedP10, m.smoothedP90, m.smoothedMax, m.smoothedMin },
          histogram (m.histogram), mean (m.meanDb), lows (m.waveformMin), highs (m.waveformMax),
          newest (m.waveformIndex), scale (m.histogramScale), trailIndex (m.trailIndex)
    {
        std::copy (&m.trails[0][0], &m.trails[0][0] + 4 * DynamicsMeter::trailLength, &trails[0][0]);
        setSize (m.getWidth(), m.getHeight());
    }

    // The order of the fills is part of the result, because bars, waveform, trails and gloss are
    // translucent. The trail index is not advanced here, so one instance stands for a single
    // paint.
    void paint (juce::Graphics& g) override
    {
        const int Wi = getWidth(), Hi = getHeight();
        const auto W = (float) Wi, H = (float) Hi;
        // Gives the top edge of a mark of thickness t whose centre lies on the level.
        const auto y = [this, H] (float level, float t)
        { return DynamicsMeter::levelToProportion (level - mean) * H - 0.5f * t; };
        const int statistics[] = { p10, p90, max, min };

        for (int i = 0; i < 4; ++i)
            followers[i] = ((float) statistics[i] - followers[i]) * 0.15f + followers[i];

        // Followers are kept as p10, p90, maximum, minimum, while trail rows run maximum, minimum,
        // p10, p90, so the values are reordered before they are stored.
        const float written[] = { followers[2], followers[3], followers[0], followers[1] };

        for (int row = 0; row < 4; ++row)
            trails[row][trailIndex] = written[row];

        g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 1.0f));
        g.fillRect (0.0f, 0.0f, W, H);
        g.setColour (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 1.0f));
        g.fillRect (4.0f, 0.3f * H - 1.0f, W - 8.0f, 2.0f);

        g.setColour (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 0.0f, 0.35f));
        for (int level = -120; level <= 80; ++level)
            if (const int count = histogram[level + 120]; count > 0)
                g.fillRect (4.0f, y ((float) level, 0.0075f * H), (float) count * (W - 8.0f) / scale, 0.0075f * H);

        g.setColour (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.35f));
        for (int i = 0; i < 200; ++i)
        {
            const int j = (newest - i + 200) % 200;
            const float a = lows[j], b = highs[j];

            if (a < -1e-11f || b > 1e-11f)
                g.fillRect ((a * 0.5f + 0.5f) * W, ((float) i * (-0.005f) + 1.0f) * (H - 4.0f) + 1.0f,
                            (b - a) * (0.5f * W) + 1.0f, 0.0034999999f * H);
        }

        const float rgb[4][3] = {
            { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 0.8f, 0.0f, 1.0f }, { 0.0f, 0.8f, 1.0f }
        };
        // Runs from oldest to newest so that newer lines lie on top. With index 6, f 1 reads entry
        // 7 and f 15 wraps to entry 6, the one just written.
        for (int f = 1; f <= 15; ++f)
        {
            const float s = (float) f * 0.06666667f, c = s * s * s;

            for (int row = 0; row < 4; ++row)
            {
                g.setColour (juce::Colour::fromFloatRGBA (rgb[row][0], rgb[row][1], rgb[row][2], 0.7f * c));
                g.fillRect (4.0f, y (trails[row][(trailIndex + f) % 15], 3.0f * c), W - 8.0f, 3.0f * c);
            }
        }

        const auto grey = [] (float alpha) { return juce::Colour::fromHSV (0.0f, 0.0f, 0.5f, alpha); };
        g.setGradientFill ({ juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.2f), 0.0f, 0.0f,
                             juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.0f), 0.5f * W, 0.8f * W, false });
        // The square is usually wider than the column; the component's clip cuts it at the right,
        // and the border is drawn over it afterwards.
        g.fillRect (2, 2, Hi - 4, Hi - 4);
        g.setColour (juce::Colour::fromFloatRGBA (0.2f, 0.2f, 0.2f, 1.0f));
        g.fillRect (0, 0, 1, Hi);
        g.setColour (juce::Colour::fromFloatRGBA (0.6f, 0.6f, 0.6f, 1.0f));
        g.fillRect (Wi - 1, 0, 1, Hi);
        // The gradient spans the whole width from x 0 although the strip begins at x 2, so its
        // first pixel is already slightly below alpha 0.7.
        g.setGradientFill ({ grey (0.7f), 0.0f, 0.0f, grey (0.0f), W, 0.0f, false });
        g.fillRect (2, 1, Wi - 4, 1);
        g.setGradientFill ({ grey (0.0f), 0.0f, 0.0f, grey (0.4f), W, 0.0f, false });
        g.fillRect (2, Hi - 2, Wi - 6, 1);
    }

    int p10, p90, max, min;
    float followers[4];
    const int* histogram;
    float mean;
    const float* lows;
    const float* highs;
    int newest;
    float scale;
    float trails[4][DynamicsMeter::trailLength];
    int trailIndex;
};

TEST (DynamicsMeterTest, PaintGivesThePixelsOfThePlainDrawingWithOneGlossFillAtEveryDisplayScale)
{
    for (int width : { 211, 140, 76, 41, 40 }) // every column width of the editor
    {
        for (const bool live : { false, true })
        {
            for (float scale : render::displayScales)
            {
                SCOPED_TRACE (testing::Message()
                              << "width " << width << (live ? " live" : " empty") << " at scale " << scale);
                Column column (width);
                column.attachArrays();

                if (live)
                {
                    // Bars, waveform rows and trail lines all within the column, followers on the move.
                    column.meter.meanDb = -31.4f;
                    column.meter.histogramScale = 210.0f;

                    // Adding 1000 keeps the remainder positive for negative levels. Level -75
                    // gives 475 mod 190 = 95, so a count of 105; counts stay below 200, so at
                    // scale 210 each bar ends inside the column.
                    for (int level = -75; level <= -5; level += 3)
                        column.bins[level + 120] = 10 + (level * 7 + 1000) % 190;

                    for (int j = 0; j < DynamicsMeter::waveformLength; ++j)
                    {
                        // The upper swing is 0.6 of the lower one, so a mirrored or swapped range
                        // would give different pixels.
                        const float swing = 0.85f * std::abs (std::sin (0.07f * (float) j));
                        column.lows[j] = -swing;
                        column.highs[j] = swing * 0.6f;
                    }

                    // An index in the middle of the ring makes the rows wrap from entry 0 to entry
                    // 199.
                    column.meter.waveformIndex = 37;
                    column.setFlat (-12, -52, -41, -19);
                    // Every row gets its own slope, up to 0.6 x 14 x 4 = 33.6 dB in the last, so
                    // the lines spread out and a wrong row or entry shows.
                    for (int f = 0; f < DynamicsMeter::trailLength; ++f)
                        for (int row = 0; row < 4; ++row)
                            column.meter.trails[row][f] -= 0.6f * (float) (f * (row + 1));

                    // The follower is still at -12, so this paint has to move it to -12 + 0.15 x 3
                    // = -11.55 before drawing.
                    column.meter.maxDb = -9;
                    column.meter.trailIndex = 6;
                }

                PlainColumn reference (column.meter);
                const auto plain = render::paintAt (reference, scale);
                // No tolerance: any shortcut in the meter's drawing must keep the same pixels,
                // including the rounding of edges at fractional scales.
                EXPECT_EQ (render::differentPixels (render::paintAt (column.meter, scale), plain), 0);
            }
        }
    }
}

TEST (DynamicsMeterTest, EachPaintStepsTheFollowersAndWritesOneTrailEntry)
{
    Column column (40);
    column.setFlat (0, 0, 0, 0);
    column.meter.maxDb = -20;
    column.meter.minDb = -40;
    column.meter.p10Db = -35;
    column.meter.p90Db = -25;

    float expectedMax = 0.0f, expectedMin = 0.0f;

    // Sixteen paints are one more than the ring holds, so the last one must wrap and overwrite
    // entry 0.
    for (int paint = 0; paint < 16; ++paint)
    {
        column.paint();
        // Same order of operations as in PlainColumn, since the comparison below is exact. The
        // maximum goes 0, -3, -5.55 and so on towards -20.
        expectedMax = (-20.0f - expectedMax) * 0.15f + expectedMax;
        expectedMin = (-40.0f - expectedMin) * 0.15f + expectedMin;
        const int written = paint % 15;

        ASSERT_EQ (column.meter.smoothedMax, expectedMax);
        ASSERT_EQ (column.meter.smoothedMin, expectedMin);
        ASSERT_EQ (column.meter.trails[0][written], expectedMax);
        ASSERT_EQ (column.meter.trails[1][written], expectedMin);
        ASSERT_EQ (column.meter.trails[2][written], column.meter.smoothedP10);
        ASSERT_EQ (column.meter.trails[3][written], column.meter.smoothedP90);
        ASSERT_EQ (column.meter.trailIndex, (paint + 1) % 15);
    }

    // Each step leaves 0.85 of the distance, so after 16 steps 0.85^16 = 0.074 remains and the
    // follower is near -32.4.
    EXPECT_NEAR (column.meter.smoothedP10, -35.0f * (1.0f - std::pow (0.85f, 16.0f)), 1e-4f);
}

TEST (DynamicsMeterTest, NonFiniteAndExtremeInputsAreLeftOutOrCutAtTheEdges)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    Column column (211);
    column.attachArrays();
    column.meter.waveformIndex = std::numeric_limits<int>::min();
    // The remainder of INT_MIN by 200 is -48 in C++, and adding 200 gives 152.
    const int newest = 152; // INT_MIN mod 200, taken as a non-negative position
    // NaN at either end or an infinite low end leaves the row out, as it has no usable start. Huge
    // finite ends and an infinite high end are cut at the column's edges instead.
    const struct
    {
        float low, high;
        bool fillsRow;
    } rows[] = {
        { nan, nan, false },     { nan, 0.5f, false },  { -0.5f, nan, false }, { -inf, inf, false },
        { -1e30f, 1e30f, true }, { -inf, 0.5f, false }, { 0.0f, inf, true },
    };

    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        column.lows[(newest - i + 200) % 200] = rows[i].low;
        column.highs[(newest - i + 200) % 200] = rows[i].high;
    }

    // The largest count over a scale of 0 asks for an endless bar, and the negative count asks for
    // one of negative length. The trail index starts outside the ring as well.
    column.bins[0] = std::numeric_limits<int>::max();
    column.bins[200] = -5;
    column.meter.histogramScale = 0.0f;
    column.meter.trailIndex = -7;
    column.meter.maxDb = 80;
    column.meter.minDb = -120;

    // One column goes through all the means in turn, so a bad value that stuck in the meter's
    // state would spoil the later passes too.
    for (float mean : { nan, inf, -inf, 1e30f, -1e30f, 0.0f })
    {
        SCOPED_TRACE (mean);
        column.meter.meanDb = mean;
        const auto image = column.paint();

        // The mean line does not depend on the mean.
        EXPECT_TRUE (render::near (image, 20, 99, column.glossed (20, 99, Rgba::of (juce::Colours::white)), 2));
        EXPECT_GE (column.meter.trailIndex, 0);
        EXPECT_LT (column.meter.trailIndex, 15);

        for (int i = 0; i < (int) std::size (rows); ++i)
        {
            const float top = ((float) i * (-0.005f) + 1.0f) * (float) (columnHeight - 4) + 1.0f;
            const int row = (int) (top + 0.6f);
            // Sample 0.5 ends near x 159, so only a row running on to the right edge lights pixel
            // 180. The faintest such row covers 0.60 of its pixels: 89 x 0.60 = 54, above the
            // limit of 40.
            const auto rightHalf = Rgba::at (image, 180, row);
            EXPECT_EQ (rightHalf.r > 40, rows[i].fillsRow) << "row " << i << " " << rightHalf;
        }
    }
}

TEST (DynamicsMeterTest, MouseDownsBroadcastOneChangeMessageUntilItIsDelivered)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    };

    const auto pumpMessages = []
    {
        // Passing true makes the call return false once nothing is pending, so the loop empties
        // the queue and ends.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {}
    };

    DynamicsMeter meter;
    meter.setSize (40, 332);
    Counter counter;
    meter.addChangeListener (&counter);
    // Clears messages left from earlier, so that the counts below come from the presses alone.
    pumpMessages();

    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto press = [&] (juce::ModifierKeys buttons, juce::Point<float> at)
    {
        const auto now = juce::Time::getCurrentTime();
        meter.mouseDown (juce::MouseEvent (source, at, buttons, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &meter, &meter, now, at,
                                           now, 1, false));
    };

    // Three presses with different buttons, modifiers and places: none of these may matter, and
    // together they leave one pending message.
    press (juce::ModifierKeys::leftButtonModifier, { 5.0f, 5.0f });
    press (juce::ModifierKeys::rightButtonModifier, { 39.0f, 300.0f });
    press (juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier | juce::ModifierKeys::shiftModifier),
           { 20.0f, 100.0f });
    EXPECT_EQ (counter.calls, 0); // delivered later, on the message loop
    pumpMessages();
    EXPECT_EQ (counter.calls, 1);

    // Once the first message has been delivered, a new press must be able to send another.
    press (juce::ModifierKeys::leftButtonModifier, { 1.0f, 1.0f });
    pumpMessages();
    EXPECT_EQ (counter.calls, 2);
    // The counter is declared after the meter and destroyed before it, so it is taken off the list
    // while both still exist.
    meter.removeChangeListener (&counter);
}

TEST (DynamicsMeterTest, IsOpaqueAndCoversEveryPixelOfItsArea)
{
    for (int width : columnWidths)
    {
        Column column (width);
        column.attachArrays();
        // With a NaN mean no level has a position, and samples of -5 and 5 ask for a row from -2 W
        // to 3 W. The background must fill the area regardless.
        column.meter.meanDb = std::numeric_limits<float>::quiet_NaN();
        column.lows[0] = -5.0f;
        column.highs[0] = 5.0f;
        // JUCE does not paint what lies behind an opaque component, so a pixel left out would keep
        // old contents; the fractional scales test the edges.
        EXPECT_TRUE (column.meter.isOpaque());

        for (float scale : render::displayScales)
            EXPECT_EQ (render::pixelsNotCovered (column.meter, scale), 0) << "width " << width << " at scale " << scale;
    }
}
