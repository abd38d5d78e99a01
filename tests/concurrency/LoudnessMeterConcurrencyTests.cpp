#include "LoudnessMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// process() on an audio thread while the message thread keeps reading: every reading is either
// the floor or a level the signal can give, never NaN.
TEST (LoudnessMeterConcurrency, ReadsWhileTheAudioThreadProcesses)
{
    constexpr int numBlocks = 3000, blockSize = 256;
    LoudnessMeter meter;
    meter.prepare (2, 48000.0, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (99);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (c, i, random.nextFloat() - 0.5f);

    std::atomic<bool> done { false };
    std::thread audio (
        [&]
        {
            for (int b = 0; b < numBlocks; ++b)
                meter.process (block);

            done.store (true);
        });

    int readings = 0;

    while (! done.load())
    {
        const float loudness = meter.getLoudness();
        ASSERT_FALSE (std::isnan (loudness));
        ASSERT_TRUE (loudness == -200.0f || (loudness > -60.0f && loudness < 6.0f)) << loudness;
        ++readings;
    }

    audio.join();
    EXPECT_GT (readings, 0);
    EXPECT_GT (meter.getLoudness(), -60.0f);
}
