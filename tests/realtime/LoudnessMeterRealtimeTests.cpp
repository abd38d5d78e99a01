#include "LoudnessMeter.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>

// process() neither allocates nor blocks for blocks of up to the prepared channels and length,
// whatever their content, nor when a block brings fewer channels or samples than prepared.
TEST (LoudnessMeterRealtime, ProcessNeitherAllocatesNorBlocks)
{
    constexpr int blockSize = 512;
    LoudnessMeter meter;
    meter.prepare (2, 48000.0, blockSize);

    juce::AudioBuffer<float> stereo (2, blockSize), mono (1, blockSize), shortBlock (2, 37), empty (2, 0);
    juce::Random random (7);

    for (auto* buffer : { &stereo, &mono, &shortBlock })
        for (int c = 0; c < buffer->getNumChannels(); ++c)
            for (int i = 0; i < buffer->getNumSamples(); ++i)
                buffer->setSample (c, i, random.nextFloat() - 0.5f);

    stereo.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    stereo.setSample (1, 200, std::numeric_limits<float>::infinity());
    stereo.setSample (1, 300, 1e30f);

    AllocationCounter allocations;
    BlockingCallCounter blockingCalls;

    // The reading runs on the message thread, but it must not allocate either.
    for (int round = 0; round < 200; ++round)
        for (const auto* buffer : { &stereo, &shortBlock, &mono, &empty, &stereo })
        {
            meter.process (*buffer);
            meter.getLoudness();
        }

    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_EQ (allocations.deallocations(), 0u);
    EXPECT_EQ (blockingCalls.count(), 0u);
}
