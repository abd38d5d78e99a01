/*
 * Draws the plug-in's buttons, bubbles, menus, combo boxes and knobs, and hands the framework the
 * fonts for their text. JUCE calls these overrides while it lays out or paints a widget. Two
 * typeface members are shared state: menu, combo box and slider pop-up fonts go through
 * reloadInterBoldFont(), which replaces the Inter Bold member, while button and alert fonts use
 * whichever typeface is held at that moment. Knobs are painted by choosing a film-strip frame and
 * a destination square in two static helpers, then blitting one to the other.
 */
#include "KelmoLookAndFeel.h"

#include "EmbeddedResources.h"
#include "SharedValue.h"

#include <cmath>

namespace
{
// A new typeface object on every call, made from the whole of the embedded font.
juce::Typeface::Ptr makeInterBold()
{
    return juce::Typeface::createSystemTypefaceFor (EmbeddedResources::InterBold_ttf,
                                                    (size_t) EmbeddedResources::InterBold_ttfSize);
}

juce::Typeface::Ptr makeMono()
{
    return juce::Typeface::createSystemTypefaceFor (EmbeddedResources::NotoSansMonoBold_ttf,
                                                    (size_t) EmbeddedResources::NotoSansMonoBold_ttfSize);
}
} // namespace

// Inter Bold is made here because the button and alert fonts read the member without making it;
// monoTypeface stays null until the first getLabelFont().
KelmoLookAndFeel::KelmoLookAndFeel() : interBoldTypeface (makeInterBold()) {}

// Members go in reverse order: monoTypeface, then interBoldTypeface.
KelmoLookAndFeel::~KelmoLookAndFeel() = default;

// Fonts handed out earlier hold their own reference to the typeface they were made with, so
// replacing the member leaves them valid.
juce::Font KelmoLookAndFeel::reloadInterBoldFont()
{
    interBoldTypeface = makeInterBold();
    return juce::Font (interBoldTypeface);
}

// The requested font is ignored, so its name and style have no effect: every font resolved through
// here becomes Inter Bold.
juce::Typeface::Ptr KelmoLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    interBoldTypeface = makeInterBold();
    return interBoldTypeface;
}

void KelmoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    const auto r = button.getLocalBounds().toFloat();

    g.setColour (juce::Colour::fromFloatRGBA (0.9f, 0.9f, 0.9f, 0.5f));
    g.fillRoundedRectangle (r, 3.0f);

    // The toggle state shows only in the outline's alpha. The 2-pixel stroke is centred on the
    // bounds, so its outer half falls outside them.
    g.setColour (juce::Colour::fromFloatRGBA (0.3f, 0.3f, 0.3f, button.getToggleState() ? 0.6f : 0.4f));
    g.drawRoundedRectangle (r, 3.0f, 2.0f);
}

juce::Font KelmoLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    juce::Font font (interBoldTypeface);
    font.setHeight (12.0f);
    return font;
}

void KelmoLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));

    if (button.getToggleState())
        g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.4f, 0.0f, 0.8f));
    else
        g.setColour (juce::Colour::fromFloatRGBA (0.4f, 0.4f, 0.4f, 0.4f));

    if (button.getWidth() > 0)
        g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                          juce::Justification::centred, 1);
}

// The tip position is ignored, so the bubble is a plain rounded box without a pointer.
void KelmoLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                   const juce::Rectangle<float>& body)
{
    g.setColour (midGrey);
    g.fillRoundedRectangle (body, 2.0f);
}

juce::Font KelmoLookAndFeel::getAlertWindowMessageFont()
{
    juce::Font font (interBoldTypeface);
    font.setHeight (14.0f);
    return font;
}

void KelmoLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (midGrey);
    g.setColour (darkGrey.withAlpha (0.6f));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font KelmoLookAndFeel::getPopupMenuFont()
{
    return reloadInterBoldFont();
}

void KelmoLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    // Choice rows in a property panel get square corners; a combo box anywhere else gets a 1-pixel
    // radius.
    const float corner = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 1.0f;

    g.setColour (darkGrey);
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), corner);

    // The arrow is an open V, 14 pixels wide and 5 high. For a width of 100 it runs from x = 73
    // down to the tip at 80 and up to 87.
    const auto c = (float) (height / 2);
    juce::Path arrow;
    arrow.startNewSubPath ((float) (width - 30) + 3.0f, c - 2.0f);
    arrow.lineTo ((float) (width - 20), c + 3.0f);
    arrow.lineTo ((float) (width - 10) - 3.0f, c - 2.0f);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

juce::Font KelmoLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return reloadInterBoldFont();
}

void KelmoLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

// The label's own font is ignored; since only a typeface is given, the result keeps JUCE's default
// height.
juce::Font KelmoLookAndFeel::getLabelFont (juce::Label&)
{
    monoTypeface = makeMono();
    return juce::Font (monoTypeface);
}

int KelmoLookAndFeel::getFilmStripFrame (int numFrames, float sliderPosProportional) noexcept
{
    // Written as a negated comparison so that NaN also returns frame 0 and never reaches the
    // conversion to int below.
    if (numFrames <= 1 || ! (sliderPosProportional > 0.0f))
        return 0;

    // With 128 frames, position 0.5 gives 127 x 0.5 = 63.5, hence frame 64, and position 1 gives
    // the last frame, 127.
    const double position = juce::jmin (1.0, (double) sliderPosProportional);
    return juce::jlimit (0, numFrames - 1, (int) std::ceil ((double) (numFrames - 1) * position));
}

juce::Rectangle<int> KelmoLookAndFeel::getFilmStripDestination (int x, int y, int width, int height) noexcept
{
    // For bounds 0, 0, 60, 50: r = 25 - 0.5 = 24.5, so the side is 2 x 24 = 48, x is 29 - 24.5 =
    // 4.5, cut to 4, and y is 24 - 24.5 = -0.5, cut to 0.
    const float r = juce::jmin ((float) height * 0.5f, (float) width * 0.5f) - 0.5f;
    const int size = 2 * shared::truncateToInt (r);
    const int destX = shared::truncateToInt ((((float) x - 1.0f) + (float) width * 0.5f) - r);
    const int destY = shared::truncateToInt ((((float) y - 1.0f) + (float) height * 0.5f) - r);
    return { destX, destY, size, size };
}

void KelmoLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float, float, juce::Slider&)
{
    const auto strip = juce::ImageCache::getFromMemory (EmbeddedResources::knob_mid_png,
                                                        EmbeddedResources::knob_mid_pngSize);
    // Frames are squares stacked downwards, so the strip's width is also the frame height, and the
    // integer division below drops a partial frame at the end.
    const int frameSize = strip.getWidth();

    // A strip that does not decode, or is shorter than one frame, draws nothing.
    if (frameSize <= 0 || strip.getHeight() < frameSize)
        return;

    const int frame = getFilmStripFrame (strip.getHeight() / frameSize, sliderPosProportional);
    const auto dest = getFilmStripDestination (x, y, width, height);

    g.drawImage (strip, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), 0, frame * frameSize, frameSize,
                 frameSize, false);
}

juce::Font KelmoLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return reloadInterBoldFont();
}
