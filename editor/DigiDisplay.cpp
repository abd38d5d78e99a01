/*
 * Draws a short text as a small lit display, in a typeface built once from embedded font data.
 * setText stores the string for the next paint, which lays black, text, gloss and borders over one
 * another in that order, all placed from the current size.
 */
#include "DigiDisplay.h"

#include "EmbeddedResources.h"

DigiDisplay::DigiDisplay()
    : monoTypeface (juce::Typeface::createSystemTypefaceFor (EmbeddedResources::NotoSansMonoBold_ttf,
                                                             (size_t) EmbeddedResources::NotoSansMonoBold_ttfSize))
{
    setOpaque (true);
}

void DigiDisplay::setText (juce::String newText)
{
    text = std::move (newText);
}

void DigiDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const int W = bounds.getWidth();
    const int H = bounds.getHeight();

    g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 1.0f));
    g.fillRect (0, 0, W, H);

    g.setFont (juce::Font (monoTypeface));
    // Changes only the height, so the typeface must be set first.
    g.setFont (13.0f);
    g.setColour (juce::Colour::fromFloatRGBA (0.2f, 1.0f, 1.0f, 0.9f));
    g.drawFittedText (text, 0, 0, W, H, juce::Justification::centred, 1);

    // Gloss over the left end: transparent beyond the line x + y = H.
    const float half = 0.5f * (float) H;
    // With H = 20 the white fades from alpha 0.3 at the corner through 0.15 at (5, 5) to 0 at (10,
    // 10).
    g.setGradientFill (juce::ColourGradient (juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.3f), 0.0f, 0.0f,
                                             juce::Colour::fromFloatRGBA (1.0f, 1.0f, 1.0f, 0.0f), half, half, false));
    g.fillRect (2, 1, H - 2, H - 2);

    // The borders come last so that neither wide text nor gloss covers them.
    g.setColour (juce::Colour::fromFloatRGBA (0.35f, 0.35f, 0.35f, 1.0f));
    g.fillRect (0, 0, 1, H);
    g.setColour (juce::Colour::fromFloatRGBA (0.8f, 0.8f, 0.8f, 1.0f));
    g.fillRect (W - 1, 0, 1, H);
}
