// Draws the editor's background picture (TRV13_1600x989.jpg) and the knob film strip
// (knob_mid.png) with the committed fonts, and writes both into the resources folder given on
// the command line. The output is deterministic: every random texture uses a fixed seed.
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
using namespace juce;

constexpr int pictureWidth = 1600;
constexpr int pictureHeight = 989;

struct Fonts
{
    Typeface::Ptr interBold;
};

Typeface::Ptr loadTypeface (const File& file)
{
    MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    return Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

//==============================================================================
// Text. Every text is laid out at a reference height of 100 with its baseline at y 0 and then
// mapped onto the picture so that its ink lands on the given pixel rows and columns.

constexpr float referenceHeight = 100.0f;

Path textPath (const String& text, const Typeface::Ptr& typeface, float kerning)
{
    Font font (typeface);
    font.setHeight (referenceHeight);
    font.setExtraKerningFactor (kerning);
    GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    Path path;
    glyphs.createPath (path);
    return path;
}

// Vertical placement: picture pixels per reference unit, and the baseline row.
struct Vertical
{
    float scale, baseline;
};

// The vertical placement that puts the ink of `text` exactly on rows top..bottom (inclusive).
Vertical verticalFromRows (const String& text, const Typeface::Ptr& typeface, int top, int bottom)
{
    const auto ink = textPath (text, typeface, 0.0f).getBounds();
    const auto scale = (float) (bottom + 1 - top) / ink.getHeight();
    return { scale, (float) (bottom + 1) - ink.getBottom() * scale };
}

// The vertical placement whose height of `reference` ink is `inkHeight`, centred on row `centre`.
Vertical verticalCentred (const String& reference, const Typeface::Ptr& typeface, float inkHeight, float centre)
{
    const auto ink = textPath (reference, typeface, 0.0f).getBounds();
    const auto scale = inkHeight / ink.getHeight();
    return { scale, centre - ink.getCentreY() * scale };
}

Path transformed (Path path, float horizontalScale, Vertical v)
{
    path.applyTransform (AffineTransform::scale (v.scale * horizontalScale, v.scale).translated (0.0f, v.baseline));
    return path;
}

// Fits the ink of `text` to columns left..right (inclusive): glyphs `wideness` times as wide as
// normal, spread apart by extra letter-spacing when the columns leave room, or narrowed when not.
Path fittedText (const String& text, const Typeface::Ptr& typeface, int left, int right, Vertical v,
                 float wideness = 1.0f)
{
    const auto targetWidth = (float) (right + 1 - left);
    const auto width = [&] (float kerning)
    { return textPath (text, typeface, kerning).getBounds().getWidth() * v.scale * wideness; };
    const auto w0 = width (0.0f), w1 = width (0.5f);
    const auto kerning = w1 > w0 ? jmax (0.0f, 0.5f * (targetWidth - w0) / (w1 - w0)) : 0.0f;
    auto path = textPath (text, typeface, kerning);
    const auto horizontalScale = targetWidth / (path.getBounds().getWidth() * v.scale);
    path = transformed (path, horizontalScale, v);
    path.applyTransform (AffineTransform::translation ((float) left - path.getBounds().getX(), 0.0f));
    std::cout << "  \"" << text << "\": letter-spacing " << kerning << ", width " << horizontalScale << "\n";
    return path;
}

Path naturalText (const String& text, const Typeface::Ptr& typeface, Vertical v, float wideness, float kerning = 0.0f)
{
    return transformed (textPath (text, typeface, kerning), wideness, v);
}

Path movedTo (Path path, float inkLeft)
{
    path.applyTransform (AffineTransform::translation (inkLeft - path.getBounds().getX(), 0.0f));
    return path;
}

// Composites `colour` onto an RGB picture through the coverage of `path`. With `thinning` above 0
// the glyphs are eroded by that many pixels on every side (on a 4x oversampled mask, so that
// overlapping contours stay whole), which turns the bold face into a lighter weight.
void fillPath (Image& picture, const Path& path, Colour colour, float thinning = 0.0f)
{
    const auto area = path.getBounds().getSmallestIntegerContainer().expanded (2).getIntersection (picture.getBounds());
    if (area.isEmpty())
        return;

    constexpr int over = 4;
    const int w = area.getWidth() * over, h = area.getHeight() * over;
    Image mask (Image::SingleChannel, w, h, true);
    Graphics (mask).fillPath (
        path, AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled ((float) over));

    std::vector<float> cover ((size_t) (w * h));
    {
        Image::BitmapData data (mask, Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                cover[(size_t) (y * w + x)] = data.getPixelColour (x, y).getFloatAlpha();
    }

    // Erosion: a separable minimum over a square of (2 radius + 1) sub-pixels, along the rows and
    // then along the columns.
    if (const auto radius = roundToInt (thinning * (float) over); radius > 0)
    {
        const auto minimumAlong = [&] (bool alongRows)
        {
            const auto source = cover;
            const auto length = alongRows ? w : h;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const auto at = alongRows ? x : y;
                    auto m = 1.0f;
                    for (int i = jmax (0, at - radius); i <= jmin (length - 1, at + radius); ++i)
                        m = jmin (m, source[(size_t) (alongRows ? y * w + i : i * w + x)]);
                    cover[(size_t) (y * w + x)] = m;
                }
        };
        minimumAlong (true);
        minimumAlong (false);
    }

    Image::BitmapData out (picture, Image::BitmapData::readWrite);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            auto coverage = 0.0f;
            for (int sy = 0; sy < over; ++sy)
                for (int sx = 0; sx < over; ++sx)
                    coverage += cover[(size_t) ((y * over + sy) * w + x * over + sx)];
            coverage /= (float) (over * over);
            if (coverage <= 0.0f)
                continue;
            const auto px = x + area.getX(), py = y + area.getY();
            out.setPixelColour (px, py,
                                out.getPixelColour (px, py).interpolatedWith (colour.withAlpha (1.0f),
                                                                              coverage * colour.getFloatAlpha()));
        }
}

