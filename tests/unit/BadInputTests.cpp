// Hostile blocks through processBlock: odd lengths, blocks before preparation or beyond the
// prepared size, non-finite and huge samples. The host's buffer must come back bit for bit, and
// bad samples must be forgotten once they have left the analysers' windows.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int preparedBlockSize = 4800;

// Samples no meter may trip over: NaNs with their own payloads (quiet and signalling, either
// sign), infinities, huge and tiny values, negative zero.
const float badSamples[] = {
    std::bit_cast<float> (0x7fc00001u),
    std::bit_cast<float> (0xffc12345u),
    std::bit_cast<float> (0x7f800001u),
    std::bit_cast<float> (0xff80beefu),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    1.0e30f,
    -1.0e30f,
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    1.0e-40f,
    -0.0f,
};
constexpr int numBadSamples = (int) std::size (badSamples);

float badSample (int c, int i)
{
    return badSamples[(i + 5 * c) % numBadSamples];
}
float cleanSample (int c, int i)
{
    return (float) (((std::int64_t) i * 7919 + c * 3079) % 2001 - 1000) * 4.0e-4f;
}

enum class Mode
{
    none,
    eco,
    lin
};

const char* nameOf (Mode mode)
{
    return mode == Mode::none ? "no band split" : mode == Mode::eco ? "eco" : "lin";
}

void setParameter (TarsiverAudioProcessor& processor, const char* id, bool on)
{
    processor.valueTreeState.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void selectMode (TarsiverAudioProcessor& processor, Mode mode)
{
    setParameter (processor, "lin", mode == Mode::lin);
    setParameter (processor, "eco", mode == Mode::eco);
}

// Runs one block and checks that neither the host's samples (compared as bytes, so NaN payloads
// count) nor the MIDI buffer changed.
void processAndExpectUntouched (TarsiverAudioProcessor& processor, juce::AudioBuffer<float>& block)
{
    std::vector<std::vector<float>> before;

    for (int c = 0; c < block.getNumChannels(); ++c)
        before.emplace_back (block.getReadPointer (c), block.getReadPointer (c) + block.getNumSamples());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (block, midi);

    for (int c = 0; c < block.getNumChannels(); ++c)
        ASSERT_TRUE (block.getNumSamples() == 0
                     || std::memcmp (before[(size_t) c].data(), block.getReadPointer (c),
                                     sizeof (float) * (size_t) block.getNumSamples())
                            == 0)
            << "channel " << c;

    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn());
}

juce::AudioBuffer<float> makeBlock (int numChannels, int numSamples, const std::function<float (int, int)>& signal)
{
    juce::AudioBuffer<float> block (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            block.setSample (c, i, signal (c, i));

    return block;
}

struct BlockCase
{
    const char* name;
    int numChannels;
    int numSamples;
};

// Lengths a host should not send, and some it may: empty, single samples, odd sizes, longer than
// prepared, and channel counts that do not match the layout.
const BlockCase blockCases[] = {
    { "0 samples", 2, 0 },
    { "1 sample", 2, 1 },
    { "7 samples", 2, 7 },
    { "333 samples", 2, 333 },
    { "full size", 2, preparedBlockSize },
    { "longer than prepared", 2, 3 * preparedBlockSize + 11 },
    { "1 sample again", 2, 1 },
    { "one channel only", 1, 500 },
    { "no channel", 0, 64 },
    { "three channels", 3, 100 },
};

void runBlockCases (TarsiverAudioProcessor& processor)
{
    for (const auto& c : blockCases)
    {
        for (const auto* signalName : { "bad", "clean" })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", " << signalName << " samples");
            auto block = makeBlock (c.numChannels, c.numSamples, signalName[0] == 'b' ? badSample : cleanSample);
            processAndExpectUntouched (processor, block);
        }
    }
}

// Every read-out of two analysers, compared exactly.
void expectSameReadOuts (LevelAnalyser& a, LevelAnalyser& b)
{
    for (int c = 0; c < a.numChannels; ++c)
    {
        const float levelA = a.getLevelDb (c), levelB = b.getLevelDb (c);
        EXPECT_EQ (std::bit_cast<std::uint32_t> (levelA), std::bit_cast<std::uint32_t> (levelB))
            << levelA << " " << levelB;
        EXPECT_EQ (
            std::memcmp (a.slots.getReadPointer (c), b.slots.getReadPointer (c), sizeof (float) * (size_t) a.numSlots),
            0);
    }

    a.updateStatistics();
    b.updateStatistics();
    EXPECT_EQ (std::memcmp (a.histogram, b.histogram, sizeof (a.histogram)), 0);
    EXPECT_EQ (std::memcmp (a.extremesDb, b.extremesDb, sizeof (a.extremesDb)), 0);
    EXPECT_EQ (std::memcmp (a.meanDb, b.meanDb, sizeof (a.meanDb)), 0);
    EXPECT_EQ (std::memcmp (a.percentilesDb, b.percentilesDb, sizeof (a.percentilesDb)), 0);
    EXPECT_EQ (std::memcmp (a.waveform, b.waveform, sizeof (a.waveform)), 0);
    EXPECT_EQ (a.waveformIndex, b.waveformIndex);
}

// Feeds two processors the same clean signal for the given time, except that one of them gets a
// burst of bad samples in its first second.
void feedWithAndWithoutBurst (TarsiverAudioProcessor& clean, TarsiverAudioProcessor& burst, int seconds)
{
    const int totalSamples = seconds * (int) rate;
    constexpr int burstStart = 10000, burstLength = 3000;

    juce::AudioBuffer<float> cleanBlock (2, preparedBlockSize), burstBlock (2, preparedBlockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < totalSamples; start += preparedBlockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < preparedBlockSize; ++i)
            {
                const int n = start + i;
                const bool inBurst = n >= burstStart && n < burstStart + burstLength;
                cleanBlock.setSample (c, i, cleanSample (c, n));
                burstBlock.setSample (c, i, inBurst ? badSample (c, n) : cleanSample (c, n));
            }

        clean.processBlock (cleanBlock, midi);
        burst.processBlock (burstBlock, midi);
    }
}
} // namespace

