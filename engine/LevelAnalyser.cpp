#include "LevelAnalyser.h"

#include "SharedValue.h"
#include "SlotRing.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
// Whole dB of a level: truncated toward zero; not finite counts as -120; clamped to -120 ... 80.
int toWholeDb (float levelDb) noexcept
{
    if (! std::isfinite (levelDb))
        return LevelAnalyser::histogramMinDb;

    levelDb = std::clamp (levelDb, (float) LevelAnalyser::histogramMinDb, (float) LevelAnalyser::histogramMaxDb);
    return (int) levelDb;
}

float floorLevel (float meanSquare) noexcept
{
    // A NaN mean square counts as the floor (the comparison is false for NaN).
    if (! (meanSquare > LevelAnalyser::meanSquareFloor))
        meanSquare = LevelAnalyser::meanSquareFloor;

    const auto level = 10.0f * std::log10 (meanSquare);
    return level > LevelAnalyser::levelFloorDb ? level : LevelAnalyser::levelFloorDb;
}
} // namespace

void LevelAnalyser::prepare (int numChannelsToUse, double newSampleRate, float newWindowSeconds)
{
    numChannels = numChannelsToUse;
    sampleRate = newSampleRate;
    windowSeconds = newWindowSeconds;
    numSlots = shared::truncateToInt (newWindowSeconds * 200.0f);
    samplesPerSlot = shared::truncateToInt (newSampleRate) / slotsPerSecond;

    clearSlotRings (slots, numChannels, numSlots, slotSampleCounts, currentSlotIndices);
    forgetSlotLevels();

    samplesPerWaveformStep = shared::truncateToInt (newSampleRate * 0.005);
    isPrepared = 1;
}

void LevelAnalyser::forgetSlotLevels()
{
    // Every slot counts as +0.0 in bin 0 until it is seen with other bits. The storage grows only
    // when the slot or channel count does.
    const auto entries = (size_t) std::max (0, numSlots) * (size_t) std::clamp (numChannels, 0, 2);
    cachedSlotBits.assign (entries, 0);
    cachedSlotBins.assign (entries, 0);
}

void LevelAnalyser::setWaveformRunning (bool shouldRun) noexcept
{
    shared::store (waveformRunning, shouldRun ? 1 : 0);
}

bool LevelAnalyser::isWaveformRunning() const noexcept
{
    return shared::load (waveformRunning) != 0;
}

void LevelAnalyser::process (const juce::AudioBuffer<float>& buffer, int stride)
{
    if (isPrepared == 0)
        return;

    const int n = buffer.getNumSamples();
    const float f = 1.0f / (float) stride;
    // No channel past the block's last is read, should a block ever bring fewer than prepared.
    const int channelsToRead = std::min (numChannels, buffer.getNumChannels());

    for (int c = 0; c < channelsToRead; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        SlotRingWriter ring (slots.getWritePointer (c), numSlots, samplesPerSlot, currentSlotIndices[(size_t) c],
                             slotSampleCounts[(size_t) c]);

        for (int i = 0; i < n; i += stride)
        {
            const int groupEnd = std::min (i + stride, n);
            float q = 0.0f;

            for (int k = i; k < groupEnd; ++k)
                q = q + x[k] * x[k];

            ring.add (q * f);
        }

        slotSampleCounts[(size_t) c] = ring.finish();
    }

    if (! isWaveformRunning() || channelsToRead < 1)
        return;

    const bool hasSecond = channelsToRead >= 2;
    const float* first = buffer.getReadPointer (0);
    const float* second = hasSecond ? buffer.getReadPointer (1) : nullptr;

    int index = waveformIndex;
    int stepCount = waveformStepCount;
    float min0 = shared::load (waveform[0][0][index]), max0 = shared::load (waveform[0][1][index]);
    float min1 = shared::load (waveform[1][0][index]), max1 = shared::load (waveform[1][1][index]);

    const auto storeStep = [&]
    {
        shared::store (waveform[0][0][index], min0);
        shared::store (waveform[0][1][index], max0);

        if (hasSecond)
        {
            shared::store (waveform[1][0][index], min1);
            shared::store (waveform[1][1][index], max1);
        }
    };

    for (int p = 0; p < n; p += stride)
    {
        const float a = first[p];
        const float b = hasSecond ? second[p] : 0.0f;

        if (stepCount < samplesPerWaveformStep)
        {
            min0 = std::min (min0, a);
            max0 = std::max (max0, a);

            if (hasSecond)
            {
                min1 = std::min (min1, b);
                max1 = std::max (max1, b);
            }
        }
        else
        {
            storeStep();

            if (++index >= waveformLength)
                index = 0;

            stepCount = 0;
            min0 = max0 = a;
            min1 = max1 = b;
            storeStep();
            shared::publish (waveformIndex, index);
        }

        ++stepCount;
    }

    storeStep();
    waveformStepCount = stepCount;
}

