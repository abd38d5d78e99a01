// The editor window: its children and layout, the parameters opening it changes, its refresh from
// the analysers, the channel buttons, the side-minus-mid figures and Freeze by a click on a column.
#include "EditorAsBefore.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace juce
{
// The framework's own step of its message loop (the modal loops that would wrap it are off).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures.add (index); }

    juce::Array<int> gestures;
};

void setParameter (TarsiverAudioProcessor& p, const char* id, bool on)
{
    p.valueTreeState.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

bool parameterOn (TarsiverAudioProcessor& p, const char* id)
{
    return p.valueTreeState.getRawParameterValue (id)->load() >= 0.5f;
}

void dispatchMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {}
}

// Fills every slot of an analyser channel with one mean square, then puts the highest and lowest
// level into two slots, so that updateStatistics yields those extremes.
void setSlotLevels (LevelAnalyser& a, int channel, float bulkDb, float highDb, float lowDb)
{
    const auto meanSquare = [] (float db) { return std::pow (10.0f, db / 10.0f); };
    auto* s = a.slots.getWritePointer (channel);

    for (int i = 0; i < a.numSlots; ++i)
        s[i] = meanSquare (bulkDb) * (float) a.samplesPerSlot;

    s[10] = meanSquare (highDb) * (float) a.samplesPerSlot;
    s[20] = meanSquare (lowDb) * (float) a.samplesPerSlot;
}

// Blocks of 480 samples of a 220 Hz tone under a slow swell with a little noise on the left; on
// the right 0.6 times the tone with noise of its own, or exactly the left signal (mono-compatible).
void feedTone (TarsiverAudioProcessor& p, int numBlocks, bool rightSameAsLeft = false)
{
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    juce::Random random (3);
    double phase = 0.0;

    for (int n = 0; n < numBlocks; ++n)
    {
        for (int i = 0; i < 480; ++i)
        {
            const float envelope = 0.3f + 0.25f * (float) std::sin (0.0007 * (n * 480 + i));
            const float tone = envelope * (float) std::sin (phase);
            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
            const float left = tone + 0.05f * (random.nextFloat() - 0.5f);
            block.setSample (0, i, left);
            block.setSample (1, i, rightSameAsLeft ? left : 0.6f * tone + 0.05f * (random.nextFloat() - 0.5f));
        }

        p.processBlock (block, midi);
    }
}

// The strip under the columns where the nine figures are drawn (above the bottom row of buttons).
const juce::Rectangle<int> figureStrip { 0, 440, 800, 29 };

// The strip as the picture with the text drawn centred on each figure place gives it: centres at
// x 180, 361, 471, 534, 580, 625, 670, 716 and 761 on the baseline 458, in the figure font.
juce::Image expectedFigureStrip (const TarsiverAudioProcessorEditor& e, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 800, 494, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    TarsiverAudioProcessorEditor::drawBackgroundPicture (g, e.backgroundImage);
    g.setFont (juce::Font (e.lexendTypeface).withHeight (16.0f));
    g.setColour (juce::Colours::black);

    for (int x : { 180, 361, 471, 534, 580, 625, 670, 716, 761 })
        g.drawSingleLineText (text, x, 458, juce::Justification::centred);

    return image.getClippedImage (figureStrip);
}

// A host installs its own X error handler; the framework installs one only in stand-alone
// programs. Without one Xlib ends the process at the first error, such as asking a bare X server
// for a window-manager property that it does not have.
void ignoreXErrorsAsAHostDoes()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

juce::Image drawnFigureStrip (TarsiverAudioProcessorEditor& e)
{
    return render::paint (e).getClippedImage (figureStrip);
}
} // namespace

