/*
 * Lays out the editor window and carries measurements from the processor's analysers to the
 * screen. A timer on the message thread updates the shown analyser set, copies one channel of each
 * analyser into the meter column of the same index and asks for repaints; the loudness read-out
 * and the figures under the columns follow at slower rates. The window buttons choose the analyser
 * set, and Mid and Side choose the channel. A Mid or Side click also loads the columns at once, so
 * they jump to the new channel instead of gliding there.
 */
#include "PluginEditor.h"

#include "EmbeddedResources.h"
#include "PluginProcessor.h"
#include "SharedValue.h"

#include <cmath>

// Columns and analysers are paired by index alone, so differing counts would run past the end of
// an array and a differing full-band index would put a band in the wide column.
static_assert (TarsiverAudioProcessorEditor::numMeters == TarsiverAudioProcessor::numAnalysers);
static_assert (TarsiverAudioProcessorEditor::fullBandIndex == TarsiverAudioProcessor::fullBandIndex);

namespace
{
struct FigurePlace
{
    int analyser;
    float x;
};

// Side-minus-mid figures: analyser of the shown set and the x of the text's centre, as a fraction of the width.
constexpr FigurePlace figurePlaces[] = { { TarsiverAudioProcessorEditor::fullBandIndex, 0.225f },
                                         { 0, 0.452f },
                                         { 1, 0.59f },
                                         { 2, 0.668f },
                                         { 3, 0.725f },
                                         { 4, 0.782f },
                                         { 5, 0.838f },
                                         { 6, 0.895f },
                                         { 7, 0.952f } };
// Used by both drawFigures() and figureArea(), which keeps the repainted strip around the text. At
// a height of 494 the baseline is 458.9, cut to 458.
constexpr float figureBaseline = 0.929f;
} // namespace

