// The look-and-feel's drawing and fonts: toggle buttons, the combo box, popup menu and bubble,
// the rotary slider's film strip, and the typefaces its getters hand out.
#include "EmbeddedResources.h"
#include "KelmoLookAndFeel.h"
#include "RenderSupport.h"

#include <limits>

namespace
{
using render::Rgba;

// The opaque background the button is painted on, so the half-transparent fill, outline and
// caption blend to values that render::over can predict.
const Rgba white { 255, 255, 255, 255 };
const juce::Colour darkGrey (0xff212121);
const juce::Colour midGrey (0xff616161);

// Members are destroyed in reverse order, so the button goes before the look-and-feel it points
// to. The destructor also clears that pointer first, because JUCE expects no component to be using
// a look-and-feel when it is deleted.
struct ButtonScene
{
    explicit ButtonScene (bool on)
    {
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (60, 20);
        button.setToggleState (on, juce::dontSendNotification);
    }

    ~ButtonScene() { button.setLookAndFeel (nullptr); }

    juce::Image paint() { return render::paint (button, juce::Colours::white); }

    KelmoLookAndFeel lookAndFeel;
    juce::TextButton button { "Mid" };
};

// Text pixels as a mix of the box over white and the caption colour: how far each pixel went
// toward the caption, and whether its channels agree on that.
struct Caption
{
    float strongest = 0.0f;
    bool consistent = true;
    int pixels = 0;
};

// Solves the blend for k in the red channel, then checks that green and blue give the same k. With
// a box red of 242 and an ink red of 102, a pixel of red 186 gives k = 56 / 140 = 0.4. The box and
// the ink must differ in red, or the division is by zero.
Caption readCaption (const juce::Image& image, Rgba box, juce::Colour ink)
{
    Caption caption;

    // The margin of 3 pixels keeps the outline out of the count; its pixels differ from the box
    // too and would be taken for caption.
    for (int y = 3; y < image.getHeight() - 3; ++y)
        for (int x = 3; x < image.getWidth() - 3; ++x)
        {
            const auto p = Rgba::at (image, x, y);

            // An exact match means no ink reached the pixel. It has to be skipped here so that
            // pixels counts caption pixels and not the whole box.
            if (p.r == box.r && p.g == box.g && p.b == box.b)
                continue;

            const float k = (float) (box.r - p.r) / (float) (box.r - ink.getRed());
            const auto predicted = [&] (int from, int to) { return (float) from + k * (float) (to - from); };
            // The flag can only fall from true to false, so one pixel of a wrong hue is enough to
            // fail the caption. Three levels of slack absorb the rounding of 8-bit channels, which
            // also disturbs k.
            caption.consistent = caption.consistent
                                 && std::abs (predicted (box.g, ink.getGreen()) - (float) p.g) <= 3.0f
                                 && std::abs (predicted (box.b, ink.getBlue()) - (float) p.b) <= 3.0f;
            // A pixel wholly inside a glyph stroke moves toward the ink by the ink's full alpha,
            // and edge pixels by less, so the maximum estimates the alpha the caption was drawn
            // with.
            caption.strongest = juce::jmax (caption.strongest, k);
            ++caption.pixels;
        }

    return caption;
}
} // namespace

