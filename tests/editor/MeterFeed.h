#pragma once

// Feeds a meter column from an analyser the way the editor's timer does each tick, and makes a
// test signal with some life in it.
#include "DynamicsMeter.h"
#include "LevelAnalyser.h"
#include "PluginEditor.h"

#include <cmath>
#include <random>

namespace meterfeed
{
inline void copyTick (DynamicsMeter& meter, const LevelAnalyser& analyser, int channel)
{
    TarsiverAudioProcessorEditor::copyForTick (meter, analyser, channel);
}

// Stereo drum-like signal: noise bursts with exponential decay at 2 Hz over a quiet sine pad,
// the side channel 10 dB below the mid.
class Signal
{
public:
    explicit Signal (double rate) : sampleRate (rate) {}

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const double t = (double) position / sampleRate;
            const double beat = std::fmod (t, 0.5);
            const float envelope = (float) std::exp (-beat * 9.0);
            const float pad = 0.08f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t);
            const float mid = 0.7f * envelope * noise (rng) + pad;
            buffer.setSample (0, i, mid);

            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, 0.316f * (0.5f * envelope * noise (rng) + pad));
        }
    }

private:
    double sampleRate;
    long long position = 0;
    std::mt19937 rng { 11 };
    std::uniform_real_distribution<float> noise { -1.0f, 1.0f };
};
} // namespace meterfeed
