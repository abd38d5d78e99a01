#include "DynamicsMeter.h"

#include "SharedValue.h"

#include <cmath>

namespace
{
// Fills a float rectangle cut to the component's bounds. A mark whose coordinates are not numbers
// is left out; infinite or huge ones are cut like any other mark beyond the edge, so the
// renderer only ever sees finite coordinates inside the component.
void fillMark (juce::Graphics& g, float x, float y, float w, float h, float width, float height)
{
    float left = x, top = y, right = x + w, bottom = y + h;

    if (std::isnan (left) || std::isnan (top) || std::isnan (right) || std::isnan (bottom))
        return;

    left = juce::jlimit (0.0f, width, left);
    right = juce::jlimit (0.0f, width, right);
    top = juce::jlimit (0.0f, height, top);
    bottom = juce::jlimit (0.0f, height, bottom);

    if (right <= left || bottom <= top)
        return;

    if (left == x && top == y && right == x + w && bottom == y + h)
        g.fillRect (x, y, w, h);
    else
        g.fillRect (left, top, right - left, bottom - top);
}

// Where the gloss over a column of this size can be other than transparent: bands of rows of the
// square (2, 2, H - 4, H - 4), each reaching a few pixels past where its top row turns transparent.
juce::RectangleList<int> glossArea (int width, int height)
{
    constexpr int bandRows = 8;
    constexpr float margin = 4.0f;
    const float limit = 0.89f * (float) width + margin;
    const int right = juce::jmin (width, height - 2);
    const int bottom = height - 2;
    juce::RectangleList<int> area;

    for (int top = 2; top < bottom; top += bandRows)
    {
        // The band's widest row is its top one.
        const int bandRight = juce::jmin (right, (int) std::ceil ((limit - 0.8f * (float) top) / 0.5f));

        if (bandRight <= 2)
            break;

        area.addWithoutMerging ({ 2, top, bandRight - 2, juce::jmin (bandRows, bottom - top) });
    }

    return area;
}

// The gloss: the square (2, 2, H - 4, H - 4) under the gradient from (1, 1, 1, 0.2) at (0, 0) to
// transparent at (0.5 W, 0.8 W), which is transparent where 0.5 x + 0.8 y >= 0.89 W. The square
// is filled once, clipped to the gloss area: the pixels left out would get a transparent colour,
// and every other pixel gets what the whole square gives it, at any scale (a clip of whole
// rectangles has no edges of its own to blend), while the blending stays in front of the line.
void fillGloss (juce::Graphics& g, int width, int height, const juce::RectangleList<int>& area)
{
    const auto W = (float) width;
    g.setGradientFill (juce::ColourGradient (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.2f), 0.0f, 0.0f,
                                             juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.0f), 0.5f * W, 0.8f * W,
                                             false));
    juce::Graphics::ScopedSaveState state (g);

    if (g.reduceClipRegion (area))
        g.fillRect (2, 2, height - 4, height - 4);
}

juce::Colour grey (float alpha)
{
    return juce::Colour::fromHSV (0.0f, 0.0f, 0.5f, alpha);
}

// Non-negative remainder for any int, without overflow.
int wrapIndex (int index, int length) noexcept
{
    const int r = index % length;
    return r < 0 ? r + length : r;
}
} // namespace

DynamicsMeter::DynamicsMeter()
{
    setOpaque (true);
}

void DynamicsMeter::drawGloss (juce::Graphics& g, int width, int height)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (width != glossWidth || height != glossHeight)
    {
        glossWidth = width;
        glossHeight = height;
        glossBands = glossArea (width, height);
        glossScale = 0.0f;
    }

    // At a fractional scale the column may sit on fractional physical pixels, where a copy would
    // be resampled: fill the gradient itself.
    if (! (scale >= 1.0f && scale <= 4.0f && scale == std::floor (scale)))
        return fillGloss (g, width, height, glossBands);

    if (scale != glossScale)
    {
        glossScale = scale;
        glossImage = {};
        const auto bounds = glossBands.getBounds();

        if (! bounds.isEmpty())
        {
            glossImage = juce::Image (juce::Image::ARGB, bounds.getRight() * (int) scale,
                                      bounds.getBottom() * (int) scale, true, juce::SoftwareImageType());
            juce::Graphics image (glossImage);
            image.addTransform (juce::AffineTransform::scale (scale));
            fillGloss (image, width, height, glossBands);
        }
    }

    // Each pixel is blended with the colour the gradient gives it (the image at full opacity, not
    // at the last trail's); undoing the scale leaves a whole-pixel offset, which the renderer
    // turns into a copy.
    if (glossImage.isValid())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (glossBands);
        g.setOpacity (1.0f);
        g.drawImageTransformed (glossImage, juce::AffineTransform::scale (1.0f / scale));
    }
}

float DynamicsMeter::levelToProportion (float d) noexcept
{
    if (d > 0.0f)
        return d * (-0.0100000007f) + 0.3f;

    return std::pow (d * (-0.011111111f), 0.91f) * 0.7f + 0.3f;
}

