#include "PluginEditor.h"

#include "PluginProcessor.h"

TarsiverAudioProcessorEditor::TarsiverAudioProcessorEditor (TarsiverAudioProcessor& p,
                                                            juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (p), processorRef (p), valueTreeState (state)
{
    setSize (editorWidth, editorHeight);
}

TarsiverAudioProcessorEditor::~TarsiverAudioProcessorEditor() = default;

void TarsiverAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour::fromFloatRGBA (0.757f, 0.745f, 0.718f, 1.0f));
}

void TarsiverAudioProcessorEditor::resized() {}
