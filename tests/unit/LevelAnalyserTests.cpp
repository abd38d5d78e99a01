/*
 * Feeds computed signals to a LevelAnalyser and checks its fields and read-outs against values
 * worked out by hand or by a plain second computation. prepare sizes a ring of slots of about 5
 * ms; process sums the signal's squares into the current slot and, once that is full, clears the
 * oldest and goes on there. updateStatistics turns all slots but the current one into histogram,
 * mean, percentiles and extremes, which stay old until it is called, while getLevelDb follows the
 * slots without it. The waveform ring of step minima and maxima runs beside the slots and can be
 * stopped separately.
 */
#include "LevelAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0; // 240 samples per slot and per waveform step
constexpr int slotLength = 240;

// Feeds numSamples samples of signal (channel, sample index) in blocks of blockSize.
void feed (LevelAnalyser& analyser, int numChannels, int numSamples, const std::function<float (int, int)>& signal,
           int blockSize = 8192)
{
    // One buffer serves all blocks. setSize is told neither to keep nor to clear the old samples
    // and to reuse the memory for a shorter last block, so every sample has to be written before
    // process sees it.
    juce::AudioBuffer<float> block;

    // The index given to signal runs on across the blocks of one call and starts at 0 again in the
    // next call. With numSamples at 0, process is not called at all.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int length = std::min (blockSize, numSamples - start);
        block.setSize (numChannels, length, false, false, true);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
                block.setSample (c, i, signal (c, start + i));

        analyser.process (block, 1);
    }
}

void feedConstant (LevelAnalyser& analyser, int numChannels, int numSamples, float value)
{
    feed (analyser, numChannels, numSamples, [value] (int, int) { return value; });
}

// For a constant signal the mean square is the amplitude squared, hence 20 here against the 10
// log10 of a slot level: -20 dB gives 0.1, and 10 log10 (0.01) is -20 again.
float amplitudeForLevel (double levelDb)
{
    return (float) std::pow (10.0, levelDb / 20.0);
}

// The number of slots counted at the last update. For a prepared channel that is numSlots - 1,
// because the slot being filled is skipped.
int histogramTotal (const LevelAnalyser& analyser, int channel)
{
    return std::accumulate (std::begin (analyser.histogram[channel]), std::end (analyser.histogram[channel]), 0);
}

// The whole-dB figures of one channel after an update, compared at once.
struct Figures
{
    // Whole dB on the histogram's scale, where bin b stands for b - 120 dB: bin 0 is -120 and bin
    // 200 is 80.
    int highest, lowest, mean, p10, p90;
    bool operator== (const Figures&) const = default;
};

Figures figuresOf (const LevelAnalyser& analyser, int channel)
{
    return { analyser.extremesDb[channel][0], analyser.extremesDb[channel][1], analyser.meanDb[channel],
             analyser.percentilesDb[channel][0], analyser.percentilesDb[channel][1] };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Figures. Without it a failed comparison would print raw bytes.
void PrintTo (const Figures& f, std::ostream* os)
{
    *os << "{highest " << f.highest << ", lowest " << f.lowest << ", mean " << f.mean << ", p10 " << f.p10 << ", p90 "
        << f.p90 << "}";
}
} // namespace

