#include "LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Sample i of channel c.
using Signal = std::function<float (int c, int i)>;

// Feeds numSamples samples of the signal, starting at sample `start`, in blocks of at most
// blockSize samples.
void feed (LoudnessMeter& meter, int numChannels, int start, int numSamples, const Signal& signal, int blockSize = 512)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (blockSize, numSamples - done);
        block.setSize (numChannels, n, false, false, true);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, signal (c, start + done + i));

        meter.process (block);
        done += n;
    }
}

Signal sine (double frequency, double sampleRate, float amplitude)
{
    return [=] (int, int i) { return amplitude * (float) std::sin (2.0 * pi * frequency * i / sampleRate); };
}

// Pink-ish noise (white noise through three one-pole low-passes), a fixed sequence per channel.
std::vector<std::vector<float>> pinkNoise (int numChannels, int numSamples, float gain)
{
    std::vector<std::vector<float>> out ((size_t) numChannels, std::vector<float> ((size_t) numSamples));
    juce::Random random (1234);

    for (auto& channel : out)
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;

        for (auto& x : channel)
        {
            const double white = random.nextDouble() * 2.0 - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            x = gain * (float) (b0 + b1 + b2 + white * 0.1848);
        }
    }

    return out;
}

Signal fromSamples (const std::vector<std::vector<float>>& samples)
{
    return [&samples] (int c, int i) { return samples[(size_t) c][(size_t) i]; };
}

// The normalised coefficients b0..bN, a1..aN of one filter set.
std::vector<double> coefficientsOf (const LoudnessMeter::FilterSet& filter)
{
    const auto& raw = filter.state->coefficients;
    return { raw.begin(), raw.end() };
}

// |H(f)| of a normalised filter, evaluated in double.
double magnitudeAt (const std::vector<double>& k, double frequency, double sampleRate)
{
    const auto order = (k.size() - 1) / 2;
    const auto zInverse = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    std::complex<double> numerator = 0.0, denominator = 1.0, power = 1.0;

    for (size_t n = 0; n <= order; ++n)
    {
        numerator += k[n] * power;

        if (n > 0)
            denominator += k[order + n] * power;

        power *= zInverse;
    }

    return std::abs (numerator / denominator);
}

// Power gain of the whole pre-filter at one frequency.
double preFilterPowerGain (const LoudnessMeter& meter, double frequency)
{
    const double hp = magnitudeAt (coefficientsOf (meter.highPassFilter), frequency, meter.sampleRate);
    const double shelf = magnitudeAt (coefficientsOf (meter.highShelfFilter), frequency, meter.sampleRate);
    return hp * hp * shelf * shelf;
}

// The pre-filter run in double (transposed direct form II) from the meter's coefficients.
std::vector<double> referenceFilter (const LoudnessMeter& meter, const std::vector<float>& input)
{
    std::vector<double> y (input.begin(), input.end());

    for (const auto* filter : { &meter.highPassFilter, &meter.highShelfFilter })
    {
        const auto k = coefficientsOf (*filter);
        const auto order = (k.size() - 1) / 2;
        std::vector<double> state (order + 1, 0.0);

        for (auto& sample : y)
        {
            const double x = sample;
            const double out = k[0] * x + state[0];

            for (size_t j = 0; j < order; ++j)
                state[j] = k[j + 1] * x - k[order + j + 1] * out + state[j + 1];

            sample = out;
        }
    }

    return y;
}

double toLoudness (double totalMeanSquare)
{
    return 10.0 * std::log10 (totalMeanSquare) - 0.621;
}

// The filtered mean square, per channel, that a reading gives back (all channels weighted 1).
double totalMeanSquareOf (float loudness)
{
    return std::pow (10.0, (loudness + 0.621) / 10.0);
}
} // namespace

TEST (LoudnessMeter, ReadsFloorBeforePreparationAndIgnoresBlocks)
{
    LoudnessMeter meter;
    EXPECT_EQ (meter.getLoudness(), -200.0f);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 10, 1.0f);
    meter.process (block);

    EXPECT_EQ (meter.getLoudness(), -200.0f);
    EXPECT_EQ (meter.slots.getNumChannels(), 0);
    EXPECT_EQ (meter.filteredBuffer.getNumChannels(), 0);
}

TEST (LoudnessMeter, SilenceReadsFloor)
{
    for (const int channels : { 1, 2 })
    {
        LoudnessMeter meter;
        meter.prepare (channels, 48000.0, 512);
        feed (meter, channels, 0, 4 * 48000, [] (int, int) { return 0.0f; });
        EXPECT_EQ (meter.getLoudness(), -200.0f) << channels << " channels";
    }
}

