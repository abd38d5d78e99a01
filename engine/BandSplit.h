#pragma once

#include "FirEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// Resizes and fills a complementary pair of windowed-sinc crossover kernels.
void designCrossoverKernels (juce::AudioBuffer<float>& lowPass, juce::AudioBuffer<float>& highPass,
                             float normalisedCutoff, float lengthFactor, float centreFraction);

// The full linear convolution a (*) b (*) c into one channel of result, in float with every
// output's terms added in increasing kernel index.
void convolveKernels (juce::AudioBuffer<float>& result, const juce::AudioBuffer<float>& a,
                      const juce::AudioBuffer<float>& b, const juce::AudioBuffer<float>& c);

// The eight-band split of the mid/side (or mono) signal, in either mode: IIR filter chains
// ("Eco.") or the FIR band responses run by a zero-latency FirEngine ("Lin."). It owns the filter
// sets, the kernels, the band responses, the engine and the band buffers. Both designs are
// always made, so a change of mode recomputes nothing and resets nothing.
//
// prepare() and setCrossovers() run on the message thread while process() does not run;
// process() runs on the audio thread and allocates, locks and waits on nothing for blocks of up
// to the prepared channels and samples.
class BandSplit
{
public:
    static constexpr int numBands = 8;
    static constexpr int numCrossovers = 7;
    static constexpr float firLengthFactor = 6000.0f;
    static constexpr int firMinimumLength = 10;
    static constexpr float firCentreFraction = 0.5f;
    static_assert (numBands <= FirEngine::maxResponses, "one engine runs every band");

    using IirFilterSet =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    // Sizes the band buffers to numChannels x bufferSize samples, resets and prepares every IIR
    // set for `spec`, and keeps `spec` for the FIR engine, which setCrossovers() prepares.
    void prepare (const juce::dsp::ProcessSpec& spec, int bufferSize);

    // Designs the IIR coefficients at sampleRate, the FIR kernels and the eight band responses,
    // and prepares the FIR engine with them (for the `spec` of the last prepare()).
    void setCrossovers (double sampleRate, const float (&frequencies)[numCrossovers]);

    // Copies input into the eight band buffers, then filters them in place in the given mode
    // (a ProcessingMode value; any other value leaves the copies).
    void process (const juce::AudioBuffer<float>& input, int mode) noexcept;

    IirFilterSet iirHighPass[numBands];
    IirFilterSet iirLowPass[numBands];
    FirEngine firEngine;
    juce::AudioBuffer<float> firLowPassKernels[numCrossovers];
    juce::AudioBuffer<float> firHighPassKernels[numCrossovers];
    juce::AudioBuffer<float> bandImpulseResponses[numBands];
    juce::AudioBuffer<float> bandBuffers[numBands];

    // Channels each IIR set has filters for, as last prepared (0 before).
    int iirChannels = 0;

private:
    void filterIir() noexcept;
    void filterFir (const juce::AudioBuffer<float>& input) noexcept;

    int firBlockSize = 1;
    int firChannels = 0;
};