// The window alone sets the number of slots, 200 for each second: 3 s give 600, 15 s give 3000.
// The rate sets their length, with the fraction dropped: 22050 / 200 = 110.25 becomes 110.
TEST (LevelAnalyser, SlotAndStepCountsFollowRateAndWindow)
{
    struct Case
    {
        double sampleRate;
        float window;
        int slots, samplesPerSlot, samplesPerStep;
    };

    // 44100 Hz gives 220-sample slots (not 220.5): the rate is truncated before the division.
    const Case cases[] = {
        { 44100.0, 3.0f, 600, 220, 220 },   { 44100.0, 15.0f, 3000, 220, 220 }, { 48000.0, 3.0f, 600, 240, 240 },
        { 48000.0, 15.0f, 3000, 240, 240 }, { 96000.0, 3.0f, 600, 480, 480 },   { 22050.0, 3.0f, 600, 110, 110 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.window << " s");
        LevelAnalyser analyser;
        analyser.prepare (2, c.sampleRate, c.window);

        EXPECT_EQ (analyser.numSlots, c.slots);
        EXPECT_EQ (analyser.samplesPerSlot, c.samplesPerSlot);
        EXPECT_EQ (analyser.samplesPerWaveformStep, c.samplesPerStep);
        EXPECT_EQ (analyser.slots.getNumChannels(), 2);
        EXPECT_EQ (analyser.slots.getNumSamples(), c.slots);
        EXPECT_EQ (analyser.windowSeconds, c.window);
    }
}

// Without prepare every field keeps its initial value. The extremes start crossed, highest at -120
// and lowest at 80, so that a search for them can begin from there; -200 is the read-out for no
// signal.
TEST (LevelAnalyser, UnpreparedAnalyserIgnoresEverything)
{
    LevelAnalyser analyser;
    analyser.setWaveformRunning (true);
    feedConstant (analyser, 2, 4800, 0.5f);
    analyser.updateStatistics();

    EXPECT_EQ (analyser.getLevelDb (0), -200.0f);
    EXPECT_EQ (figuresOf (analyser, 0), (Figures { -120, 80, 0, 0, 0 }));
    EXPECT_EQ (figuresOf (analyser, 1), (Figures { -120, 80, 0, 0, 0 }));
    EXPECT_EQ (histogramTotal (analyser, 0), 0);
    EXPECT_EQ (analyser.waveformIndex, 0);
    EXPECT_EQ (analyser.waveform[0][1][0], 0.0f);
    EXPECT_EQ (analyser.windowSeconds, 1.0f);
}

// The 1000 extra samples take the ring past its wrap, by 4 slots and 40 samples. A slot of zeros
// has a level of minus infinity, which the statistics count as -120 in bin 0, while getLevelDb
// reports -200.
TEST (LevelAnalyser, SilenceReadsAsNoSignal)
{
    for (const float window : { 3.0f, 15.0f })
    {
        SCOPED_TRACE (window);
        LevelAnalyser analyser;
        analyser.prepare (2, rate, window);
        feedConstant (analyser, 2, (int) (window * rate) + 1000, 0.0f);
        analyser.updateStatistics();

        const int counted = analyser.numSlots - 1;

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (analyser.getLevelDb (c), -200.0f);
            EXPECT_EQ (analyser.histogram[c][0], counted);
            EXPECT_EQ (histogramTotal (analyser, c), counted);
            EXPECT_EQ (figuresOf (analyser, c), (Figures { -120, -120, -120, -120, -120 }));
        }
    }
}

TEST (LevelAnalyser, FullScaleConstantReadsZeroDb)
{
    LevelAnalyser analyser;
    analyser.prepare (2, 44100.0, 3.0f);
    // 600 slots of 220 samples fill the ring and 50 samples more go into slot 0, which leaves 599
    // whole slots to count.
    feedConstant (analyser, 2, 600 * 220 + 50, 1.0f);
    analyser.updateStatistics();

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (analyser.histogram[c][120], 599);
        EXPECT_EQ (figuresOf (analyser, c), (Figures { 0, 0, 0, 0, 0 }));
    }

    // Channel 0 has to be exact, channel 1 gets a tolerance. The reference in the last test shows
    // the difference between them: channel 0 is divided by the slot length, channel 1 is
    // multiplied by its reciprocal, and 1 / 220 is rounded as a float.
    EXPECT_EQ (analyser.getLevelDb (0), 0.0f);
    EXPECT_NEAR (analyser.getLevelDb (1), 0.0f, 1e-5f);
}

