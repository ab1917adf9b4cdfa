/*
 * Checks the drop-down menu panel by sending it mouse and key events directly and reading back its
 * geometry, row states, visibility and the actions it ran. Rows, separators and sections are added
 * first, then show places the panel in its parent, and clicks or hovers follow. Rows that carry a
 * section's key are left out of the main panel and appear in a sub-panel when that section is
 * hovered. Item indices count these hidden rows too, so they are not positions on screen.
 */
#include "editor/OptionsPanel.h"
#include "EditorTestSupport.h"

namespace
{
using Item = OptionsPanel::Item;

// A window-sized parent holding one panel, as the editor holds its menus.
struct PanelFixture : ::testing::Test
{
    // Added without being made visible; show does that.
    PanelFixture()
    {
        parent.setSize (1078, 590);
        parent.addChildComponent (panel);
    }

    // Rows are 26 units high, so 13 aims at the middle of one. Item tops are content positions,
    // hence the scroll offset is taken off to get the position in the panel.
    void clickRow (OptionsPanel& target, int index, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto y = target.getItemTop (index) - target.getScrollOffset() + 13.0f * target.scale;
        target.mouseDown (EditorTest::mouseEventAt (target, { 20.0f, y }, mods));
    }

    void hoverRow (OptionsPanel& target, int index)
    {
        const auto y = target.getItemTop (index) - target.getScrollOffset() + 13.0f * target.scale;
        target.mouseMove (EditorTest::mouseEventAt (target, { 20.0f, y }, {}));
    }

    juce::Component parent;
    OptionsPanel panel;
    // Texts of the rows whose action ran, in order. The rows hold a reference to this list.
    juce::StringArray calls;
};

// Builds a row whose action records its own text. The text is captured by copy because the action
// runs long after this call; key names the section the row belongs to, and an empty key puts it in
// the main panel.
Item row (const juce::String& text, int kind, juce::StringArray& calls, int group = 0, const juce::String& key = {},
          bool enabled = true, bool checked = false)
{
    return { text, kind, checked, enabled, group, key, [&calls, text] { calls.add (text); } };
}
} // namespace

TEST_F (PanelFixture, GeometryOfRowsSeparatorsAndHiddenSectionRows)
{
    panel.addItem (row ("One", OptionsPanel::action, calls));
    panel.addSeparator();
    panel.addSection ("More", "more");
    panel.addItem (row ("Inside", OptionsPanel::toggle, calls, 0, "more"));
    panel.addSeparator ("more");
    panel.addItem (row ("Two", OptionsPanel::radio, calls, 1));

    // Padding, One, separator, section row, Two, padding: 96 in all. The items with key "more" add
    // nothing, so Two, at index 5, starts at 40 + 26 = 66.
    EXPECT_EQ (panel.getContentHeight(), 4 + 26 + 10 + 26 + 26 + 4);
    EXPECT_FLOAT_EQ (panel.getItemTop (2), 40.0f);
    EXPECT_FLOAT_EQ (panel.getItemTop (5), 66.0f) << "section rows contribute nothing";
    EXPECT_EQ (panel.getItemIndexAt (5.0f), 0);
    EXPECT_EQ (panel.getItemIndexAt (35.0f), -1) << "separators are never hit";
    EXPECT_EQ (panel.getItemIndexAt (50.0f), 2);
    EXPECT_EQ (panel.getItemIndexAt (70.0f), 5);
    // Row Two ends at 92, so 95 lies in the bottom padding.
    EXPECT_EQ (panel.getItemIndexAt (95.0f), -1);

    panel.scale = 1.5f;
    EXPECT_EQ (panel.getContentHeight(), juce::roundToInt (1.5f * 96.0f));
}

TEST_F (PanelFixture, AMenuOfOnlySectionsShowsTheSectionRowsAndPadding)
{
    panel.addSection ("A", "a");
    panel.addItem (row ("a1", OptionsPanel::action, calls, 0, "a"));
    panel.addSection ("B", "b");
    panel.addItem (row ("b1", OptionsPanel::action, calls, 0, "b"));
    EXPECT_EQ (panel.getContentHeight(), 8 + 2 * 26);
}

