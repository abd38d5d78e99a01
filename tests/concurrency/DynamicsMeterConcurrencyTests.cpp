// A meter column painting the waveform ring of an analyser that an audio thread keeps writing.
#include "DynamicsMeter.h"
#include "LevelAnalyser.h"
#include "SharedValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (DynamicsMeterConcurrency, PaintsWhileTheAudioThreadWritesTheWaveformRing)
{
    LevelAnalyser analyser;
    analyser.prepare (2, 48000.0, 3.0f);
    analyser.setWaveformRunning (true);

    std::atomic<bool> running { true };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 64);
            juce::Random random (3);

            while (running.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 64; ++i)
                        block.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

                analyser.process (block, 1);
            }
        });

    DynamicsMeter meter;
    meter.setSize (211, 332);
    meter.waveformMin = analyser.waveform[0][0];
    meter.waveformMax = analyser.waveform[0][1];
    juce::Image image (juce::Image::ARGB, 211, 332, true, juce::SoftwareImageType());
    const int firstIndex = shared::acquire (analyser.waveformIndex);
    int lastIndex = firstIndex;

    for (int i = 0; i < 40 || lastIndex == firstIndex; ++i)
    {
        lastIndex = shared::acquire (analyser.waveformIndex);
        meter.waveformIndex = lastIndex;
        juce::Graphics g (image);
        meter.paintEntireComponent (g, false);
    }

    running = false;
    audio.join();

    // The ring moved while it was painted, and the newest rows show the noise as wide grey bars.
    EXPECT_NE (lastIndex, firstIndex);
    EXPECT_GT (image.getPixelAt (105, 329).getBrightness(), 0.2f);
}