// Read-out from slots written directly: every slot holds meanSquare[c] x samplesPerSlot, and
// the slot being filled holds a huge sum that must not count.
TEST (LoudnessMeter, ReadOutWeightsAndFloors)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        double sampleRate;
        std::vector<float> meanSquares;
        float expected;
        float tolerance;
    };

    const Case cases[] = {
        { "stereo 0.5 each", 48000.0, { 0.5f, 0.5f }, -0.621f, 0.0f },
        { "stereo 0.5 each at 44100", 44100.0, { 0.5f, 0.5f }, -0.621f, 0.0f },
        { "mono 1.0", 48000.0, { 1.0f }, -0.621f, 0.0f },
        { "mono silence", 48000.0, { 0.0f }, -200.0f, 0.0f },
        { "stereo silence", 44100.0, { 0.0f, 0.0f }, -200.0f, 0.0f },
        { "NaN mean square counts as floor", 48000.0, { nan, 1.0f }, -0.621f, 0.0f },
        { "six channels, channel 3", 48000.0, { 0, 0, 0, 1.0f, 0, 0 }, -0.621f, 0.0f },
        { "six channels, channel 4", 48000.0, { 0, 0, 0, 0, 1.0f, 0 }, (float) toLoudness (1.4), 1e-5f },
        { "six channels, channel 5", 48000.0, { 0, 0, 0, 0, 0, 1.0f }, (float) toLoudness (1.4), 1e-5f },
        { "six channels, all 0.1",
          48000.0,
          { 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f },
          (float) toLoudness (0.4 + 0.2 * 1.4),
          1e-5f },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const int channels = (int) test.meanSquares.size();
        LoudnessMeter meter;
        meter.prepare (channels, test.sampleRate, 512);

        for (int c = 0; c < channels; ++c)
        {
            const int current = 17 * c + 123;
            meter.currentSlotIndices[(size_t) c] = current;

            for (int i = 0; i < meter.numSlots; ++i)
                meter.slots.setSample (
                    c, i, i == current ? 1e9f : test.meanSquares[(size_t) c] * (float) meter.samplesPerSlot);
        }

        if (test.tolerance == 0.0f)
            EXPECT_EQ (meter.getLoudness(), test.expected);
        else
            EXPECT_NEAR (meter.getLoudness(), test.expected, test.tolerance);
    }
}

// The slot length, the exclusion of the slot being filled, and recycling of the oldest slot.
TEST (LoudnessMeter, SlotsFillAndRecycle)
{
    struct Case
    {
        double sampleRate;
        int samplesPerSlot;
    };

    for (const auto [sampleRate, samplesPerSlot] : { Case { 44100.0, 220 }, Case { 48000.0, 240 } })
    {
        SCOPED_TRACE (sampleRate);
        LoudnessMeter meter;
        meter.prepare (1, sampleRate, 512);
        ASSERT_EQ (meter.samplesPerSlot, samplesPerSlot);
        ASSERT_EQ (meter.numSlots, 600);

        const auto signal = sine (1000.0, sampleRate, 0.5f);
        int t = 0;
        const auto run = [&] (int n)
        {
            feed (meter, 1, t, n, signal, 97);
            t += n;
        };

        run (samplesPerSlot - 1);
        EXPECT_EQ (meter.currentSlotIndices[0], 0);
        EXPECT_GT (meter.slots.getSample (0, 0), 0.0f);
        EXPECT_EQ (meter.getLoudness(), -200.0f) << "the slot being filled counted";

        run (1);
        EXPECT_EQ (meter.currentSlotIndices[0], 1);
        EXPECT_EQ (meter.slotSampleCounts[0], 0);
        EXPECT_GT (meter.getLoudness(), -200.0f);

        run (598 * samplesPerSlot);
        EXPECT_EQ (meter.currentSlotIndices[0], 599);
        const float oldest = meter.slots.getSample (0, 0);
        EXPECT_GT (oldest, 0.0f);

        run (samplesPerSlot);
        EXPECT_EQ (meter.currentSlotIndices[0], 0);
        EXPECT_EQ (meter.slots.getSample (0, 0), 0.0f) << "the oldest slot was not cleared";
        EXPECT_GT (meter.slots.getSample (0, 599), 0.0f);
    }
}

