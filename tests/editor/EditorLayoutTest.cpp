/*
 * Opens the editor in a real window and checks where its child components lie, as plain rectangles
 * rather than pixels. Each test stores the layout state and scale in a processor before it builds
 * the window, then reads bounds back after opening, after a resize, or after single timer ticks.
 * One part compares bounds with fixed figures at two scales. The rest checks relations that must
 * hold at every tested scale: controls stay inside the window, clear of each other and of the
 * meter's numbers. Two helpers supply the overlap check for both the resting layouts and the
 * transition between them.
 */
#include "EditorWindowTestSupport.h"

using EditorTest::ShownEditor;

namespace
{
using Rect = juce::Rectangle<int>;

// Clears the remembered window settings on both sides of a test. GoogleTest builds a new fixture
// per test, so a size or layout left by one test does not decide how the next window opens, here
// or in a later suite.
struct EditorLayout : ::testing::Test
{
    EditorLayout() { EditorTest::forgetLastWindowSettings(); }
    ~EditorLayout() override { EditorTest::forgetLastWindowSettings(); }
};

// One table row. The component is borrowed from the open editor, so a row is valid only while that
// window lives. Both rectangles are in the coordinates getBounds() uses, relative to the parent.
struct Expected
{
    const char* name;
    juce::Component* component;
    Rect at100, at150;
};

// Visible children that draw something, with the area they draw in: the overlays draw their panel 18 pixels
// inside their bounds and only its shadow in that margin.
std::vector<std::pair<juce::Component*, Rect>> drawnChildren (AmalgoraEditor& editor)
{
    std::vector<std::pair<juce::Component*, Rect>> drawn;
    const auto margin = 18;

    for (auto* child : editor.getChildren())
    {
        // Empty bounds are skipped because a row may shrink to nothing during the transition. The
        // resize corner is skipped as well, so it may lie over a control.
        if (! child->isVisible() || child->getBounds().isEmpty() || child == editor.getResizeCorner())
            continue;

        const auto overlay = child == &editor.clipCharOverlay || child == &editor.eqResponseOverlay;
        // Without the reduction, neighbours would count as overlapping. At 100 % the EQ overlay
        // spans x 300 to 622 and the clip symmetry caption starts at 620; reduced by 18, the
        // overlay's panel ends at 604. The margin is the same 18 pixels at every scale.
        drawn.emplace_back (child, overlay ? child->getBounds().reduced (margin) : child->getBounds());
    }

    return drawn;
}

// The meter's value labels, the peak labels and the peak hover area lie on the meter by design.
bool liesOnTheMeter (AmalgoraEditor& editor, juce::Component* c)
{
    return c == &editor.peakHoverArea || c == &editor.peakValueLabels[0] || c == &editor.peakValueLabels[1]
           || std::any_of (editor.meterValueLabels.begin(), editor.meterValueLabels.end(),
                           [c] (auto& label) { return &label == c; });
}

// Uses EXPECT throughout, so one run reports every misplaced pair. Rectangles that only share an
// edge pass: at 100 % the input peak label ends at y 76, where the peak hover area begins.
void expectNoOverlapAndInside (AmalgoraEditor& editor, const juce::String& where)
{
    const auto drawn = drawnChildren (editor);
    const auto window = editor.getLocalBounds();

    for (size_t i = 0; i < drawn.size(); ++i)
    {
        const auto& [a, areaA] = drawn[i];
        EXPECT_TRUE (window.contains (areaA)) << where << ": " << a->getName() << " " << areaA.toString()
                                               << " outside " << window.toString();

        // Starting at i + 1 visits each pair once and never compares a component with itself.
        for (size_t j = i + 1; j < drawn.size(); ++j)
        {
            const auto& [b, areaB] = drawn[j];

            // Child order decides which of the two is the meter, so both ways round are tested.
            // Only pairs that include the meter are excused: two labels lying on it must still
            // keep clear of each other.
            if ((a == &editor.rmsMeter && liesOnTheMeter (editor, b)) || (b == &editor.rmsMeter && liesOnTheMeter (editor, a)))
                continue;

            EXPECT_FALSE (areaA.intersects (areaB))
                << where << ": " << a->getName() << " " << areaA.toString() << " overlaps " << b->getName() << " "
                << areaB.toString();
        }
    }
}
} // namespace

