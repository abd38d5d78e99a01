#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TarsiverAudioProcessor;

// Stand-in editor window: a fixed 800 x 494 panel until the meter display is built.
class TarsiverAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int editorWidth = 800;
    static constexpr int editorHeight = 494;

    TarsiverAudioProcessorEditor (TarsiverAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~TarsiverAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    TarsiverAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& valueTreeState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarsiverAudioProcessorEditor)
};