TEST (LoudnessMeter, PrepareClearsSlotsAndFilterState)
{
    const auto noise = pinkNoise (2, 48000, 0.3f);
    LoudnessMeter used, fresh;
    used.prepare (2, 44100.0, 512);
    feed (used, 2, 0, 30000, fromSamples (noise));

    used.prepare (2, 48000.0, 512);
    EXPECT_EQ (used.getLoudness(), -200.0f);
    EXPECT_EQ (used.samplesPerSlot, 240);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (used.currentSlotIndices[(size_t) c], 0);
        EXPECT_EQ (used.slotSampleCounts[(size_t) c], 0);

        for (int i = 0; i < used.numSlots; ++i)
            ASSERT_EQ (used.slots.getSample (c, i), 0.0f);
    }

    // Identical to a fresh meter from here on: no filter state survived.
    fresh.prepare (2, 48000.0, 512);
    feed (used, 2, 0, 48000, fromSamples (noise));
    feed (fresh, 2, 0, 48000, fromSamples (noise));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < used.numSlots; ++i)
            ASSERT_EQ (used.slots.getSample (c, i), fresh.slots.getSample (c, i)) << c << ", " << i;
}

// The pre-filter is exactly the framework's first-order 60 Hz high-pass and its 1500 Hz shelf of
// gain factor 1.585 (+4 dB) at Q 0.707.
TEST (LoudnessMeter, PreFilterCoefficientsAreTheFrameworkDesigns)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        LoudnessMeter meter;
        meter.prepare (2, sampleRate, 512);
        EXPECT_EQ (meter.highPassFilter.state->coefficients,
                   Coefficients::makeFirstOrderHighPass (sampleRate, 60.0f)->coefficients);
        EXPECT_EQ (meter.highShelfFilter.state->coefficients,
                   Coefficients::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f)->coefficients);
    }
}

// The gain of a steady sine through the meter against the analytic gain of the two filters.
TEST (LoudnessMeter, PreFilterMatchesItsDesign)
{
    constexpr double sampleRate = 48000.0;

    for (const double frequency : { 20.0, 1000.0, 10000.0 })
    {
        SCOPED_TRACE (frequency);
        LoudnessMeter meter;
        meter.prepare (1, sampleRate, 512);
        feed (meter, 1, 0, 4 * 48000, sine (frequency, sampleRate, 1.0f));

        const double measuredDb = 10.0 * std::log10 (totalMeanSquareOf (meter.getLoudness()) / 0.5);
        const double designDb = 10.0 * std::log10 (preFilterPowerGain (meter, frequency));
        EXPECT_NEAR (measuredDb, designDb, 0.02);
    }

    // The design itself: the high-pass takes 20 Hz down, the shelf lifts 10 kHz by about 4 dB.
    LoudnessMeter meter;
    meter.prepare (1, sampleRate, 512);
    EXPECT_NEAR (10.0 * std::log10 (preFilterPowerGain (meter, 20.0)), -10.0, 0.1);
    EXPECT_NEAR (10.0 * std::log10 (preFilterPowerGain (meter, 10000.0)), 4.0, 0.1);
}

// A stereo 1 kHz sine at -20 dBFS per channel, in blocks of changing length.
TEST (LoudnessMeter, SteadySineReadsPredictedLoudness)
{
    constexpr double sampleRate = 48000.0;
    LoudnessMeter meter;
    meter.prepare (2, sampleRate, 512);

    const auto signal = sine (1000.0, sampleRate, 0.1f);
    int t = 0;

    for (const int blockSize : { 480, 512, 37, 1 })
    {
        feed (meter, 2, t, 48000, signal, blockSize);
        t += 48000;
    }

    const double expected = toLoudness (2.0 * 0.5 * 0.01 * preFilterPowerGain (meter, 1000.0));
    EXPECT_NEAR (meter.getLoudness(), expected, 0.01);
}

