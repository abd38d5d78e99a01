// The eight-band split: kernel design, band responses, the IIR designs, band separation in both
// modes, the FIR engine's responses, low sample rates and recovery from non-finite input.
#include "BandSplit.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr float crossovers[] { 73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f };
constexpr int treeSlot[] { 6, 2, 5, 0, 4, 1, 3 };
constexpr int numBands = TarsiverAudioProcessor::numBands;

enum class Split
{
    none,
    iir,
    fir
};

const char* splitName (Split split)
{
    return split == Split::iir ? "eco" : split == Split::fir ? "lin" : "none";
}

void setParameter (TarsiverAudioProcessor& p, const char* id, bool on)
{
    p.valueTreeState.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// A prepared stereo processor in one mode, fed blocks whose left and right channels carry the
// same signal: the mid channel is the signal, the side channel silence.
struct Rig
{
    Rig (Split split, double rate, int block = 512) : sampleRate (rate), blockSize (block), buffer (2, block)
    {
        if (split == Split::iir)
            setParameter (*p, "eco", true);
        else if (split == Split::none)
            setParameter (*p, "lin", false);

        p->prepareToPlay (rate, block);
    }

    template <typename Signal>
    void feed (int numSamples, Signal&& signal)
    {
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int n = std::min (blockSize, numSamples - done);
            buffer.setSize (2, n, false, false, true);

            for (int i = 0; i < n; ++i)
            {
                const float x = signal (position + i);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            p->processBlock (buffer, midi);
            position += n;
        }
    }

    void feedSeconds (double seconds, const std::function<float (int64_t)>& signal)
    {
        feed ((int) (seconds * sampleRate), signal);
    }

    float bandLevel (int band) const { return p->analysers3s[band].getLevelDb (0); }

    std::unique_ptr<TarsiverAudioProcessor> p = std::make_unique<TarsiverAudioProcessor>();
    double sampleRate;
    int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int64_t position = 0;
};

std::function<float (int64_t)> sine (double frequency, double rate, float amplitude = 0.5f)
{
    return [=] (int64_t n)
    { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) n / rate); };
}

std::function<float (int64_t)> noise (unsigned seed)
{
    auto rng = std::make_shared<std::mt19937> (seed);
    return [rng] (int64_t) { return std::uniform_real_distribution<float> (-0.5f, 0.5f) (*rng); };
}

// Geometric centre of each band; the outer bands are taken to span 20 Hz ... 73 Hz and
// 7700 Hz ... 20 kHz.
double bandCentre (int band)
{
    const double lower = band == 0 ? 20.0 : crossovers[band - 1];
    const double upper = band == numBands - 1 ? 20000.0 : crossovers[band];
    return std::sqrt (lower * upper);
}

// The direct sum in its defined order: out[i] = sum over k <= min(lh - 1, i) of h[k] * x[i - k].
std::vector<float> directConvolution (const std::vector<float>& x, const float* h, int lh)
{
    std::vector<float> out (x.size());

    for (size_t i = 0; i < x.size(); ++i)
    {
        float sum = 0.0f;

        for (size_t k = 0; k <= std::min ((size_t) lh - 1, i); ++k)
            sum += h[k] * x[i - k];

        out[i] = sum;
    }

    return out;
}

const juce::AudioBuffer<float>& bandKernel (const TarsiverAudioProcessor& p, int band, int stage)
{
    // Tree path of each band: root, second level, third level.
    static constexpr int slots[numBands][3] { { 0, 2, 6 }, { 0, 2, 6 }, { 0, 2, 5 }, { 0, 2, 5 },
                                              { 0, 1, 4 }, { 0, 1, 4 }, { 0, 1, 3 }, { 0, 1, 3 } };
    const bool lowPass = ((band >> (2 - stage)) & 1) == 0;
    const int slot = slots[band][stage];
    return lowPass ? p.bandSplit.firLowPassKernels[slot] : p.bandSplit.firHighPassKernels[slot];
}