// The mean square of a full-scale sine is 0.5, and 10 log10 (0.5) = -3.01 truncates to -3, bin
// 117. A slot holds 5 whole periods; with a fraction of one, the level would vary from slot to
// slot. The 601st slot overwrites slot 0, so slot 1 is the one left out.
TEST (LevelAnalyser, FullScaleSineCountsAsMinusThreeDb)
{
    LevelAnalyser analyser;
    analyser.prepare (1, rate, 3.0f);
    // 1 kHz: a whole number of periods in every 5 ms slot.
    feed (analyser, 1, 601 * slotLength,
          [] (int, int i) { return (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate); });
    analyser.updateStatistics();

    EXPECT_EQ (analyser.histogram[0][117], 599);
    EXPECT_EQ (figuresOf (analyser, 0), (Figures { -3, -3, -3, -3, -3 }));
    EXPECT_NEAR (analyser.getLevelDb (0), -3.0103f, 1e-3f);
}

// Dropping the fraction moves levels toward 0: -1.5 becomes -1, bin 119, and 1.5 becomes 1, bin
// 121. Outside the range the level is held first, so 85 dB counts as 80, bin 200, and -130 dB as
// -120, bin 0.
TEST (LevelAnalyser, SlotLevelsTruncateTowardZeroAndClamp)
{
    struct Case
    {
        double levelDb;
        int bin;
    };

    // Bin 120 gathers everything strictly between -1 and +1 dB; beyond the range the ends hold.
    const Case cases[] = { { -0.5, 120 }, { 0.5, 120 },  { -1.5, 119 },  { 1.5, 121 }, { -119.5, 1 },
                           { 79.5, 199 }, { 85.0, 200 }, { 150.0, 200 }, { -130.0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.levelDb);
        LevelAnalyser analyser;
        analyser.prepare (1, rate, 3.0f);
        feedConstant (analyser, 1, 600 * slotLength, amplitudeForLevel (c.levelDb));
        analyser.updateStatistics();

        const int whole = c.bin - 120;
        EXPECT_EQ (analyser.histogram[0][c.bin], 599);
        EXPECT_EQ (figuresOf (analyser, 0), (Figures { whole, whole, whole, whole, whole }));
        // The float read-out is neither truncated nor clamped to the histogram's range.
        EXPECT_NEAR (analyser.getLevelDb (0), c.levelDb, 1e-3 * std::max (1.0, std::abs (c.levelDb)));
    }
}

// A bin meets a target that lies between the count below it and that count plus its own, both ends
// included. With 60 empty slots and a target of 60, bin 0 qualifies (0 to 60), so do the empty
// bins 1 to 99 (60 to 60), and last bin 100 (60 to 599), which gives -20. With 61 empty slots only
// bin 0 qualifies, which gives -120.
TEST (LevelAnalyser, PercentilesTakeTheLastBinThatMeetsTheTarget)
{
    struct Case
    {
        int emptySlots;
        int p10;
    };

    // 3 s window: the targets are 60 and 540 of the 599 counted slots. With exactly 60 empty
    // slots the target sits on the boundary, and the later bin (-20 dB) wins.
    const Case cases[] = { { 59, -20 }, { 60, -20 }, { 61, -120 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.emptySlots);
        LevelAnalyser analyser;
        analyser.prepare (1, rate, 3.0f);
        feedConstant (analyser, 1, c.emptySlots * slotLength, 0.0f);
        // -20.5 dB truncates to -20, bin 100, and lies half a dB from the next whole value, so
        // rounding in the sums cannot change the bin. The 599 slots fed leave the ring's last slot
        // current and uncounted.
        feedConstant (analyser, 1, (599 - c.emptySlots) * slotLength, amplitudeForLevel (-20.5));
        analyser.updateStatistics();

        EXPECT_EQ (analyser.histogram[0][0], c.emptySlots);
        EXPECT_EQ (analyser.histogram[0][100], 599 - c.emptySlots);
        EXPECT_EQ (analyser.percentilesDb[0][0], c.p10);
        EXPECT_EQ (analyser.percentilesDb[0][1], -20);
        EXPECT_EQ (analyser.extremesDb[0][0], -20);
        EXPECT_EQ (analyser.extremesDb[0][1], -120);
        // The mean of the slot sums: 10 log10 (539 / 599) - 20.5 = -20.96 for 60 empty slots.
        EXPECT_EQ (analyser.meanDb[0], -20);
    }
}

