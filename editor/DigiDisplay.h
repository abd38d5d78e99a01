#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The loudness read-out: one line of cyan monospaced text on a black box, with a gloss in the
// top-left corner and two side borders. It only shows the text it is given; setText does not
// repaint, the caller does. The box covers the whole component, which is therefore opaque.
class DigiDisplay : public juce::Component
{
public:
    DigiDisplay();
    ~DigiDisplay() override = default;

    void setText (juce::String newText);
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics&) override;

private:
    juce::Typeface::Ptr monoTypeface;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DigiDisplay)
};