TEST (EditorWindow, ChildrenLandOnTheirPixels)
{
    TarsiverAudioProcessor p;
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);

    ASSERT_EQ (e.getWidth(), 800);
    ASSERT_EQ (e.getHeight(), 494);

    const struct
    {
        juce::Component* c;
        juce::Rectangle<int> bounds;
    } cases[] = {
        { &e.meters[8], { 76, 78, 211, 332 } },           { &e.meters[0], { 292, 78, 140, 332 } },
        { &e.meters[1], { 436, 78, 76, 332 } },           { &e.meters[2], { 516, 78, 41, 332 } },
        { &e.meters[3], { 561, 78, 41, 332 } },           { &e.meters[4], { 607, 78, 41, 332 } },
        { &e.meters[5], { 652, 78, 41, 332 } },           { &e.meters[6], { 698, 78, 40, 332 } },
        { &e.meters[7], { 743, 78, 40, 332 } },           { &e.loudnessDisplay, { 739, 17, 44, 15 } },
        { &e.midButton.button, { 12, 469, 48, 17 } },     { &e.sideButton.button, { 64, 469, 48, 17 } },
        { &e.threeButton.button, { 705, 417, 36, 17 } },  { &e.fifteenButton.button, { 746, 417, 36, 17 } },
        { &e.freezeButton.button, { 540, 417, 56, 17 } }, { &e.ecoButton.button, { 374, 469, 44, 17 } },
        { &e.linButton.button, { 422, 469, 44, 17 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.c->getBounds().toString();

    // Bottom to top: the nine columns, the seven buttons, the read-out.
    ASSERT_EQ (e.getNumChildComponents(), 17);
    EXPECT_EQ (e.getChildComponent (0), &e.meters[0]);
    EXPECT_EQ (e.getChildComponent (8), &e.meters[8]);
    EXPECT_EQ (e.getChildComponent (9), &e.freezeButton.button);
    EXPECT_EQ (e.getChildComponent (15), &e.linButton.button);
    EXPECT_EQ (e.getChildComponent (16), &e.loudnessDisplay);

    EXPECT_FALSE (e.freezeButton.button.isVisible());
    EXPECT_TRUE (e.sideButton.button.isVisible());
    EXPECT_EQ (e.midButton.button.getButtonText(), "Mid");
    EXPECT_EQ (e.ecoButton.button.getButtonText(), "Eco.");
    EXPECT_EQ (e.midButton.button.getRadioGroupId(), 1);
    EXPECT_EQ (e.fifteenButton.button.getRadioGroupId(), 2);
    EXPECT_EQ (e.linButton.button.getRadioGroupId(), 3);
    EXPECT_EQ (&e.linButton.button.getLookAndFeel(), &e.customLookAndFeel);
}

TEST (EditorWindow, OpeningSettlesTheRadioPairsAsOneGestureEach)
{
    struct Case
    {
        const char* name;
        bool mono;
        std::vector<std::pair<const char*, bool>> before;
        std::vector<std::pair<const char*, bool>> after;
        int gestures;
    };

    const Case cases[] = {
        { "defaults", false, {}, { { "mid", true }, { "side", false }, { "three", true }, { "lin", true } }, 0 },
        { "side on, mid off",
          false,
          { { "mid", false }, { "side", true } },
          { { "mid", false }, { "side", true } },
          0 },
        { "both channel buttons on", false, { { "side", true } }, { { "mid", false }, { "side", true } }, 1 },
        { "both windows on", false, { { "fifteen", true } }, { { "three", false }, { "fifteen", true } }, 1 },
        { "both modes on", false, { { "eco", true } }, { { "eco", false }, { "lin", true } }, 1 },
        { "mono with side on",
          true,
          { { "mid", false }, { "side", true } },
          { { "mid", true }, { "side", false } },
          2 },
        // Side wins the pair first ("mid" off), then mono turns "side" off and "mid" on again.
        { "mono with both on", true, { { "side", true } }, { { "mid", true }, { "side", false } }, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TarsiverAudioProcessor p;

        if (c.mono)
        {
            ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
        }

        for (const auto& [id, on] : c.before)
            setParameter (p, id, on);

        GestureCounter counter;
        p.addListener (&counter);

        {
            TarsiverAudioProcessorEditor e (p, p.valueTreeState);
            EXPECT_EQ (e.midButton.button.getButtonText(), c.mono ? "Mono" : "Mid");
            EXPECT_EQ (e.sideButton.button.isVisible(), ! c.mono);
            EXPECT_TRUE (e.sideButton.button.getParentComponent() == &e);
        }

        for (const auto& [id, on] : c.after)
            EXPECT_EQ (parameterOn (p, id), on) << id;

        EXPECT_EQ (counter.gestures.size(), c.gestures);
        p.removeListener (&counter);
    }
}

TEST (EditorWindow, TicksCopyTheShownSetWithTheMinimumStepAndTheMeanFollower)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    // Full band of the 3 s set: spread 6 (max -10, min -16); band 0: spread 5 (max -10, min -15).
    setSlotLevels (p.analysers3s[8], 0, -12.5f, -10.5f, -16.5f);
    setSlotLevels (p.analysers3s[0], 0, -12.5f, -10.5f, -15.5f);

    TarsiverAudioProcessorEditor e (p, p.valueTreeState);
    // The attachments' first updates load the 15 s set (the 3s button is not attached yet then).
    EXPECT_EQ (e.meters[8].maxDb, p.analysers15s[8].extremesDb[0][0]);

    e.timerCallback();

    auto& full = e.meters[8];
    EXPECT_EQ (full.maxDb, -10);
    EXPECT_EQ (full.minDb, -17);
    EXPECT_EQ (e.meters[0].minDb, -15);
    EXPECT_EQ (full.p10Db, -12);
    EXPECT_EQ (full.p90Db, -12);
    EXPECT_FLOAT_EQ (full.meanDb, 0.0f + ((float) p.analysers3s[8].meanDb[0] - 0.0f) * 0.15f);
    EXPECT_EQ (full.histogram, p.analysers3s[8].histogram[0]);
    EXPECT_EQ (full.waveformMin, p.analysers3s[8].waveform[0][0]);
    EXPECT_EQ (full.waveformMax, p.analysers3s[8].waveform[0][1]);
    EXPECT_FLOAT_EQ (full.histogramScale, 210.0f);

    // A click on Mid loads channel 0 without the minimum step or the follower, trails flat.
    e.midButton.button.triggerClick();
    dispatchMessages();
    EXPECT_EQ (full.minDb, -16);
    EXPECT_FLOAT_EQ (full.meanDb, (float) p.analysers3s[8].meanDb[0]);
    for (float v : full.trails[1])
        EXPECT_FLOAT_EQ (v, -16.0f);

    // The 15 s set is shown from the next tick on.
    e.fifteenButton.button.triggerClick();
    dispatchMessages();
    EXPECT_FALSE (e.threeButton.button.getToggleState());
    e.timerCallback();
    EXPECT_FLOAT_EQ (full.histogramScale, 1050.0f);
    EXPECT_EQ (full.histogram, p.analysers15s[8].histogram[0]);
}

TEST (EditorWindow, LoudnessTextEveryFifteenthTick)
{
    TarsiverAudioProcessor p;
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);

    for (int tick = 1; tick <= 30; ++tick)
    {
        e.timerCallback();
        EXPECT_EQ (e.displayTickCounter, tick % 15);
        EXPECT_EQ (e.repaintTickCounter, tick % 20);
        // Empty until tick 15; the unprepared meter reads -200 with one decimal.
        EXPECT_EQ (e.loudnessDisplay.getText(), tick < 15 ? "" : "-200.0") << tick;
    }

    // A prepared meter with a steady signal: one decimal in fixed notation.
    p.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;

    for (int n = 0; n < 400; ++n)
    {
        for (int i = 0; i < 480; ++i)
            for (int c = 0; c < 2; ++c)
                block.setSample (
                    c, i,
                    0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (n * 480 + i) / 48000.0));

        p.processBlock (block, midi);
    }

    for (int tick = 0; tick < 15; ++tick)
        e.timerCallback();

    EXPECT_EQ (e.loudnessDisplay.getText(), juce::String (p.loudnessMeter.getLoudness(), 1));
    EXPECT_TRUE (e.loudnessDisplay.getText().matchesWildcard ("-??.?", false)) << e.loudnessDisplay.getText();
}

