// OptionsPanel and SlideToggle in a real top-level window, driven by pointer and key events that come from
// the X server (xdotool), as a person's mouse and keyboard produce them.

#include "EditorTestSupport.h"
#include "editor/OptionsPanel.h"
#include "editor/SlideToggle.h"

using EditorTest::clickAt;
using EditorTest::moveTo;
using EditorTest::xdotool;

namespace
{
// Real events land on whatever is at that point of the screen, so the components under test sit in
// a visible window brought to the front.
struct RealWindow : ::testing::Test
{
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so no test goes on to send events that
        // cannot arrive.
        if (! EditorTest::canSendRealEvents())
            GTEST_SKIP() << "needs an X display and xdotool";

        window.setOpaque (true);
        window.setBounds (40, 40, 700, 500);
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);
        EditorTest::flushPostedMessages();
    }

    // Item tops count from the start of the content, so the scroll offset is taken off to get a
    // point in the panel. With a top of 52, no scrolling and scale 1, y is 65.
    juce::Point<int> rowCentre (OptionsPanel& panel, int index)
    {
        return { 40, juce::roundToInt (panel.getItemTop (index) - panel.getScrollOffset() + 13.0f * panel.scale) };
    }

    void keyToWindow (const juce::String& key) { EditorTest::keysTo (window, { key }); }

    struct Window : juce::Component
    {
        // An opaque component must fill its whole area, as JUCE paints nothing behind it.
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    } window;
};
} // namespace

TEST_F (RealWindow, SlideTogglePressesByButtonAndModifier)
{
    SlideToggle toggle;
    toggle.setLabels ("Standard", "Hybrid", "Professional");
    toggle.setBounds (100, 100, 300, 28);
    window.addAndMakeVisible (toggle);
    std::vector<std::pair<int, bool>> presses;
    toggle.onChange = [&presses] (int position, bool popup) { presses.emplace_back (position, popup); };

    // Each of the three positions is 100 wide, so x = 250 is position 2, 20 is 0 and 150 is 1. The
    // right button and Ctrl with the left button both ask for the popup.
    clickAt (toggle, { 250, 14 });
    clickAt (toggle, { 20, 14 }, "3");
    // xdotool clicks wherever the pointer is, so it has to be moved there first.
    moveTo (toggle, { 150, 14 });
    xdotool ({ "keydown", "ctrl", "click", "1", "keyup", "ctrl" });

    toggle.setPositionEnabled (1, false);
    // A disabled position reports nothing, which is why only three presses are expected.
    clickAt (toggle, { 150, 14 });

    const std::vector<std::pair<int, bool>> expected { { 2, false }, { 0, true }, { 1, true } };
    EXPECT_EQ (presses, expected);
    EXPECT_EQ (toggle.getIndex(), 0) << "the knob waits for its owner";
}

TEST_F (RealWindow, MenuHoverOpensTheSubPanelAndClicksActOnTheirRows)
{
    OptionsPanel panel;
    window.addChildComponent (panel);
    juce::StringArray calls;
    auto add = [&] (const juce::String& text, int kind, int group, const juce::String& key, bool checked = false)
    {
        panel.addItem ({ text, kind, checked, true, group, key, [&calls, text] { calls.add (text); } });
    };

    panel.addSection ("Window Size", "size");
    add ("75 %", OptionsPanel::radio, 1, "size");
    add ("100 %", OptionsPanel::radio, 1, "size", true);
    add ("Reset", OptionsPanel::action, 0, "size");
    add ("Help", OptionsPanel::toggle, 0, {});
    add ("About", OptionsPanel::action, 0, {});
    panel.setSubPanelsOnRight (false);
    panel.show (650, 60, 500);
    EditorTest::flushPostedMessages();

    moveTo (panel, rowCentre (panel, 0));
    auto* sub = panel.getSubPanel();
    ASSERT_NE (sub, nullptr) << "hovering the section opens its sub-panel";
    ASSERT_TRUE (sub->isVisible());

    // The sub-panel counts only its own rows: its row 0 is the menu's item 1, and its row 2 is
    // item 3. The main panel keeps the indices of the full list, so "Help" is 4 there.
    clickAt (*sub, rowCentre (*sub, 0));
    EXPECT_TRUE (panel.getItems()[1].checked);
    EXPECT_FALSE (panel.getItems()[2].checked);
    EXPECT_TRUE (panel.isVisible()) << "a click into the sub-panel keeps the menu open";

    // An action in the sub-panel closes that sub-panel only, whereas "About", an action in the
    // main panel, closes the whole menu.
    clickAt (*sub, rowCentre (*sub, 2));
    EXPECT_FALSE (sub->isVisible());
    EXPECT_TRUE (panel.isVisible());

    clickAt (panel, rowCentre (panel, 4));
    EXPECT_TRUE (panel.getItems()[4].checked);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (calls, juce::StringArray ({ "75 %", "Reset", "Help" }));

    clickAt (panel, rowCentre (panel, 5));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (calls[3], "About");
}

TEST_F (RealWindow, MenuClosesOnEscapeButNotOnShiftEscape)
{
    OptionsPanel panel;
    window.addChildComponent (panel);
    panel.addItem ({ "Item", OptionsPanel::action, false, true, 0, {}, {} });
    panel.show (650, 60, 500);
    moveTo (panel, rowCentre (panel, 0));
    // Without the focus the keys below would not reach the panel, and the Shift+Escape check would
    // pass for the wrong reason.
    ASSERT_TRUE (panel.hasKeyboardFocus (true));

    // Tried first, because plain Escape closes the menu.
    keyToWindow ("shift+Escape");
    EXPECT_TRUE (panel.isVisible());
    keyToWindow ("Escape");
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (RealWindow, WheelScrollsALongMenu)
{
    OptionsPanel panel;
    window.addChildComponent (panel);

    for (int i = 0; i < 40; ++i)
        panel.addItem ({ "Preset " + juce::String (i), OptionsPanel::action, false, true, 0, {}, {} });

    panel.show (650, 20, 400);
    moveTo (panel, { 50, 100 });
    // X reports the wheel as buttons: 5 scrolls down and 4 scrolls up.
    xdotool ({ "click", "5" });
    const auto afterOne = panel.getScrollOffset();
    EXPECT_GT (afterOne, 0.0f);
    // Far more steps than the list needs, so the offset has to stop at the content height less the
    // visible height.
    xdotool ({ "click", "--repeat", "60", "--delay", "5", "5" });
    EXPECT_FLOAT_EQ (panel.getScrollOffset(), (float) panel.getContentHeight() - (float) panel.getHeight());
    xdotool ({ "click", "--repeat", "60", "--delay", "5", "4" });
    EXPECT_FLOAT_EQ (panel.getScrollOffset(), 0.0f);
}
