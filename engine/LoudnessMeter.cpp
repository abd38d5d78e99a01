#include "LoudnessMeter.h"

#include "SharedValue.h"
#include "SlotRing.h"

#include <algorithm>
#include <cmath>

void LoudnessMeter::prepare (int numChannelsToUse, double newSampleRate, int blockSize)
{
    numChannels = std::max (numChannelsToUse, 0);
    sampleRate = newSampleRate;
    numSlots = loudnessNumSlots;
    samplesPerSlot = shared::truncateToInt (newSampleRate) / slotsPerSecond;

    clearSlotRings (slots, numChannels, numSlots, slotSampleCounts, currentSlotIndices);

    blockSize = std::max (blockSize, 0);

    if (filteredBuffer.getNumChannels() != numChannels || filteredBuffer.getNumSamples() != blockSize)
        filteredBuffer.setSize (numChannels, blockSize);

    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    *highPassFilter.state = Design::makeFirstOrderHighPass (newSampleRate, 60.0f);
    *highShelfFilter.state = Design::makeHighShelf (newSampleRate, 1500.0f, 0.707f, 1.585f);

    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };
    highPassFilter.prepare (spec);
    highShelfFilter.prepare (spec);

    isPrepared = 1;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer)
{
    if (isPrepared == 0)
        return;

    // No channel past the block's last is read, should a block ever bring fewer than prepared;
    // channels beyond the prepared ones have no filter and are not measured.
    const int channelsToRead = std::min (numChannels, buffer.getNumChannels());
    const int n = buffer.getNumSamples();

    copyBounded (buffer, channelsToRead);

    juce::dsp::AudioBlock<float> block (filteredBuffer);
    const juce::dsp::ProcessContextReplacing<float> context (block);
    highPassFilter.process (context);
    highShelfFilter.process (context);

    for (int c = 0; c < channelsToRead; ++c)
        accumulate (c, n);
}

// Copies the block's first channels into filteredBuffer, keeping its storage while the block fits
// the prepared size. Samples within +-1e30 are copied unchanged. NaN becomes silence, and infinite
// or larger samples are clamped to +-1e30, so the filter states (a few times their input at most)
// stay finite and return to normal once the bad samples have passed. Squares of such samples
// overflow to +inf, which the slots hold until they are recycled.
void LoudnessMeter::copyBounded (const juce::AudioBuffer<float>& buffer, int channelsToRead)
{
    const int n = buffer.getNumSamples();
    filteredBuffer.setSize (channelsToRead, n, false, false, true);

    for (int c = 0; c < channelsToRead; ++c)
    {
        const float* source = buffer.getReadPointer (c);
        float* destination = filteredBuffer.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            const float x = source[i];
            destination[i] = std::isnan (x) ? 0.0f : std::clamp (x, -maxInputMagnitude, maxInputMagnitude);
        }
    }
}

void LoudnessMeter::accumulate (int channel, int numSamples)
{
    const float* x = filteredBuffer.getReadPointer (channel);
    SlotRingWriter ring (slots.getWritePointer (channel), numSlots, samplesPerSlot,
                         currentSlotIndices[(size_t) channel], slotSampleCounts[(size_t) channel]);

    for (int i = 0; i < numSamples; ++i)
        ring.add (x[i] * x[i]);

    slotSampleCounts[(size_t) channel] = ring.finish();
}

float LoudnessMeter::getLoudness() const
{
    if (isPrepared == 0 || samplesPerSlot < 1)
        return levelFloorDb;

    // Over the completed slots only: the one being filled is left out.
    const float r = 1.0f / (float) ((juce::int64) (numSlots - 1) * samplesPerSlot);
    float total = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        const int current = shared::acquire (currentSlotIndices[(size_t) c]);
        const float* s = slots.getReadPointer (c);
        float sum = 0.0f;

        for (int i = 0; i < numSlots; ++i)
            if (i != current)
                sum += shared::load (s[i]);

        float m = sum * r;

        // A NaN mean square counts as the floor (the comparison is false for NaN).
        if (! (m > meanSquareFloor))
            m = meanSquareFloor;

        if ((c & ~1) == 4)
            m *= surroundChannelWeight;

        total += m;
    }

    const float level = 10.0f * std::log10 (total) + loudnessOffsetDb;
    return level > levelFloorDb ? level : levelFloorDb;
}