TEST (EditorWindow, SideMinusMidFigureIsTruncatedWholeDecibelsWithinNinetyNine)
{
    // At most five characters: beyond -99 ... +99 dB the figure stays at the limit. Not a number
    // (two infinite levels) reads as no difference.
    const struct
    {
        float difference;
        const char* text;
    } cases[] = {
        { -12.7f, "-12dB" },
        { 3.9f, "3dB" },
        { -0.7f, "0dB" },
        { 2.9f, "2dB" },
        { -179.6f, "-99dB" },
        { -200.0f, "-99dB" },
        { -150.0f, "-99dB" },
        { -99.5f, "-99dB" },
        { -98.9f, "-98dB" },
        { 0.0f, "0dB" },
        { 150.0f, "99dB" },
        { 99.9f, "99dB" },
        { std::numeric_limits<float>::infinity(), "99dB" },
        { std::nanf (""), "0dB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TarsiverAudioProcessorEditor::sideMinusMidText (c.difference), c.text) << c.difference;
}

TEST (EditorWindow, EveryTwentiethTickRepaintsTheStripThatHoldsTheFigures)
{
    // Every repaint request of the visible editor, its columns' included, reaches its cached image.
    struct RepaintRecorder : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            areas.add ({ 0, 0, 800, 494 });
            return false;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return false;
        }
        void releaseResources() override {}
        juce::Array<juce::Rectangle<int>> areas;
    };

    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);
    e.setVisible (true);
    auto* recorder = new RepaintRecorder();
    e.setCachedComponentImage (recorder);

    const auto figureStripRequests = [&]
    {
        int count = 0;

        for (const auto& area : recorder->areas)
            count += area == e.figureArea() ? 1 : 0;

        return count;
    };

    for (int tick = 1; tick <= 40; ++tick)
    {
        recorder->areas.clear();
        e.timerCallback();
        // Nine columns each tick, the read-out on ticks 15 and 30, the figure strip on 20 and 40.
        EXPECT_EQ (recorder->areas.size(), 9 + (tick % 15 == 0 ? 1 : 0) + (tick % 20 == 0 ? 1 : 0)) << tick;
        EXPECT_EQ (figureStripRequests(), tick % 20 == 0 ? 1 : 0) << tick;
    }

    e.setCachedComponentImage (nullptr);

    // Every pixel that the figures draw lies in the strip, for the widest texts too.
    for (const auto& [mono, text] : { std::pair { false, "-99dB" }, std::pair { true, "N/A" } })
    {
        juce::Image ink (juce::Image::ARGB, 800, 494, true, juce::SoftwareImageType());
        {
            juce::Graphics g (ink);
            g.setFont (e.figureFont());

            for (int x : { 180, 361, 471, 534, 580, 625, 670, 716, 761 })
                g.drawSingleLineText (text, x, 458, juce::Justification::centred);
        }

        const auto strip = e.figureArea();
        int outside = 0, inside = 0;

        for (int y = 0; y < 494; ++y)
            for (int x = 0; x < 800; ++x)
                if (ink.getPixelAt (x, y).getAlpha() > 0)
                    (strip.contains (x, y) ? inside : outside) += 1;

        EXPECT_EQ (outside, 0) << (mono ? "mono" : "stereo");
        EXPECT_GT (inside, 100);
    }

    EXPECT_EQ (e.figureArea().getWidth(), 800);
    EXPECT_LT (e.figureArea().getHeight(), 30);
}