// A one-second noise burst: the reading rises while it plays, holds while it is in the window,
// falls as it leaves and is back at the floor 3 s after its end.
TEST (LoudnessMeter, NoiseBurstRisesAndFallsBack)
{
    constexpr double sampleRate = 48000.0;
    constexpr int step = 4800; // 100 ms, a whole number of slots
    constexpr int burstStart = 5 * step, burstEnd = 15 * step, total = 50 * step;

    auto samples = pinkNoise (1, total, 0.2f);

    for (int i = 0; i < total; ++i)
        if (i < burstStart || i >= burstEnd)
            samples[0][(size_t) i] = 0.0f;

    LoudnessMeter meter;
    meter.prepare (1, sampleRate, 512);
    const auto filtered = referenceFilter (meter, samples[0]);
    std::vector<float> readings;

    for (int t = 0; t < total; t += step)
    {
        feed (meter, 1, t, step, fromSamples (samples));
        readings.push_back (meter.getLoudness());
    }

    // readings[k] is taken at (k + 1) x 100 ms.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (readings[(size_t) k], -200.0f) << k;

    for (int k = 5; k < 15; ++k)
        EXPECT_GT (readings[(size_t) k], readings[(size_t) k - 1]) << "not rising at " << k;

    for (int k = 15; k < 34; ++k)
        EXPECT_NEAR (readings[(size_t) k], readings[14], 0.01) << "not holding at " << k;

    for (int k = 35; k < 44; ++k)
        EXPECT_LT (readings[(size_t) k], readings[(size_t) k - 1]) << "not falling at " << k;

    for (int k = 46; k < 50; ++k)
        EXPECT_EQ (readings[(size_t) k], -200.0f) << k;

    // The held level against the pre-filter run in double over the 599 completed slots.
    const int windowEnd = 34 * step;
    const int windowLength = 599 * meter.samplesPerSlot;
    double sum = 0.0;

    for (int i = windowEnd - windowLength; i < windowEnd; ++i)
        sum += filtered[(size_t) i] * filtered[(size_t) i];

    EXPECT_NEAR (readings[33], toLoudness (sum / windowLength), 0.01);
}

// Non-finite and huge samples on one channel: the reading is never NaN, it is that of the clean
// signal again once they have left the window, and the other channel is never disturbed.
TEST (LoudnessMeter, RecoversFromBadSamples)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float biggest = std::numeric_limits<float>::max();

    struct Case
    {
        const char* name;
        float value;
        int count;
        bool alternateSign;
    };

    const Case cases[] = {
        { "one NaN", std::numeric_limits<float>::quiet_NaN(), 1, false },
        { "NaN run", std::numeric_limits<float>::quiet_NaN(), 3000, false },
        { "+inf", inf, 1, false },
        { "-inf run", -inf, 700, false },
        { "+-1e30", 1e30f, 100, true },
        { "largest float", biggest, 1, false },
        { "+-largest float run", biggest, 50, true },
    };

    constexpr double sampleRate = 48000.0;
    constexpr int total = 5 * 48000, badStart = 48000 - 100;
    const auto clean = pinkNoise (2, total, 0.2f);

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        auto dirty = clean;

        for (int i = 0; i < test.count; ++i)
            dirty[0][(size_t) (badStart + i)] = test.alternateSign && (i % 2) ? -test.value : test.value;

        LoudnessMeter reference, meter;
        reference.prepare (2, sampleRate, 512);
        meter.prepare (2, sampleRate, 512);

        for (int t = 0; t < total; t += 4800)
        {
            feed (reference, 2, t, 4800, fromSamples (clean));
            feed (meter, 2, t, 4800, fromSamples (dirty));
            EXPECT_FALSE (std::isnan (meter.getLoudness())) << t;

            // 3 s of window and 0.5 s for a huge filter state to decay.
            if (t >= badStart + test.count + 3 * 48000 + 24000)
            {
                EXPECT_NEAR (meter.getLoudness(), reference.getLoudness(), 1e-3) << t;
            }
        }

        // The clean channel was measured as if nothing had happened.
        for (int i = 0; i < meter.numSlots; ++i)
            ASSERT_EQ (meter.slots.getSample (1, i), reference.slots.getSample (1, i)) << i;
    }
}

// Blocks that bring fewer or more channels than prepared: only the prepared channels that the
// block has are read.
TEST (LoudnessMeter, MeasuresOnlyChannelsBothHave)
{
    struct Case
    {
        int blockChannels;
        bool secondMeasured;
    };

    for (const auto [blockChannels, secondMeasured] : { Case { 1, false }, Case { 3, true } })
    {
        SCOPED_TRACE (blockChannels);
        LoudnessMeter meter;
        meter.prepare (2, 48000.0, 512);
        feed (meter, blockChannels, 0, 48000, sine (1000.0, 48000.0, 0.5f));

        EXPECT_GT (meter.slots.getSample (0, 0), 0.0f);
        EXPECT_EQ (meter.slots.getSample (1, 0) > 0.0f, secondMeasured);
        EXPECT_EQ (meter.currentSlotIndices[1], secondMeasured ? 200 : 0);
        EXPECT_GT (meter.getLoudness(), -200.0f);
    }
}