Path shifted (Path path, float dx, float dy)
{
    path.applyTransform (AffineTransform::translation (dx, dy));
    return path;
}

// Light text on the light panel: a soft shadow under it keeps it legible.
void fillWithShadow (Image& picture, const Path& path, Colour colour)
{
    fillPath (picture, shifted (path, 0.0f, 1.5f), Colours::black.withAlpha (0.16f));
    fillPath (picture, shifted (path, 0.5f, 1.0f), Colours::black.withAlpha (0.22f));
    fillPath (picture, path, colour);
}

void fillWithOutline (Image& picture, const Path& path, Colour colour, Colour outlineColour, float outlineWidth)
{
    Path outline;
    PathStrokeType (outlineWidth, PathStrokeType::curved).createStrokedPath (outline, path);
    fillPath (picture, outline, outlineColour);
    fillPath (picture, path, colour);
}

void fillRows (Image& picture, float left, float right, float top, float bottom, Colour colour)
{
    Path p;
    p.addRectangle (left, top, right - left, bottom - top);
    fillPath (picture, p, colour);
}

//==============================================================================
// Background picture.

struct Region
{
    int top, bottom;
    Colour left, right;
};

const Region header { 0, 92, Colour (229, 225, 214), Colour (200, 194, 176) };
const Region panel { 93, 880, Colour (193, 190, 183), Colour (164, 158, 144) };
const Region footer { 881, 988, Colour (229, 225, 214), Colour (200, 194, 176) };