// Rectangles at 100 % follow the tables; at 150 % they follow the same arithmetic, in which the columns are
// whole pixels of (width - margins) / 7 (227, not 1.5 x 151) and halves round to even (r(45) = 68): only
// items placed without either are exactly 1.5 times their 100 % value.
TEST_F (EditorLayout, RectanglesFollowTheArithmeticAtTwoScales)
{
    // Declared before the window so that it is destroyed after it; the editor works on this
    // processor until it closes.
    AmalgoraProcessor processor;
    processor.row2Expanded.store (true);
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    ASSERT_FALSE (e.isGpuAvailable()) << "the footer figures below are those without a GPU button";

    // The column step shows in the x values. Tube drive starts at 16 and the clip symmetry caption
    // four columns on, at 16 + 4 x 151 = 620. At 150 % that is 24 + 4 x 227 = 932, where plain
    // scaling would give 930.
    const Expected table[] {
        { "main bypass", &e.mainBypassButton, { 10, 6, 32, 28 }, { 15, 9, 48, 42 } },
        { "preset box", &e.presetBox, { 170, 6, 196, 28 }, { 255, 9, 294, 42 } },
        { "A/B copy", &e.abCopyButton, { 518, 6, 41, 28 }, { 777, 9, 62, 42 } },
        { "settings", &e.settingsButton, { 1042, 6, 26, 28 }, { 1563, 9, 39, 42 } },
        { "sub LPF", &e.subLpfButton, { 892, 6, 61, 28 }, { 1338, 9, 92, 42 } },
        { "model family", &e.modelFamilySwitch, { 592, 6, 276, 28 }, { 888, 9, 414, 42 } },
        { "input trim", &e.inputTrimKnob, { 24, 76, 119, 82 }, { 36, 114, 179, 123 } },
        { "compensate gain", &e.compensateGainButton, { 26, 190, 115, 26 }, { 39, 285, 173, 39 } },
        { "delta", &e.deltaButton, { 932, 250, 115, 26 }, { 1401, 375, 173, 39 } },
        { "tube drive", &e.tubeDriveKnob, { 16, 314, 135, 82 }, { 24, 471, 203, 123 } },
        { "LPF range", &e.lpfScaleBox, { 924, 428, 131, 26 }, { 1389, 642, 197, 39 } },
        { "filter link", &e.filterLinkButton, { 773, 488, 131, 26 }, { 1162, 732, 197, 39 } },
        { "analog expansion", &e.analogExpansionKnob, { 16, 554, 135, 82 }, { 24, 831, 203, 123 } },
        { "clip symmetry caption", &e.clipSymmetryCaption, { 620, 758, 135, 18 }, { 932, 1137, 203, 27 } },
        { "EQ overlay", &e.eqResponseOverlay, { 300, 536, 322, 258 }, { 451, 804, 484, 387 } },
        { "clip overlay", &e.clipCharOverlay, { 753, 536, 322, 258 }, { 1132, 804, 484, 387 } },
        { "input left value", &e.meterValueLabels[0], { 250, 50, 52, 26 }, { 376, 75, 78, 39 } },
        { "output right value", &e.meterValueLabels[3], { 771, 50, 52, 26 }, { 1159, 75, 78, 39 } },
        { "RMS IN", &e.rmsInLabel, { 282, 262, 56, 14 }, { 424, 393, 84, 21 } },
        { "IN", &e.inLabel, { 492, 262, 36, 14 }, { 741, 393, 54, 21 } },
        { "OUT", &e.outLabel, { 544, 262, 36, 14 }, { 819, 393, 54, 21 } },
        { "input peak", &e.peakValueLabels[0], { 486, 50, 48, 26 }, { 731, 75, 72, 39 } },
        { "peak hover area", &e.peakHoverArea, { 469, 76, 135, 178 }, { 705, 114, 203, 267 } },
        { "layout toggle", &e.getLayoutToggleButton(), { 519, 522, 40, 22 }, { 778, 783, 60, 33 } },
        { "CPU caption", &e.cpuCaption, { 890, 816, 20, 28 }, { 1335, 1224, 30, 42 } },
        { "CPU bar", &e.getCpuBar(), { 954, 818, 6, 24 }, { 1431, 1227, 9, 36 } },
        { "dry/wet value", &e.dryWetValueLabel, { 824, 816, 42, 28 }, { 1236, 1224, 63, 42 } },
        { "gain reduction bar", &e.getGainReductionBar(), { 744, 818, 6, 24 }, { 1116, 1227, 9, 36 } },
        { "ceiling caption", &e.ceilingCaption, { 594, 816, 42, 28 }, { 891, 1224, 63, 42 } },
        { "title", &e.titleLabel, { 148, 816, 442, 28 }, { 222, 1224, 663, 42 } },
        { "home", &e.homeButton, { 10, 816, 26, 28 }, { 15, 1224, 39, 42 } },
    };

    // The height of the extended layout. The figures below assume it, so a mismatch stops the test
    // here instead of failing row after row.
    ASSERT_EQ (e.getHeight(), 850);

    for (const auto& row : table)
        EXPECT_EQ (row.component->getBounds(), row.at100) << row.name << " at 100 %";

    // These areas are not components, so the table cannot hold them, but they agree with it: the
    // CPU area runs from its caption's left edge at 890 to its bar's right edge at 954 + 6 = 960.
    EXPECT_EQ (e.getPeakColumnArea(), Rect (469, 76, 135, 178));
    EXPECT_EQ (e.getCpuArea(), Rect (890, 816, 70, 28));
    EXPECT_EQ (e.getDryWetBar().area, Rect (770, 816, 100, 28));
    EXPECT_EQ (e.getCeilingBar().area, Rect (590, 816, 100, 28));
    EXPECT_EQ (e.getGainReductionArea(), Rect (694, 816, 56, 28));
    EXPECT_EQ (e.getKnobRepaintMargin(), 30);

    // Resizes the same window, so the second pass also shows that a layout already placed at 100 %
    // leaves nothing behind. 1275 is 850 x 1.5.
    e.setSize (1617, 1275);

    for (const auto& row : table)
        EXPECT_EQ (row.component->getBounds(), row.at150) << row.name << " at 150 %";

    EXPECT_EQ (e.getKnobRepaintMargin(), 45);
}