TarsiverAudioProcessorEditor::TarsiverAudioProcessorEditor (TarsiverAudioProcessor& p,
                                                            juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (p), processorRef (p), valueTreeState (state)
{
    backgroundImage = juce::ImageFileFormat::loadFrom (EmbeddedResources::TRV13_1600x989_jpg,
                                                       (size_t) EmbeddedResources::TRV13_1600x989_jpgSize);
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    // setSize() calls resized() straight away, so the columns and buttons are given their places
    // before initialiseControls() sets them up.
    setSize (editorWidth, editorHeight);
    lexendTypeface = juce::Typeface::createSystemTypefaceFor (EmbeddedResources::LexendExa_SemiBold_ttf,
                                                              (size_t) EmbeddedResources::LexendExa_SemiBold_ttfSize);
    // Read once, so the editor keeps this count for its whole life. It must come before
    // initialiseControls(), which picks the mono or stereo buttons from it.
    numChannels = processorRef.getMainBusNumInputChannels();
    setLookAndFeel (&customLookAndFeel);
    initialiseControls();
    startTimerHz (editorTimerHz);
}

TarsiverAudioProcessorEditor::~TarsiverAudioProcessorEditor()
{
    // The timer stops first so that no tick reaches members being destroyed. The look-and-feel is
    // a member too and dies before the component base class, so the component must let go of it
    // here.
    stopTimer();
    setLookAndFeel (nullptr);
}

void TarsiverAudioProcessorEditor::initialiseControls()
{
    for (auto& meter : meters)
    {
        addAndMakeVisible (meter);
        // A mouse-down on a column ends up in changeListenerCallback(), which works the Freeze
        // button.
        meter.addChangeListener (this);
    }

    const bool stereo = numChannels >= 2;
    const auto setup = [this] (AttachedToggleButton& holder, bool visible, const char* text, const char* id)
    { holder.setup (visible, *this, this, valueTreeState, customLookAndFeel, text, id); };

    // Freeze is set up as not visible; a click on a column operates it instead.
    setup (freezeButton, false, "Freeze", "freeze");
    setup (midButton, true, stereo ? "Mid" : "Mono", "mid");
    setup (sideButton, stereo, "Side", "side");
    // A button that is already on when it joins a group turns off its siblings in that group, so
    // if both come up on, the one joining last stays on.
    midButton.button.setRadioGroupId (midSideRadioGroup, juce::sendNotification);
    sideButton.button.setRadioGroupId (midSideRadioGroup, juce::sendNotification);

    // With one channel the Side button is not shown, so a restored state with Side on could not be
    // changed by the user; Mid is therefore forced on.
    if (! stereo)
        midButton.button.setToggleState (true, juce::sendNotification);

    setup (threeButton, true, "3s", "three");
    setup (fifteenButton, true, "15s", "fifteen");
    threeButton.button.setRadioGroupId (windowRadioGroup, juce::sendNotification);
    fifteenButton.button.setRadioGroupId (windowRadioGroup, juce::sendNotification);

    setup (ecoButton, true, "Eco.", "eco");
    setup (linButton, true, "Lin.", "lin");
    ecoButton.button.setRadioGroupId (modeRadioGroup, juce::sendNotification);
    linButton.button.setRadioGroupId (modeRadioGroup, juce::sendNotification);

    addAndMakeVisible (loudnessDisplay);
}

void TarsiverAudioProcessorEditor::resized()
{
    const auto bounds = getLocalBounds();
    const float w = (float) bounds.getWidth();
    const float h = (float) bounds.getHeight();

    // Fractions of the window are cut to whole pixels: at height 494 a column starts at 0.158 x
    // 494 = 78.05, so 78, and is 332.96, so 332, high.
    const auto place = [w, h] (juce::Component& c, float x, float y, float width, float height)
    { c.setBounds ((int) (x * w), (int) (y * h), (int) (width * w), (int) (height * h)); };

    struct MeterPlace
    {
        int meter;
        float x, width;
    };

    // Listed from left to right, which is not index order: the full-band column stands first but
    // has the last index.
    static constexpr MeterPlace meterPlaces[] = { { fullBandIndex, 0.095f, 0.265f },
                                                  { 0, 0.365f, 0.175f },
                                                  { 1, 0.545f, 0.095f },
                                                  { 2, 0.645f, 0.052f },
                                                  { 3, 0.702f, 0.052f },
                                                  { 4, 0.759f, 0.052f },
                                                  { 5, 0.816f, 0.052f },
                                                  { 6, 0.873f, 0.051f },
                                                  { 7, 0.929f, 0.051f } };

    for (const auto& m : meterPlaces)
        place (meters[m.meter], m.x, 0.158f, m.width, 0.674f);

    place (loudnessDisplay, 0.924f, 0.035f, 0.055f, 0.032f);

    const auto centre = [w, h] (AttachedToggleButton& holder, float x, float y, float width, float height)
    { holder.placeAtCentre (x * w, y * h, width * w, height * h); };

    centre (midButton, 0.045f, 0.968f, 0.06f, 0.036f);
    centre (sideButton, 0.11f, 0.968f, 0.06f, 0.036f);
    centre (threeButton, 0.904f, 0.864f, 0.045f, 0.036f);
    centre (fifteenButton, 0.956f, 0.864f, 0.045f, 0.036f);
    centre (freezeButton, 0.71f, 0.864f, 0.07f, 0.036f);
    centre (ecoButton, 0.495f, 0.968f, 0.055f, 0.036f);
    centre (linButton, 0.555f, 0.968f, 0.055f, 0.036f);
}

// The 15 s set is also the answer when neither window button is on. The array belongs to the
// processor.
LevelAnalyser* TarsiverAudioProcessorEditor::shownAnalysers() const
{
    return threeButton.button.getToggleState() ? processorRef.analysers3s : processorRef.analysers15s;
}

void TarsiverAudioProcessorEditor::copyForTick (DynamicsMeter& m, const LevelAnalyser& a, int c)
{
    const int highest = a.extremesDb[c][0];
    const int lowest = a.extremesDb[c][1];
    m.maxDb = highest;
    // With a maximum of -10, a minimum of -16 (spread 6) is passed on as -17, while -15 (spread 5)
    // stays as it is.
    m.minDb = highest - lowest > minMaxSpreadDb ? lowest - 1 : lowest;
    m.p10Db = a.percentilesDb[c][0];
    m.p90Db = a.percentilesDb[c][1];
    // Closes 15 % of the remaining gap per tick: from -20 towards -10 the mean goes to -18.5, then
    // -17.225.
    m.meanDb = m.meanDb + ((float) a.meanDb[c] - m.meanDb) * meterSmoothing;
    // These pointers borrow the analyser's arrays. Setting them again each tick is what moves a
    // column to the other analyser set or channel.
    m.histogram = a.histogram[c];
    m.waveformMin = a.waveform[c][0];
    m.waveformMax = a.waveform[c][1];
    m.waveformIndex = shared::acquire (a.waveformIndex);
    // A longer window gathers more slots, so the scale grows with it: 3 s gives 3 x 70 = 210.
    m.histogramScale = a.windowSeconds * histogramScalePerSecond;
}

// Leaves the histogram and waveform pointers alone; the next tick's copyForTick() switches those.
void TarsiverAudioProcessorEditor::loadForClick (DynamicsMeter& m, const LevelAnalyser& a, int c)
{
    m.maxDb = a.extremesDb[c][0];
    m.minDb = a.extremesDb[c][1];
    m.p10Db = a.percentilesDb[c][0];
    m.p90Db = a.percentilesDb[c][1];
    m.smoothedMax = (float) m.maxDb;
    m.smoothedMin = (float) m.minDb;
    m.smoothedP10 = (float) m.p10Db;
    m.smoothedP90 = (float) m.p90Db;

    // The order must match the rows of DynamicsMeter::trails. Filling every slot of a row removes
    // the old channel's trail whatever trailIndex is, so the index needs no reset.
    const float rows[4] = { m.smoothedMax, m.smoothedMin, m.smoothedP10, m.smoothedP90 };

    for (int row = 0; row < 4; ++row)
        std::fill (std::begin (m.trails[row]), std::end (m.trails[row]), rows[row]);

    m.meanDb = (float) a.meanDb[c];
}

void TarsiverAudioProcessorEditor::timerCallback()
{
    // Side counts only in a stereo editor, which keeps channel 1 from being read when there is
    // just one.
    const int c = (sideButton.button.getToggleState() && numChannels >= 2) ? 1 : 0;
    LevelAnalyser* analysers = shownAnalysers();

    for (int k = 0; k < numMeters; ++k)
    {
        // The statistics must be updated before they are copied, or the column would show the
        // previous tick's values. Only the shown set is updated here.
        analysers[k].updateStatistics();
        copyForTick (meters[k], analysers[k], c);
        meters[k].repaint();
    }

    // Every 15th tick at 120 Hz refreshes the read-out about 8 times a second; the figures, on
    // every 20th tick, follow about 6 times a second.
    displayTickCounter = (displayTickCounter + 1) % displayUpdateTicks;

    if (displayTickCounter == 0)
    {
        loudnessDisplay.setText (juce::String (processorRef.loudnessMeter.getLoudness(), 1));
        loudnessDisplay.repaint();
    }

    repaintTickCounter = (repaintTickCounter + 1) % editorRepaintTicks;

    // Of the editor's own drawing only the figures change; the columns and the read-out ask for
    // their own repaints.
    if (repaintTickCounter == 0)
        repaint (figureArea());
}

void TarsiverAudioProcessorEditor::paint (juce::Graphics& g)
{
    drawBackground (g);
    drawFigures (g);
}

void TarsiverAudioProcessorEditor::drawBackgroundPicture (juce::Graphics& g, const juce::Image& picture)
{
    // The whole picture is stretched to the window. At 1600 x 989 it is one row more than twice
    // the window's height, so the vertical ratio is slightly above 2.
    if (picture.isValid())
        g.drawImage (picture, 0, 0, editorWidth, editorHeight, 0, 0, picture.getWidth(), picture.getHeight(), false);
}

void TarsiverAudioProcessorEditor::drawBackground (juce::Graphics& g)
{
    if (! backgroundImage.isValid())
        return;

    // Resampling the 1600 x 989 picture costs milliseconds; it is done once per pixel scale into an
    // image of physical pixels, which every paint then copies one to one. At a scale that makes no
    // sensible image the picture is drawn directly.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The negated range test also sends a NaN scale to the direct drawing.
    if (! (scale >= 0.25f && scale <= 8.0f))
    {
        drawBackgroundPicture (g, backgroundImage);
        return;
    }

    // scaledBackgroundScale starts at 0, which the range test above never lets through, so the
    // first paint always builds the image.
    if (scale != scaledBackgroundScale || ! scaledBackground.isValid())
    {
        // Rounded up so that a fractional last row or column is still covered: at scale 1.25 the
        // size is 1000 x 618, from 617.5.
        scaledBackground = juce::Image (juce::Image::ARGB, (int) std::ceil ((float) editorWidth * scale),
                                        (int) std::ceil ((float) editorHeight * scale), true,
                                        juce::SoftwareImageType());
        juce::Graphics scaled (scaledBackground);
        scaled.addTransform (juce::AffineTransform::scale (scale));
        drawBackgroundPicture (scaled, backgroundImage);
        scaledBackgroundScale = scale;
    }

    // Undoing the context's scale leaves a whole-pixel offset, which the renderer turns into a copy.
    g.drawImageTransformed (scaledBackground, juce::AffineTransform::scale (1.0f / scale));
}

juce::Font TarsiverAudioProcessorEditor::figureFont() const
{
    return juce::Font (lexendTypeface).withHeight (16.0f);
}

// Allows 2 pixels of margin above the ascent and below the descent. With the baseline at 458, an
// ascent of 12.3 and a descent of 3.2 would give a strip from 443 to 464.
juce::Rectangle<int> TarsiverAudioProcessorEditor::figureArea() const
{
    const auto font = figureFont();
    const int baseline = (int) ((float) getHeight() * figureBaseline);
    const int top = baseline - (int) std::ceil (font.getAscent()) - 2;
    return { 0, top, getWidth(), baseline + (int) std::ceil (font.getDescent()) + 2 - top };
}

void TarsiverAudioProcessorEditor::drawFigures (juce::Graphics& g) const
{
    g.setFont (figureFont());
    g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 1.0f));

    const auto bounds = getLocalBounds();
    const float w = (float) bounds.getWidth();
    const float h = (float) bounds.getHeight();
    const int baseline = (int) (h * figureBaseline);

    for (const auto& place : figurePlaces)
        g.drawSingleLineText (figureText (place.analyser), (int) (place.x * w), baseline, juce::Justification::centred);
}

