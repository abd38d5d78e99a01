// processBlock after prepareToPlay: no heap allocation, no lock, no wait on the calling thread,
// for every block length up to the prepared one, in every band-split mode and across mode and
// Freeze switches made through the parameters between blocks (as the host's automation is), and
// for every pattern of block sizes a host may send, at the lowest and the highest common rate.
#include "AllocationCounter.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int preparedBlockSize = 512;

// Block lengths in the order the run uses them: the prepared size, shorter ones, single and
// empty blocks, and back to full size (a copy that grows again within its storage).
const int blockSizes[] = { 512, 512, 256, 1, 0, 511, 512, 7, 0, 1, 128, 512 };

void setParameter (TarsiverAudioProcessor& processor, const char* id, bool on)
{
    processor.valueTreeState.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// With badSamples, a few blocks carry a NaN, an infinity or a huge value, which make the band
// filters start again from rest.
std::vector<juce::AudioBuffer<float>> makeBlocks (int numChannels, bool badSamples)
{
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::Random random (42);

    for (const int size : blockSizes)
    {
        auto& block = blocks.emplace_back (numChannels, size);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < size; ++i)
                block.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        if (badSamples && size > 100 && blocks.size() % 2 == 0)
        {
            block.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
            block.setSample (numChannels - 1, 99, std::numeric_limits<float>::infinity());
            block.setSample (0, size - 1, 1e30f);
        }
    }

    return blocks;
}

struct Counts
{
    std::size_t allocations = 0, deallocations = 0, blockingCalls = 0;
};

// Runs `rounds` passes over the blocks; `betweenBlocks` (round, block index) may change
// parameters. Only the processBlock calls are counted.
Counts run (TarsiverAudioProcessor& processor, int numChannels, int rounds,
            const std::function<void (int, int)>& betweenBlocks = {}, bool badSamples = false)
{
    auto blocks = makeBlocks (numChannels, badSamples);
    juce::MidiBuffer midi;
    midi.ensureSize (64);
    Counts counts;

    for (int round = 0; round < rounds; ++round)
    {
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            if (betweenBlocks)
                betweenBlocks (round, (int) b);

            const AllocationCounter allocations;
            const BlockingCallCounter blockingCalls;
            processor.processBlock (blocks[b], midi);
            counts.allocations += allocations.count();
            counts.deallocations += allocations.deallocations();
            counts.blockingCalls += blockingCalls.count();
        }
    }

    return counts;
}

enum class Mode
{
    none,
    eco,
    lin
};

struct ModeCase
{
    const char* name;
    Mode mode;
    int numChannels;
};

const ModeCase modeCases[] = {
    { "no band split, stereo", Mode::none, 2 }, { "eco, stereo", Mode::eco, 2 }, { "lin, stereo", Mode::lin, 2 },
    { "no band split, mono", Mode::none, 1 },   { "eco, mono", Mode::eco, 1 },   { "lin, mono", Mode::lin, 1 },
};

void selectMode (TarsiverAudioProcessor& processor, Mode mode)
{
    setParameter (processor, "lin", mode == Mode::lin);
    setParameter (processor, "eco", mode == Mode::eco);
}

void prepare (TarsiverAudioProcessor& processor, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout ({ { set }, { set } }));
    processor.prepareToPlay (rate, preparedBlockSize);
}

void expectNone (const Counts& counts)
{
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.deallocations, 0u);
    EXPECT_EQ (counts.blockingCalls, 0u);
}
} // namespace

// Guards the guard: the counters must see what they are meant to see, on this thread only.
TEST (Realtime, CountersSeeAllocationsAndLocksOfThisThreadOnly)
{
    {
        const AllocationCounter allocations;
        juce::AudioBuffer<float> buffer (2, 100); // malloc through the framework's HeapBlock
        auto* volatile object = new int (3);
        delete object;
        std::vector<float> vector (10);
        EXPECT_GE (allocations.count(), 3u);
        EXPECT_GE (allocations.deallocations(), 1u);
    }

    {
        const BlockingCallCounter blockingCalls;
        std::mutex mutex;
        mutex.lock();
        mutex.unlock();
        juce::CriticalSection section;
        const juce::ScopedLock lock (section);
        EXPECT_GE (blockingCalls.count(), 2u);
    }

    std::thread worker;
    const AllocationCounter allocations;
    worker = std::thread ([] { std::vector<int> elsewhere (1000); });
    const auto afterStart = allocations.count();
    worker.join();
    EXPECT_EQ (allocations.count(), afterStart);
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorBlocksInAnyMode)
{
    for (const auto& c : modeCases)
    {
        SCOPED_TRACE (c.name);
        TarsiverAudioProcessor processor;
        selectMode (processor, c.mode);
        prepare (processor, c.numChannels);
        expectNone (run (processor, c.numChannels, 30));
    }
}