TEST_F (EditorLayout, NoVisibleControlLiesOutsideTheWindowOrOverlapsAnother)
{
    for (const auto extended : { false, true })
        for (const auto percent : { 75, 100, 125, 150 })
        {
            // A new processor and window for each of the eight combinations. Both values are
            // stored before the window is built, so this checks the layout it opens with, not one
            // reached by resizing.
            AmalgoraProcessor processor;
            processor.editorScale.store (percent);
            processor.row2Expanded.store (extended);
            ShownEditor shown (processor);
            expectNoOverlapAndInside (*shown.editor, juce::String (percent) + (extended ? " % extended" : " % compact"));
        }
}

// Each dial centres under its caption, between its two value labels; no label on the meter covers a number
// of the dials' scales.
TEST_F (EditorLayout, MeterLabelsLeaveTheScaleNumbersFree)
{
    for (const auto percent : { 75, 100, 125, 150 })
    {
        AmalgoraProcessor processor;
        processor.editorScale.store (percent);
        ShownEditor shown (processor);
        auto& editor = *shown.editor;
        auto& meter = editor.getRmsMeter();
        const juce::Label* onTheMeter[] { &editor.meterValueLabels[0], &editor.meterValueLabels[1],
                                          &editor.meterValueLabels[2], &editor.meterValueLabels[3],
                                          &editor.peakValueLabels[0],  &editor.peakValueLabels[1] };
        // The meter is opaque: whatever lies on it comes after it.
        for (int i = 0; i < editor.getIndexOfChildComponent (&meter); ++i)
        {
            // JUCE paints children in index order, so a visible child with a lower index than the
            // meter would be covered wherever the two meet. Hidden ones may lie there.
            if (const auto* below = editor.getChildComponent (i); below->isVisible())
            {
                EXPECT_FALSE (below->getBounds().intersects (meter.getBounds())) << percent << " % " << below->getName();
            }
        }

        // The flag picks the dial: false for input, true for output. It also picks the value
        // labels further down, 0 and 1 for input, 2 and 3 for output.
        const std::pair<bool, const juce::Label*> dials[] { { false, &editor.rmsInLabel }, { true, &editor.rmsOutLabel } };

        for (const auto& [output, caption] : dials)
        {
            SCOPED_TRACE (juce::String (percent) + (output ? " % OUT" : " % IN"));
            const auto dial = meter.getDial (output);
            // The dial's centre is relative to the meter, so the meter's x is added before
            // comparing it with labels placed in the editor. The one-pixel tolerance covers bounds
            // rounded to whole pixels: a caption at x 282, 56 wide, has its centre at 310, and 309
            // to 311 passes.
            const auto centreX = (float) meter.getX() + dial.centreX;
            EXPECT_NEAR (centreX, caption->getBounds().toFloat().getCentreX(), 1.0f);
            EXPECT_NEAR (centreX, (float) (editor.meterValueLabels[output ? 2 : 0].getRight()
                                           + editor.meterValueLabels[output ? 3 : 1].getX()) / 2.0f, 1.0f);

            // Seven numbers, -36 to 0 in steps of 6, each checked against all six labels.
            for (int dB = -36; dB <= 0; dB += 6)
            {
                const auto number = meter.getScaleLabelArea (dial, dB) + meter.getPosition();

                for (const auto* label : onTheMeter)
                    EXPECT_FALSE (number.intersects (label->getBounds()))
                        << dB << " dB at " << number.toString() << " under " << label->getBounds().toString();
            }
        }
    }
}

