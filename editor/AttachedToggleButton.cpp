#include "AttachedToggleButton.h"

void AttachedToggleButton::setup (bool visible, juce::Component& parent, juce::Button::Listener* listener,
                                  juce::AudioProcessorValueTreeState& state, juce::LookAndFeel& lookAndFeel,
                                  juce::String text, juce::String parameterID)
{
    if (visible)
        parent.addAndMakeVisible (button);
    else
        parent.addChildComponent (button);

    button.setLookAndFeel (&lookAndFeel);
    button.setButtonText (text);
    button.setClickingTogglesState (true);
    button.setToggleState (false, juce::dontSendNotification);
    button.addListener (listener);

    // The attachment's first update sets the button to its parameter and notifies the listener;
    // the previous attachment, if any, goes only once the new one exists.
    auto newAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID,
                                                                                                 button);
    attachment = std::move (newAttachment);
}

void AttachedToggleButton::placeAtCentre (float centreX, float centreY, float width, float height)
{
    button.setBounds ((int) (centreX - width * 0.5f), (int) (centreY - height * 0.5f), (int) width, (int) height);
}
