// The audio thread running processBlock while the message thread reads all eighteen analysers
// and the loudness meter, as the editor does, and switches Freeze and the band-split mode
// through the parameters, as clicks do; and instances prepared on several threads at once, as a
// host may activate them. Built under ThreadSanitizer as well.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 1500; // 16 s: both windows fill and wrap while being read

void toggle (TarsiverAudioProcessor& processor, const char* id)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);
}

void runAudio (TarsiverAudioProcessor& processor, std::atomic<int>& blocksDone)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / rate)
        {
            block.setSample (0, i, (float) (0.5 * std::sin (phase)));
            block.setSample (1, i, (float) (0.25 * std::sin (phase * 3.0)));
        }

        processor.processBlock (block, midi);
        blocksDone.store (b + 1, std::memory_order_release);
    }
}

// The statistics fields of an analyser as the last update left them.
struct Statistics
{
    explicit Statistics (const LevelAnalyser& a)
    {
        std::memcpy (histogram, a.histogram, sizeof (histogram));
        std::memcpy (extremes, a.extremesDb, sizeof (extremes));
        std::memcpy (percentiles, a.percentilesDb, sizeof (percentiles));
        std::memcpy (means, a.meanDb, sizeof (means));
    }

    bool operator== (const Statistics&) const = default;

    int histogram[2][LevelAnalyser::histogramBinCount];
    int extremes[2][2];
    int percentiles[2][2];
    int means[2];
};

int histogramTotal (const LevelAnalyser& analyser, int channel)
{
    return std::accumulate (std::begin (analyser.histogram[channel]), std::end (analyser.histogram[channel]), 0);
}
} // namespace

TEST (ProcessorConcurrency, ReadOutsAndSwitchesWhileProcessing)
{
    TarsiverAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);

    std::atomic<int> blocksDone { 0 };
    std::thread audio ([&] { runAudio (processor, blocksDone); });

    const char* switches[] = { "freeze", "eco", "lin", "freeze" };
    int passes = 0;

    // Failures are only recorded here: the audio thread is always joined.
    while (blocksDone.load (std::memory_order_acquire) < numBlocks && ! HasFailure())
    {
        for (auto* set : { processor.analysers3s, processor.analysers15s })
        {
            for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
            {
                auto& analyser = set[k];
                analyser.updateStatistics();

                for (int c = 0; c < 2; ++c)
                {
                    // Every update covers exactly the completed slots, however the ring moves.
                    EXPECT_EQ (histogramTotal (analyser, c), analyser.numSlots - 1);
                    const float level = analyser.getLevelDb (c);
                    EXPECT_FALSE (std::isnan (level));
                    EXPECT_LE (level, 0.0f);
                    EXPECT_LE (analyser.extremesDb[c][1], analyser.extremesDb[c][0]);
                }
            }
        }

        EXPECT_FALSE (std::isnan (processor.loudnessMeter.getLoudness()));
        toggle (processor, switches[passes % 4]);
        ++passes;
    }

    audio.join();

    // What the updates remembered of slots that were being written gives the same statistics as
    // an update that takes every slot afresh.
    for (auto* set : { processor.analysers3s, processor.analysers15s })
    {
        for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
        {
            auto& analyser = set[k];
            analyser.updateStatistics();
            const Statistics remembered (analyser);
            analyser.forgetSlotLevels();
            analyser.updateStatistics();
            EXPECT_TRUE (remembered == Statistics (analyser)) << k;
        }
    }

    EXPECT_GT (passes, 1);
    // The full band carries the 440 Hz mid signal, (0.5 sin a + 0.25 sin 3a) / 2.
    EXPECT_GT (processor.analysers15s[TarsiverAudioProcessor::fullBandIndex].getLevelDb (0), -20.0f);
}

// Eight instances prepared at the same moment on eight threads, each with its own rate and
// block size: the FIR engines' planning shares one planner. Every instance then runs its own
// band responses from its first block on.
TEST (ProcessorConcurrency, InstancesPrepareOnEightThreadsAtOnce)
{
    const struct
    {
        double rate;
        int maximumBlock;
    } settings[] { { 44100.0, 64 },   { 48000.0, 512 }, { 44100.0, 1 },   { 48000.0, 100 },
                   { 44100.0, 4096 }, { 48000.0, 64 },  { 44100.0, 512 }, { 48000.0, 1 } };
    constexpr int numInstances = (int) std::size (settings);

    std::vector<std::unique_ptr<TarsiverAudioProcessor>> processors;

    for (int i = 0; i < numInstances; ++i)
        processors.push_back (std::make_unique<TarsiverAudioProcessor>());

    std::atomic<int> waiting { numInstances };
    std::vector<std::thread> threads;

    for (int i = 0; i < numInstances; ++i)
        threads.emplace_back (
            [&, i]
            {
                waiting.fetch_sub (1);

                while (waiting.load() > 0)
                    std::this_thread::yield();

                processors[(size_t) i]->prepareToPlay (settings[i].rate, settings[i].maximumBlock);
            });

    for (auto& thread : threads)
        thread.join();

    // An impulse at the first sample, in blocks of the announced size: each band's output is its
    // response ("Lin." is on by default).
    constexpr int probeLength = 600;

    for (int i = 0; i < numInstances; ++i)
    {
        SCOPED_TRACE (testing::Message() << settings[i].rate << " Hz, blocks of " << settings[i].maximumBlock);
        auto& processor = *processors[(size_t) i];
        ASSERT_EQ (processor.isPrepared, 1);
        ASSERT_EQ (processor.processingMode.load(), ProcessingMode::firBandSplit);

        std::vector<float> output[TarsiverAudioProcessor::numBands];
        juce::MidiBuffer midi;

        for (int start = 0; start < probeLength;)
        {
            const int n = std::min (settings[i].maximumBlock, probeLength - start);
            juce::AudioBuffer<float> block (2, n);
            block.clear();

            if (start == 0)
                block.setSample (0, 0, 1.0f);

            processor.processBlock (block, midi);

            for (int band = 0; band < TarsiverAudioProcessor::numBands; ++band)
                for (int s = 0; s < n; ++s)
                    output[band].push_back (processor.bandSplit.bandBuffers[band].getSample (0, s));

            start += n;
        }

        for (int band = 0; band < TarsiverAudioProcessor::numBands; ++band)
        {
            const auto& response = processor.bandSplit.bandImpulseResponses[band];
            float error = 0.0f;

            // The mid channel carries half the impulse.
            for (int s = 0; s < probeLength; ++s)
            {
                const float expected = s < response.getNumSamples() ? 0.5f * response.getSample (0, s) : 0.0f;
                error = std::max (error, std::abs (output[band][(size_t) s] - expected));
            }

            EXPECT_LT (error, 1e-6f) << "band " << band;
        }
    }
}