TEST_F (EditorLayout, NothingOverlapsDuringTheTransitionEitherWay)
{
    for (const auto percent : { 75, 150 })
    {
        AmalgoraProcessor processor;
        processor.editorScale.store (percent);
        ShownEditor shown (processor);
        auto& editor = *shown.editor;
        // With the editor's own timer stopped, the animation advances only through shown.tick(),
        // so no intermediate step goes unchecked.
        editor.stopTimer();

        // The button toggles, so the order matters: the window opens compact, the first pass
        // expands it and the second closes it again.
        for (const auto towardsExtended : { true, false })
        {
            // triggerClick() only posts the click; without the flush the loop below could find no
            // animation running and check nothing.
            editor.getLayoutToggleButton().triggerClick();
            EditorTest::flushPostedMessages();

            // The limit of 30 ticks keeps an animation that never ends from hanging the test; the
            // assertion after the loop then fails.
            for (int tick = 0; tick < 30 && editor.isLayoutAnimating(); ++tick)
            {
                shown.tick();
                expectNoOverlapAndInside (editor, juce::String (percent) + " % tick " + juce::String (tick)
                                                      + (towardsExtended ? " opening" : " closing"));

                // A negative height counts as empty, so drawnChildren() would drop such a knob
                // unnoticed. Zero is allowed.
                for (auto* knob : { &editor.amplitudeLfoKnob, &editor.clipSymmetryKnob })
                    EXPECT_GE (knob->getHeight(), 0);
            }

            ASSERT_FALSE (editor.isLayoutAnimating());
        }
    }
}

// The extended row keeps its last bounds while hidden, so resizing the compact window leaves it alone.
TEST_F (EditorLayout, CompactResizeLeavesTheHiddenExtendedRowInPlace)
{
    AmalgoraProcessor processor;
    processor.row2Expanded.store (true);
    ShownEditor shown (processor);
    auto& editor = *shown.editor;
    const auto extendedBounds = editor.hysteresisKnob.getBounds();

    // The flag alone changes nothing on screen here; the tick lets the editor notice it and hide
    // the row.
    processor.row2Expanded.store (false);
    shown.tick();
    ASSERT_FALSE (editor.hysteresisKnob.isVisible());
    editor.setSize (1617, 885);
    EXPECT_EQ (editor.hysteresisKnob.getBounds(), extendedBounds);
}

TEST_F (EditorLayout, FontsFollowTheScale)
{
    AmalgoraProcessor processor;
    // The stored scale of 150 opens the window 1617 wide, the width the expected heights below are
    // worked out from.
    processor.editorScale.store (150);
    ShownEditor shown (processor);
    auto& editor = *shown.editor;

    EXPECT_FLOAT_EQ (editor.titleLabel.getFont().getHeight(), 11.0f * 1617.0f * AmalgoraEditor::widthToScale);
    EXPECT_EQ (editor.titleLabel.getJustificationType(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (editor.cpuValueLabel.getFont().getHeight(), 10.0f * 1617.0f * AmalgoraEditor::widthToScale);
    EXPECT_FLOAT_EQ (editor.rmsInLabel.getFont().getHeight(), 13.0f * 1617.0f * AmalgoraEditor::widthToScale);
    // This button's font height is read from a component property. A property that was never set
    // converts to 0, so a missing one fails here too.
    EXPECT_FLOAT_EQ ((float) (double) editor.subLpfButton.getProperties()["fontHeight"],
                     12.0f * 1617.0f * AmalgoraEditor::widthToScale);
    EXPECT_EQ (editor.hpfTightSwitch.getTypeface(), editor.getCustomLookAndFeel().getPlayTypeface());
}