TEST (Realtime, ModeAndFreezeSwitchesMidRunStayRealtimeSafe)
{
    for (const int numChannels : { 2, 1 })
    {
        SCOPED_TRACE (numChannels);
        TarsiverAudioProcessor processor;
        selectMode (processor, Mode::none);
        prepare (processor, numChannels);

        // Each round starts by selecting none, eco or lin in turn (none keeps the mode in force
        // once a band split has been chosen), and Freeze toggles every few blocks. The modes
        // come back to filters that resume from their old state.
        const auto switches = [&] (int round, int block)
        {
            if (block == 0)
                selectMode (processor, (Mode) (round % 3));

            if (block % 5 == 2)
                setParameter (processor, "freeze", ! processor.valueTreeState.getRawParameterValue ("freeze")->load());
        };

        expectNone (run (processor, numChannels, 12, switches));
    }
}

TEST (Realtime, BadSamplesRestartTheBandFiltersWithoutAllocating)
{
    for (const auto mode : { Mode::eco, Mode::lin })
    {
        SCOPED_TRACE (mode == Mode::eco ? "eco" : "lin");
        TarsiverAudioProcessor processor;
        selectMode (processor, mode);
        prepare (processor, 2);
        expectNone (run (processor, 2, 10, {}, true));
    }
}

// Fixed block sizes from 1 to 4096 samples and random ones up to the maximum, each with the
// maximum announced at preparation, and blocks longer than it (which a host should not send), at
// 44100 and 192000 Hz. Within one run the mode goes from
// "Lin." to "Eco.", no band split and back to "Lin.", long enough in "Lin." for the FIR engine's
// every level to complete partitions.
TEST (Realtime, EveryBlockPatternInEveryModeStaysRealtimeSafe)
{
    struct Pattern
    {
        int maximum;
        int blockSize; // 0: random, 0 ... maximum
    };

    const Pattern patterns[] { { 1, 1 },   { 64, 64 },  { 100, 100 }, { 512, 512 }, { 4096, 4096 },
                               { 512, 0 }, { 4096, 0 }, { 1, 3 },     { 64, 1000 } };
    constexpr int linSamples = 24000, otherSamples = 6000;
    const struct
    {
        Mode mode;
        int samples;
    } phases[] { { Mode::lin, linSamples },
                 { Mode::eco, otherSamples },
                 { Mode::none, otherSamples },
                 { Mode::lin, otherSamples } };

    juce::AudioBuffer<float> signal (2, linSamples + 3 * otherSamples);
    juce::Random random (3);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (c, i, random.nextFloat() - 0.5f);

    for (const double sampleRate : { 44100.0, 192000.0 })
    {
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (testing::Message()
                          << sampleRate << " Hz, maximum " << pattern.maximum << ", blocks of "
                          << (pattern.blockSize > 0 ? std::to_string (pattern.blockSize) : "random size"));
            TarsiverAudioProcessor processor;
            selectMode (processor, Mode::lin);
            ASSERT_TRUE (processor.setBusesLayout (
                { { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } }));
            processor.prepareToPlay (sampleRate, pattern.maximum);

            std::mt19937 sizes (7);
            juce::MidiBuffer midi;
            Counts counts;
            int start = 0;

            for (const auto& phase : phases)
            {
                selectMode (processor, phase.mode);

                for (const int end = start + phase.samples; start < end;)
                {
                    const int n = std::min (pattern.blockSize > 0
                                                ? pattern.blockSize
                                                : std::uniform_int_distribution<int> (0, pattern.maximum) (sizes),
                                            end - start);
                    juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);

                    const AllocationCounter allocations;
                    const BlockingCallCounter blockingCalls;
                    processor.processBlock (block, midi);
                    counts.allocations += allocations.count();
                    counts.deallocations += allocations.deallocations();
                    counts.blockingCalls += blockingCalls.count();
                    start += n;
                }
            }

            expectNone (counts);
        }
    }
}