std::vector<float> referenceResponse (const TarsiverAudioProcessor& p, int band)
{
    const auto& a = bandKernel (p, band, 0);
    const auto& b = bandKernel (p, band, 1);
    const auto& c = bandKernel (p, band, 2);
    std::vector<float> x ((size_t) (a.getNumSamples() + b.getNumSamples() + c.getNumSamples() - 2), 0.0f);
    std::copy (a.getReadPointer (0), a.getReadPointer (0) + a.getNumSamples(), x.begin());
    x = directConvolution (x, b.getReadPointer (0), b.getNumSamples());
    return directConvolution (x, c.getReadPointer (0), c.getNumSamples());
}
// A band split on its own, prepared and designed for the rate.
struct Designed
{
    Designed (double rate, int maximumBlock = 512, int numChannels = 2)
    {
        split.prepare ({ rate, (juce::uint32) std::max (maximumBlock, 1), (juce::uint32) numChannels },
                       std::max (maximumBlock, 0));
        split.setCrossovers (rate, crossovers);
    }

    BandSplit split;
};

juce::AudioBuffer<float> noiseBlock (int numChannels, int numSamples, unsigned seed)
{
    juce::AudioBuffer<float> block (numChannels, numSamples);
    auto signal = noise (seed);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample (c, i, signal (0));

    return block;
}

bool sameSamples (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int channel)
{
    return std::memcmp (a.getReadPointer (channel, aStart), b.getReadPointer (channel),
                        sizeof (float) * (size_t) b.getNumSamples())
           == 0;
}
} // namespace