TEST (KelmoLookAndFeelTest, ToggleButtonOutlineAndCaptionShowTheToggleStateOnly)
{
    const auto fill = juce::Colour::fromFloatRGBA (0.9f, 0.9f, 0.9f, 0.5f);
    const auto boxOnWhite = render::over (white, fill);

    const struct
    {
        // The ink is stored opaque because readCaption needs the pure colour as the end point of
        // the mix; its alpha is measured and compared with inkAlpha.
        bool on;
        float outlineAlpha;
        juce::Colour ink;
    } states[] = {
        { true, 0.6f, juce::Colour::fromFloatRGBA (0.0f, 0.4f, 0.0f, 1.0f) },
        { false, 0.4f, juce::Colour::fromFloatRGBA (0.4f, 0.4f, 0.4f, 1.0f) },
    };
    // Runs parallel to states: index 0 is the on state, index 1 the off state. Keep both in the
    // same order.
    const float inkAlpha[] = { 0.8f, 0.4f };

    using Change = std::function<void (juce::TextButton&)>;
    // Changes that must leave the picture as it was. The colour ids are set to loud colours so
    // that any use of them in the drawing would show.
    const std::pair<const char*, Change> changes[] = {
        { "hover", [] (juce::TextButton& b) { b.setState (juce::Button::buttonOver); } },
        { "press", [] (juce::TextButton& b) { b.setState (juce::Button::buttonDown); } },
        { "disabled", [] (juce::TextButton& b) { b.setEnabled (false); } },
        { "colour ids",
          [] (juce::TextButton& b)
          {
              b.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
              b.setColour (juce::TextButton::buttonOnColourId, juce::Colours::blue);
              b.setColour (juce::TextButton::textColourOffId, juce::Colours::yellow);
              b.setColour (juce::TextButton::textColourOnId, juce::Colours::magenta);
          } },
    };

    for (int s = 0; s < 2; ++s)
    {
        const auto& state = states[s];
        SCOPED_TRACE (state.on ? "on" : "off");
        ButtonScene scene (state.on);
        const auto image = scene.paint();

        // The 2-pixel outline is centred on the edge: its inner half covers the outermost pixels.
        const auto outline = juce::Colour::fromFloatRGBA (0.3f, 0.3f, 0.3f, state.outlineAlpha);
        // One point in the middle of each side of the 60 by 20 button, away from the corners. The
        // outline lies over the fill, so its colour is blended onto boxOnWhite rather than onto
        // white; the tolerance of 2 covers the rounding of two blends.
        for (auto [x, y] : { std::pair { 0, 10 }, { 59, 10 }, { 30, 0 }, { 30, 19 } })
            EXPECT_TRUE (render::near (image, x, y, render::over (boxOnWhite, outline), 2)) << x << ", " << y;

        EXPECT_TRUE (render::near (image, 5, 10, boxOnWhite, 1));

        const auto caption = readCaption (image, boxOnWhite, state.ink);
        // Without this the next check could pass on nothing: consistent starts out true and stays
        // so when no caption pixel is found.
        EXPECT_GT (caption.pixels, 30);
        EXPECT_TRUE (caption.consistent);
        // The two limits are uneven on purpose. Thin antialiased strokes may not fill any pixel
        // completely, so the maximum may fall 0.1 short, but coverage cannot push it above the
        // alpha, so only 0.02 is allowed upward.
        EXPECT_NEAR (caption.strongest, inkAlpha[s], 0.1f);
        EXPECT_LE (caption.strongest, inkAlpha[s] + 0.02f);

        for (const auto& [name, change] : changes)
        {
            // A fresh scene for each change keeps the changes from adding up, so a failure points
            // to the one named.
            ButtonScene changed (state.on);
            change (changed.button);
            EXPECT_TRUE (render::sameImage (changed.paint(), image)) << name;
        }
    }

    // The comparisons above are made within one state; this one makes sure the two states can be
    // told apart at all.
    ButtonScene on (true), off (false);
    EXPECT_FALSE (render::sameImage (on.paint(), off.paint()));

    // No room, no caption: a button of width 0 draws nothing at all.
    ButtonScene empty (true);
    empty.button.setSize (0, 20);
    // The text is drawn directly into an image one pixel wide, since an image of the button's own
    // width would have no pixels to inspect. The image starts transparent, so any drawing would
    // leave alpha behind.
    auto image = render::draw (
        1, 20, [&] (juce::Graphics& g) { empty.lookAndFeel.drawButtonText (g, empty.button, false, false); });
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ (image.getPixelAt (0, y).getAlpha(), 0);
}