TEST (LevelAnalyser, SlotBeingFilledIsLeftOut)
{
    LevelAnalyser analyser;
    analyser.prepare (1, rate, 3.0f);
    feedConstant (analyser, 1, 600 * slotLength, 1.0f); // the ring wraps: slot 0 is current and empty
    ASSERT_EQ (analyser.currentSlotIndices[0], 0);

    // The histogram changes only in updateStatistics, so each reading through this helper updates
    // first. Checks that read the histogram directly afterwards see the result of that same
    // update.
    const auto histogramAfterUpdate = [&] (int bin)
    {
        analyser.updateStatistics();
        return analyser.histogram[0][bin];
    };

    feedConstant (analyser, 1, slotLength - 1, 100.0f); // +40 dB into the partial slot
    // No update has run up to here, so this level comes straight from the completed slots.
    EXPECT_EQ (analyser.getLevelDb (0), 0.0f);
    EXPECT_EQ (histogramAfterUpdate (120), 599);
    EXPECT_EQ (histogramAfterUpdate (160), 0);

    // Completing it moves on to the oldest slot, which is cleared first.
    feedConstant (analyser, 1, 1, 100.0f);
    EXPECT_EQ (analyser.currentSlotIndices[0], 1);
    EXPECT_EQ (analyser.slots.getSample (0, 1), 0.0f);
    // Slot 0 now counts with +40 dB in bin 160. Slot 1, cleared for filling, drops out, which
    // takes the slots at 0 dB from 599 to 598 and keeps the total at 599.
    EXPECT_EQ (histogramAfterUpdate (160), 1);
    EXPECT_EQ (analyser.histogram[0][120], 598);
    EXPECT_EQ (histogramTotal (analyser, 0), 599);
}

// Equal bits are asked for, not just close values: float addition rounds at every step, so sums
// grouped by block could differ. Blocks of 37 put slot borders inside blocks (240 = 6 * 37 + 18),
// and 20000 samples end 80 samples into slot 83, so a partial slot is compared too.
TEST (LevelAnalyser, SlotsDoNotDependOnBlockBoundaries)
{
    // Values from -1 to 1 in steps of 0.001 that depend on channel and index alone. The largest
    // product, 19999 * 7919, is about 158 million and fits an int.
    const auto signal = [] (int c, int i) { return (float) ((i * 7919 + c * 104729) % 2001 - 1000) * 1e-3f; };

    LevelAnalyser whole, pieces;
    whole.prepare (2, rate, 3.0f);
    pieces.prepare (2, rate, 3.0f);
    feed (whole, 2, 20000, signal, 20000);
    feed (pieces, 2, 20000, signal, 37);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (whole.slots.getReadPointer (c), pieces.slots.getReadPointer (c),
                                sizeof (float) * (size_t) whole.numSlots),
                   0);

    EXPECT_EQ (whole.currentSlotIndices, pieces.currentSlotIndices);
    EXPECT_EQ (whole.slotSampleCounts, pieces.slotSampleCounts);
}

TEST (LevelAnalyser, StrideGroupsAddMeanSquares)
{
    LevelAnalyser analyser;
    analyser.prepare (1, rate, 3.0f);
    // Stride 2: each slot spans 480 samples and still holds a mean-square level.
    juce::AudioBuffer<float> block (1, 2 * slotLength * 10);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.5f, block.getNumSamples());
    analyser.process (block, 2);

    EXPECT_EQ (analyser.currentSlotIndices[0], 10);
    // Each pair of samples adds 0.25 once, and 240 pairs make 60. Adding both squares of a pair
    // would give 120 and read 3 dB too high.
    EXPECT_FLOAT_EQ (analyser.slots.getSample (0, 0), (float) slotLength * 0.25f);
}