TEST (BandSplit, KernelDesignWorkedValues)
{
    struct Row
    {
        double rate;
        int lengths[7];
        int centres[7];
        int responseLengths[numBands];
    };

    const Row rows[] {
        { 44100.0,
          { 3624, 1764, 588, 278, 120, 64, 34 },
          { 1812, 882, 294, 139, 60, 32, 17 },
          { 5664, 5664, 2628, 2628, 460, 460, 374, 374 } },
        { 48000.0,
          { 3945, 1920, 640, 303, 130, 70, 37 },
          { 1973, 960, 320, 152, 65, 35, 19 },
          { 6166, 6166, 2861, 2861, 501, 501, 408, 408 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        TarsiverAudioProcessor p;
        p.prepareToPlay (row.rate, 512);

        for (int k = 0; k < 7; ++k)
        {
            SCOPED_TRACE (crossovers[k]);
            const auto& lowPass = p.bandSplit.firLowPassKernels[treeSlot[k]];
            const auto& highPass = p.bandSplit.firHighPassKernels[treeSlot[k]];
            const int n = lowPass.getNumSamples();
            ASSERT_EQ (n, row.lengths[k]);
            ASSERT_EQ (highPass.getNumSamples(), n);

            const float* h = lowPass.getReadPointer (0);
            const float* g = highPass.getReadPointer (0);
            float lowSum = 0.0f, highSum = 0.0f;

            for (int i = 0; i < n; ++i)
            {
                lowSum += h[i];
                highSum += g[i];

                if (i == row.centres[k])
                    EXPECT_NEAR (h[i] + g[i], 1.0f, 1e-6f);
                else
                    EXPECT_EQ (h[i] + g[i], 0.0f) << "tap " << i;
            }

            EXPECT_NEAR (lowSum, 1.0f, 1e-5f);
            EXPECT_NEAR (highSum, 0.0f, 1e-5f);
            EXPECT_NEAR (h[0], 0.0f, 1e-7f);
            EXPECT_NEAR (h[n - 1], 0.0f, 1e-7f);
            // The centre tap is the largest.
            EXPECT_EQ (std::max_element (h, h + n) - h, row.centres[k]);
        }

        // The band split keeps the whole responses, and its engine runs them.
        for (int band = 0; band < numBands; ++band)
        {
            EXPECT_EQ (p.bandSplit.bandImpulseResponses[band].getNumSamples(), row.responseLengths[band])
                << "band " << band;
            EXPECT_EQ (p.bandSplit.firEngine.getResponseLength (band), row.responseLengths[band]) << "band " << band;
        }
    }
}

TEST (BandSplit, DegenerateCutoffs)
{
    juce::AudioBuffer<float> lowPass, highPass;

    for (const float cutoff : { 0.0f, -0.25f, std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (cutoff);
        designCrossoverKernels (lowPass, highPass, cutoff, 6000.0f, 0.5f);
        ASSERT_EQ (lowPass.getNumSamples(), 10);
        ASSERT_EQ (highPass.getNumSamples(), 10);

        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ (lowPass.getSample (0, i), 0.0f);
            EXPECT_EQ (highPass.getSample (0, i), i == 5 ? 1.0f : 0.0f);
        }
    }

    juce::AudioBuffer<float> halfLow, halfHigh;
    designCrossoverKernels (halfLow, halfHigh, 0.5f, 6000.0f, 0.5f);
    designCrossoverKernels (lowPass, highPass, 0.6f, 6000.0f, 0.5f);
    ASSERT_EQ (halfLow.getNumSamples(), 12);
    ASSERT_EQ (lowPass.getNumSamples(), 12);
    EXPECT_EQ (std::memcmp (halfLow.getReadPointer (0), lowPass.getReadPointer (0), 12 * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (halfHigh.getReadPointer (0), highPass.getReadPointer (0), 12 * sizeof (float)), 0);
    // At half the sampling rate the low-pass is a unit impulse at the centre, 6.
    EXPECT_NEAR (halfLow.getSample (0, 6), 1.0f, 1e-6f);
}

// The responses are the exact direct convolution a * b * c, terms added in increasing order.
TEST (BandSplit, BandResponsesAreTheDirectConvolution)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> response;

    for (int band = 0; band < numBands; ++band)
    {
        SCOPED_TRACE (band);
        convolveKernels (response, bandKernel (p, band, 0), bandKernel (p, band, 1), bandKernel (p, band, 2));
        const auto expected = referenceResponse (p, band);
        ASSERT_EQ ((size_t) response.getNumSamples(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (response.getSample (0, (int) i), expected[i]) << "sample " << i;
    }
}

// The response is written after its buffer was cleared, so the buffer does not report itself
// silent: its magnitude reads the samples and a copy of it carries them.
TEST (BandSplit, ConvolvedResponseIsNotMarkedSilent)
{
    juce::AudioBuffer<float> a (1, 3), b (1, 2), c (1, 2), result (1, 7);
    const float aTaps[] { 1.0f, 0.5f, 0.25f }, bTaps[] { 1.0f, -1.0f }, cTaps[] { 0.5f, 0.5f };
    a.copyFrom (0, 0, aTaps, 3);
    b.copyFrom (0, 0, bTaps, 2);
    c.copyFrom (0, 0, cTaps, 2);
    result.clear();

    convolveKernels (result, a, b, c);

    // (1, 0.5, 0.25) * (1, -1) = (1, -0.5, -0.25, -0.25); then * (0.5, 0.5).
    const float expected[] { 0.5f, 0.25f, -0.375f, -0.25f, -0.125f };
    ASSERT_EQ (result.getNumSamples(), 5);
    EXPECT_FALSE (result.hasBeenCleared());
    EXPECT_EQ (result.getMagnitude (0, 0, 5), 0.5f);

    juce::AudioBuffer<float> copy;
    copy.makeCopyOf (result);

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (result.getSample (0, i), expected[i]) << i;
        EXPECT_EQ (copy.getSample (0, i), expected[i]) << i;
    }
}

// Every crossover's IIR pair is exactly the framework's second-order design at the rate; a
// crossover at or above the Nyquist frequency is designed at 0.45 times the rate instead.
TEST (BandSplit, IirCoefficientsAreTheFrameworkDesigns)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        Designed designed (rate);
        auto& split = designed.split;
        EXPECT_EQ (split.iirChannels, 2);

        for (int k = 0; k < BandSplit::numCrossovers; ++k)
        {
            SCOPED_TRACE (crossovers[k]);
            const float frequency = crossovers[k] < 0.5 * rate ? crossovers[k] : (float) (0.45 * rate);
            EXPECT_EQ (split.iirLowPass[k].state->coefficients,
                       Coefficients::makeLowPass (rate, frequency)->coefficients);
            EXPECT_EQ (split.iirHighPass[k + 1].state->coefficients,
                       Coefficients::makeHighPass (rate, frequency)->coefficients);
        }
    }
}

// The IIR sets filter as many channels as they were prepared for, whatever the block brings;
// before any preparation neither mode touches the copies.
TEST (BandSplit, FiltersOnlyThePreparedChannels)
{
    const auto input = noiseBlock (2, 256, 43);

    for (const int mode : { (int) ProcessingMode::iirBandSplit, (int) ProcessingMode::firBandSplit })
    {
        SCOPED_TRACE (mode);
        BandSplit unprepared;
        unprepared.process (input, mode);

        Designed mono (48000.0, 256, 1);
        mono.split.process (input, mode);

        for (int band = 0; band < numBands; ++band)
        {
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE (sameSamples (unprepared.bandBuffers[band], 0, input, c)) << band;

            EXPECT_FALSE (sameSamples (mono.split.bandBuffers[band], 0, input, 0)) << band;
            EXPECT_TRUE (sameSamples (mono.split.bandBuffers[band], 0, input, 1)) << band;
        }
    }
}

// A block longer than the prepared maximum, which a host should not send, is filtered exactly
// as the same samples in blocks of the prepared size.
TEST (BandSplit, BlocksBeyondThePreparedSizeAreFilteredWhole)
{
    constexpr int maximum = 64, length = 3 * maximum * 5 + 11;
    const auto input = noiseBlock (2, length, 47);

    for (const int mode : { (int) ProcessingMode::iirBandSplit, (int) ProcessingMode::firBandSplit })
    {
        SCOPED_TRACE (mode);
        Designed whole (48000.0, maximum), pieces (48000.0, maximum);
        whole.split.process (input, mode);

        for (int start = 0; start < length; start += maximum)
        {
            juce::AudioBuffer<float> piece (2, std::min (maximum, length - start));

            for (int c = 0; c < 2; ++c)
                piece.copyFrom (c, 0, input, c, start, piece.getNumSamples());

            pieces.split.process (piece, mode);

            for (int band = 0; band < numBands; ++band)
                for (int c = 0; c < 2; ++c)
                    ASSERT_TRUE (sameSamples (whole.split.bandBuffers[band], start, pieces.split.bandBuffers[band], c))
                        << "band " << band << ", channel " << c << ", from " << start;
        }
    }
}

// Feeding an impulse through processBlock in the FIR mode gives each band's designed response,
// from the first block after preparation on: the engine is built during preparation.
TEST (BandSplit, FirEnginesRunTheDesignedResponses)
{
    Rig rig (Split::fir, 48000.0, 512);
    std::vector<float> expected[numBands];
    size_t longest = 0;

    for (int band = 0; band < numBands; ++band)
    {
        expected[band] = referenceResponse (*rig.p, band);
        longest = std::max (longest, expected[band].size());
    }

    const int probeLength = (int) longest + rig.blockSize;
    std::vector<float> output[numBands];

    for (int done = 0; done < probeLength; done += rig.blockSize)
    {
        rig.feed (rig.blockSize, [] (int64_t n) { return n == 0 ? 1.0f : 0.0f; });

        for (int band = 0; band < numBands; ++band)
            for (int i = 0; i < rig.blockSize; ++i)
                output[band].push_back (rig.p->bandSplit.bandBuffers[band].getSample (0, i));
    }

    for (int band = 0; band < numBands; ++band)
    {
        SCOPED_TRACE (band);
        float peak = 0.0f, error = 0.0f;

        for (size_t i = 0; i < output[band].size(); ++i)
        {
            const float want = i < expected[band].size() ? expected[band][i] : 0.0f;
            peak = std::max (peak, std::abs (want));
            error = std::max (error, std::abs (output[band][i] - want));
        }

        EXPECT_GT (peak, 1e-3f);
        EXPECT_LT (error, 1e-5f * peak);
    }
}

// A sine at the centre of each band reads highest in that band and clearly lower two or more
// bands away.
TEST (BandSplit, BandsSeparateInBothModes)
{
    struct Case
    {
        Split split;
        float adjacent; // own band minus a neighbouring band, dB, at least
        float twoAway;  // own band minus any band two or more away, dB, at least
    };

    for (const auto& c : { Case { Split::iir, 3.0f, 12.0f }, Case { Split::fir, 20.0f, 35.0f } })
    {
        for (int band = 0; band < numBands; ++band)
        {
            SCOPED_TRACE (testing::Message() << splitName (c.split) << " band " << band);
            Rig rig (c.split, 48000.0);
            rig.feedSeconds (1.0, sine (bandCentre (band), rig.sampleRate));

            const float own = rig.bandLevel (band);
            EXPECT_GT (own, -20.0f);

            for (int other = 0; other < numBands; ++other)
            {
                const float margin = own - rig.bandLevel (other);
                if (std::abs (other - band) == 1)
                {
                    EXPECT_GT (margin, c.adjacent) << "band " << other;
                }
                else if (other != band)
                {
                    EXPECT_GT (margin, c.twoAway) << "band " << other;
                }
            }
        }
    }
}

TEST (BandSplit, NoBandSplitMeasuresTheFullBandEverywhere)
{
    Rig rig (Split::none, 48000.0);
    rig.feedSeconds (0.5, noise (3));
    ASSERT_EQ (rig.p->processingMode.load(), ProcessingMode::noBandSplit);
    const float full = rig.bandLevel (TarsiverAudioProcessor::fullBandIndex);
    EXPECT_GT (full, -30.0f);

    for (int band = 0; band < numBands; ++band)
    {
        EXPECT_EQ (rig.p->analysers3s[band].getLevelDb (0), full) << band;
        EXPECT_EQ (rig.p->analysers15s[band].getLevelDb (1),
                   rig.p->analysers15s[TarsiverAudioProcessor::fullBandIndex].getLevelDb (1));
    }
}

// Crossovers at or above the Nyquist frequency: every band stays finite; in the IIR mode every
// band carries signal, in the FIR mode every band below the Nyquist frequency does.
TEST (BandSplit, LowSampleRatesStayFinite)
{
    for (const double rate : { 8000.0, 11025.0, 16000.0 })
    {
        for (const auto split : { Split::iir, Split::fir })
        {
            SCOPED_TRACE (testing::Message() << splitName (split) << " at " << rate);
            Rig rig (split, rate, 256);
            bool finite = true;
            auto signal = noise (5);

            for (int block = 0; block < (int) rate / 256; ++block)
            {
                rig.feed (256, signal);

                for (const auto& band : rig.p->bandSplit.bandBuffers)
                    for (int ch = 0; ch < band.getNumChannels(); ++ch)
                        for (int i = 0; i < band.getNumSamples(); ++i)
                            finite = finite && std::isfinite (band.getSample (ch, i));
            }

            EXPECT_TRUE (finite);

            for (int band = 0; band < numBands; ++band)
            {
                const bool belowNyquist = band == 0 || crossovers[band - 1] < 0.5 * rate;

                if (split == Split::iir || belowNyquist)
                {
                    EXPECT_GT (rig.bandLevel (band), -100.0f) << "band " << band;
                }
                EXPECT_LT (rig.bandLevel (band), 0.0f) << "band " << band;
            }
        }
    }
}

// A NaN and an infinite sample pass; the host's buffer is untouched, and once the analysers'
// window has moved past them every band reads as it does for the same signal without them.
TEST (BandSplit, NonFiniteInputDoesNotStickInABand)
{
    for (const auto split : { Split::iir, Split::fir })
    {
        SCOPED_TRACE (splitName (split));
        Rig faulty (split, 48000.0), clean (split, 48000.0);
        auto faultySignal = noise (9), cleanSignal = noise (9);

        faulty.feedSeconds (0.5, faultySignal);
        clean.feedSeconds (0.5, cleanSignal);

        // One block with a NaN and an infinity, checked for being passed through untouched.
        juce::AudioBuffer<float> block (2, 512);

        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, faultySignal (0));

        block.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        block.setSample (1, 300, std::numeric_limits<float>::infinity());
        block.setSample (0, 511, std::numeric_limits<float>::infinity());
        juce::AudioBuffer<float> copy (block);
        faulty.p->processBlock (block, faulty.midi);
        EXPECT_EQ (std::memcmp (block.getReadPointer (0), copy.getReadPointer (0), 512 * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (block.getReadPointer (1), copy.getReadPointer (1), 512 * sizeof (float)), 0);
        faulty.position += 512;

        // Keep the twin's noise in step with the faulty one's.
        for (int i = 0; i < 1024; ++i)
            cleanSignal (0);
        clean.feed (512, [&] (int64_t) { return 0.0f; });

        faulty.feedSeconds (3.2, faultySignal);
        clean.feedSeconds (3.2, cleanSignal);

        for (int band = 0; band <= numBands; ++band)
        {
            EXPECT_GT (faulty.bandLevel (band), -60.0f) << "band " << band;
            EXPECT_NEAR (faulty.bandLevel (band), clean.bandLevel (band), 0.5f) << "band " << band;
        }
    }
}
