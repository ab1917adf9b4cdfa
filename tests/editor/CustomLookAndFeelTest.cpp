/*
 * Checks the look-and-feel by calling its font, painting and menu methods directly, without an
 * editor window. Text decides between two typefaces, the scale decides font heights and empties
 * the shadow cache, and component properties override the defaults. Most tests change one such
 * input on a single instance and ask again, so the order of the steps inside a test matters.
 */
#include "editor/CustomLookAndFeel.h"
#include "editor/LevelColour.h"
#include "EditorTestSupport.h"

namespace
{
// The bytes are wrapped explicitly because juce::String does not take a plain char pointer as
// UTF-8.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Paints one rotary knob the size of its component and returns the image.
juce::Image paintKnob (CustomLookAndFeel& lookAndFeel, juce::Slider& slider, float position)
{
    juce::Image image (juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // The position is passed in directly, so the slider's own value plays no part; only its size
    // and properties do.
    lookAndFeel.drawRotarySlider (g, 0, 0, slider.getWidth(), slider.getHeight(), position, -2.4f, 2.4f, slider);
    return image;
}
} // namespace

TEST (CustomLookAndFeel, JapaneseTextIsSetInTheJapaneseFace)
{
    struct Case
    {
        const char* text;
        bool japanese;
    };

    const Case cases[] {
        { "Tube Drive", false },
        { "Preset \xe3\x81\x82", true },          // hiragana
        { "\xe3\x82\xab", true },                 // katakana
        { "\xe6\xbc\xa2\xe5\xad\x97", true },     // ideographs
        { "\xef\xbc\xa1", true },                 // full-width A
        { "\xe3\x84\x85", false },                // U+3105 bopomofo: outside the ranges, lacked by both faces
        { "\xea\xb0\x80", false },                // U+AC00 hangul: outside the ranges, lacked by both faces
        { "", false },
    };

    CustomLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        // The first check looks at the text alone, the second at the face finally chosen. One
        // Japanese character is enough to move the whole string.
        EXPECT_EQ (CustomLookAndFeel::needsJapaneseFont (utf8 (c.text)), c.japanese) << c.text;
        EXPECT_EQ (lookAndFeel.drawsInJapaneseFace (utf8 (c.text)), c.japanese) << c.text;
    }
}

TEST (CustomLookAndFeel, SymbolsTheLatinFaceLacksAreSetInTheJapaneseFace)
{
    CustomLookAndFeel lookAndFeel;
    // An empty coverage would make the checks below pass for the wrong reason, since it covers no
    // symbol. The argument false asks for the Latin face, true for the Japanese one.
    ASSERT_FALSE (lookAndFeel.getCoverage (false).isEmpty());
    ASSERT_FALSE (lookAndFeel.getCoverage (true).isEmpty());

    for (const auto* symbol : { "\xe2\x96\xb2", "\xe2\x96\xbc", "\xe2\x96\xb6", "\xe2\x97\x80", "\xe2\x97\x8f",
                                "\xe2\x97\x8b" })
    {
        // These symbols change face because the Latin one lacks them. Characters that both faces
        // lack stay with the Latin face, as the hangul case above shows.
        EXPECT_FALSE (lookAndFeel.getCoverage (false).coversAll (utf8 (symbol))) << symbol;
        EXPECT_TRUE (lookAndFeel.drawsInJapaneseFace (utf8 (symbol))) << symbol;
        EXPECT_EQ (lookAndFeel.getTypefaceFor (utf8 (symbol)), lookAndFeel.getJapaneseTypeface());
    }

    EXPECT_EQ (lookAndFeel.getTypefaceFor ("-36 dB"), lookAndFeel.getPlayTypeface());
}