TEST (EditorWindow, AClickOnAnyColumnTogglesFreeze)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);

    const juce::ModifierKeys none;
    const auto press = [&] (int meter)
    {
        auto& m = e.meters[meter];
        m.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, none, 0.0f, 0.0f, 0.0f,
                                       0.0f, 0.0f, &m, &m, juce::Time::getCurrentTime(), {},
                                       juce::Time::getCurrentTime(), 1, false));
    };

    press (3);
    dispatchMessages();
    EXPECT_TRUE (parameterOn (p, "freeze"));
    EXPECT_FALSE (p.analysers15s[2].isWaveformRunning());

    press (8);
    dispatchMessages();
    EXPECT_FALSE (parameterOn (p, "freeze"));
    EXPECT_TRUE (p.analysers3s[0].isWaveformRunning());
}

TEST (EditorWindow, SnapshotOfALiveEditor)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    setParameter (p, "eco", true);

    feedTone (p, 400);
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);

    for (int tick = 0; tick < 60; ++tick)
    {
        e.timerCallback();
        for (auto& m : e.meters)
            (void) m.createComponentSnapshot (m.getLocalBounds());
    }

    const auto image = e.createComponentSnapshot (e.getLocalBounds());
    ASSERT_EQ (image.getWidth(), 800);
    ASSERT_EQ (image.getHeight(), 494);

    // The columns are opaque black inside, the panel shows in the gaps.
    EXPECT_EQ (image.getPixelAt (80, 400).getBrightness() < 0.3f, true);
    EXPECT_GT (image.getPixelAt (289, 300).getBrightness(), 0.4f);

    juce::File output (TARSIVER_TEST_OUTPUT_DIR "/editor.png");
    output.deleteFile();
    juce::FileOutputStream stream (output);
    ASSERT_TRUE (stream.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}

TEST (EditorWindow, FiguresBeforePreparationAndForAnAnalyserPreparedForOneChannel)
{
    TarsiverAudioProcessor p;
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);
    ASSERT_EQ (e.numChannels, 2);

    // Never prepared: both levels read -200 dB, as with silence.
    for (int k = 0; k < TarsiverAudioProcessorEditor::numMeters; ++k)
        EXPECT_EQ (e.figureText (k), "0dB") << k;

    EXPECT_TRUE (render::sameImage (drawnFigureStrip (e), expectedFigureStrip (e, "0dB")));

    // The host switches to mono and prepares while this editor stays open and still counts two.
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.analysers3s[0].numChannels, 1);

    for (int k = 0; k < TarsiverAudioProcessorEditor::numMeters; ++k)
        EXPECT_EQ (e.figureText (k), "N/A") << k;

    EXPECT_TRUE (render::sameImage (drawnFigureStrip (e), expectedFigureStrip (e, "N/A")));
}

