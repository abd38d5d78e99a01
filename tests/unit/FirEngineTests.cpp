// The FIR engine on its own: every output against a double-precision direct convolution, at the
// band responses of every common rate and for any pattern of block sizes, zero latency, the
// restart after non-finite values, and what it leaves alone.
#include "BandSplit.h"
#include "FirEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float crossovers[BandSplit::numCrossovers] { 73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f };

using Signal = std::vector<std::vector<float>>; // [channel][sample]
using Responses = std::vector<std::vector<float>>;
using Outputs = std::vector<Signal>; // [response][channel][sample]

Responses bandResponses (double rate)
{
    BandSplit split;
    split.prepare ({ rate, 512, 2 }, 512);
    split.setCrossovers (rate, crossovers);
    Responses responses;

    for (const auto& response : split.bandImpulseResponses)
        responses.emplace_back (response.getReadPointer (0), response.getReadPointer (0) + response.getNumSamples());

    return responses;
}

// Block lengths a host may send: fixed, or random from 0 up to the prepared maximum.
struct Pattern
{
    const char* name;
    int maximum;   // announced at preparation
    int blockSize; // 0: random lengths up to the maximum
};

const Pattern patterns[] = {
    { "blocks of 1", 1, 1 },          { "blocks of 64", 64, 64 },
    { "blocks of 100", 100, 100 },    { "blocks of 512", 512, 512 },
    { "blocks of 4096", 4096, 4096 }, { "random up to 512", 512, 0 },
    { "random up to 4096", 4096, 0 }, { "blocks of 1000 beyond a maximum of 64", 64, 1000 },
};

void prepare (FirEngine& engine, int maximum, int numChannels, const Responses& responses)
{
    std::vector<std::span<const float>> spans;

    for (const auto& r : responses)
        spans.emplace_back (r);

    engine.prepare (maximum, numChannels, spans);
}

Outputs unwrittenOutputs (int numResponses, const Signal& input)
{
    return Outputs ((size_t) numResponses, Signal (input.size(), std::vector<float> (input[0].size(), -1.0f)));
}

// One block: samples start ... start + n - 1 of every channel.
void processRange (FirEngine& engine, const Signal& input, Outputs& outputs, int start, int n)
{
    std::vector<const float*> in;
    std::vector<std::vector<float*>> out (outputs.size());
    std::vector<float* const*> outPointers;

    for (const auto& channel : input)
        in.push_back (channel.data() + start);

    for (size_t k = 0; k < outputs.size(); ++k)
    {
        for (auto& channel : outputs[k])
            out[k].push_back (channel.data() + start);

        outPointers.push_back (out[k].data());
    }

    engine.process (in.data(), outPointers.data(), (int) input.size(), n);
}

// Block lengths of the pattern for a signal of `length` samples.
std::vector<int> blockLengths (const Pattern& pattern, int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> sizes (0, pattern.maximum);
    std::vector<int> lengths;

    for (int start = 0; start < length;)
    {
        const int n = std::min (pattern.blockSize > 0 ? pattern.blockSize : sizes (random), length - start);
        lengths.push_back (n);
        start += n;
    }

    return lengths;
}

// Runs the whole signal through the engine in the pattern's blocks; returns every output.
Outputs run (FirEngine& engine, const Signal& input, const Pattern& pattern, int numResponses, unsigned seed = 1)
{
    auto outputs = unwrittenOutputs (numResponses, input);
    int start = 0;

    for (const int n : blockLengths (pattern, (int) input[0].size(), seed))
    {
        processRange (engine, input, outputs, start, n);
        start += n;
    }

    return outputs;
}

// out[n] = sum over j of h[j] x[n - j], in double.
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> out (x.size(), 0.0);

    for (size_t i = 0; i < x.size(); ++i)
    {
        if (x[i] == 0.0f)
            continue;

        const double xi = x[i];
        const size_t count = std::min (h.size(), x.size() - i);
        double* o = out.data() + i;

        for (size_t j = 0; j < count; ++j)
            o[j] += xi * (double) h[j];
    }

    return out;
}

float peakOf (const Signal& signal)
{
    float peak = 0.0f;

    for (const auto& channel : signal)
        for (const float x : channel)
            peak = std::max (peak, std::abs (x));

    return peak;
}

// Largest error of any output sample against the direct convolutions, over the input's peak.
double worstRelativeError (const Outputs& outputs, const std::vector<Signal>& references, float inputPeak)
{
    double worst = 0.0;

    for (size_t k = 0; k < outputs.size(); ++k)
        for (size_t c = 0; c < outputs[k].size(); ++c)
            for (size_t n = 0; n < outputs[k][c].size(); ++n)
            {
                const double error = std::abs ((double) outputs[k][c][n] - (double) references[k][c][n]);
                worst = std::isnan (error) ? 1.0e9 : std::max (worst, error);
            }

    return worst / inputPeak;
}

