#pragma once

#include "AttachedToggleButton.h"
#include "DigiDisplay.h"
#include "DynamicsMeter.h"
#include "KelmoLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TarsiverAudioProcessor;
class LevelAnalyser;

// The plug-in's fixed 800 x 494 window: nine meter columns, the loudness read-out and seven toggle
// buttons bound to the parameters, refreshed from the engine every 8 ms.
class TarsiverAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Button::Listener,
                                     public juce::ChangeListener,
                                     public juce::Timer
{
public:
    static constexpr int editorWidth = 800;
    static constexpr int editorHeight = 494;
    static constexpr int editorTimerHz = 120;
    static constexpr int displayUpdateTicks = 15;
    static constexpr int editorRepaintTicks = 20;
    static constexpr int numMeters = 9;
    static constexpr int fullBandIndex = 8;
    static constexpr int midSideRadioGroup = 1;
    static constexpr int windowRadioGroup = 2;
    static constexpr int modeRadioGroup = 3;
    static constexpr int minMaxSpreadDb = 5;
    static constexpr float meterSmoothing = DynamicsMeter::meterSmoothing;
    static constexpr float histogramScalePerSecond = 70.0f;

    TarsiverAudioProcessorEditor (TarsiverAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~TarsiverAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    // What a tick copies from channel c of an analyser into its column: the statistics (the
    // minimum a dB lower when the spread is above 5), the mean through the follower, the
    // histogram and waveform addresses, the ring position and the bar scale.
    static void copyForTick (DynamicsMeter&, const LevelAnalyser&, int channel);
    // What a Mid or Side click loads: the statistics as they stand, the followers, trails and
    // mean set to them at once.
    static void loadForClick (DynamicsMeter&, const LevelAnalyser&, int channel);

    // A side-minus-mid difference in dB as drawn under a column: limited to -99 ... +99, truncated
    // toward zero, then "dB", so at most five characters; not a number reads "0dB".
    static juce::String sideMinusMidText (float differenceDb);
    // The figure drawn under the column of analyser k of the shown set: "N/A" for a mono editor or
    // an analyser prepared for one channel only, else side minus mid ("0dB" before preparation).
    juce::String figureText (int analyser) const;

    // The background picture resampled into the 800 x 494 window, as drawn into the context given.
    static void drawBackgroundPicture (juce::Graphics&, const juce::Image&);
    // paint's two layers: the picture, copied from a version scaled once for the context's pixel
    // scale, and the nine side-minus-mid figures.
    void drawBackground (juce::Graphics&);
    void drawFigures (juce::Graphics&) const;
    // The figures' font, and the strip across the editor that holds their lines, which every
    // 20th tick repaints.
    juce::Font figureFont() const;
    juce::Rectangle<int> figureArea() const;

    // The editor's state, public so that tests can watch it; only the editor writes it.
    int numChannels = 0;
    TarsiverAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& valueTreeState;
    KelmoLookAndFeel customLookAndFeel;
    AttachedToggleButton freezeButton;
    AttachedToggleButton midButton;
    AttachedToggleButton sideButton;
    AttachedToggleButton threeButton;
    AttachedToggleButton fifteenButton;
    AttachedToggleButton ecoButton;
    AttachedToggleButton linButton;
    DigiDisplay loudnessDisplay;
    DynamicsMeter meters[numMeters];
    int displayTickCounter = 0;
    int repaintTickCounter = 0;
    juce::Image backgroundImage;
    juce::Typeface::Ptr lexendTypeface;

private:
    void initialiseControls();
    LevelAnalyser* shownAnalysers() const;

    // The picture as drawBackgroundPicture renders it at scaledBackgroundScale physical pixels per
    // editor pixel; remade when the editor paints at another scale.
    juce::Image scaledBackground;
    float scaledBackgroundScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarsiverAudioProcessorEditor)
};