juce::String TarsiverAudioProcessorEditor::figureText (int analyser) const
{
    if (numChannels < 2)
        return "N/A";

    const auto& a = shownAnalysers()[analyser];

    // Prepared for one channel while this editor still counts two: there is no side level. Before
    // its first preparation an analyser counts one channel but reads -200 dB on both, like silence.
    if (a.isPrepared != 0 && a.numChannels < 2)
        return "N/A";

    // A channel the analyser does not have reads as the floor level, so getLevelDb() is never
    // asked for a channel beyond its count.
    const auto level = [&a] (int channel)
    { return channel < a.numChannels ? a.getLevelDb (channel) : LevelAnalyser::levelFloorDb; };
    return sideMinusMidText (level (1) - level (0));
}

juce::String TarsiverAudioProcessorEditor::sideMinusMidText (float differenceDb)
{
    // Two infinite levels give no difference to show: read as none, like two silent channels.
    const float shown = std::isnan (differenceDb) ? 0.0f : juce::jlimit (-99.0f, 99.0f, differenceDb);
    // A difference of -12.7 becomes "-12dB" and -0.4 becomes "0dB"; infinite differences were
    // already limited to 99 either way.
    return juce::String ((float) shared::truncateToInt (shown), 0) + "dB";
}

// The channel comes from the button that was clicked, not from the toggle states as in
// timerCallback(). Clicks on the other buttons load nothing; a new window length reaches the
// columns with the next tick.
void TarsiverAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    int c = 0;

    if (button == &midButton.button)
        c = 0;
    else if (button == &sideButton.button && numChannels >= 2)
        c = 1;
    else
        return;

    LevelAnalyser* analysers = shownAnalysers();

    for (int k = 0; k < numMeters; ++k)
        loadForClick (meters[k], analysers[k], c);
}

// All columns share this listener and the sender does not matter. triggerClick() acts like a
// user's click, so the button's toggle and its listeners follow the usual path.
void TarsiverAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    freezeButton.button.triggerClick();
}
