#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DropShadow.h"
#include "editor/GlyphCoverage.h"

#include <unordered_map>

// The level colour of a knob position 0 ... 1 (-36 ... 0 dB on the level scale).
juce::Colour levelColourForProportion (float proportion) noexcept;

// True when the component or one of its parents is disabled, or it is marked "visuallyDisabled": the
// look-and-feel and the painters draw it greyed while it may stay usable.
bool isVisuallyDisabled (const juce::Component& component);

// The look and feel of the plug-in window: the dark theme's knobs, buttons, combo boxes and menus, and the
// two built-in typefaces (a Latin face and a Japanese face) at the editor's scale. JUCE popup menus open
// inside the plug-in window. Message thread only.
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override = default;

    void setEditor (juce::Component* editorComponent) noexcept { editor = editorComponent; }
    // Invalidates the fonts and the knob shadows; the editor calls it from every layout pass.
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    juce::Typeface::Ptr getPlayTypeface() const { return playTypeface; }
    juce::Typeface::Ptr getJapaneseTypeface() const { return japaneseTypeface; }

    void ensureFonts();
    // Kana, CJK ideographs and full-width forms.
    static bool needsJapaneseFont (const juce::String& text);
    // The face a text is set in: the Japanese face when the text needs it, or when the Latin face lacks one
    // of its characters and the Japanese face holds them all (symbols such as the menu arrows); else Latin.
    bool drawsInJapaneseFace (const juce::String& text) const;
    juce::Typeface::Ptr getTypefaceFor (const juce::String& text) const;
    const GlyphCoverage& getCoverage (bool japanese) const noexcept
    {
        return japanese ? japaneseCoverage : latinCoverage;
    }
    // The label font pair's member for a text, at 13 x scale.
    juce::Font getFontFor (const juce::String& text);

    size_t getNumCachedKnobShadows() const noexcept { return knobShadowCache.size(); }

    //==============================================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options& options) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    juce::Font alertFont (float height, bool bold) const;

    float scale = 1.0f;
    DropShadow dropShadow { juce::Colours::black.withAlpha (0.55f), 4, { 0, 8 }, 0 };
    std::unordered_map<int, juce::Image> knobShadowCache;
    juce::Component* editor = nullptr;
    juce::Typeface::Ptr playTypeface, japaneseTypeface;
    GlyphCoverage latinCoverage, japaneseCoverage;
    juce::Font latinFont, japaneseFont;
    bool fontsReady = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