TEST (KelmoLookAndFeelTest, FontsComeFromTheEmbeddedTypefacesAtFixedHeights)
{
    KelmoLookAndFeel lookAndFeel;
    juce::TextButton button;
    juce::ComboBox box;
    juce::Slider slider;
    juce::Label label;
    // Differs from the expected label font in both height and style, so the label case below shows
    // that neither is carried over.
    label.setFont (juce::Font (30.0f, juce::Font::italic));

    const struct
    {
        const char* getter;
        juce::Font font;
        const char* family;
        float height;
    } cases[] = {
        { "text button, height 10", lookAndFeel.getTextButtonFont (button, 10), "Inter", 12.0f },
        { "text button, height 100", lookAndFeel.getTextButtonFont (button, 100), "Inter", 12.0f },
        { "alert message", lookAndFeel.getAlertWindowMessageFont(), "Inter", 14.0f },
        { "popup menu", lookAndFeel.getPopupMenuFont(), "Inter", 14.0f },
        { "combo box", lookAndFeel.getComboBoxFont (box), "Inter", 14.0f },
        { "slider popup", lookAndFeel.getSliderPopupFont (slider), "Inter", 14.0f },
        { "label, own font 30 italic", lookAndFeel.getLabelFont (label), "Noto Sans Mono", 14.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.getter);
        // Stops the test before the null pointer would be dereferenced on the next line.
        ASSERT_NE (c.font.getTypefacePtr(), nullptr);
        EXPECT_EQ (c.font.getTypefacePtr()->getName(), c.family);
        EXPECT_EQ (c.font.getHeight(), c.height);
        EXPECT_FALSE (c.font.isItalic());
    }

    // The button font reuses the current typeface; the other getters make a new one per call.
    EXPECT_EQ (lookAndFeel.getTextButtonFont (button, 20).getTypefacePtr(),
               lookAndFeel.getTextButtonFont (button, 20).getTypefacePtr());
    // Both typeface pointers are reference-counted and stay alive until the comparison is done, so
    // the second typeface cannot land at the address of the first and look equal.
    EXPECT_NE (lookAndFeel.getComboBoxFont (box).getTypefacePtr(), lookAndFeel.getComboBoxFont (box).getTypefacePtr());
    EXPECT_NE (lookAndFeel.getLabelFont (label).getTypefacePtr(), lookAndFeel.getLabelFont (label).getTypefacePtr());

    // Whatever font is asked about, Inter Bold, new each time; the first stays usable.
    auto first = lookAndFeel.getTypefaceForFont (juce::Font ("Courier", 40.0f, juce::Font::italic));
    // This must stay the last getTypefaceForFont call before the final check, which expects the
    // button font to use the typeface made most recently.
    auto second = lookAndFeel.getTypefaceForFont (juce::Font());
    ASSERT_NE (first, nullptr);
    EXPECT_NE (first.get(), second.get());
    EXPECT_EQ (first->getName(), "Inter");
    // Measuring text with the first typeface after the second has replaced it shows that the
    // caller's reference keeps it working.
    EXPECT_GT (first->getStringWidth ("Mid"), 0.0f);
    EXPECT_EQ (lookAndFeel.getTextButtonFont (button, 20).getTypefacePtr(), second);
}