TEST (LevelAnalyser, WaveformRingHoldsStepMinimaAndMaxima)
{
    LevelAnalyser analyser;
    analyser.prepare (2, rate, 3.0f);
    analyser.setWaveformRunning (true);

    // Step j: channel 0 alternates between -(j+1)/100 and +(j+1)/100, channel 1 holds (j+1)/10.
    const auto signal = [] (int c, int i)
    {
        const float height = (float) (i / slotLength + 1);
        return c == 0 ? (i % 2 == 0 ? height : -height) * 0.01f : height * 0.1f;
    };

    feed (analyser, 2, 10 * slotLength, signal, 100);
    // The index moves on with the first sample of the next step, not with the last one of the
    // present step, so ten whole steps leave it at 9.
    EXPECT_EQ (analyser.waveformIndex, 9);

    for (int j = 0; j < 10; ++j)
    {
        SCOPED_TRACE (j);
        const float height = (float) (j + 1);
        // Exact equality is right here: the stored extremes are samples, and signal forms them
        // with the same float multiplication.
        EXPECT_EQ (analyser.waveform[0][0][j], -height * 0.01f);
        EXPECT_EQ (analyser.waveform[0][1][j], height * 0.01f);
        // The very first step starts from the initial zeros.
        EXPECT_EQ (analyser.waveform[1][0][j], j == 0 ? 0.0f : height * 0.1f);
        EXPECT_EQ (analyser.waveform[1][1][j], height * 0.1f);
    }

    // 200 steps make one second; the index wraps from 199 to 0.
    feed (analyser, 2, 191 * slotLength, signal);
    // That makes 201 steps in all. The nth step sits at index n - 1, so the 201st would be at 200,
    // which wraps to 0.
    EXPECT_EQ (analyser.waveformIndex, 0);
}

TEST (LevelAnalyser, FreezeHoldsTheWaveformWhileSlotsFill)
{
    LevelAnalyser analyser;
    analyser.prepare (2, rate, 3.0f);
    analyser.setWaveformRunning (true);
    // Stops 17 samples into the sixth step, so that the freeze falls inside a step, not on its
    // border.
    feedConstant (analyser, 2, 5 * slotLength + 17, 0.25f);

    std::vector<float> frozen (std::begin (analyser.waveform[0][0]), std::end (analyser.waveform[0][0]));
    // The minima of one channel and the maxima of the other go into one vector, so a single
    // comparison covers both channels and both kinds of extreme.
    frozen.insert (frozen.end(), std::begin (analyser.waveform[1][1]), std::end (analyser.waveform[1][1]));
    const int frozenIndex = analyser.waveformIndex;
    const int frozenStepCount = analyser.waveformStepCount;
    const float levelBefore = analyser.getLevelDb (0);

    analyser.setWaveformRunning (false);
    feedConstant (analyser, 2, 50 * slotLength, 0.75f);

    std::vector<float> after (std::begin (analyser.waveform[0][0]), std::end (analyser.waveform[0][0]));
    after.insert (after.end(), std::begin (analyser.waveform[1][1]), std::end (analyser.waveform[1][1]));
    EXPECT_EQ (after, frozen);
    EXPECT_EQ (analyser.waveformIndex, frozenIndex);
    EXPECT_GT (analyser.getLevelDb (0), levelBefore);

    // Running again, the step in progress continues where it stopped.
    analyser.setWaveformRunning (true);
    // The 17 samples taken before the freeze still count, so 223 more fill the step without moving
    // the index, and the sample after them opens the next one. The 50 slots fed while frozen add
    // nothing to the step.
    feedConstant (analyser, 2, slotLength - frozenStepCount, 0.75f);
    EXPECT_EQ (analyser.waveformIndex, frozenIndex);
    EXPECT_EQ (analyser.waveform[0][1][frozenIndex], 0.75f);
    feedConstant (analyser, 2, 1, 0.75f);
    EXPECT_EQ (analyser.waveformIndex, frozenIndex + 1);
}

