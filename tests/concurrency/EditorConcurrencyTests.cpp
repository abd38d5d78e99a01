// The editor's refresh and painting on the message thread while blocks run on an audio thread.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST (EditorConcurrency, RefreshAndPaintWhileBlocksRun)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    TarsiverAudioProcessorEditor e (p, p.valueTreeState);

    std::atomic<bool> done { false };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            double phase = 0.0;

            for (int n = 0; n < 3000; ++n)
            {
                for (int i = 0; i < 256; ++i, phase += 0.05)
                {
                    block.setSample (0, i, 0.5f * (float) std::sin (phase));
                    block.setSample (1, i, 0.25f * (float) std::cos (phase));
                }

                p.processBlock (block, midi);
            }

            done = true;
        });

    juce::Image canvas (juce::Image::ARGB, 800, 494, true);
    int ticks = 0;

    while (! done)
    {
        e.timerCallback();
        juce::Graphics g (canvas);
        e.paintEntireComponent (g, false);

        // Switch channel and window now and then, as a user would.
        if (++ticks % 7 == 0)
            e.sideButton.button.triggerClick();
        if (ticks % 11 == 0)
            e.fifteenButton.button.setToggleState (! e.fifteenButton.button.getToggleState(), juce::sendNotification);
    }

    audio.join();
    EXPECT_GT (ticks, 0);
    EXPECT_NEAR (p.analysers3s[8].getLevelDb (0), -14.1f, 0.5f); // mid of the two sines
}