TEST (KelmoLookAndFeelTest, ComboBoxIsADarkBoxWithAChevronInTheBoxArrowColour)
{
    // Serves only as a parent of the type that makes the combo box square; the index plays no part
    // in the drawing.
    struct Choice : juce::ChoicePropertyComponent
    {
        Choice() : juce::ChoicePropertyComponent ("choice") {}
        void setIndex (int) override {}
        int getIndex() const override { return 0; }
    };

    KelmoLookAndFeel lookAndFeel;
    // The button area is passed as zeros, so the chevron expected below has to be placed from the
    // box size alone.
    const auto drawBox = [&] (juce::ComboBox& box)
    {
        return render::draw (
            100, 21, [&] (juce::Graphics& g) { lookAndFeel.drawComboBox (g, 100, 21, false, 0, 0, 0, 0, box); });
    };

    juce::ComboBox box;
    box.setSize (100, 21);
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);
    const auto enabled = drawBox (box);
    box.setEnabled (false);
    const auto disabled = drawBox (box);

    // Chevron (73, 8) - (80, 13) - (87, 8), 2 pixels wide.
    const auto brightness = [] (const juce::Image& image, int x, int y)
    { return Rgba::at (image, x, y).r - darkGrey.getRed(); };
    // The full range from box to white arrow: 255 - 33 = 222. The threshold below is then 222 *
    // 0.9 * 0.5, about 100, or half coverage by an arrow of alpha 0.9.
    const int span = 255 - darkGrey.getRed();

    for (auto [x, y] : { std::pair { 76, 10 }, { 80, 12 }, { 83, 10 }, { 74, 8 }, { 86, 8 } })
    {
        SCOPED_TRACE (testing::Message() << x << ", " << y);
        EXPECT_GT (brightness (enabled, x, y), (float) span * 0.9f * 0.5f);
        // Dividing the two brightnesses cancels the pixel's coverage, which is the same in both
        // images, and leaves the ratio of the alphas: 0.2 / 0.9, about 0.22.
        EXPECT_NEAR ((float) brightness (disabled, x, y) / (float) brightness (enabled, x, y), 0.2f / 0.9f, 0.05f);
    }

    // The mitred tip reaches just into row 14.
    EXPECT_GT (brightness (enabled, 80, 14), 0);

    // Points between the arms, under an arm, beside both ends, below the tip and out in the box.
    // Zero tolerance means not even an antialiased edge may reach them.
    for (auto [x, y] : { std::pair { 80, 8 }, { 76, 13 }, { 70, 8 }, { 90, 8 }, { 80, 15 }, { 50, 10 } })
        EXPECT_TRUE (render::near (enabled, x, y, Rgba::of (darkGrey), 0)) << x << ", " << y;

    // Corner 1 rounds the box off; inside a choice property it is square.
    EXPECT_LT (enabled.getPixelAt (0, 0).getAlpha(), 255);
    Choice choice;
    juce::ComboBox inChoice;
    inChoice.setSize (100, 21);
    // The child is added without being made visible; being its parent is enough to change the
    // corners. inChoice is declared after choice, so it is destroyed first and detaches itself.
    choice.addChildComponent (inChoice);
    EXPECT_TRUE (render::near (drawBox (inChoice), 0, 0, Rgba::of (darkGrey), 0));

    // The text label spans the whole box, one pixel in from the top left.
    juce::ComboBox wide;
    wide.setSize (100, 24);
    juce::Label label;
    lookAndFeel.positionComboBoxText (wide, label);
    // The height is 24 - 2 = 22, while the width stays at the full 100.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 100, 22));
    EXPECT_EQ (label.getFont().getTypefacePtr()->getName(), "Inter");
    EXPECT_EQ (label.getFont().getHeight(), 14.0f);
}

TEST (KelmoLookAndFeelTest, PopupMenuAndBubbleFillWithMidGrey)
{
    struct Bubble : juce::BubbleComponent
    {
        void getContentSize (int& w, int& h) override { w = h = 10; }
        void paintContent (juce::Graphics&, int, int) override {}
    };

    KelmoLookAndFeel lookAndFeel;
    const auto menu = render::draw (50, 30,
                                    [&] (juce::Graphics& g) { lookAndFeel.drawPopupMenuBackground (g, 50, 30); });
    // The frame is blended over the menu's own fill: 97 * 0.4 + 33 * 0.6 = 58.6, so about 59 in
    // each channel.
    const auto frame = render::over (Rgba::of (midGrey), darkGrey.withAlpha (0.6f));

    EXPECT_TRUE (render::near (menu, 25, 15, Rgba::of (midGrey), 0));
    // Together with the frame pixel at (0, 0) this pins the frame to a thickness of one pixel.
    EXPECT_TRUE (render::near (menu, 1, 1, Rgba::of (midGrey), 0));
    for (auto [x, y] : { std::pair { 0, 15 }, { 49, 15 }, { 25, 0 }, { 25, 29 }, { 0, 0 } })
        EXPECT_TRUE (render::near (menu, x, y, frame, 1)) << x << ", " << y;

    Bubble bubble;
    const auto image = render::draw (
        40, 20,
        [&] (juce::Graphics& g) {
            // The tip is at the origin and the body spans x 5 to 35 and y 5 to 15, so (2, 2) lies
            // between the two and (20, 16) just below the body.
            lookAndFeel.drawBubble (g, bubble, { 0.0f, 0.0f }, { 5.0f, 5.0f, 30.0f, 10.0f });
        });
    EXPECT_TRUE (render::near (image, 20, 10, Rgba::of (midGrey), 0));
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0); // no pointer toward the tip
    EXPECT_EQ (image.getPixelAt (20, 16).getAlpha(), 0);
    EXPECT_LT (image.getPixelAt (5, 5).getAlpha(), 255); // rounded corner
}