TEST_F (PanelFixture, ShowPlacesTheMenuInsideTheWindowAndScrollsOverflow)
{
    for (int i = 0; i < 30; ++i)
        panel.addItem (row ("Row " + juce::String (i), OptionsPanel::action, calls));

    // With a width of 150 and a first argument of 300, the panel ends at x = 300 and starts at
    // 150.
    panel.widthUnits = 150.0f;
    panel.show (300, 100, 590);
    EXPECT_TRUE (panel.isVisible());
    // 30 rows need 4 + 780 + 4 = 788 pixels, but only 586 fit between the 4 pixel gap at the top
    // and the window's bottom edge.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (150, 4, 150, 590 - 4)) << "cut to the height and moved up";

    auto wheel = [this] (float deltaY)
    {
        // The braces zero the remaining fields, so only the vertical movement counts.
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        panel.mouseWheelMove (EditorTest::mouseEventAt (panel, { 10.0f, 10.0f }, {}), details);
    };

    hoverRow (panel, 2);
    EXPECT_EQ (panel.getHoveredIndex(), 2);
    // 788 - 586 = 202, the furthest the content can move.
    const auto maxScroll = (float) panel.getContentHeight() - (float) panel.getHeight();
    wheel (-1.0f);
    // One wheel unit moves three rows, 3 * 26 = 78.
    EXPECT_FLOAT_EQ (panel.getScrollOffset(), 78.0f);
    EXPECT_EQ (panel.getHoveredIndex(), 2) << "the highlight waits for the next mouse move";
    wheel (-100.0f);
    // 100 units would be 7800, which is held at the maximum of 202.
    EXPECT_FLOAT_EQ (panel.getScrollOffset(), maxScroll);
    wheel (100.0f);
    EXPECT_FLOAT_EQ (panel.getScrollOffset(), 0.0f);

    // The fades show only where content is hidden: at the top, the bottom fade alone.
    const auto atTop = EditorTest::snapshot (panel);
    wheel (-1.0f);
    const auto scrolled = EditorTest::snapshot (panel);
    // x = 75 is the middle of the 150 wide panel, close to its top edge.
    EXPECT_NE (atTop.getPixelAt (75, 6), scrolled.getPixelAt (75, 6)) << "top arrow appears once scrolled";
}

TEST_F (PanelFixture, ClicksByKind)
{
    panel.addItem (row ("Act", OptionsPanel::action, calls));
    panel.addItem (row ("Tog", OptionsPanel::toggle, calls));
    panel.addItem (row ("R1", OptionsPanel::radio, calls, 1, {}, true, true));
    panel.addItem (row ("R2", OptionsPanel::radio, calls, 1));
    panel.addItem (row ("Other group", OptionsPanel::radio, calls, 2, {}, true, true));
    panel.addItem (row ("Off", OptionsPanel::action, calls, 0, {}, false));
    panel.addSeparator();
    panel.addSection ("Sec", "sec");
    int closes = 0;
    panel.setOnClose ([&closes] { ++closes; });
    panel.show (300, 50, 590);

    clickRow (panel, 1);
    EXPECT_TRUE (panel.getItems()[1].checked);
    // Checking R2 must uncheck R1, because both are in group 1.
    clickRow (panel, 3);
    EXPECT_FALSE (panel.getItems()[2].checked);
    EXPECT_TRUE (panel.getItems()[3].checked);
    EXPECT_TRUE (panel.getItems()[4].checked) << "another group is untouched";
    clickRow (panel, 5);
    // A separator is only 10 high, so this aims at 5; the 13 used by clickRow would land in the
    // section row below it.
    panel.mouseDown (EditorTest::mouseEventAt (panel, { 20.0f, panel.getItemTop (6) + 5.0f }));
    clickRow (panel, 7);
    EXPECT_TRUE (panel.isVisible()) << "toggles, radios, disabled rows, separators and sections leave it open";
    // The click on the disabled row must not have run its action.
    EXPECT_EQ (calls, juce::StringArray ({ "Tog", "R2" }));

    // The action row comes last because it closes the panel.
    clickRow (panel, 0);
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (calls, juce::StringArray ({ "Tog", "R2", "Act" }));
}

TEST_F (PanelFixture, DisabledRowsAreHighlightedButFaint)
{
    panel.addItem (row ("Off", OptionsPanel::action, calls, 0, {}, false));
    panel.show (300, 50, 590);
    const auto before = EditorTest::snapshot (panel);
    hoverRow (panel, 0);
    EXPECT_EQ (panel.getHoveredIndex(), 0);
    const auto hovered = EditorTest::snapshot (panel);
    // 17 is the 4 of padding plus 13, the middle of the only row.
    EXPECT_NE (before.getPixelAt (150, 17), hovered.getPixelAt (150, 17));
}