TEST (CustomLookAndFeel, FontsFollowTheScale)
{
    CustomLookAndFeel lookAndFeel;
    // Two null pointers would compare equal, so the typeface comparisons below need both faces
    // loaded.
    ASSERT_NE (lookAndFeel.getPlayTypeface(), nullptr);
    ASSERT_NE (lookAndFeel.getJapaneseTypeface(), nullptr);

    juce::Label label ({}, "Clip Drive");
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (label).getHeight(), 13.0f);
    EXPECT_EQ (lookAndFeel.getLabelFont (label).getTypefacePtr(), lookAndFeel.getPlayTypeface());

    // The base height of 13 becomes 13 x 1.5 = 19.5. The scale stays in force for the rest of this
    // test.
    lookAndFeel.setScale (1.5f);
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (label).getHeight(), 19.5f);
    label.setText (utf8 ("\xe3\x83\x97\xe3\x83\xaa\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88"), juce::dontSendNotification);
    EXPECT_EQ (lookAndFeel.getLabelFont (label).getTypefacePtr(), lookAndFeel.getJapaneseTypeface());

    juce::TextButton button ("Sub LPF");
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 50).getHeight(), 19.5f);
    // The property is taken as the final height: 12 stays 12 and does not become 18.
    button.getProperties().set ("fontHeight", 12.0);
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (button, 50).getHeight(), 12.0f);

    // At a scale of 1.5 these are base heights of 16, 14 and 13.
    EXPECT_FLOAT_EQ (lookAndFeel.getAlertWindowTitleFont().getHeight(), 24.0f);
    EXPECT_FLOAT_EQ (lookAndFeel.getAlertWindowMessageFont().getHeight(), 21.0f);
    EXPECT_FLOAT_EQ (lookAndFeel.getAlertWindowFont().getHeight(), 19.5f);
    EXPECT_EQ (lookAndFeel.getAlertWindowTitleFont().getTypefacePtr(), lookAndFeel.getPlayTypeface());
    EXPECT_EQ (lookAndFeel.getPopupMenuFont().getTypefacePtr(), lookAndFeel.getPlayTypeface());
}

TEST (CustomLookAndFeel, KnobShadowsAreCachedPerDiameterUntilRescaled)
{
    CustomLookAndFeel lookAndFeel;
    juce::Slider a, b, c;
    a.setSize (100, 100);
    b.setSize (100, 120); // same diameter: the smaller side decides
    c.setSize (80, 80);

    paintKnob (lookAndFeel, a, 0.5f);
    paintKnob (lookAndFeel, b, 0.5f);
    EXPECT_EQ (lookAndFeel.getNumCachedKnobShadows(), 1u);
    paintKnob (lookAndFeel, c, 0.5f);
    EXPECT_EQ (lookAndFeel.getNumCachedKnobShadows(), 2u);

    // A shadow is rendered for one scale, so a new scale must drop the cached ones; the next paint
    // then builds its own again.
    lookAndFeel.setScale (1.25f);
    EXPECT_EQ (lookAndFeel.getNumCachedKnobShadows(), 0u);
    paintKnob (lookAndFeel, a, 0.5f);
    EXPECT_EQ (lookAndFeel.getNumCachedKnobShadows(), 1u);
}