TEST (EditorWindow, MonoCompatibleSignalShowsFiguresAtTheLimitThatKeepApart)
{
    // Left equals right: the side signal is silent (-200 dB) under a live mid in every band.
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    feedTone (p, 400, true);
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);

    for (int tick = 0; tick < 40; ++tick)
        e.timerCallback();

    for (int k = 0; k < TarsiverAudioProcessorEditor::numMeters; ++k)
        EXPECT_EQ (e.figureText (k), "-99dB") << k;

    const auto image = render::paint (e);
    render::writePng (image, "editor_mono_compatible.png");
    EXPECT_TRUE (render::sameImage (image.getClippedImage (figureStrip), expectedFigureStrip (e, "-99dB")));

    // Between every two neighbouring figures a few pixel columns of the strip show the bare picture
    // (7 or 8 between the narrow columns, 45 pixels apart).
    juce::Image bare (juce::Image::ARGB, 800, 494, true, juce::SoftwareImageType());
    {
        juce::Graphics g (bare);
        TarsiverAudioProcessorEditor::drawBackgroundPicture (g, e.backgroundImage);
    }

    const auto blankColumn = [&] (int x)
    {
        for (int y = figureStrip.getY(); y < figureStrip.getBottom(); ++y)
            if (image.getPixelAt (x, y) != bare.getPixelAt (x, y))
                return false;

        return true;
    };

    const int centres[] = { 180, 361, 471, 534, 580, 625, 670, 716, 761 };

    for (int i = 0; i + 1 < (int) std::size (centres); ++i)
    {
        int blank = 0;

        for (int x = centres[i] + 1; x < centres[i + 1]; ++x)
            blank += blankColumn (x) ? 1 : 0;

        EXPECT_GE (blank, 4) << "between the figures at " << centres[i] << " and " << centres[i + 1];
        EXPECT_FALSE (blankColumn (centres[i]));
    }
}

TEST (EditorWindow, PictureCopiedAtEveryScaleGivesThePixelsOfTheResampledPicture)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    feedTone (p, 200);

    // Both editors copy the same statistics at every tick and paint their columns equally often.
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);
    EditorAsBefore before (p);

    for (int tick = 0; tick < 30; ++tick)
    {
        e.timerCallback();
        before.timerCallback();
    }

    ASSERT_TRUE (e.meters[0].isOpaque());
    ASSERT_FALSE (before.meters[0].isOpaque());

    // The scale changes as the window moves between displays, and back again.
    for (float scale : { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 1.25f, 1.0f })
    {
        SCOPED_TRACE (scale);
        EXPECT_EQ (render::differentPixels (render::paintAt (e, scale), render::paintAt (before, scale)), 0);
        // Over an opaque window background as well.
        EXPECT_EQ (render::differentPixels (render::paintAt (e, scale, juce::Colours::darkslategrey),
                                            render::paintAt (before, scale, juce::Colours::darkslategrey)),
                   0);
    }
}

TEST (EditorWindow, ClosingWithRefreshesAndClicksPendingLeavesNothingBehind)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            double phase = 0.0;

            while (running.load())
            {
                for (int i = 0; i < 512; ++i, phase += 0.03)
                    for (int c = 0; c < 2; ++c)
                        block.setSample (c, i, 0.3f * (float) std::sin (phase * (c + 1)));

                p.processBlock (block, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    // On a display the editor gets a window, whose repaints are then pending too.
    const bool onScreen = std::getenv ("DISPLAY") != nullptr;

    if (onScreen)
        ignoreXErrorsAsAHostDoes();
    const auto runFor = [] (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    };

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        auto e = std::make_unique<TarsiverAudioProcessorEditor> (p, p.valueTreeState);

        if (onScreen)
        {
            e->addToDesktop (0);
            e->setVisible (true);
        }

        runFor (60); // ticks run and paint

        // A tick's column repaints and a full repaint requested, a timer message perhaps queued,
        // then a click on a column (its change message) or on a button (its command message).
        e->timerCallback();
        e->repaint();
        const auto now = juce::Time::getCurrentTime();
        auto& column = e->meters[round % TarsiverAudioProcessorEditor::numMeters];

        if (round % 2 == 0)
            column.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                                0.0f, 0.0f, 0.0f, &column, &column, now, {}, now, 1, false));
        else
            e->freezeButton.button.triggerClick();

        e->sideButton.button.triggerClick();
        e.reset();
        runFor (60);

        // The clicks went with the editor.
        EXPECT_FALSE (parameterOn (p, "freeze"));
        EXPECT_FALSE (parameterOn (p, "side"));
    }

    running = false;
    audio.join();
}
