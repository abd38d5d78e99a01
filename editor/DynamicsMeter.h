#pragma once

#include "LevelAnalyser.h"

#include <juce_gui_basics/juce_gui_basics.h>

// One meter column: the level statistics of one analyser channel drawn against a smoothed mean
// level. On black: the mean line, the histogram of the window's slot levels, the last second's
// waveform trail and fading trails of the maximum, minimum and 10th/90th percentiles, finished
// with a gloss, side borders and highlights. A mouse-down broadcasts a change message.
//
// The editor writes the public fields every tick and repaints; each paint steps the four
// followers and the trail ring once. The histogram and waveform pointers borrow arrays inside an
// analyser; the waveform rings are written by the audio thread while a paint reads them. The
// column fills its whole area with opaque black first, so it is opaque to the framework, which
// then leaves out whatever lies beneath it when it repaints.
class DynamicsMeter : public juce::Component,
                      public juce::ChangeBroadcaster
{
public:
    static constexpr float meterSmoothing = 0.15f;
    static constexpr int trailLength = 15;
    // The borrowed arrays are the analyser's, so their shapes are its own.
    static constexpr int waveformLength = LevelAnalyser::waveformLength;
    static constexpr int histogramMinDb = LevelAnalyser::histogramMinDb;
    static constexpr int histogramMaxDb = LevelAnalyser::histogramMaxDb;
    static constexpr int histogramBinCount = LevelAnalyser::histogramBinCount;

    DynamicsMeter();
    ~DynamicsMeter() override = default;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Distance of a mark from the top edge as a fraction of the height, for a level d dB above
    // the mean: linear 1 % per dB above it, a power curve across the lower 70 % below it.
    static float levelToProportion (float d) noexcept;

    int p10Db = 0;
    int p90Db = 0;
    int maxDb = 0;
    int minDb = 0;
    float smoothedP10 = 0.0f;
    float smoothedP90 = 0.0f;
    float smoothedMax = 0.0f;
    float smoothedMin = 0.0f;
    const int* histogram = nullptr;
    float meanDb = 0.0f;
    const float* waveformMin = nullptr;
    const float* waveformMax = nullptr;
    int waveformIndex = 0;
    float histogramScale = 210.0f;
    // Rows: 0 maximum, 1 minimum, 2 10th percentile, 3 90th percentile.
    float trails[4][trailLength] {};
    int trailIndex = 0;

private:
    // The gloss, blended over what the column has drawn. At whole-number scales it is copied from
    // glossImage, the same fill rendered once over nothing for this size and scale.
    void drawGloss (juce::Graphics&, int width, int height);

    juce::RectangleList<int> glossBands;
    juce::Image glossImage;
    int glossWidth = 0;
    int glossHeight = 0;
    float glossScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsMeter)
};