// Fine horizontal brushing: every row gets its own streaks (long horizontal averages of noise)
// plus a small offset of its own, which draws the fine lines across the metal.
void drawBrushedMetal (Image& picture)
{
    Random random (0x7a851);
    std::vector<float> noise ((size_t) pictureWidth + 256), coarse ((size_t) pictureWidth + 256);
    Image::BitmapData out (picture, Image::BitmapData::writeOnly);

    for (int y = 0; y < pictureHeight; ++y)
    {
        const auto& region = y <= header.bottom ? header : (y <= panel.bottom ? panel : footer);
        for (auto& n : noise)
            n = random.nextFloat() * 2.0f - 1.0f;
        const auto rowOffset = (random.nextFloat() * 2.0f - 1.0f) * 1.6f;
        const auto streakStrength = 0.6f + 0.8f * random.nextFloat();

        // Running averages: a long one (streaks about 120 px long) and a short one (grain).
        constexpr int longRun = 120, shortRun = 5;
        for (int x = 0; x < pictureWidth; ++x)
        {
            float longSum = 0.0f, shortSum = 0.0f;
            if (x == 0)
            {
                for (int i = 0; i < longRun; ++i)
                    longSum += noise[(size_t) i];
                coarse[0] = longSum;
            }
            else
            {
                coarse[(size_t) x] = coarse[(size_t) x - 1] - noise[(size_t) x - 1] + noise[(size_t) x + longRun - 1];
            }
            for (int i = 0; i < shortRun; ++i)
                shortSum += noise[(size_t) (x + i)];

            const auto streak = coarse[(size_t) x] / std::sqrt ((float) longRun) * 3.4f * streakStrength
                                + shortSum / std::sqrt ((float) shortRun) * 0.9f + rowOffset;
            const auto t = (float) x / (float) (pictureWidth - 1);
            const auto base = region.left.interpolatedWith (region.right, t);
            const auto shade = [&] (uint8 c) { return (uint8) jlimit (0, 255, roundToInt ((float) c + streak)); };
            out.setPixelColour (x, y, Colour (shade (base.getRed()), shade (base.getGreen()), shade (base.getBlue())));
        }
    }
}

void drawRegionEdges (Image& picture)
{
    const auto left = 0.0f, right = (float) pictureWidth;
    // Header: a thin lighter line along its lower edge.
    fillRows (picture, left, right, 90.0f, 91.0f, Colours::white.withAlpha (0.30f));
    fillRows (picture, left, right, 91.0f, 93.0f, Colours::white.withAlpha (0.55f));
    // Panel: a thin shadow under its top edge.
    for (int i = 0; i < 7; ++i)
        fillRows (picture, left, right, 93.0f + (float) i, 94.0f + (float) i,
                  Colours::black.withAlpha (0.30f * std::exp (-(float) i / 1.8f)));
    // Panel bottom edge and the bottom strip's thin highlight along its top edge.
    fillRows (picture, left, right, 878.0f, 881.0f, Colours::black.withAlpha (0.07f));
    fillRows (picture, left, right, 880.0f, 881.0f, Colours::black.withAlpha (0.20f));
    fillRows (picture, left, right, 881.0f, 883.0f, Colours::white.withAlpha (0.55f));
    fillRows (picture, left, right, 883.0f, 884.0f, Colours::white.withAlpha (0.20f));
}

struct ScaleLine
{
    const char* label;
    int top, bottom; // picture rows the line covers
    int start;       // first column of the line
    int labelRight;  // last column of the label
};

// The level scale: one line per 10 dB relative to the mean, each at the row where a meter column
// maps that level (the mean sits at 30 % of the column's height, +30 dB at its top, -90 dB at its
// bottom on a power curve).
const ScaleLine scaleLines[] = {
    { "+30dB", 157, 158, 139, 129 }, { "+20", 221, 222, 110, 100 }, { "+10", 288, 289, 110, 100 },
    { "-10", 418, 419, 110, 100 },   { "-20", 474, 475, 110, 100 }, { "-30", 526, 527, 110, 100 },
    { "-40", 577, 578, 110, 100 },   { "-50", 628, 629, 110, 100 }, { "-60", 677, 678, 110, 100 },
    { "-70", 725, 726, 110, 100 },   { "-80", 774, 774, 110, 100 }, { "-90dB", 818, 819, 139, 129 },
};
constexpr int scaleRight = 1580;
constexpr int meanTop = 353, meanBottom = 357, meanStart = 132;
constexpr float scaleLabelWideness = 1.3f, scaleDigitHeight = 16.0f;

