// The window's hover help, footer drags, mutes and typed entry, driven by pointer and key events from the X
// server (xdotool) in a real top-level window, as a person's mouse and keyboard produce them. The editor's
// timer is stopped and ticked by the test, so the help's delay is counted in ticks, not in loaded-machine time.

#include "EditorWindowTestSupport.h"
#include "editor/ControlOverlay.h"
#include "editor/HelpPopup.h"
#include "editor/HoverHelp.h"

namespace
{
struct RealEditor : ::testing::Test
{
    void SetUp() override
    {
        if (! EditorTest::canSendRealEvents())
            GTEST_SKIP() << "needs an X display and xdotool";

        EditorTest::forgetLastWindowSettings();
        processor = std::make_unique<AmalgoraProcessor>();
        processor->row2Expanded.store (true);
        editor.reset (dynamic_cast<AmalgoraEditor*> (processor->createEditor()));
        editor->setTopLeftPosition (30, 30);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->toFront (true);
        editor->stopTimer();
        EditorTest::flushPostedMessages();
        tick (3);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            editor->timerCallback();
            EditorTest::pump (1);
        }
    }

    void moveTo (juce::Point<int> inEditor) { EditorTest::moveTo (*editor, inEditor); }

    // One xdotool run: move, then press as given.
    void click (juce::Point<int> inEditor, const juce::StringArray& how) { EditorTest::pressAt (*editor, inEditor, how); }

    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        moveTo (from);
        EditorTest::xdotool ({ "mousedown", "1" });
        moveTo (to);
        EditorTest::xdotool ({ "mouseup", "1" });
    }

    void key (const juce::StringArray& keys) { EditorTest::keysTo (*editor, keys); }

    float normalised (const char* id) const { return processor->parameters.getParameter (id)->getValue(); }

    juce::Point<int> centreOf (const juce::Component& c) const
    {
        return editor->getLocalArea (c.getParentComponent(), c.getBounds()).getCentre();
    }

    std::unique_ptr<AmalgoraProcessor> processor;
    std::unique_ptr<AmalgoraEditor> editor;
};
} // namespace

TEST_F (RealEditor, HelpBubbleAppearsAfterItsDelayInHelpModeOnly)
{
    // Outside help mode: nothing, however long the pointer rests.
    moveTo (centreOf (editor->tubeDriveKnob));
    tick (30);
    EXPECT_FALSE (editor->helpLabel.isVisible());
    EXPECT_EQ (editor->getHoverHelp().getHoveredKnob(), &editor->tubeDriveKnob); // the value pop-up still follows

    processor->helpMode.store (true);
    moveTo (centreOf (editor->hysteresisKnob));
    int ticks = 0;

    while (! editor->helpLabel.isVisible() && ticks < 40)
    {
        tick();
        ++ticks;
    }

    EXPECT_EQ (ticks, 16); // shown from the 16th tick on, about half a second
    EXPECT_TRUE (editor->helpLabel.getText().startsWith ("Enhances the low-frequency response"));
    tick (10); // faded in
    EditorTest::screenshotForDemo (*editor, "window-help-bubble.png");

    // Moving straight to another target keeps the count: its text shows at once.
    moveTo (centreOf (editor->undoButton));
    tick();
    EXPECT_TRUE (editor->helpLabel.getText().startsWith ("Undoes the last parameter change."));

    // A footer readout is found by position.
    moveTo (editor->getDryWetBar().area.getCentre());
    tick();
    EXPECT_TRUE (editor->helpLabel.getText().startsWith ("Adjusts the dry/wet mix ratio."));

    // A resize while it shows moves and scales the bubble with the window.
    editor->setSize (1617, 1275);
    tick();
    ASSERT_TRUE (editor->helpLabel.isVisible());
    EXPECT_EQ (editor->helpLabel.getBounds(),
               HelpPopup::labelBoundsFor (editor->helpLabel.getText(), 1617, editor->meterValueLabels[0].getBottom(),
                                          editor->getCustomLookAndFeel()));

    processor->helpMode.store (false);
    tick();
    EXPECT_FALSE (editor->helpLabel.isVisible());
}

TEST_F (RealEditor, FooterDragsChangeCeilingAndDryWet)
{
    const auto ceiling = editor->getCeilingBar().area.getCentre();
    const auto before = normalised ("analogClipCeil");
    drag (ceiling, ceiling.translated (0, 60)); // 60 units down
    EXPECT_NEAR (normalised ("analogClipCeil"), juce::jlimit (0.0f, 1.0f, before - 0.3f), 0.011f);

    const auto dryWet = editor->getDryWetBar().area.getCentre();
    drag (dryWet, dryWet.translated (-80, 20)); // horizontal movement wins: 80 units left
    EXPECT_NEAR (normalised ("dryWet"), 0.6f, 0.011f);
    EXPECT_EQ (editor->getMouseGestures().getDragParameter(), nullptr);
}