std::vector<Signal> referencesFor (const Signal& input, const Responses& responses)
{
    std::vector<Signal> references;

    for (const auto& h : responses)
    {
        auto& byChannel = references.emplace_back();

        for (const auto& x : input)
        {
            const auto exact = directConvolution (x, h);
            byChannel.emplace_back (exact.begin(), exact.end());
        }
    }

    return references;
}

Signal noise (int numChannels, int length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> values (-amplitude, amplitude);
    Signal signal ((size_t) numChannels, std::vector<float> ((size_t) length));

    for (auto& channel : signal)
        for (auto& x : channel)
            x = values (random);

    return signal;
}

// An impulse at sample 0 of channel 0 and a smaller one later in channel 1.
Signal impulses (int length)
{
    Signal signal (2, std::vector<float> ((size_t) length, 0.0f));
    signal[0][0] = 1.0f;
    signal[1][(size_t) length / 3] = -0.5f;
    return signal;
}

// Long enough for an impulse at sample 0 to bring out every response whole.
int lengthToCover (const Responses& responses)
{
    size_t longest = 0;

    for (const auto& r : responses)
        longest = std::max (longest, r.size());

    return (int) longest + 3000;
}

// Noise runs through both levels for several of their partitions, but is kept short: its
// reference is a direct convolution.
constexpr int noiseLength = 8000;
} // namespace

// Noise and impulses, every band response at every rate, every block pattern: each output
// sample within 1e-5 of the input's peak of the exact convolution; an impulse at sample 0 comes
// out at sample 0 as the response's first tap.
TEST (FirEngine, BandResponsesRunExactlyAtEveryRateAndBlockPattern)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto responses = bandResponses (rate);
        struct Input
        {
            const char* name;
            Signal signal;
        };

        const Input inputs[] { { "noise", noise (2, noiseLength, 7) },
                               { "impulses", impulses (lengthToCover (responses)) } };

        for (const auto& input : inputs)
        {
            const auto references = referencesFor (input.signal, responses);

            for (const auto& pattern : patterns)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << input.name << ", " << pattern.name);
                FirEngine engine;
                prepare (engine, pattern.maximum, 2, responses);
                ASSERT_TRUE (engine.isPrepared());
                const auto outputs = run (engine, input.signal, pattern, (int) responses.size());

                EXPECT_LT (worstRelativeError (outputs, references, peakOf (input.signal)), 1e-5);

                if (input.signal[0][0] != 0.0f)
                {
                    for (size_t k = 0; k < responses.size(); ++k)
                        EXPECT_NEAR (outputs[k][0][0], responses[k][0], 1e-6f) << "band " << k;
                }
            }
        }
    }
}

// Responses of lengths around the partition sizes, with a first tap that must show at once, on
// one and on three channels.
TEST (FirEngine, AnyResponseLengthAndChannelCount)
{
    const int lengths[] { 1, 3, 63, 64, 65, 1025, 4100, 6000 };
    Responses responses;
    std::mt19937 random (3);
    std::uniform_real_distribution<float> taps (-0.3f, 0.3f);

    for (const int length : lengths)
    {
        auto& r = responses.emplace_back ((size_t) length);

        for (auto& tap : r)
            tap = taps (random);

        r[0] = 0.75f;
    }

    for (const int numChannels : { 1, 3 })
    {
        auto input = noise (numChannels, lengthToCover (responses), 11);
        input[0][0] = 1.0f;
        const auto references = referencesFor (input, responses);

        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (testing::Message() << numChannels << " channels, " << pattern.name);
            FirEngine engine;
            prepare (engine, pattern.maximum, numChannels, responses);
            const auto outputs = run (engine, input, pattern, (int) responses.size(), 5);
            EXPECT_LT (worstRelativeError (outputs, references, peakOf (input)), 1e-5);

            // The first output sample: the impulse times the first tap, plus nothing earlier.
            for (size_t k = 0; k < responses.size(); ++k)
                EXPECT_NEAR (outputs[k][0][0], 0.75f, 1e-6f) << "response " << k;
        }
    }

    // Fewer responses than the engine takes.
    const Responses three (responses.begin(), responses.begin() + 3);
    const auto input = noise (2, 3000, 13);
    FirEngine engine;
    prepare (engine, 128, 2, three);
    EXPECT_EQ (engine.getNumResponses(), 3);
    EXPECT_LT (worstRelativeError (run (engine, input, patterns[5], 3), referencesFor (input, three), peakOf (input)),
               1e-5);
}

// The partition follows the announced maximum, within 64 ... 1024, and a maximum of 0 or less is
// taken as 1; long responses at small partitions get a second level.
TEST (FirEngine, PartitionsFollowTheMaximumBlock)
{
    const auto responses = bandResponses (48000.0);
    const struct
    {
        int maximum, partition;
    } rows[] { { -5, 64 },   { 0, 64 },    { 1, 64 },      { 64, 64 },     { 65, 128 },
               { 100, 128 }, { 512, 512 }, { 1000, 1024 }, { 4096, 1024 }, { std::numeric_limits<int>::max(), 1024 } };

    for (const auto& row : rows)
    {
        FirEngine engine;
        prepare (engine, row.maximum, 2, responses);
        EXPECT_EQ (engine.getPartitionSize(), row.partition) << row.maximum;
    }

    const auto long96k = bandResponses (96000.0);
    FirEngine small;
    prepare (small, 64, 2, long96k);
    EXPECT_GT (small.getTailPartitionSize(), 64);
    EXPECT_GT (small.getMemorySize(), 0u);

    for (int k = 0; k < BandSplit::numBands; ++k)
        EXPECT_EQ (small.getResponseLength (k), (int) long96k[(size_t) k].size());
}