TEST (KelmoLookAndFeelTest, RotarySliderDrawsTheFilmStripFrameOfItsPosition)
{
    // The expected frames are position * (frames - 1) rounded up: 0.001 * 128 = 0.128 gives 1, and
    // 0.25 * 1 gives 1. Positions outside 0 to 1 are held at the end frames, and NaN or an empty
    // strip gives frame 0.
    const struct
    {
        int frames;
        float position;
        int frame;
    } frames[] = {
        { 129, 0.0f, 0 },
        { 129, 0.001f, 1 },
        { 129, 0.5f, 64 },
        { 129, 1.0f, 128 },
        { 129, -0.5f, 0 },
        { 129, 1.5f, 128 },
        { 129, std::numeric_limits<float>::quiet_NaN(), 0 },
        { 1, 0.7f, 0 },
        { 2, 0.25f, 1 },
        { 0, 0.5f, 0 },
    };

    for (const auto& c : frames)
        EXPECT_EQ (KelmoLookAndFeel::getFilmStripFrame (c.frames, c.position), c.frame)
            << c.frames << " frames at " << c.position;

    // The destination is a square no larger than the shorter side: 60 gives 58, 97 gives 96, and
    // empty bounds give an empty square.
    const struct
    {
        juce::Rectangle<int> bounds, destination;
    } placements[] = {
        { { 0, 0, 100, 60 }, { 19, 0, 58, 58 } },
        { { 10, 20, 60, 100 }, { 9, 39, 58, 58 } },
        { { 0, 0, 97, 97 }, { 0, 0, 96, 96 } },
        { { 5, 5, 0, 0 }, { 4, 4, 0, 0 } },
    };

    for (const auto& c : placements)
        EXPECT_EQ (KelmoLookAndFeel::getFilmStripDestination (c.bounds.getX(), c.bounds.getY(), c.bounds.getWidth(),
                                                              c.bounds.getHeight()),
                   c.destination);

    // Drawn, it is the strip's own frame scaled into the destination.
    const auto strip = juce::ImageCache::getFromMemory (EmbeddedResources::knob_mid_png,
                                                        EmbeddedResources::knob_mid_pngSize);
    // Must come before the division below, which uses the width as the divisor.
    ASSERT_GT (strip.getWidth(), 0);
    // Frames are square and stacked downward, so the strip's width is also the height of one
    // frame, and frame 64 begins at row 64 * size.
    const int size = strip.getWidth();
    EXPECT_EQ (strip.getHeight() / size, 129);

    KelmoLookAndFeel lookAndFeel;
    juce::Slider slider;

    // The first four rows are the in-range positions for 129 frames, the number the embedded strip
    // holds.
    for (const auto& c : { frames[0], frames[1], frames[2], frames[3] })
    {
        SCOPED_TRACE (c.position);
        const auto drawn = render::draw (
            100, 60,
            [&] (juce::Graphics& g)
            { lookAndFeel.drawRotarySlider (g, 0, 0, 100, 60, c.position, 1.0f, 5.0f, slider); });
        // Uses the first placement above, (19, 0, 58, 58), for the same 100 by 60 bounds. Both
        // images go through the same renderer and scaling, so they can be compared exactly.
        const auto expected = render::draw (
            100, 60,
            [&] (juce::Graphics& g) { g.drawImage (strip, 19, 0, 58, 58, 0, c.frame * size, size, size, false); });
        EXPECT_TRUE (render::sameImage (drawn, expected));
    }
}