TEST_F (RealEditor, RightClickAndCtrlClickMuteAndUnmuteTheSixKnobs)
{
    const std::pair<juce::Slider*, std::atomic<bool>*> mutes[] {
        { &editor->analogExpansionKnob, &processor->muteExpansion }, { &editor->amplitudeLfoKnob, &processor->muteLfo },
        { &editor->hysteresisKnob, &processor->muteHyst },           { &editor->hysteresisBloomKnob, &processor->muteBloom },
        { &editor->analogClipCharKnob, &processor->muteClipCh },     { &editor->clipSymmetryKnob, &processor->muteClipSym },
    };

    for (const auto& how : { juce::StringArray { "click", "3" }, juce::StringArray { "keydown", "ctrl", "click", "1", "keyup", "ctrl" } })
    {
        for (const auto& [knob, flag] : mutes)
        {
            SCOPED_TRACE (knob->getName() + " " + how.joinIntoString (" "));
            const auto before = knob->getValue();
            const auto enabledBefore = knob->isEnabled();
            click (centreOf (*knob), how);
            EXPECT_TRUE (flag->load());
            EXPECT_FALSE (knob->isEnabled());
            tick();
            click (centreOf (*knob).translated (3, 3), how); // xdotool waits long for a move to where it is
            EXPECT_FALSE (flag->load());
            tick();
            EXPECT_EQ (knob->isEnabled(), enabledBefore); // as its section allows
            EXPECT_EQ (knob->getValue(), before); // a mute click is no drag
        }
    }

    // A plain left click mutes nothing.
    click (centreOf (editor->hysteresisKnob), { "click", "1" });
    EXPECT_FALSE (processor->muteHyst.load());
}

TEST_F (RealEditor, TypedEntryTakesANumberAndIgnoresTextWithout)
{
    processor->showValues.store (true);
    tick();
    const auto ceiling = editor->getCeilingBar().area.getCentre();
    auto& parameter = *processor->parameters.getParameter ("analogClipCeil");
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (75.0f));
    tick();

    click (ceiling, { "click", "--repeat", "2", "--delay", "80", "1" });
    auto* field = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "75.0");
    EditorTest::screenshotForDemo (*editor, "window-value-entry.png");
    key ({ "5", "0", "Return" });
    EXPECT_FLOAT_EQ (parameter.convertFrom0to1 (parameter.getValue()), 50.0f);

    // "-" and "." hold no number: Return leaves the value as it was.
    click (ceiling, { "click", "--repeat", "2", "--delay", "80", "1" });
    key ({ "minus", "period", "Return" });
    EXPECT_FLOAT_EQ (parameter.convertFrom0to1 (parameter.getValue()), 50.0f);
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        key ({ "Escape" });
}

TEST_F (RealEditor, RepaintOfOneKnobDrawsOnlyItsRing)
{
    auto& overlay = editor->getControlOverlay();
    const auto knobArea = editor->tubeDriveKnob.getBounds().expanded (editor->getKnobRepaintMargin());
    ASSERT_TRUE (EditorTest::pumpUntil ([&] { return overlay.getTotalRingPaintCount() >= 15; })) << "the first paint";

    // A paint of the whole window that the X server asks for on its own (late on a busy machine, after the
    // window's first paints) draws all fifteen rings: such a try is made again.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        overlay.resetPaintCounts();
        editor->repaint (knobArea);
        ASSERT_TRUE (EditorTest::pumpUntil ([&] { return overlay.getRingPaintCount (editor->tubeDriveKnob) > 0; }));

        if (overlay.getTotalRingPaintCount() < 15)
            break;
    }

    EXPECT_EQ (overlay.getRingPaintCount (editor->tubeDriveKnob), 1);
    EXPECT_EQ (overlay.getTotalRingPaintCount(), 1);
}

// The preset and LPF-range boxes ignore the mouse: a press opens the editor's own menu under the box and the
// next press closes it. A row of the range menu chosen with the pointer sets "lpfScale", which the box shows.
TEST_F (RealEditor, PressesOnTheBoxesOpenAndCloseTheirMenusAndARangeRowSetsTheParameter)
{
    const auto presetBox = centreOf (editor->presetBox);
    const auto lpfBox = centreOf (editor->lpfScaleBox);
    auto& presetMenu = editor->presetPanel;
    auto& lpfMenu = editor->lpfPanel;

    click (presetBox, { "click", "1" });
    ASSERT_TRUE (presetMenu.isVisible());
    EXPECT_EQ (presetMenu.getRight(), editor->presetBox.getRight());
    click (presetBox.translated (3, 0), { "click", "1" });
    EXPECT_FALSE (presetMenu.isVisible());
    click (presetBox, { "click", "1" });
    EXPECT_TRUE (presetMenu.isVisible());

    click (lpfBox, { "click", "1" });
    EXPECT_FALSE (presetMenu.isVisible()) << "a press elsewhere closes the other menu";
    ASSERT_TRUE (lpfMenu.isVisible());
    EXPECT_EQ (lpfMenu.getWidth(), editor->lpfScaleBox.getWidth());

    EditorTest::clickAt (lpfMenu, EditorTest::rowCentre (lpfMenu, 1));
    EXPECT_FLOAT_EQ (normalised ("lpfScale"), 0.5f);
    tick (2);
    EXPECT_EQ (editor->lpfScaleBox.getText(), "37.95kHz");
    EXPECT_TRUE (lpfMenu.isVisible()) << "choosing a range leaves the menu open";
    click (lpfBox.translated (3, 0), { "click", "1" });
    EXPECT_FALSE (lpfMenu.isVisible());

    // A bypassed low-pass disables its box: a press opens nothing.
    processor->parameters.getParameter ("lpfBypass")->setValueNotifyingHost (1.0f);
    tick (2);
    ASSERT_FALSE (editor->lpfScaleBox.isEnabled());
    click (lpfBox, { "click", "1" });
    EXPECT_FALSE (lpfMenu.isVisible());
}
