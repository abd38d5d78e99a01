#pragma once

// Rendering helpers for the editor tests: components painted by the software renderer into
// images, pixel comparison with a tolerance, and PNG output.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace render
{
// Paints a component into a new ARGB image of its size, over an optional opaque backdrop.
inline juce::Image paint (juce::Component& component, juce::Colour backdrop = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);

    if (! backdrop.isTransparent())
        g.fillAll (backdrop);

    component.paintEntireComponent (g, false);
    return image;
}

// Paints a component as a window at a display scale paints it: into an image of physical pixels
// (the size rounded up) under a scale transform, over an optional opaque backdrop.
inline juce::Image paintAt (juce::Component& component, float scale,
                            juce::Colour backdrop = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) component.getWidth() * scale),
                       (int) std::ceil ((float) component.getHeight() * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);

    if (! backdrop.isTransparent())
        g.fillAll (backdrop);

    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, false);
    return image;
}

// Pixels left not fully opaque by a component that claims to be opaque, painted over nothing at a
// scale: the framework leaves out what lies beneath such a component in the whole physical pixels
// inside its bounds, so each of those must be opaque.
inline int pixelsNotCovered (juce::Component& component, float scale)
{
    const auto image = paintAt (component, scale);
    const int right = (int) std::floor ((float) component.getWidth() * scale);
    const int bottom = (int) std::floor ((float) component.getHeight() * scale);
    int count = 0;

    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < right; ++x)
            count += image.getPixelAt (x, y).getAlpha() == 255 ? 0 : 1;

    return count;
}

// The display scales tried: whole, and the fractional ones of 125 %, 150 % and 175 % settings.
constexpr float displayScales[] = { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f };

// Draws with a function into a new transparent ARGB image.
inline juce::Image draw (int width, int height, const std::function<void (juce::Graphics&)>& drawing)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    drawing (g);
    return image;
}

// Straight (non-premultiplied) red, green, blue and alpha of one pixel.
struct Rgba
{
    int r = 0, g = 0, b = 0, a = 255;

    static Rgba of (juce::Colour c) { return { c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() }; }
    static Rgba at (const juce::Image& image, int x, int y) { return of (image.getPixelAt (x, y)); }

    friend std::ostream& operator<< (std::ostream& os, const Rgba& p)
    {
        return os << "(" << p.r << ", " << p.g << ", " << p.b << ", a " << p.a << ")";
    }
};

// src drawn with its alpha times coverage over an opaque dst.
inline Rgba over (Rgba dst, juce::Colour src, float coverage = 1.0f)
{
    const float k = src.getFloatAlpha() * coverage;
    const auto mix = [k] (int d, int s) { return (int) std::lround ((float) d * (1.0f - k) + (float) s * k); };
    return { mix (dst.r, src.getRed()), mix (dst.g, src.getGreen()), mix (dst.b, src.getBlue()), 255 };
}

inline ::testing::AssertionResult near (const juce::Image& image, int x, int y, Rgba expected, int tolerance)
{
    const auto actual = Rgba::at (image, x, y);
    const bool ok = std::abs (actual.r - expected.r) <= tolerance && std::abs (actual.g - expected.g) <= tolerance
                    && std::abs (actual.b - expected.b) <= tolerance && std::abs (actual.a - expected.a) <= tolerance;

    if (ok)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual << ", expected "
                                         << expected << " +- " << tolerance;
}

inline int differentPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + 1;

    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return count;
}

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    return differentPixels (a, b) == 0;
}

// Fraction of pixel row [row, row + 1) covered by the band [top, top + thickness).
inline float rowCoverage (float top, float thickness, int row)
{
    return juce::jmax (0.0f, juce::jmin (top + thickness, (float) row + 1.0f) - juce::jmax (top, (float) row));
}

inline juce::File outputFile (const juce::String& name)
{
    return juce::File (TARSIVER_TEST_OUTPUT_DIR).getChildFile (name);
}

inline void writePng (const juce::Image& image, const juce::String& name)
{
    auto file = outputFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}
} // namespace render