void drawScale (Image& picture, const Fonts& fonts)
{
    const auto lineColour = Colours::white.withAlpha (0.93f);
    const auto labelColour = Colours::white;
    const auto& tf = fonts.interBold;

    for (const auto& line : scaleLines)
    {
        // A one-row line gets soft edges above and below so that it looks as heavy as the others.
        const auto spread = line.top == line.bottom ? 0.3f : 0.0f;
        const auto top = (float) line.top - spread, bottom = (float) line.bottom + 1.0f + spread;
        fillRows (picture, (float) line.start, (float) scaleRight + 1.0f, top, bottom, lineColour);

        const auto v = verticalCentred ("0", tf, scaleDigitHeight, 0.5f * (top + bottom));
        auto label = naturalText (line.label, tf, v, scaleLabelWideness, 0.02f);
        fillWithShadow (picture, movedTo (label, (float) line.labelRight + 1.0f - label.getBounds().getWidth()),
                        labelColour);
    }

    fillRows (picture, (float) meanStart, (float) scaleRight + 1.0f, (float) meanTop, (float) meanBottom + 1.0f,
              lineColour);

    // "Signal" above the mean line and "mean" below it, at the digits' size.
    const auto digits = verticalCentred ("0", tf, scaleDigitHeight, 0.0f);
    const auto signalInk = textPath ("Signal", tf, 0.0f).getBounds();
    const Vertical signal { digits.scale, 350.0f - signalInk.getBottom() * digits.scale };
    fillWithShadow (picture, fittedText ("Signal", tf, 41, 120, signal, scaleLabelWideness), labelColour);
    const auto meanInk = textPath ("mean", tf, 0.0f).getBounds();
    const Vertical mean { digits.scale, 362.0f - meanInk.getY() * digits.scale };
    fillWithShadow (picture, fittedText ("mean", tf, 54, 118, mean, scaleLabelWideness), labelColour);
}

constexpr float regularThinning = 0.42f;

