// The audio thread running processBlock while the message thread reads all eighteen analysers
// and the loudness meter, as the editor does, and switches Freeze and the band-split mode
// through the parameters, as clicks do. Built under ThreadSanitizer as well.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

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
