#pragma once

// The editor drawn the way it was before its picture was scaled once per display scale and its
// columns and read-out claimed their areas: the picture resampled into the window on every paint,
// under columns and a read-out that the framework paints over it. The pixels to compare with.
#include "PluginEditor.h"
#include "PluginProcessor.h"

struct EditorAsBefore : TarsiverAudioProcessorEditor
{
    explicit EditorAsBefore (TarsiverAudioProcessor& p) : TarsiverAudioProcessorEditor (p, p.valueTreeState)
    {
        for (auto& meter : meters)
            meter.setOpaque (false);

        loudnessDisplay.setOpaque (false);
    }

    void paint (juce::Graphics& g) override
    {
        drawBackgroundPicture (g, backgroundImage);
        drawFigures (g);
    }
};