TEST_F (PanelFixture, EscapeClosesOnlyWithoutModifiers)
{
    panel.addItem (row ("Act", OptionsPanel::action, calls));
    panel.show (300, 50, 590);

    for (const auto mods :
         { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        // The result false tells JUCE that the key was not used, so it can go on to other
        // components.
        EXPECT_FALSE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, mods, 0)));
        EXPECT_TRUE (panel.isVisible());
    }

    EXPECT_FALSE (panel.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (PanelFixture, SubPanelRelaysChangesToTheRowsThatOpenedIt)
{
    panel.addSection ("Scale", "scale");
    panel.addItem (row ("75 %", OptionsPanel::radio, calls, 3, "scale"));
    panel.addItem (row ("100 %", OptionsPanel::radio, calls, 3, "scale", true, true));
    panel.addItem (row ("Help", OptionsPanel::toggle, calls, 0, "scale"));
    panel.addItem (row ("About", OptionsPanel::action, calls, 0, "scale"));
    panel.addSection ("Other", "other");
    panel.addItem (row ("X", OptionsPanel::action, calls, 0, "other"));
    // Must be set before the hover below opens the sub-panel.
    panel.setSubPanelsOnRight (false);
    panel.show (1000, 100, 590);

    hoverRow (panel, 0);
    auto* sub = panel.getSubPanel();
    ASSERT_NE (sub, nullptr);
    EXPECT_TRUE (sub->isVisible());
    // The sub-panel is a sibling of the panel, not its child, so their positions can be compared
    // directly.
    EXPECT_EQ (sub->getParentComponent(), &parent);
    EXPECT_EQ (sub->getItems().size(), 4u);
    EXPECT_EQ (sub->getRight(), panel.getX()) << "opens on the left";
    EXPECT_EQ (sub->getY(), panel.getY()) << "its first row lines up with the section row";

    // The sub-panel holds only the section's rows, so its index 0 is index 1 in the opening panel;
    // the section row itself makes the difference.
    clickRow (*sub, 0);
    EXPECT_TRUE (sub->getItems()[0].checked);
    EXPECT_FALSE (sub->getItems()[1].checked);
    EXPECT_TRUE (panel.getItems()[1].checked) << "relayed to the opening panel";
    EXPECT_FALSE (panel.getItems()[2].checked);
    clickRow (*sub, 2);
    EXPECT_TRUE (panel.getItems()[3].checked);

    clickRow (*sub, 3);
    EXPECT_FALSE (sub->isVisible()) << "an action closes the sub-panel";
    EXPECT_TRUE (panel.isVisible()) << "but not the panel that opened it";
    EXPECT_EQ (calls, juce::StringArray ({ "75 %", "Help", "About" }));

    // Hovering another section rebuilds the one sub-panel for it.
    hoverRow (panel, 5);
    // The same object is refilled, so the pointer taken earlier stays valid.
    EXPECT_EQ (panel.getSubPanel(), sub);
    EXPECT_EQ (sub->getItems().size(), 1u);
    EXPECT_EQ (panel.getOpenSectionKey(), "other");
}

TEST_F (PanelFixture, HoveringTheSameSectionKeepsTheSubPanel)
{
    panel.addSection ("Scale", "scale");
    panel.addItem (row ("Help", OptionsPanel::toggle, calls, 0, "scale"));
    panel.addItem (row ("Plain", OptionsPanel::action, calls));
    panel.show (600, 100, 590);

    hoverRow (panel, 0);
    auto* sub = panel.getSubPanel();
    clickRow (*sub, 0);
    EXPECT_TRUE (sub->getItems()[0].checked);

    hoverRow (panel, 2);
    EXPECT_TRUE (sub->isVisible()) << "hovering an ordinary row leaves it open";
    hoverRow (panel, 0);
    EXPECT_TRUE (sub->getItems()[0].checked) << "not rebuilt: the same section is open";
}

TEST_F (PanelFixture, DestroyedPanelIgnoresItsPendingFocusCheck)
{
    // A panel of its own on the heap, so that it can be destroyed before the message queue runs.
    auto owned = std::make_unique<OptionsPanel>();
    parent.addChildComponent (*owned);
    owned->addItem (row ("Act", OptionsPanel::action, calls));
    // Called directly, since no real focus change happens in the test.
    owned->focusLost (juce::Component::focusChangedDirectly);
    // Destroyed before the flush, so a check still waiting in the queue would run without its
    // panel. Getting past the flush is the whole test.
    owned.reset();
    EditorTest::flushPostedMessages();
    SUCCEED();
}
