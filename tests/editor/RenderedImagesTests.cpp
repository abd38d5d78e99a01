// Pictures of the components with live-looking content, written as PNG files to the test output
// folder for a look by eye, with a few checks that the content shows.
#include "DigiDisplay.h"
#include "KelmoLookAndFeel.h"
#include "MeterFeed.h"
#include "RenderSupport.h"

namespace
{
using render::Rgba;

// Asks the test about every pixel, row by row, and counts the hits. The results are absolute
// numbers, so the bounds in the tests below depend on the size each component is given.
int countPixels (const juce::Image& image, const std::function<bool (Rgba)>& test)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += test (Rgba::at (image, x, y)) ? 1 : 0;

    return count;
}
} // namespace

TEST (RenderedImagesTest, ColumnsFedByAnAnalyserTickByTick)
{
    constexpr double sampleRate = 48000.0;
    constexpr int samplesPerTick = 384; // 8 ms

    LevelAnalyser analyser;
    analyser.prepare (2, sampleRate, 3.0f);
    analyser.setWaveformRunning (true);
    meterfeed::Signal signal (sampleRate);
    juce::AudioBuffer<float> block (2, samplesPerTick);

    DynamicsMeter wide, narrow;
    wide.setSize (211, 332);
    narrow.setSize (40, 332);
    juce::Image wideImage, narrowImage;

    // The run takes 537 ticks of 384 samples, which is 206208 samples or 4.296 s. The pictures are
    // overwritten on each tick, so the files show the last one.
    for (int tick = 0; tick < 4 * 125 + 37; ++tick) // about 4.3 s
    {
        signal.fill (block);
        analyser.process (block, 1);
        analyser.updateStatistics();
        meterfeed::copyTick (wide, analyser, 0);
        meterfeed::copyTick (narrow, analyser, 1);
        wideImage = render::paint (wide);
        narrowImage = render::paint (narrow);
    }

    render::writePng (wideImage, "column_211x332.png");
    render::writePng (narrowImage, "column_40x332_side.png");

    for (const auto* image : { &wideImage, &narrowImage })
    {
        // The margins between channels keep greys out: with r, g and b equal, none of the three
        // tests can pass. A pixel of (50, 120, 50) is green, since 50 + 40 is below 120.
        const auto yellow = [] (Rgba p) { return p.r > 40 && p.g > 40 && p.b + 30 < p.g; };
        const auto green = [] (Rgba p) { return p.g > 60 && p.r + 40 < p.g && p.b + 40 < p.g; };
        const auto red = [] (Rgba p) { return p.r > 60 && p.g + 40 < p.r; };
        EXPECT_GT (countPixels (*image, yellow), 50);
        EXPECT_GT (countPixels (*image, green), 10);
        EXPECT_GT (countPixels (*image, red), 10);
    }

    // The waveform trail fills the lower part of the wide column with grey rows.
    const auto waveform = wideImage.getClippedImage ({ 1, 240, 209, 88 });
    // The cut-out has 209 x 88 = 18392 pixels, so about one in nine must be grey, that is,
    // brighter than 20 with red and blue less than 4 apart.
    EXPECT_GT (countPixels (waveform, [] (Rgba p) { return p.r > 20 && std::abs (p.r - p.b) < 4; }), 2000);
}

TEST (RenderedImagesTest, ReadoutAndAPairOfButtons)
{
    DigiDisplay display;
    display.setSize (44, 15);
    display.setText ("-23.4");
    render::writePng (render::paint (display), "readout_44x15.png");

    // Declared before the buttons, so it is destroyed after them; pair goes first and, as it does
    // not own its children, leaves the buttons alone.
    KelmoLookAndFeel lookAndFeel;
    juce::TextButton on ("Mid"), off ("Side");
    juce::Component pair;
    pair.setSize (130, 30);

    for (auto* button : { &on, &off })
    {
        button->setLookAndFeel (&lookAndFeel);
        pair.addAndMakeVisible (button);
    }

    on.setBounds (5, 5, 57, 20);
    off.setBounds (68, 5, 57, 20);
    on.setToggleState (true, juce::dontSendNotification);
    const auto image = render::paint (pair, juce::Colour (0xffd8dde2));
    render::writePng (image, "buttons_on_off.png");

    // The "on" caption is green, the "off" caption grey.
    const auto greenish = [] (Rgba p) { return p.g > p.r + 30; };
    // The background cannot count as green: it is (216, 221, 226), and 221 is not above 216 + 30.
    EXPECT_GT (countPixels (image.getClippedImage (on.getBounds()), greenish), 10);
    EXPECT_EQ (countPixels (image.getClippedImage (off.getBounds()), greenish), 0);

    on.setLookAndFeel (nullptr);
    off.setLookAndFeel (nullptr);
}
