#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, InitialValuesBeforePreparation)
{
    TarsiverAudioProcessor p;
    EXPECT_EQ (p.numChannels, 2);
    EXPECT_EQ (p.currentSampleRate, 44100.0);
    EXPECT_EQ (p.currentBlockSize, 4096);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::noBandSplit);
    EXPECT_EQ (p.isPrepared, 0);
    EXPECT_EQ (p.analysers3s[8].getLevelDb (0), -200.0f);
}
