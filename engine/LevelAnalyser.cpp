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
    // when the number of slots does.
    const auto n = (size_t) std::max (0, numSlots);

    for (auto& r : remembered)
    {
        r.bits.assign (n, 0);
        r.bins.assign (n, 0);
        r.sumsBefore.assign (n + 1, 0.0f);
        std::fill (std::begin (r.counts), std::end (r.counts), 0);
        r.counts[0] = (int) n;
        r.excludedSlot = -1;
    }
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
    auto& r = remembered[channel];
    auto* knownBits = r.bits.data();
    auto* knownBins = r.bins.data();
    float* sumsBefore = r.sumsBefore.data();
    int firstChanged = numSlots;

    // Every slot read once, the one being filled too: what is remembered of it is its value now.
    for (int i = 0; i < numSlots; ++i)
    {
        const float slot = shared::load (s[i]);
        const auto bits = std::bit_cast<std::uint32_t> (slot);

        if (bits != knownBits[i])
        {
            const float meanSquare = useReciprocal ? slot * reciprocal : slot / divisor;
            const auto bin = (std::uint8_t) (toWholeDb (10.0f * std::log10 (meanSquare)) - histogramMinDb);
            --r.counts[knownBins[i]];
            ++r.counts[bin];
            knownBits[i] = bits;
            knownBins[i] = bin;
            firstChanged = std::min (firstChanged, i);
        }
    }

    // The total adds the counted slots in index order. The sums before the first slot whose value
    // or whose being left out changed are still those of the last update; from there on they are
    // taken again, from the values just read.
    int from = firstChanged;

    if (r.excludedSlot < 0)
        from = 0;
    else if (r.excludedSlot != excluded)
        from = std::clamp (std::min (r.excludedSlot, excluded), 0, from);

    float total = sumsBefore[from];

    for (int i = from; i < numSlots; ++i)
    {
        if (i != excluded)
            total += std::bit_cast<float> (knownBits[i]);

        sumsBefore[i + 1] = total;
    }

    r.excludedSlot = excluded;

    // The histogram of the counted slots; the highest and lowest levels are those of its highest
    // and lowest filled bins (-120 and 80 while no slot counts).
    int* bins = histogram[channel];
    std::copy (std::begin (r.counts), std::end (r.counts), bins);

    if (excluded >= 0 && excluded < numSlots)
        --bins[knownBins[excluded]];

    int highest = histogramMinDb;
    int lowest = histogramMaxDb;

    for (int b = 0; b < histogramBinCount; ++b)
    {
        if (bins[b] > 0)
        {
            highest = b + histogramMinDb;
            lowest = std::min (lowest, b + histogramMinDb);
        }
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
