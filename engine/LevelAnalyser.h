#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// Windowed level statistics of one signal of one or two channels: 5 ms mean-square slots in a ring
// covering the window, a one-second trail of per-5 ms sample minima and maxima, and, on request,
// a histogram of slot levels in whole dB with its extremes, mean and 10th/90th percentiles.
//
// process() runs on the audio thread; updateStatistics() and getLevelDb() on the message thread,
// possibly at the same time. The slots, current-slot indices, waveform ring and index, and the
// waveformRunning flag are shared through relaxed atomic accesses (the indices release/acquire);
// the statistics fields, and the cache of slot levels behind them, are written and read on the
// message thread only.
class LevelAnalyser
{
public:
    static constexpr int slotsPerSecond = 200;
    static constexpr int histogramMinDb = -120;
    static constexpr int histogramMaxDb = 80;
    static constexpr int histogramBinCount = 201;
    static constexpr int waveformLength = 200;
    static constexpr float levelFloorDb = -200.0f;
    static constexpr float meanSquareFloor = 1e-21f;

    LevelAnalyser() = default;
    LevelAnalyser (const LevelAnalyser&) = delete;
    LevelAnalyser& operator= (const LevelAnalyser&) = delete;

    void prepare (int numChannelsToUse, double newSampleRate, float newWindowSeconds);
    void process (const juce::AudioBuffer<float>& buffer, int stride);
    float getLevelDb (int channel) const;
    // Recomputes the statistics. A slot whose value has the same bits as at the last update keeps
    // the whole-dB level found then, so only the slots that changed cost a logarithm, and the
    // running total is taken up again from the first slot that changed.
    void updateStatistics();
    // Drops what the updates remember: the next one takes the logarithm of every slot and adds them
    // all up again. The statistics come out the same either way.
    void forgetSlotLevels();

    // Audio-thread-safe accessors of the shared flag.
    void setWaveformRunning (bool shouldRun) noexcept;
    bool isWaveformRunning() const noexcept;

    // [channel][0] = 10th, [channel][1] = 90th percentile of the slot levels, whole dB.
    int percentilesDb[2][2] {};
    // [channel][0] = highest, [channel][1] = lowest slot level, whole dB.
    int extremesDb[2][2] { { histogramMinDb, histogramMaxDb }, { histogramMinDb, histogramMaxDb } };
    int meanDb[2] {};
    // Bin b counts the slots of level b - 120 dB.
    int histogram[2][histogramBinCount] {};
    // [channel][0] = minimum, [channel][1] = maximum of each 5 ms step; a ring of 200 steps.
    float waveform[2][2][waveformLength] {};
    int waveformIndex = 0;
    float windowSeconds = 1.0f;
    int waveformRunning = 0;
    int numChannels = 1;
    double sampleRate = 0.0;
    int isPrepared = 0;
    int samplesPerSlot = 0;
    int numSlots = 0;
    std::vector<int> slotSampleCounts;
    std::vector<int> currentSlotIndices;
    juce::AudioBuffer<float> slots;
    int samplesPerWaveformStep = 1;
    int waveformStepCount = 0;

private:
    // Message thread only, per channel with statistics: for each slot the bits of its value as last
    // read and that level's histogram bin (a slot of +0.0 is bin 0 whatever the divisor, so a
    // cleared ring matches a cache of zeros); the bins' counts over all the slots; and the sums of
    // the values before each slot in index order, leaving out the slot that was current then
    // (numSlots + 1 entries, the last the total; a current slot of -1 marks them unknown).
    struct RememberedChannel
    {
        std::vector<std::uint32_t> bits;
        std::vector<std::uint8_t> bins;
        std::vector<float> sumsBefore;
        int counts[histogramBinCount] {};
        int excludedSlot = -1;
    };

    RememberedChannel remembered[2];

    int loadCurrentSlotIndex (int channel) const noexcept;
    float sumCompletedSlots (int channel, int excludedSlot) const noexcept;
    void updateChannelStatistics (int channel, bool useReciprocal);
};