void DynamicsMeter::mouseDown (const juce::MouseEvent&)
{
    sendChangeMessage();
}

void DynamicsMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const int Wi = bounds.getWidth();
    const int Hi = bounds.getHeight();
    const float W = (float) Wi;
    const float H = (float) Hi;

    const auto mark = [&] (float x, float y, float w, float h) { fillMark (g, x, y, w, h, W, H); };
    const auto levelY = [&] (float level, float thickness)
    { return levelToProportion (level - meanDb) * H - 0.5f * thickness; };

    // 1. Followers.
    const auto follow = [] (float follower, int statistic)
    { return ((float) statistic - follower) * meterSmoothing + follower; };
    smoothedP10 = follow (smoothedP10, p10Db);
    smoothedP90 = follow (smoothedP90, p90Db);
    smoothedMax = follow (smoothedMax, maxDb);
    smoothedMin = follow (smoothedMin, minDb);

    // 2. Trail entry.
    trailIndex = wrapIndex (trailIndex, trailLength);
    trails[0][trailIndex] = smoothedMax;
    trails[1][trailIndex] = smoothedMin;
    trails[2][trailIndex] = smoothedP10;
    trails[3][trailIndex] = smoothedP90;

    // 3. Background.
    g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 1.0f));
    mark (0.0f, 0.0f, W, H);

    // 4. Mean line.
    g.setColour (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 1.0f));
    mark (4.0f, 0.3f * H - 1.0f, W - 8.0f, 2.0f);

    // 5. Histogram.
    if (histogram != nullptr)
    {
        const float t = 0.0075f * H;
        g.setColour (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 0.0f, 0.35f));

        for (int level = histogramMinDb; level <= histogramMaxDb; ++level)
        {
            const int count = histogram[level - histogramMinDb];

            if (count <= 0)
                continue;

            const float length = (float) count * (W - 8.0f) / histogramScale;
            mark (4.0f, levelY ((float) level, t), length, t);
        }
    }

    // 6. Waveform trail, newest step at the bottom.
    if (waveformMin != nullptr && waveformMax != nullptr)
    {
        const float t = 0.0034999999f * H;
        const int newest = wrapIndex (waveformIndex, waveformLength);
        g.setColour (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.35f));

        for (int i = 0; i < waveformLength; ++i)
        {
            const int j = wrapIndex (newest - i, waveformLength);
            const float a = shared::load (waveformMin[j]);
            const float b = shared::load (waveformMax[j]);

            if (! (a < -1e-11f || b > 1e-11f))
                continue;

            const float x = (a * 0.5f + 0.5f) * W;
            const float y = ((float) i * (-0.005f) + 1.0f) * (H - 4.0f) + 1.0f;
            const float w = (b - a) * (0.5f * W) + 1.0f;
            mark (x, y, w, t);
        }
    }

    // 7. Fading trails, oldest first.
    // Maximum green, minimum red, 10th percentile violet, 90th percentile cyan.
    static constexpr float trailRgb[4][3] = {
        { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 0.8f, 0.0f, 1.0f }, { 0.0f, 0.8f, 1.0f }
    };

    for (int f = 1; f <= trailLength; ++f)
    {
        const float s = (float) f * 0.06666667f;
        const float c = s * s * s;
        const float t = 3.0f * c;
        const float alpha = 0.7f * c;
        const int j = (trailIndex + f) % trailLength;

        // The two oldest entries come to an 8-bit alpha of 0 and would leave every pixel as it is.
        if (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, alpha).getAlpha() == 0)
            continue;

        for (int row = 0; row < 4; ++row)
        {
            const auto* rgb = trailRgb[row];
            g.setColour (juce::Colour::fromFloatRGBA (rgb[0], rgb[1], rgb[2], alpha));
            mark (4.0f, levelY (trails[row][j], t), W - 8.0f, t);
        }
    }

    // 8. Trail ring.
    trailIndex = (trailIndex + 1) % trailLength;

    // 9. Gloss: a square of the height less 4, cut at the right edge.
    drawGloss (g, Wi, Hi);

    // 10. Side borders.
    g.setColour (juce::Colour::fromFloatRGBA (0.2f, 0.2f, 0.2f, 1.0f));
    g.fillRect (0, 0, 1, Hi);
    g.setColour (juce::Colour::fromFloatRGBA (0.6f, 0.6f, 0.6f, 1.0f));
    g.fillRect (Wi - 1, 0, 1, Hi);

    // 11. Top highlight.
    g.setGradientFill (juce::ColourGradient (grey (0.7f), 0.0f, 0.0f, grey (0.0f), W, 0.0f, false));
    g.fillRect (2, 1, Wi - 4, 1);

    // 12. Bottom highlight.
    g.setGradientFill (juce::ColourGradient (grey (0.0f), 0.0f, 0.0f, grey (0.4f), W, 0.0f, false));
    g.fillRect (2, Hi - 2, Wi - 6, 1);
}
