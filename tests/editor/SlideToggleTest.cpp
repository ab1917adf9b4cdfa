/*
 * Drives a SlideToggle directly, with no window or timer: mouse events are handed to mouseDown and
 * the animation is stepped by hand, so the results don't depend on time. A press only reports a
 * position through one of the callbacks, and the knob moves when the owner calls setIndex. The
 * last tests read label colours and pixels to check how the knob position and dimming show.
 */
#include "editor/SlideToggle.h"
#include "EditorTestSupport.h"

namespace
{
// Keeps what each of the three callbacks received, so a test can also see which ones stayed
// silent.
struct PressLog
{
    std::vector<std::pair<int, bool>> changes;
    std::vector<int> indices;
    int clicks = 0;
};

// Only x selects a position; the fixed y of 10 lies inside the 28 pixel high toggles used here.
void press (SlideToggle& toggle, float x, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    toggle.mouseDown (EditorTest::mouseEventAt (toggle, { x, 10.0f }, mods));
}
} // namespace

TEST (SlideToggle, SetIndexClampsAndDoesNotRestartAnAnimation)
{
    SlideToggle toggle;
    toggle.setLabels ("Standard", "Hybrid", "Professional");
    EXPECT_EQ (toggle.getNumPositions(), 3);

    // With three positions the valid indices are 0 to 2, so 7 becomes 2 and -3 becomes 0. Without
    // animation the knob is there at once.
    toggle.setIndex (7, false);
    EXPECT_EQ (toggle.getIndex(), 2);
    EXPECT_EQ (toggle.getKnobPosition(), 2.0f);
    toggle.setIndex (-3, false);
    EXPECT_EQ (toggle.getIndex(), 0);

    toggle.setIndex (1, true);
    EXPECT_TRUE (toggle.isAnimating());
    toggle.advanceAnimation();
    const auto afterOneTick = toggle.getKnobPosition();
    // Setting the same target again in mid-move must leave the knob where it is; otherwise an
    // owner that repeats its state would keep the move from finishing.
    toggle.setIndex (1, true);
    EXPECT_EQ (toggle.getKnobPosition(), afterOneTick);

    // Starts at 1 because one step was already made above. The limit of 100 ends the loop if the
    // animation never settles.
    int ticks = 1;

    while (toggle.isAnimating() && ticks < 100)
    {
        toggle.advanceAnimation();
        ++ticks;
    }

    EXPECT_EQ (toggle.getKnobPosition(), 1.0f);
    EXPECT_EQ (ticks, 18) << "a move by one position settles after 18 ticks";
}

TEST (SlideToggle, ThreeLabelSetterWithAnEmptyThirdGivesTwoPositions)
{
    SlideToggle toggle;
    toggle.setLabels ("L/R", "M/S", "");
    EXPECT_EQ (toggle.getNumPositions(), 2);
}