TEST (LevelAnalyser, MonoLeavesTheSecondChannelAlone)
{
    LevelAnalyser analyser;
    analyser.prepare (1, rate, 3.0f);
    analyser.setWaveformRunning (true);
    // Marker values that an update of channel 1 would overwrite.
    analyser.histogram[1][5] = 7;
    analyser.meanDb[1] = 33;
    analyser.percentilesDb[1][0] = 11;
    analyser.percentilesDb[1][1] = 22;
    analyser.extremesDb[1][0] = 1;
    analyser.extremesDb[1][1] = 2;
    analyser.waveform[1][0][3] = 0.125f;
    analyser.waveform[1][1][3] = 0.25f;

    feedConstant (analyser, 1, 600 * slotLength, 0.5f);
    analyser.updateStatistics();

    EXPECT_EQ (analyser.histogram[1][5], 7);
    EXPECT_EQ (histogramTotal (analyser, 1), 7);
    // The markers 33, 11 and 22 survive, but the extremes 1 and 2 do not: each update sets them
    // back to their starting values, even for a channel that is not prepared.
    EXPECT_EQ (figuresOf (analyser, 1), (Figures { -120, 80, 33, 11, 22 }));
    EXPECT_EQ (analyser.waveform[1][0][3], 0.125f);
    EXPECT_EQ (analyser.waveform[1][1][3], 0.25f);
    EXPECT_EQ (analyser.histogram[0][114], 599); // 0.5 is -6.02 dB
}

TEST (LevelAnalyser, PrepareAgainClearsSlotsButKeepsTheWaveform)
{
    LevelAnalyser analyser;
    analyser.prepare (2, rate, 3.0f);
    analyser.setWaveformRunning (true);
    // The extra 100 samples leave both a slot and a waveform step partly filled, so the second
    // prepare shows which of the two counters it resets.
    feedConstant (analyser, 2, 100 * slotLength + 100, 0.5f);
    analyser.updateStatistics();

    const Figures figures = figuresOf (analyser, 0);
    const int waveformIndex = analyser.waveformIndex;
    const int stepCount = analyser.waveformStepCount;
    const float newestMaximum = analyser.waveform[0][1][waveformIndex];

    analyser.prepare (2, rate, 3.0f);

    EXPECT_EQ (analyser.getLevelDb (0), -200.0f);
    EXPECT_EQ (figuresOf (analyser, 0), figures); // until the next update
    EXPECT_EQ (analyser.waveformIndex, waveformIndex);
    EXPECT_EQ (analyser.waveformStepCount, stepCount);
    EXPECT_EQ (analyser.waveform[0][1][waveformIndex], newestMaximum);
    EXPECT_EQ (analyser.currentSlotIndices, (std::vector<int> { 0, 0 }));
    EXPECT_EQ (analyser.slotSampleCounts, (std::vector<int> { 0, 0 }));

    analyser.updateStatistics();
    EXPECT_EQ (analyser.histogram[0][0], 599);
    EXPECT_EQ (figuresOf (analyser, 0), (Figures { -120, -120, -120, -120, -120 }));

    // The slot counter restarted: a whole slot is needed before one completes.
    feedConstant (analyser, 2, slotLength - 1, 1.0f);
    // Had the 100 samples from before prepare still counted, the slot would have been complete
    // after 140.
    EXPECT_EQ (analyser.currentSlotIndices[0], 0);
    feedConstant (analyser, 2, 1, 1.0f);
    EXPECT_EQ (analyser.currentSlotIndices[0], 1);

    // A new rate, window and channel count take effect at once.
    analyser.prepare (1, 44100.0, 15.0f);
    EXPECT_EQ (analyser.numSlots, 3000);
    EXPECT_EQ (analyser.samplesPerSlot, 220);
    EXPECT_EQ (analyser.slots.getNumChannels(), 1);
    EXPECT_EQ (analyser.currentSlotIndices.size(), 1u);
}

