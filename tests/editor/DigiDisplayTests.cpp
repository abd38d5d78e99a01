// The loudness read-out at the editor's size of 44 x 15: box, gloss, borders and the centred text.
#include "DigiDisplay.h"
#include "RenderSupport.h"

namespace
{
using render::Rgba;

const Rgba black { 0, 0, 0, 255 };

// Pixels that only the text can have lit: inside the borders and clear of the gloss triangle.
struct Ink
{
    int left = 1000, right = -1, top = 1000, bottom = -1, brightest = 0;
    bool cyan = true;
};

Ink findInk (const juce::Image& image)
{
    Ink ink;
    const int H = image.getHeight();

    for (int y = 0; y < H; ++y)
        for (int x = 1; x < image.getWidth() - 1; ++x)
        {
            if (x + y < H + 1)
                continue;

            const auto p = Rgba::at (image, x, y);

            if (p.g == 0 && p.b == 0)
                continue;

            ink.left = juce::jmin (ink.left, x);
            ink.right = juce::jmax (ink.right, x);
            ink.top = juce::jmin (ink.top, y);
            ink.bottom = juce::jmax (ink.bottom, y);
            ink.brightest = juce::jmax (ink.brightest, p.g);
            // (0.2, 1, 1) at any coverage: red a fifth of green, green equal to blue.
            ink.cyan = ink.cyan && std::abs (p.g - p.b) <= 1 && std::abs (p.r * 5 - p.g) <= 10;
        }

    return ink;
}
} // namespace

TEST (DigiDisplayTest, BoxGlossAndBordersFrameTheTextCentredOnOneLine)
{
    const struct
    {
        const char* text;
        bool squashed;
    } cases[] = {
        { "", false },
        { "-23.4", false },
        { "-200.0", false },
        { "-123456789.0", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        DigiDisplay display;
        display.setSize (44, 15);
        display.setText (c.text);
        const auto image = render::paint (display);

        EXPECT_TRUE (render::near (image, 0, 7, Rgba { 0x59, 0x59, 0x59, 255 }, 0));
        EXPECT_TRUE (render::near (image, 43, 7, Rgba { 0xcc, 0xcc, 0xcc, 255 }, 0));
        EXPECT_TRUE (render::near (image, 1, 0, black, 0));

        // Gloss square (2, 1, 13, 13): from (1, 1, 1, 0.3) at (0, 0) to transparent at (7.5, 7.5),
        // sampled at pixel centres.
        const auto gloss = [] (int x, int y) {
            return render::over (black, juce::Colours::white,
                                 0.3f * juce::jmax (0.0f, 1.0f - (float) (x + y + 1) / 15.0f));
        };
        EXPECT_TRUE (render::near (image, 2, 1, gloss (2, 1), 3));
        EXPECT_TRUE (render::near (image, 5, 4, gloss (5, 4), 3));
        EXPECT_TRUE (render::near (image, 1, 1, black, 0));
        EXPECT_TRUE (render::near (image, 2, 0, black, 0));
        EXPECT_TRUE (render::near (image, 2, 14, black, 0));

        const auto ink = findInk (image);

        if (*c.text == 0)
        {
            EXPECT_EQ (ink.right, -1) << "an empty read-out shows no text";
            continue;
        }

        EXPECT_TRUE (ink.cyan);
        EXPECT_GE (ink.brightest, 215); // 0.9 x 255 where a stem covers a pixel
        EXPECT_LE (ink.brightest, 231);
        EXPECT_GE (ink.top, 2);
        EXPECT_LE (ink.bottom, 13);
        EXPECT_GE (ink.bottom - ink.top, 6); // digits about 9 px high: one line of height 13

        if (c.squashed) // squashed as far as the font allows, then cut with an ellipsis
        {
            EXPECT_LE (ink.left, 8);
            EXPECT_GE (ink.right, 38);
        }
        else
        {
            EXPECT_NEAR ((ink.left + ink.right) / 2.0, 21.5, 1.5);
        }
    }
}

TEST (DigiDisplayTest, SetTextLeavesTheRepaintToTheCaller)
{
    // Every repaint request of a visible component reaches its cached image first.
    struct RepaintCounter : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            ++requests;
            return false;
        }
        bool invalidate (const juce::Rectangle<int>&) override
        {
            ++requests;
            return false;
        }
        void releaseResources() override {}
        int requests = 0;
    };

    DigiDisplay display;
    display.setSize (44, 15);
    display.setVisible (true);
    auto* counter = new RepaintCounter();
    display.setCachedComponentImage (counter);
    const int afterSetup = counter->requests;

    display.setText ("-14.2");
    EXPECT_EQ (counter->requests, afterSetup);
    display.repaint();
    EXPECT_EQ (counter->requests, afterSetup + 1);
    display.setCachedComponentImage (nullptr);

    // The stored text is what the next paint shows.
    DigiDisplay reference;
    reference.setSize (44, 15);
    const auto empty = render::paint (reference);
    reference.setText ("-14.2");
    EXPECT_TRUE (render::sameImage (render::paint (display), render::paint (reference)));
    EXPECT_FALSE (render::sameImage (render::paint (display), empty));
}

TEST (DigiDisplayTest, IsOpaqueAndCoversEveryPixelOfItsArea)
{
    DigiDisplay display;
    display.setSize (44, 15);
    display.setText ("-123456789.0");
    EXPECT_TRUE (display.isOpaque());

    for (float scale : render::displayScales)
        EXPECT_EQ (render::pixelsNotCovered (display, scale), 0) << "scale " << scale;
}
