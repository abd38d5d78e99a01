#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Short-term loudness of the host's channels over 600 slots of 5 ms.
// Placeholder until the pre-filtered meter lands: it measures nothing and reads -200 dB.
class LoudnessMeter
{
public:
    void prepare (int, double, int) {}
    void process (const juce::AudioBuffer<float>&) {}
    float getLoudness() const { return -200.0f; }
};
