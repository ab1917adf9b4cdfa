/*
 * Counts how many knob rings the overlay paints for a given clip area, to show that a small
 * repaint stays small and that an open menu is left clear. KnobRow registers its knobs and panel
 * with the overlay, and paintClippedTo() then imitates a partial repaint by calling paint()
 * directly on a clipped image.
 */
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "editor/ControlOverlay.h"
#include "editor/CustomLookAndFeel.h"
#include "editor/OptionsPanel.h"

namespace
{
// A window-wide parent with three knobs in a row and a menu panel.
struct KnobRow
{
    KnobRow()
    {
        parent.setBounds (0, 0, 1078, 590);

        for (size_t i = 0; i < knobs.size(); ++i)
        {
            knobs[i].setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            knobs[i].setRange (0.0, 100.0);
            // The range must be set first, because a slider limits its value to the current range.
            knobs[i].setValue (60.0);
            knobs[i].setBounds (100 + 200 * (int) i, 200, 80, 80);
            parent.addAndMakeVisible (knobs[i]);
            overlay.addRing (knobs[i], ControlOverlay::Ring::levelGraded);
        }

        // addChildComponent() leaves the panel hidden, so it blocks no ring until a test shows it.
        parent.addChildComponent (panel);
        overlay.keepClearOf (panel);
    }

    void paintClippedTo (juce::Rectangle<int> area)
    {
        juce::Image image (juce::Image::ARGB, parent.getWidth(), parent.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        overlay.paint (g, parent, {}, lookAndFeel);
    }

    CustomLookAndFeel lookAndFeel;
    juce::Component parent;
    std::array<juce::Slider, 3> knobs;
    OptionsPanel panel;
    ControlOverlay overlay;
};
} // namespace

TEST (ControlOverlay, ARepaintOfOneKnobDrawsOnlyThatKnobsRing)
{
    KnobRow row;
    row.paintClippedTo (row.parent.getLocalBounds());
    EXPECT_EQ (row.overlay.getTotalRingPaintCount(), 3);

    // The middle knob's repaint area: its bounds grown by the ring margin (30 units at 100 %).
    row.overlay.resetPaintCounts();
    row.paintClippedTo (row.knobs[1].getBounds().expanded (30));
    EXPECT_EQ (row.overlay.getRingPaintCount (row.knobs[1]), 1);
    EXPECT_EQ (row.overlay.getTotalRingPaintCount(), 1);

    // An area between the knobs' margins draws no ring.
    row.overlay.resetPaintCounts();
    // The middle ring's area ends at 380 + 30 = 410 and the right one's starts at 500 - 30 = 470,
    // so 420 to 428 touches neither.
    row.paintClippedTo ({ 420, 0, 8, 590 });
    EXPECT_EQ (row.overlay.getTotalRingPaintCount(), 0);
}

TEST (ControlOverlay, DrawsNothingOverAnOpenMenu)
{
    KnobRow row;
    // Growing by 40 covers the whole ring, whose margin is 30.
    row.panel.setBounds (row.knobs[0].getBounds().expanded (40));
    row.panel.setVisible (true);
    row.overlay.resetPaintCounts();
    row.paintClippedTo (row.knobs[0].getBounds());
    EXPECT_EQ (row.overlay.getTotalRingPaintCount(), 0);

    row.panel.setVisible (false);
    // The count was still 0, so the 1 below comes from this paint alone.
    row.paintClippedTo (row.knobs[0].getBounds());
    EXPECT_EQ (row.overlay.getRingPaintCount (row.knobs[0]), 1);
}