int LevelAnalyser::loadCurrentSlotIndex (int channel) const noexcept
{
    return shared::acquire (currentSlotIndices[(size_t) channel]);
}

float LevelAnalyser::sumCompletedSlots (int channel, int excludedSlot) const noexcept
{
    const float* s = slots.getReadPointer (channel);
    float sum = 0.0f;

    for (int i = 0; i < numSlots; ++i)
        if (i != excludedSlot)
            sum += shared::load (s[i]);

    return sum;
}

float LevelAnalyser::getLevelDb (int channel) const
{
    if (isPrepared == 0 || channel < 0 || channel >= numChannels)
        return levelFloorDb;

    const float sum = sumCompletedSlots (channel, loadCurrentSlotIndex (channel));
    // The sample count in 64 bits: at absurd sample rates the int product would overflow.
    return floorLevel (sum / (float) ((long long) (numSlots - 1) * samplesPerSlot));
}

void LevelAnalyser::updateChannelStatistics (int channel, bool useReciprocal)
{
    const float* s = slots.getReadPointer (channel);
    const int excluded = loadCurrentSlotIndex (channel);
    const float divisor = (float) samplesPerSlot;
    const float reciprocal = 1.0f / (float) samplesPerSlot;
    auto* knownBits = cachedSlotBits.data() + (size_t) channel * (size_t) numSlots;
    auto* knownBins = cachedSlotBins.data() + (size_t) channel * (size_t) numSlots;
    int* bins = histogram[channel];
    int highest = histogramMinDb;
    int lowest = histogramMaxDb;
    float total = 0.0f;

    for (int i = 0; i < numSlots; ++i)
    {
        if (i == excluded)
            continue;

        // One read of the slot: its level and its share of the total come from the same value.
        const float slot = shared::load (s[i]);
        const auto bits = std::bit_cast<std::uint32_t> (slot);

        if (bits != knownBits[i])
        {
            const float meanSquare = useReciprocal ? slot * reciprocal : slot / divisor;
            knownBits[i] = bits;
            knownBins[i] = (std::uint8_t) (toWholeDb (10.0f * std::log10 (meanSquare)) - histogramMinDb);
        }

        const int level = knownBins[i] + histogramMinDb;
        ++bins[knownBins[i]];
        highest = std::max (highest, level);
        lowest = std::min (lowest, level);
        total += slot;
    }

    extremesDb[channel][0] = highest;
    extremesDb[channel][1] = lowest;
    meanDb[channel] = toWholeDb (10.0f * std::log10 (total / ((float) (numSlots - 1) * (float) samplesPerSlot)));
}

void LevelAnalyser::updateStatistics()
{
    if (isPrepared == 0)
        return;

    const int channelsWithStatistics = std::min (numChannels, 2);

    for (int c = 0; c < channelsWithStatistics; ++c)
        std::fill (std::begin (histogram[c]), std::end (histogram[c]), 0);

    for (auto& extremes : extremesDb)
    {
        extremes[0] = histogramMinDb;
        extremes[1] = histogramMaxDb;
    }

    for (int c = 0; c < channelsWithStatistics; ++c)
        updateChannelStatistics (c, c == 1);

    // Targets from numSlots itself, not from the numSlots - 1 counted slots.
    const int target10 = shared::truncateToInt (0.1f * (float) numSlots);
    const int target90 = shared::truncateToInt ((float) numSlots * 0.9f);

    for (int c = 0; c < channelsWithStatistics; ++c)
    {
        int before = 0;

        for (int b = 0; b < histogramBinCount; ++b)
        {
            const int after = before + histogram[c][b];

            // The last bin that meets a test wins.
            if (before <= target10 && target10 <= after)
                percentilesDb[c][0] = b + histogramMinDb;

            if (before <= target90 && target90 <= after)
                percentilesDb[c][1] = b + histogramMinDb;

            before = after;
        }
    }
}
