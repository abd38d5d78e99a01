#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A text button bound to one on/off parameter. The attachment is declared after the button, so it
// goes first when the holder is destroyed.
struct AttachedToggleButton
{
    AttachedToggleButton() = default;
    AttachedToggleButton (const AttachedToggleButton&) = delete;
    AttachedToggleButton& operator= (const AttachedToggleButton&) = delete;

    void setup (bool visible, juce::Component& parent, juce::Button::Listener* listener,
                juce::AudioProcessorValueTreeState& state, juce::LookAndFeel& lookAndFeel, juce::String text,
                juce::String parameterID);

    // Places the button by its centre; the position is truncated once, after half the size is taken off.
    void placeAtCentre (float centreX, float centreY, float width, float height);

    juce::TextButton button;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
};