TEST (BadInput, HostBufferComesBackUntouchedInEveryMode)
{
    for (const auto mode : { Mode::none, Mode::eco, Mode::lin })
    {
        for (const bool freeze : { false, true })
        {
            SCOPED_TRACE (testing::Message() << nameOf (mode) << (freeze ? ", frozen" : ""));
            TarsiverAudioProcessor processor;
            selectMode (processor, mode);
            setParameter (processor, "freeze", freeze);
            processor.prepareToPlay (rate, preparedBlockSize);
            runBlockCases (processor);
        }
    }
}

TEST (BadInput, BlocksBeforePreparationAreLeftAloneAndIgnored)
{
    for (const auto mode : { Mode::none, Mode::eco, Mode::lin })
    {
        SCOPED_TRACE (nameOf (mode));
        TarsiverAudioProcessor processor;
        selectMode (processor, mode);
        runBlockCases (processor);

        EXPECT_EQ (processor.modeInitialised, 1);

        for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
        {
            EXPECT_EQ (processor.analysers3s[k].getLevelDb (0), -200.0f);
            EXPECT_EQ (processor.analysers15s[k].getLevelDb (1), -200.0f);
        }

        EXPECT_EQ (processor.loudnessMeter.getLoudness(), -200.0f);

        // Nothing was prepared to filter: every band holds the last block's full-band copy.
        const auto& work = processor.workBuffer;
        ASSERT_GT (work.getNumSamples(), 0);

        for (const auto& band : processor.bandSplit.bandBuffers)
            for (int c = 0; c < work.getNumChannels(); ++c)
                EXPECT_EQ (std::memcmp (band.getReadPointer (c), work.getReadPointer (c),
                                        sizeof (float) * (size_t) work.getNumSamples()),
                           0);
    }
}

TEST (BadInput, MonoLayoutTakesTheSameBlocks)
{
    TarsiverAudioProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    processor.prepareToPlay (rate, preparedBlockSize);
    runBlockCases (processor);
}

TEST (BadInput, OddSampleRatesPassAudioThrough)
{
    for (const double sampleRate : { 8000.0, 11025.0, 44100.5, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        TarsiverAudioProcessor processor;
        selectMode (processor, Mode::none);
        processor.prepareToPlay (sampleRate, 1024);

        auto block = makeBlock (2, 1024, cleanSample);

        for (int i = 0; i < 20; ++i)
            processAndExpectUntouched (processor, block);

        EXPECT_TRUE (std::isfinite (processor.analysers3s[8].getLevelDb (0)));
        EXPECT_GT (processor.analysers3s[8].getLevelDb (0), -200.0f);
    }
}

TEST (BadInput, OddMaximumBlockSizesStillPrepare)
{
    // Zero and negative maximums give buffers of no samples, and filters and the FIR engine
    // prepared for one sample.
    for (const int maximum : { 0, -1, 1, 3 })
    {
        SCOPED_TRACE (maximum);
        TarsiverAudioProcessor processor; // "lin" on by default
        processor.prepareToPlay (rate, maximum);
        EXPECT_EQ (processor.currentBlockSize, maximum);
        EXPECT_EQ (processor.isPrepared, 1);
        EXPECT_EQ (processor.bandSplit.bandBuffers[0].getNumSamples(), std::max (maximum, 0));
        EXPECT_EQ (processor.bandSplit.firEngine.getPartitionSize(), FirEngine::minPartitionSize);

        for (const int length : { 0, 1, 7, 64, 4096 })
            for (const auto signal : { badSample, cleanSample })
            {
                auto block = makeBlock (2, length, signal);
                processAndExpectUntouched (processor, block);
            }
    }
}

TEST (BadInput, FullBandForgetsABurstOnceItLeavesTheWindow)
{
    TarsiverAudioProcessor clean, burst;

    for (auto* processor : { &clean, &burst })
    {
        selectMode (*processor, Mode::none);
        processor->prepareToPlay (rate, preparedBlockSize);
    }

    feedWithAndWithoutBurst (clean, burst, 16);

    // Without a band split every analyser measures the full band.
    for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
    {
        SCOPED_TRACE (k);
        expectSameReadOuts (clean.analysers3s[k], burst.analysers3s[k]);
        expectSameReadOuts (clean.analysers15s[k], burst.analysers15s[k]);
    }
}

TEST (BadInput, BandReadOutsRecoverFromABurst)
{
    for (const auto mode : { Mode::eco, Mode::lin })
    {
        SCOPED_TRACE (nameOf (mode));
        TarsiverAudioProcessor clean, burst;

        for (auto* processor : { &clean, &burst })
        {
            selectMode (*processor, mode);
            processor->prepareToPlay (rate, preparedBlockSize);
        }

        // The 3 s windows are enough here: they have moved past the burst and the filters' tails.
        feedWithAndWithoutBurst (clean, burst, 5);
        expectSameReadOuts (clean.analysers3s[8], burst.analysers3s[8]);

        for (int k = 0; k < TarsiverAudioProcessor::numBands; ++k)
        {
            SCOPED_TRACE (k);

            for (int c = 0; c < 2; ++c)
            {
                const float level = burst.analysers3s[k].getLevelDb (c);
                EXPECT_TRUE (std::isfinite (level));
                EXPECT_NEAR (level, clean.analysers3s[k].getLevelDb (c), 0.01f);
            }
        }
    }
}