void drawTexts (Image& picture, const Fonts& fonts)
{
    const auto& tf = fonts.interBold;

    // Header strip: the plug-in's name, large wide capitals with a thin light outline.
    {
        const auto name = fittedText ("TARSIVER", tf, 27, 1067, verticalFromRows ("TARSIVER", tf, 29, 66), 1.6f);
        fillPath (picture, shifted (name, 0.0f, 1.5f), Colours::white.withAlpha (0.45f));
        fillWithOutline (picture, name, Colour (96, 97, 55), Colour (238, 235, 226).withAlpha (0.9f), 1.6f);
    }
    fillPath (picture, fittedText ("Short-term LUFS", tf, 1302, 1464, verticalFromRows ("Short-term LUFS", tf, 42, 56)),
              Colour (62, 61, 57), regularThinning);

    // Column headings with their rules, and the crossover frequencies over the gaps.
    fillWithShadow (picture,
                    fittedText ("Full Spectrum", tf, 278, 448, verticalFromRows ("Full Spectrum", tf, 116, 134)),
                    Colours::white);
    fillRows (picture, 153.0f, 266.0f, 124.0f, 126.0f, Colours::white.withAlpha (0.93f));
    fillRows (picture, 460.0f, 573.0f, 124.0f, 126.0f, Colours::white.withAlpha (0.93f));

    const Colour bandsColour (225, 223, 217);
    fillWithShadow (picture,
                    fittedText ("Frequency Bands", tf, 973, 1185, verticalFromRows ("Frequency Bands", tf, 100, 118)),
                    bandsColour);
    fillRows (picture, 587.0f, 1565.0f, 124.0f, 126.0f, bandsColour);

    struct Crossover
    {
        const char* text;
        float centre;
    };
    const Crossover crossovers[] = { { "73Hz", 867 },    { "150Hz", 1028 },  { "450Hz", 1122 }, { "950Hz", 1214 },
                                     { "2.2kHz", 1303 }, { "4.1kHz", 1394 }, { "7.7kHz", 1484 } };
    const auto crossoverRows = verticalFromRows ("73Hz", tf, 131, 144);
    for (const auto& c : crossovers)
    {
        const auto label = naturalText (c.text, tf, crossoverRows, 1.0f, 0.03f);
        fillWithShadow (picture, movedTo (label, c.centre + 0.5f - 0.5f * label.getBounds().getWidth()),
                        Colour (218, 215, 208));
    }

    // The scale's caption, a quarter turn clockwise at the far left, reading from top to bottom.
    {
        const auto caption = "Loudness of 5ms grains";
        auto path = fittedText (caption, tf, 0, 279, verticalFromRows (caption, tf, 0, 19));
        path.applyTransform (AffineTransform::rotation (MathConstants<float>::halfPi));
        const auto b = path.getBounds();
        path.applyTransform (AffineTransform::translation (22.0f - b.getX(), 426.0f - b.getY()));
        fillPath (picture, path, Colour (76, 75, 21), 0.2f);
    }

    // Legend of the columns' trails, one size and baseline for all four.
    {
        const auto rows = verticalFromRows ("Green = peak", tf, 841, 861);
        struct Legend
        {
            const char* text;
            int left, right;
            Colour colour;
        };
        const Legend legend[] = { { "Green = peak", 154, 313, Colour (26, 156, 36) },
                                  { "Blue = 90th percentile", 344, 608, Colour (26, 133, 170) },
                                  { "Pink = 10th percentile", 639, 903, Colour (179, 30, 192) },
                                  { "Red = low", 934, 1045, Colour (187, 29, 28) } };
        for (const auto& item : legend)
            fillPath (picture, fittedText (item.text, tf, item.left, item.right, rows), item.colour);
    }
    fillPath (
        picture,
        fittedText ("Measurement history", tf, 1190, 1395, verticalFromRows ("Measurement history", tf, 843, 863)),
        Colour (62, 61, 57), regularThinning);

    // Bottom strip.
    fillPath (picture,
              fittedText ("Side vs. mid level:", tf, 72, 300, verticalFromRows ("Side vs. mid level:", tf, 900, 915)),
              Colours::black);
    fillPath (picture, fittedText ("Filter mode", tf, 627, 735, verticalFromRows ("Filter mode", tf, 948, 962)),
              Colour (112, 111, 106), regularThinning);
    fillPath (picture, fittedText ("v1.0.1", tf, 1080, 1128, verticalFromRows ("v1.0.1", tf, 950, 966)),
              Colour (240, 238, 232).withAlpha (0.55f), regularThinning);
    {
        const auto credit = "Brenvoll audio analysis";
        const auto path = fittedText (credit, tf, 1161, 1569, verticalFromRows (credit, tf, 942, 969));
        fillPath (picture, shifted (path, 0.0f, 1.5f), Colours::black.withAlpha (0.25f));
        fillWithOutline (picture, path, Colours::white, Colour (52, 50, 44), 2.2f);
    }
}

