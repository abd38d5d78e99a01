#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in's look-and-feel: flat translucent text buttons whose look changes only with their
// toggle state, fonts on the typefaces compiled into the module, a dark combo box and popup menu,
// and rotary sliders drawn from the knob film strip. Message thread only.
class KelmoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KelmoLookAndFeel();
    ~KelmoLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    juce::Font getAlertWindowMessageFont() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    // Film-strip frame for a slider position: the ceiling of (frames - 1) x position, so every
    // position above 0 shows at least frame 1. Positions outside 0..1 (or NaN) are held in range.
    static int getFilmStripFrame (int numFrames, float sliderPosProportional) noexcept;
    // Square that a frame is drawn into for the given slider bounds.
    static juce::Rectangle<int> getFilmStripDestination (int x, int y, int width, int height) noexcept;

private:
    // A font on a freshly made Inter Bold typeface, which replaces the current one.
    juce::Font reloadInterBoldFont();

    juce::Typeface::Ptr interBoldTypeface;
    juce::Typeface::Ptr monoTypeface;
    juce::Colour darkGrey { 0xff212121 };
    juce::Colour midGrey { 0xff616161 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelmoLookAndFeel)
};