TEST (CustomLookAndFeel, KnobPointerColourComesFromTheLevelScaleOrTheProperty)
{
    CustomLookAndFeel lookAndFeel;
    juce::Slider knob;
    knob.setSize (100, 100);

    // A point half-way along the pointer (it runs from 4 px inside the rim over 0.7 of the radius).
    const auto r = 40.0f;
    // 40 - 4 - 14 = 22 pixels from the centre.
    const auto along = r - 4.0f - 0.35f * r;

    auto pointerAt = [&] (float position)
    {
        // The same sweep as in paintKnob, with zero pointing up and angles growing clockwise.
        // Position 1 is 2.4 rad, which gives x = 50 + 14.9 and y = 50 + 16.2, the pixel (64, 66)
        // at the lower right.
        const auto angle = -2.4f + position * 4.8f;
        return juce::Point<int> ((int) std::floor (50.0f + along * std::sin (angle)),
                                 (int) std::floor (50.0f - along * std::cos (angle)));
    };

    knob.getProperties().set ("knobType", 1);
    // Knob type 1 takes its colour from the level scale, where position 1 is 0 dB and position 0
    // is -36 dB. The pointer is that colour moved 85 % towards white.
    auto expected = levelToColour (0.0f).interpolatedWith (juce::Colours::white, 0.85f);
    auto p = pointerAt (1.0f);
    EXPECT_EQ (paintKnob (lookAndFeel, knob, 1.0f).getPixelAt (p.x, p.y).getARGB(), expected.getARGB());

    expected = levelToColour (-36.0f).interpolatedWith (juce::Colours::white, 0.85f);
    p = pointerAt (0.0f);
    EXPECT_EQ (paintKnob (lookAndFeel, knob, 0.0f).getPixelAt (p.x, p.y).getARGB(), expected.getARGB());

    // The property wins although the knob type is still set. The cast is there because juce::var
    // has no unsigned integer type.
    knob.getProperties().set ("levelColour", (int) 0xff00ff00);
    expected = juce::Colour (0xff00ff00).interpolatedWith (juce::Colours::white, 0.85f);
    p = pointerAt (0.0f);
    EXPECT_EQ (paintKnob (lookAndFeel, knob, 0.0f).getPixelAt (p.x, p.y).getARGB(), expected.getARGB());

    // Visually disabled: a dark grey pointer at 60 % over the darker body.
    knob.getProperties().set ("visuallyDisabled", true);
    const auto dimmed = paintKnob (lookAndFeel, knob, 0.0f).getPixelAt (p.x, p.y);
    // The green property is still set, so nearly equal red and green show that the disabled look
    // replaces it.
    EXPECT_NEAR (dimmed.getRed(), dimmed.getGreen(), 8);
    EXPECT_LT (dimmed.getBrightness(), 0.4f);
}

TEST (CustomLookAndFeel, BrightBackgroundDrawsAButtonActive)
{
    CustomLookAndFeel lookAndFeel;
    juce::TextButton button ("Go");
    button.setSize (60, 30);

    // Samples the middle of the top row, where the outline runs. The hover and pressed flags are
    // both false, so the background colour alone makes the difference.
    auto outlineOf = [&] (juce::Colour background)
    {
        juce::Image image (juce::Image::ARGB, 60, 30, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, background, false, false);
        return image.getPixelAt (30, 0);
    };

    const auto dark = outlineOf (juce::Colour (0xff202020));
    const auto bright = outlineOf (juce::Colour (0xffffd740));
    EXPECT_LT (dark.getRed(), 0x40) << "inactive: the dark outline";
    EXPECT_GT (bright.getRed(), 0x80) << "active: the background colour as accent";
    EXPECT_GT (bright.getGreen(), 0x60);
}

TEST (CustomLookAndFeel, PopupMenusUseTheEditorWindowAndSeparatorsAreSmall)
{
    CustomLookAndFeel lookAndFeel;
    int width = 0, height = 0;
    // A separator ignores the standard height of 20 passed in.
    lookAndFeel.getIdealPopupMenuItemSize ({}, true, 20, width, height);
    EXPECT_EQ (width, 50);
    EXPECT_EQ (height, 8);

    lookAndFeel.getIdealPopupMenuItemSize ("1x", false, 20, width, height);
    // 1.6 x 13 = 20.8, rounded to 21, so the font and not the standard height decides.
    EXPECT_EQ (height, juce::roundToInt (1.6f * 13.0f));

    juce::Component optionsParent;
    const auto options = juce::PopupMenu::Options().withParentComponent (&optionsParent);
    EXPECT_EQ (lookAndFeel.getParentComponentForMenuOptions (options), &optionsParent);
    EXPECT_EQ (lookAndFeel.getParentComponentForMenuOptions (juce::PopupMenu::Options()), nullptr);

    juce::Component window, editor;
    window.addChildComponent (editor);
    // Once an editor is set, its parent wins even over a parent named in the options.
    lookAndFeel.setEditor (&editor);
    EXPECT_EQ (lookAndFeel.getParentComponentForMenuOptions (options), &window);
}