// A recessed well around the loudness read-out's box (picture 1478-1566, 34-64).
void drawReadoutWell (Image& picture)
{
    fillRows (picture, 1475.0f, 1569.0f, 31.0f, 32.0f, Colours::black.withAlpha (0.22f));
    fillRows (picture, 1475.0f, 1476.0f, 31.0f, 67.0f, Colours::black.withAlpha (0.16f));
    fillRows (picture, 1475.0f, 1569.0f, 66.0f, 67.0f, Colours::white.withAlpha (0.55f));
    fillRows (picture, 1568.0f, 1569.0f, 31.0f, 67.0f, Colours::white.withAlpha (0.40f));
    fillRows (picture, 1476.0f, 1568.0f, 32.0f, 66.0f, Colours::black.withAlpha (0.10f));
}

Image drawBackground (const Fonts& fonts)
{
    Image picture (Image::RGB, pictureWidth, pictureHeight, true);
    std::cout << "background\n";
    drawBrushedMetal (picture);
    drawRegionEdges (picture);
    drawReadoutWell (picture);
    drawScale (picture, fonts);
    drawTexts (picture, fonts);
    return picture;
}

//==============================================================================
// Knob film strip: 129 frames of 97 x 97, turning clockwise 270/128 degrees per frame from
// 135 degrees anticlockwise of straight up. Each pixel is shaded from 8 x 8 sub-samples.

constexpr int frameSize = 97;
constexpr int frameCount = 129;
constexpr double knobCentreX = 49.5, knobCentreY = 48.5; // pixel x 13-85, y 12-84 fully covered
constexpr double outerRadius = 36.85, capRadius = 27.2;
constexpr int knurlCount = 44;
constexpr double lightAngle = -0.25 * MathConstants<double>::pi; // from the top left

struct Rgba
{
    double r = 0, g = 0, b = 0, a = 0; // premultiplied

    void add (double cr, double cg, double cb, double ca)
    {
        r += cr * ca;
        g += cg * ca;
        b += cb * ca;
        a += ca;
    }
};

