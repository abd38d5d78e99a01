#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// Short-term loudness of the host's channels: a 60 Hz first-order high-pass and a 1500 Hz high
// shelf (+4 dB), then the squared samples summed into 600 slots of 5 ms per channel (3 s). The
// reading weights the channels' mean squares (1.4 for channels 4 and 5), adds them and gives
// 10 log10 of the total minus 0.621, floored at -200 dB.
//
// process() runs on the audio thread and getLoudness() on the message thread, possibly at the
// same time: the slots are shared through relaxed atomic accesses and the current-slot indices
// through release/acquire. prepare() runs while the audio thread is not processing.
class LoudnessMeter
{
public:
    using FilterSet =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    static constexpr int loudnessNumSlots = 600;
    static constexpr int slotsPerSecond = 200;
    static constexpr float meanSquareFloor = 1e-21f;
    static constexpr float surroundChannelWeight = 1.4f;
    static constexpr float loudnessOffsetDb = -0.621f;
    static constexpr float levelFloorDb = -200.0f;
    // Input samples are clamped to this magnitude before filtering (NaN counts as 0).
    static constexpr float maxInputMagnitude = 1e30f;

    LoudnessMeter() = default;
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void prepare (int numChannelsToUse, double newSampleRate, int blockSize);
    // Allocates nothing for blocks of up to the prepared channels and block size.
    void process (const juce::AudioBuffer<float>& buffer);
    float getLoudness() const;

    int numChannels = 0;
    double sampleRate = 0.0;
    int isPrepared = 0;
    FilterSet highPassFilter;
    FilterSet highShelfFilter;
    juce::AudioBuffer<float> filteredBuffer;
    int samplesPerSlot = 0;
    int numSlots = 0;
    std::vector<int> slotSampleCounts;
    std::vector<int> currentSlotIndices;
    juce::AudioBuffer<float> slots;

private:
    void copyBounded (const juce::AudioBuffer<float>& buffer, int channelsToRead);
    void accumulate (int channel, int numSamples);
};