// A double of 1e12 or NaN has no int value, and 0 and -48000 give no positive slot length. The
// number of slots depends on the window alone, so 15 s still make 3000, of which 2999 are counted.
TEST (LevelAnalyser, AbsurdSampleRatesKeepReadOutsDefined)
{
    // Outside what the processor is ever given by a host, but prepareToPlay passes any rate on.
    for (const double sampleRate : { 1.0e12, 2.0e9, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (sampleRate);
        LevelAnalyser analyser;
        analyser.prepare (2, sampleRate, 15.0f);
        feedConstant (analyser, 2, 1000, 0.5f);
        analyser.updateStatistics();

        EXPECT_FALSE (std::isnan (analyser.getLevelDb (0)));
        EXPECT_EQ (histogramTotal (analyser, 0), 2999);
        EXPECT_GE (analyser.meanDb[0], -120);
        EXPECT_LE (analyser.meanDb[0], 80);
    }
}

TEST (LevelAnalyser, RememberedSlotLevelsGiveTheStatisticsOfThePlainComputation)
{
    // One analyser updated again and again, checked after every update against the statistics
    // worked out the plain way: a logarithm for every counted slot, the total added in index order.
    const auto sameAsPlain = [] (const LevelAnalyser& a)
    {
        // The finite test has to come before the cast, as converting NaN or infinity to int is
        // undefined. Minus infinity from an empty slot, plus infinity and NaN all count as -120,
        // so an infinite slot lands at the bottom of the range, not at 80.
        const auto whole = [] (float db) { return std::isfinite (db) ? (int) std::clamp (db, -120.0f, 80.0f) : -120; };

        bool same = true;

        for (int c = 0; c < 2; ++c)
        {
            int bins[201] {};
            // A channel beyond numChannels keeps this highest and lowest, which is what the
            // analyser's reset leaves there. 1000 lies outside the dB range, so a percentile
            // target that no bin met would show as a mismatch.
            int highest = -120, lowest = 80, p10 = 1000, p90 = 1000;

            if (c < a.numChannels)
            {
                const float* s = a.slots.getReadPointer (c);
                float total = 0.0f;

                for (int i = 0; i < a.numSlots; ++i)
                {
                    if (i == a.currentSlotIndices[(size_t) c])
                        continue;

                    // Division and multiplication by a rounded reciprocal can differ in the last
                    // bit, and at a whole-dB edge that bit decides the bin. The reference
                    // therefore has to use the same form for each channel.
                    const float meanSquare = c == 1 ? s[i] * (1.0f / (float) a.samplesPerSlot)
                                                    : s[i] / (float) a.samplesPerSlot;
                    const int level = whole (10.0f * std::log10 (meanSquare));
                    ++bins[level + 120];
                    highest = std::max (highest, level);
                    lowest = std::min (lowest, level);
                    // A float total depends on the order of addition, so the sum runs in index
                    // order. One infinite or NaN slot makes the total non-finite and with it the
                    // mean -120.
                    total += s[i];
                }

                // The float products round to whole numbers, 60 and 540 for 600 slots, 300 and
                // 2700 for 3000. In double, 0.9f * 600 would stay just under 540 and truncate to
                // 539.
                const int t10 = (int) (0.1f * (float) a.numSlots), t90 = (int) ((float) a.numSlots * 0.9f);

                // before holds the count of all bins below b; the loop step adds the present bin
                // and then advances. There is no early exit, so a later bin that meets the target
                // replaces an earlier one.
                for (int b = 0, before = 0; b < 201; before += bins[b++])
                {
                    if (before <= t10 && t10 <= before + bins[b])
                        p10 = b - 120;
                    if (before <= t90 && t90 <= before + bins[b])
                        p90 = b - 120;
                }

                const int mean = whole (10.0f
                                        * std::log10 (total / ((float) (a.numSlots - 1) * (float) a.samplesPerSlot)));
                same = same && std::equal (std::begin (bins), std::end (bins), a.histogram[c]) && a.meanDb[c] == mean
                       && a.percentilesDb[c][0] == p10 && a.percentilesDb[c][1] == p90;
            }

            // Reset on every update, also for a channel without statistics.
            same = same && a.extremesDb[c][0] == highest && a.extremesDb[c][1] == lowest;
        }

        return same;
    };

    struct Preparation
    {
        int channels;
        double sampleRate;
        float window;
    };

    // Again with the same arguments, other rates (other divisors for the same slot values), mono
    // and back, the other window.
    const Preparation preparations[] = { { 2, 48000.0, 3.0f },  { 2, 48000.0, 3.0f }, { 2, 44100.0, 3.0f },
                                         { 1, 44100.0, 3.0f },  { 2, 44100.0, 3.0f }, { 2, 48000.0, 15.0f },
                                         { 1, 96000.0, 15.0f }, { 2, 96000.0, 3.0f } };

    std::mt19937 random (2024);
    // One analyser lives through all preparations, so anything it remembers from one of them could
    // wrongly serve the next.
    LevelAnalyser analyser;

    for (const auto& p : preparations)
    {
        SCOPED_TRACE (testing::Message() << p.channels << " channels, " << p.sampleRate << " Hz, " << p.window << " s");
        // The slot values of the last preparation, put back under the new one when the ring has
        // the same shape: same bits, possibly another divisor.
        juce::AudioBuffer<float> previous (analyser.slots);
        analyser.prepare (p.channels, p.sampleRate, p.window);

        // The same sum under another divisor is another level: going from 240 to 220 samples per
        // slot raises it by 10 log10 (240 / 220) = 0.38 dB, enough to change a bin. Between mono
        // and stereo only the channels both have are put back.
        if (previous.getNumSamples() == analyser.numSlots)
            for (int c = 0; c < std::min (p.channels, previous.getNumChannels()); ++c)
                analyser.slots.copyFrom (c, 0, previous, c, 0, analyser.numSlots);

        for (int update = 0; update < 150; ++update)
        {
            // Mostly a tick's worth of samples, which completes a slot or two, now and then none
            // or a whole second. Levels from a few fixed steps (many slots with equal bits), noise,
            // silence, and rarely a value that is not finite.
            const int lengths[] = { 0, 1, 384, 384, 384, 500, (int) p.sampleRate };
            // A length of 0 tests an update with no new samples. 384 is listed three times to be
            // drawn more often, and a whole second replaces about 200 slots at once.
            const int length = lengths[random() % std::size (lengths)];
            // Length, kind and step are drawn once per update, so all samples of an update share
            // them.
            const int kind = (int) (random() % 5);
            const float fixed[] = { 0.5f, 0.25f, amplitudeForLevel (-20.0), 1.0f };
            const float step = fixed[random() % std::size (fixed)];
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

            feed (
                analyser, p.channels, length,
                [&] (int c, int)
                {
                    switch (kind)
                    {
                        case 0:
                            return 0.0f;
                        case 1:
                            // Half the amplitude puts channel 1 about 6 dB lower, so statistics
                            // mixed up between the channels would not match.
                            return c == 0 ? step : 0.5f * step;
                        case 2:
                            return noise (random) * step;
                        case 3:
                            // One infinite sample makes the whole slot's sum infinite, and it
                            // stays so until the ring comes round and clears that slot.
                            return (random() % 5000 == 0) ? std::numeric_limits<float>::infinity() : step;
                        default:
                            // NaN is unequal even to itself, so a remembered slot value compared
                            // with == would never match here.
                            return (random() % 5000 == 0) ? std::numeric_limits<float>::quiet_NaN() : noise (random);
                    }
                },
                128);

            analyser.updateStatistics();
            // Stops at the first mismatch, since every later update builds on the same analyser
            // state.
            ASSERT_TRUE (sameAsPlain (analyser)) << "update " << update;
        }
    }
}