double smoothstep (double e0, double e1, double x)
{
    const auto t = jlimit (0.0, 1.0, (x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

// Concentric fine rings of the spun cap: a function of the radius only, so they do not move
// when the knob turns.
double spunRings (double r)
{
    return 0.45 * std::sin (r * 9.7) + 0.30 * std::sin (r * 23.3 + 1.3) + 0.25 * std::sin (r * 41.9 + 0.4);
}

// Colour of the knob's top at a point (grey levels 0-255), `rotation` being the pointer angle
// clockwise from straight up. The light (and so every highlight) does not depend on it.
void knobColour (double dx, double dy, double rotation, double& red, double& green, double& blue)
{
    const auto r = std::sqrt (dx * dx + dy * dy);
    const auto theta = std::atan2 (dx, -dy); // clockwise from up
    const auto towardsLight = std::cos (theta - lightAngle);

    if (r >= capRadius)
    {
        // Black knurled ring: ridges whose two flanks catch the light differently.
        const auto phase = (theta - rotation) * knurlCount / MathConstants<double>::twoPi;
        const auto u = phase - std::floor (phase);
        const auto flank = u < 0.5 ? 1.0 : -1.0;
        const auto ridge = 1.0 - std::abs (2.0 * u - 1.0);
        const auto flankLight = flank * std::sin (theta - lightAngle); // tangential flank facing the light
        auto v = 16.0 + 20.0 * ridge + 26.0 * jmax (0.0, flankLight) * (0.4 + 0.6 * ridge)
                 + 14.0 * jmax (0.0, towardsLight);
        // Rounded outer edge and a chamfer towards the cap.
        const auto edge = smoothstep (outerRadius - 2.4, outerRadius, r);
        v = v * (1.0 - 0.55 * edge) + 30.0 * edge * jmax (0.0, towardsLight);
        const auto chamfer = 1.0 - smoothstep (capRadius, capRadius + 1.6, r);
        v += chamfer * (18.0 + 55.0 * jmax (0.0, towardsLight));

        // The pointer tick across the ring.
        const auto along = std::cos (theta - rotation) * r;
        const auto across = std::abs (std::sin (theta - rotation) * r);
        if (along > 0.0 && r > capRadius + 0.8 && r < outerRadius - 1.2 && across < 1.25)
        {
            red = 214.0;
            green = 214.0;
            blue = 208.0;
            return;
        }
        red = green = blue = v;
        return;
    }

    // Brushed-metal cap with a spun sheen: two bright lobes along the light's direction.
    const auto sheen = std::pow (std::abs (towardsLight), 3.0);
    const auto dome = 1.0 - 0.22 * std::pow (r / capRadius, 2.0);
    auto v = (118.0 + 92.0 * sheen + 14.0 * towardsLight) * dome + 7.0 * spunRings (r);
    const auto rim = smoothstep (capRadius - 1.6, capRadius, r);
    v = v * (1.0 - 0.6 * rim) + rim * 40.0 * jmax (0.0, -towardsLight);
    red = v * 0.99;
    green = v;
    blue = v * 1.03 + 2.0;
}

Image drawFilmStrip()
{
    Image strip (Image::ARGB, frameSize, frameSize * frameCount, true);
    constexpr int sub = 8;

    for (int frame = 0; frame < frameCount; ++frame)
    {
        const auto rotation = degreesToRadians (-135.0 + 270.0 * frame / (frameCount - 1));
        for (int y = 0; y < frameSize; ++y)
            for (int x = 0; x < frameSize; ++x)
            {
                Rgba sum;
                for (int sy = 0; sy < sub; ++sy)
                    for (int sx = 0; sx < sub; ++sx)
                    {
                        const auto px = x + (sx + 0.5) / sub, py = y + (sy + 0.5) / sub;
                        const auto dx = px - knobCentreX, dy = py - knobCentreY;
                        if (dx * dx + dy * dy <= outerRadius * outerRadius)
                        {
                            double red, green, blue;
                            knobColour (dx, dy, rotation, red, green, blue);
                            sum.add (red, green, blue, 1.0);
                        }
                        else
                        {
                            // Soft shadow, a little below the knob; it does not turn.
                            const auto sdx = dx - 0.6, sdy = dy - 2.6;
                            const auto sr = std::sqrt (sdx * sdx + sdy * sdy);
                            sum.add (0.0, 0.0, 0.0,
                                     0.62 * (1.0 - smoothstep (outerRadius - 3.5, outerRadius + 5.5, sr)));
                        }
                    }

                const auto n = (double) (sub * sub);
                const auto alpha = sum.a / n;
                if (alpha <= 0.0)
                    continue;
                const auto channel = [&] (double premultiplied)
                { return (uint8) jlimit (0, 255, (int) std::lround (premultiplied / sum.a)); };
                const auto a = sum.a >= n ? (uint8) 255 : (uint8) jlimit (0, 254, (int) std::lround (alpha * 255.0));
                strip.setPixelAt (x, frame * frameSize + y,
                                  Colour (channel (sum.r), channel (sum.g), channel (sum.b), a));
            }
    }
    return strip;
}

bool writeImage (const Image& image, ImageFileFormat& format, const File& file)
{
    file.deleteFile();
    FileOutputStream out (file);
    return out.openedOk() && format.writeImageToStream (image, out);
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    if (argc < 2)
    {
        std::cerr << "usage: tarsiver_artwork_generator <resources folder>\n";
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    Fonts fonts { loadTypeface (folder.getChildFile ("Inter-Bold.ttf")) };
    if (fonts.interBold == nullptr)
    {
        std::cerr << "cannot load " << folder.getChildFile ("Inter-Bold.ttf").getFullPathName() << "\n";
        return 1;
    }

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.95f);
    juce::PNGImageFormat png;
    const auto ok = writeImage (drawBackground (fonts), jpeg, folder.getChildFile ("TRV13_1600x989.jpg"))
                    && writeImage (drawFilmStrip(), png, folder.getChildFile ("knob_mid.png"));
    return ok ? 0 : 1;
}