// A block whose output shows a non-finite value makes the engine start again from silence: every
// later output is bit for bit what an engine started at the next block gives. NaN and infinity
// show in the block they arrive in; a huge finite sample shows once the transforms overflow.
TEST (FirEngine, NonFiniteOutputRestartsFromSilence)
{
    const auto responses = bandResponses (48000.0);
    const struct
    {
        float value;
        bool showsAtOnce;
    } bads[] { { std::numeric_limits<float>::quiet_NaN(), true },
               { std::numeric_limits<float>::infinity(), true },
               { -std::numeric_limits<float>::max(), false } };

    for (const auto& pattern : { patterns[0], patterns[3], patterns[5] })
    {
        for (const auto& bad : bads)
        {
            SCOPED_TRACE (testing::Message() << pattern.name << ", " << bad.value);
            constexpr int length = 20000, badAt = 7123;
            auto input = noise (2, length, 17);
            input[1][badAt] = bad.value;
            input[0][badAt + 5] = bad.value;

            FirEngine engine;
            prepare (engine, pattern.maximum, 2, responses);
            auto outputs = unwrittenOutputs (BandSplit::numBands, input);
            const auto lengths = blockLengths (pattern, length, 23);
            int start = 0, restart = -1;

            for (const int n : lengths)
            {
                processRange (engine, input, outputs, start, n);
                start += n;

                for (const auto& byChannel : outputs)
                    for (const auto& channel : byChannel)
                        if (! std::all_of (channel.begin() + start - n, channel.begin() + start,
                                           [] (float y) { return std::isfinite (y); }))
                            restart = start;
            }

            // Shown, and gone again well before the end.
            ASSERT_GT (restart, badAt);
            ASSERT_LT (restart, length - 5000);

            if (bad.showsAtOnce)
            {
                EXPECT_LE (restart, badAt + 5 + std::max (pattern.maximum, 1));
            }

            // The same blocks from the restart on, into an engine started there.
            FirEngine fresh;
            prepare (fresh, pattern.maximum, 2, responses);
            auto freshOutputs = unwrittenOutputs (BandSplit::numBands, input);
            start = 0;

            for (const int n : lengths)
            {
                if (start >= restart)
                    processRange (fresh, input, freshOutputs, start, n);

                start += n;
            }

            for (int k = 0; k < BandSplit::numBands; ++k)
                for (int c = 0; c < 2; ++c)
                    EXPECT_EQ (std::memcmp (outputs[(size_t) k][(size_t) c].data() + restart,
                                            freshOutputs[(size_t) k][(size_t) c].data() + restart,
                                            sizeof (float) * (size_t) (length - restart)),
                               0)
                        << "band " << k << ", channel " << c;
        }
    }
}

// reset() is a start from silence, too.
TEST (FirEngine, ResetEqualsAFreshEngine)
{
    const auto responses = bandResponses (44100.0);
    const auto input = noise (2, 7000, 29);
    FirEngine used, fresh;
    prepare (used, 100, 2, responses);
    prepare (fresh, 100, 2, responses);
    run (used, noise (2, 3333, 31), patterns[2], BandSplit::numBands);
    used.reset();

    const auto a = run (used, input, patterns[5], BandSplit::numBands, 37);
    const auto b = run (fresh, input, patterns[5], BandSplit::numBands, 37);

    for (int k = 0; k < BandSplit::numBands; ++k)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (a[(size_t) k][(size_t) c], b[(size_t) k][(size_t) c]) << "band " << k << ", channel " << c;
}

// Unprepared, the engine writes nothing; prepared for one channel, it leaves a second alone.
TEST (FirEngine, LeavesAloneWhatItWasNotPreparedFor)
{
    const auto input = noise (2, 256, 41);
    const Pattern block { "one block", 256, 256 };

    FirEngine unprepared;
    EXPECT_FALSE (unprepared.isPrepared());
    const auto untouched = run (unprepared, input, block, BandSplit::numBands);

    for (const auto& byChannel : untouched)
        for (const auto& channel : byChannel)
            EXPECT_EQ (channel, std::vector<float> (256, -1.0f));

    FirEngine mono;
    const Responses responses { { 0.5f, 0.25f } };
    prepare (mono, 256, 1, responses);
    const auto outputs = run (mono, input, block, 1);
    EXPECT_EQ (outputs[0][1], std::vector<float> (256, -1.0f));
    EXPECT_NEAR (outputs[0][0][1], 0.5f * input[0][1] + 0.25f * input[0][0], 1e-6f);
}