TEST (SlideToggle, PressReportsThePositionAndLeavesTheKnob)
{
    SlideToggle toggle;
    toggle.setSize (300, 28);
    toggle.setLabels ("Standard", "Hybrid", "Professional");
    PressLog log;
    toggle.onChange = [&log] (int position, bool popup) { log.changes.emplace_back (position, popup); };
    toggle.onIndex = [&log] (int position) { log.indices.push_back (position); };
    toggle.onClick = [&log] { ++log.clicks; };

    // Each of the three positions is 100 pixels wide here, so x = 250 gives 2, 0 gives 0, 150
    // gives 1 and 299.9 still gives 2. The flag is true for the right button and for Ctrl with the
    // left button.
    press (toggle, 250.0f);
    press (toggle, 0.0f, juce::ModifierKeys::rightButtonModifier);
    press (toggle, 150.0f,
           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    press (toggle, 299.9f);
    const std::vector<std::pair<int, bool>> expected { { 2, false }, { 0, true }, { 1, true }, { 2, false } };
    EXPECT_EQ (log.changes, expected);
    EXPECT_EQ (toggle.getIndex(), 0) << "the owner moves the knob";
    EXPECT_TRUE (log.indices.empty());
    EXPECT_EQ (log.clicks, 0);

    // The callbacks have an order of precedence: onChange, then onIndex, then onClick. Each one is
    // heard only once those before it are cleared.
    toggle.onChange = nullptr;
    press (toggle, 120.0f);
    EXPECT_EQ (log.indices, std::vector<int> { 1 });
    toggle.onIndex = nullptr;
    press (toggle, 10.0f);
    EXPECT_EQ (log.clicks, 1) << "pressing the selected position still reports";
}

TEST (SlideToggle, DisabledPositionsAndDisabledTogglesIgnorePresses)
{
    SlideToggle toggle;
    toggle.setSize (300, 28);
    toggle.setLabels ("Standard", "Hybrid", "Professional");
    int clicks = 0;
    toggle.onClick = [&clicks] { ++clicks; };

    toggle.setPositionEnabled (1, false);
    press (toggle, 150.0f);
    EXPECT_EQ (clicks, 0);
    press (toggle, 250.0f);
    EXPECT_EQ (clicks, 1);

    // This property changes the drawing only; presses still count.
    toggle.getProperties().set ("visuallyDisabled", true);
    press (toggle, 250.0f);
    EXPECT_EQ (clicks, 2) << "dimmed but usable";

    juce::Component parent;
    parent.addAndMakeVisible (toggle);
    // Disabling the parent disables the toggle with it in JUCE, and this time the press is
    // dropped.
    parent.setEnabled (false);
    press (toggle, 250.0f);
    EXPECT_EQ (clicks, 2);
}

TEST (SlideToggle, LabelColoursFollowTheKnobAndTheDimming)
{
    SlideToggle toggle;
    toggle.setSize (200, 28);
    toggle.setLabels ("A", "B");

    EXPECT_EQ (toggle.getLabelColour (0), juce::Colour (0xff4fc3f7));
    EXPECT_EQ (toggle.getLabelColour (1), juce::Colour (0xffddddee).withAlpha ((juce::uint8) 89));

    // The selected label changes colour when the knob passes half-way.
    toggle.setIndex (1, true);
    // One step leaves the knob below 0.5, so label 1 keeps its faint colour; after three steps the
    // knob is past 0.5 and the label takes the full colour of the second position.
    toggle.advanceAnimation();
    EXPECT_LT (toggle.getKnobPosition(), 0.5f);
    EXPECT_EQ (toggle.getLabelColour (1).getAlpha(), 89);
    toggle.advanceAnimation();
    toggle.advanceAnimation();
    EXPECT_GT (toggle.getKnobPosition(), 0.5f);
    EXPECT_EQ (toggle.getLabelColour (1), juce::Colour (0xffff9800));

    toggle.setPositionEnabled (0, false);
    // The factors multiply: label 0 is no longer selected, so its alpha of 89 is cut to a fifth,
    // 17.8, and rounds to 18.
    EXPECT_EQ (toggle.getLabelColour (0).getAlpha(), juce::roundToInt (89 * 0.2f));

    toggle.getProperties().set ("visuallyDisabled", true);
    EXPECT_EQ (toggle.getLabelColour (1).getAlpha(), juce::roundToInt (255 * 0.3f));
}

TEST (SlideToggle, VisuallyDisabledDimsTheKnobButNotTheTrack)
{
    SlideToggle toggle;
    toggle.setSize (200, 28);
    // Empty labels keep text out of the sampled pixels. The knob rests at position 0, which covers
    // x = 0 to 100, so x = 50 hits the knob and x = 150 the bare track.
    toggle.setLabels ("", "");
    const auto normal = EditorTest::snapshot (toggle);
    toggle.getProperties().set ("visuallyDisabled", true);
    const auto dimmed = EditorTest::snapshot (toggle);

    EXPECT_EQ (normal.getPixelAt (150, 20), dimmed.getPixelAt (150, 20)) << "track of the other position";
    EXPECT_NE (normal.getPixelAt (50, 20), dimmed.getPixelAt (50, 20)) << "knob";
    EXPECT_NE (normal.getPixelAt (50, 0), dimmed.getPixelAt (50, 0)) << "knob outline";
}
