/*
 * Checks the help bubble in three parts: the rectangle it takes for a text and window width, the
 * pixels it paints, and the per-tick fade that decides when it shows. The popup tests ask for
 * bounds or a layout first and then paint or measure with the same look-and-feel. The fade test
 * keeps ticking one HelpFade, so each expectation there depends on the ticks before it.
 */
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "editor/CustomLookAndFeel.h"
#include "editor/HelpFade.h"
#include "editor/HelpPopup.h"
#include "editor/HelpTexts.h"
#include "editor/Theme.h"

TEST (HelpPopup, IsCentredUnderTheMeterLabelsAndGrowsWithTheText)
{
    CustomLookAndFeel lookAndFeel;
    const auto& shortText = helpTextTable().at ("undo");
    const auto& longText = helpTextTable().at ("gpuProcessing");

    const auto bounds = HelpPopup::labelBoundsFor (shortText, 1078, 58, lookAndFeel);
    // At width 1078 the body is 0.27829313 * 1078 = 300 pixels and the margin around it 18, so 300
    // + 2 * 18 = 336.
    EXPECT_EQ (bounds.getWidth(), 336);
    EXPECT_EQ (bounds.getX(), (1078 - 336) / 2);
    EXPECT_EQ (bounds.getY() + 18, 58); // the body's top
    EXPECT_GT (HelpPopup::labelBoundsFor (longText, 1078, 58, lookAndFeel).getHeight(), bounds.getHeight() + 100);

    const auto large = HelpPopup::labelBoundsFor (shortText, 1617, 87, lookAndFeel);
    // 450 + 2 * 27 = 504. Body and margin are rounded separately before they are added.
    EXPECT_EQ (large.getWidth(), juce::roundToInt (0.27829313f * 1617) + 2 * juce::roundToInt (0.016697587f * 1617));
    EXPECT_GT (large.getHeight(), bounds.getHeight());
}

TEST (HelpPopup, FadesInWithOneShadowAndDrawsBothParagraphs)
{
    CustomLookAndFeel lookAndFeel;
    HelpPopup popup;
    const auto& text = helpTextTable().at ("hysteresis");
    const auto bounds = HelpPopup::labelBoundsFor (text, 1078, 58, lookAndFeel);
    juce::Image image (juce::Image::ARGB, 1078, 400, true, juce::SoftwareImageType());

    for (const auto opacity : { 0.2f, 0.6f, 1.0f })
    {
        // Black again for each opacity, so the pixel checks below see only the last pass, at full
        // opacity.
        image.clear (image.getBounds(), juce::Colours::black);
        juce::Graphics g (image);
        popup.paint (g, bounds.toFloat(), text, opacity, 1.0f, lookAndFeel);
    }

    // Paints of one size and scale share one rendered shadow; a change of opacity must not render
    // another.
    EXPECT_EQ (popup.getShadowRenderCount(), 1);

    // Body colour inside; text in the upper (English) and the lower (Japanese) half of the body.
    const auto body = bounds.reduced (18);
    // Red 0x12 at 85 % over black gives 18 * 0.85 = 15.3.
    EXPECT_NEAR (image.getPixelAt (body.getX() + 4, body.getCentreY()).getRed(), 0x12 * 0.85, 3);
    const auto top = body.withHeight (body.getHeight() / 2).reduced (12, 8);
    const auto bottom = body.withTrimmedTop (body.getHeight() / 2).reduced (12, 8);
    const auto background = image.getPixelAt (body.getX() + 4, body.getCentreY());
    EXPECT_GT (EditorTest::shareDifferentFrom (image, top, background, 40), 0.02f);
    EXPECT_GT (EditorTest::shareDifferentFrom (image, bottom, background, 40), 0.02f);
}

TEST (HelpFade, ShowsFromTheSixteenthTickWithATextAndFades)
{
    HelpFade fade;
    int ticks = 0;

    // The cap of 100 ends the loop if the help never shows; the count check then fails.
    while (! fade.shown && ticks < 100)
    {
        fade.tick (true, false);
        ++ticks;
    }

    EXPECT_EQ (ticks, 16);

    for (int i = 0; i < 6; ++i)
        fade.tick (true, true);

    EXPECT_FLOAT_EQ (fade.helpOpacity, 1.0f);
    EXPECT_NEAR (fade.valuePopupOpacity, 0.6f, 1.0e-5f);

    // A break without a text starts the count again.
    fade.tick (false, false);
    EXPECT_FALSE (fade.shown);
    EXPECT_EQ (fade.dwell, 0);
    // One tick takes off a sixth, so the bubble is still fading out although shown is already
    // false.
    EXPECT_NEAR (fade.helpOpacity, 5.0f / 6.0f, 1.0e-5f);
    fade.tick (true, false);
    EXPECT_FALSE (fade.shown);

    fade.hideHelp();
    EXPECT_EQ (fade.helpOpacity, 0.0f);
}

// Every help text stays inside the bubble at every window size, its Japanese paragraph too, which has no
// spaces for JUCE's own line breaking.
TEST (HelpPopup, EveryTextWrapsInsideTheBubble)
{
    CustomLookAndFeel lookAndFeel;

    for (const auto windowWidth : { 808, 1078, 1617 })
    {
        const auto w = (float) windowWidth;
        // The body less an inset on both sides: 300 - 2 * 12 = 276 at 1078, 225 - 2 * 9 = 207 at
        // 808.
        const auto wrapWidth = (float) (juce::roundToInt (0.27829313f * w) - 2 * juce::roundToInt (0.011131725f * w));

        for (const auto& [key, text] : helpTextTable())
        {
            juce::TextLayout layout;
            // The huge height leaves the width as the only limit on the layout.
            layout.createLayout (HelpPopup::layoutText (text, w * 0.0009276438f, wrapWidth, lookAndFeel, Theme::text),
                                 wrapWidth, 1.0e7f);

            for (int i = 0; i < layout.getNumLines(); ++i)
                EXPECT_LE (layout.getLine (i).getLineBoundsX().getEnd(), wrapWidth + 0.5f)
                    << key << " at " << windowWidth << ", line " << i;
        }
    }
}
