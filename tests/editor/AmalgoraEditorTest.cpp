/*
 * Opens editor windows on fresh processors and checks their size, limits, layout, animation and
 * painting. A window's size travels as a whole percent plus a layout flag: from the processor into
 * the editor when it opens, and back when it is resized or toggled. Process-wide globals carry the
 * last choice over to processors built later, so the fixture clears them around each test. Order
 * matters throughout: inputs are stored before the object that reads them is built, clicks take
 * effect once posted messages are flushed, and animation advances by explicit ticks.
 */
#include "EditorWindowTestSupport.h"
#include "editor/Theme.h"

using EditorTest::ShownEditor;

namespace
{
// A start state and the window size it must give, in whole pixels after rounding.
struct WindowCase
{
    int scalePercent;
    bool extended;
    int width, height;
};

// The remembered settings are globals that outlive a test, so they are cleared on both sides:
// before, against whatever ran earlier, and after, so that a size chosen here cannot become the
// default of a later processor.
struct EditorWindow : ::testing::Test
{
    EditorWindow() { EditorTest::forgetLastWindowSettings(); }
    ~EditorWindow() override { EditorTest::forgetLastWindowSettings(); }
};

class WindowSizes : public EditorWindow, public ::testing::WithParamInterface<WindowCase> {};
} // namespace

TEST_P (WindowSizes, OpensAtTheSavedScaleWithTheLayoutsLimits)
{
    const auto c = GetParam();
    AmalgoraProcessor processor;
    // The editor takes both values while it opens, so they must be in place before ShownEditor is
    // built.
    processor.editorScale.store (c.scalePercent);
    processor.row2Expanded.store (c.extended);
    ShownEditor shown (processor);
    auto& editor = *shown.editor;

    EXPECT_EQ (editor.getWidth(), c.width);
    EXPECT_EQ (editor.getHeight(), c.height);
    EXPECT_EQ (editor.isExtendedLayout(), c.extended);
    // The percent has to survive the rounding to whole pixels: 808 / 1078 is 74.95 %, which must
    // come back as 75, or the size could drift from one opening to the next.
    EXPECT_EQ (processor.editorScale.load(), c.scalePercent) << "the layout stores the percent back";

    const auto& limits = editor.getBoundsConstrainer();
    // The width limits are 75 % and 150 % of 1078 in both layouts; the extra row changes the
    // height limits alone.
    EXPECT_EQ (limits.getMinimumWidth(), 808);
    EXPECT_EQ (limits.getMaximumWidth(), 1617);
    EXPECT_EQ (limits.getMinimumHeight(), c.extended ? 638 : 442);
    EXPECT_EQ (limits.getMaximumHeight(), c.extended ? 1275 : 885);
    // The ratio comes from the unrounded size at 100 %. Dividing the rounded limits, 808 / 442,
    // would give 1.828 instead of 1.827.
    EXPECT_DOUBLE_EQ (limits.getFixedAspectRatio(), 1078.0 / (c.extended ? 850.0 : 590.0));

    // juce::String expects ASCII in a plain char literal, so the escaped bytes go through
    // CharPointer_UTF8 to be read as one character.
    EXPECT_EQ (editor.getLayoutToggleButton().getButtonText(),
               juce::String (juce::CharPointer_UTF8 (c.extended ? "\xe2\x96\xb2" : "\xe2\x96\xbc")));
    // The corner stays 16 pixels wide and high at each tested scale; it moves with the window but
    // does not grow.
    EXPECT_EQ (editor.getResizeCorner()->getBounds(), juce::Rectangle<int> (c.width - 16, c.height - 16, 16, 16));
}

// Rounding is JUCE's: 808.5 gives 808, 442.5 gives 442, 1347.5 gives 1348 and 1062.5 gives 1062.
INSTANTIATE_TEST_SUITE_P (EditorWindow, WindowSizes,
                          ::testing::Values (WindowCase { 100, false, 1078, 590 }, WindowCase { 150, true, 1617, 1275 },
                                             WindowCase { 75, false, 808, 442 }, WindowCase { 75, true, 808, 638 },
                                             WindowCase { 125, true, 1348, 1062 },
                                             WindowCase { 150, false, 1617, 885 }));

TEST_F (EditorWindow, ResizingStoresThePercentAndScalesTheLayout)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& editor = *shown.editor;

    editor.setSize (1294, 708);
    EXPECT_EQ (processor.editorScale.load(), 120);
    // Drawing follows the actual width, not the stored whole percent: 1294 / 1078 is 1.2004, while
    // the processor keeps 120.
    EXPECT_FLOAT_EQ (editor.getCustomLookAndFeel().getScale(), 1294.0f * AmalgoraEditor::widthToScale);

    editor.setSize (1617, 885);
    const auto meterAt150 = editor.getRmsMeter().getBounds();
    editor.setSize (1078, 590);
    const auto meterAt100 = editor.getRmsMeter().getBounds();
    // With margins of 8, a column is (1078 - 16) / 7 = 151.7, cut to 151. The meter starts after
    // one column (8 + 151 = 159) and spans five (5 x 151 = 755).
    EXPECT_EQ (meterAt100, juce::Rectangle<int> (159, 50, 755, 204));
    // Columns are whole pixels of (width - margins) / 7: 227 at 150 %, not 1.5 x 151.
    EXPECT_EQ (meterAt150, juce::Rectangle<int> (239, 75, 1135, 306));
    EXPECT_EQ (editor.getCpuBar().getBounds(), juce::Rectangle<int> (954, 558, 6, 24));
    EXPECT_EQ (editor.getGainReductionBar().getBounds(), juce::Rectangle<int> (744, 558, 6, 24));
    EXPECT_EQ (editor.getLayoutToggleButton().getBounds(), juce::Rectangle<int> (519, 521, 40, 22));
}

TEST_F (EditorWindow, ExtendedRowTogglesWithAnAnimatedTransition)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& editor = *shown.editor;
    editor.stopTimer(); // the test ticks

    // triggerClick() only posts a message, so nothing changes until the queue is flushed.
    editor.getLayoutToggleButton().triggerClick();
    EditorTest::flushPostedMessages();
    ASSERT_TRUE (editor.isLayoutAnimating());
    EXPECT_TRUE (editor.isExtendedLayout()) << "the row appears at the start of the transition";
    EXPECT_TRUE (processor.row2Expanded.load());
    EXPECT_EQ (editor.getHeight(), 590);

    std::vector<int> heights;

    // The cap of 40 keeps a transition that never ends from hanging the test; the assertion after
    // the loop then reports it.
    for (int i = 0; i < 40 && editor.isLayoutAnimating(); ++i)
    {
        shown.tick();
        heights.push_back (editor.getHeight());
        EXPECT_EQ (editor.getWidth(), 1078);
    }

    ASSERT_FALSE (editor.isLayoutAnimating());
    EXPECT_GT (heights.size(), 3u) << "the height moves over several ticks";
    EXPECT_TRUE (std::is_sorted (heights.begin(), heights.end()));
    EXPECT_EQ (heights.back(), 850);
    // An exact comparison: the progress must land on 1, not merely come close to it.
    EXPECT_EQ (editor.getLayoutProgress(), 1.0f);
    EXPECT_EQ (editor.getBoundsConstrainer().getMinimumHeight(), 638);
    EXPECT_EQ (editor.getLayoutToggleButton().getY(), 522);

    // The first tick moves 45 % of the way: virtual height 590 + 260 x 0.45 = 707.
    EXPECT_EQ (heights.front(), 707);

    editor.getLayoutToggleButton().triggerClick();
    EditorTest::flushPostedMessages();
    // Collapsing flips the flag at once too, while the height still needs the ticks below.
    EXPECT_FALSE (editor.isExtendedLayout());
    shown.tick (40);
    EXPECT_EQ (editor.getHeight(), 590);
    EXPECT_EQ (editor.getBoundsConstrainer().getMaximumHeight(), 885);
}

TEST_F (EditorWindow, NewInstanceOpensAtTheSizeLastChosenInTheProcess)
{
    {
        AmalgoraProcessor fresh;
        EXPECT_EQ (fresh.editorScale.load(), 100) << "nothing chosen yet: the default";
    }

    {
        AmalgoraProcessor first;
        ShownEditor shown (first);
        shown.editor->setSize (1294, 708);
        // A resize alone does not record the size as last chosen, as the resize corner test shows.
        // The block then closes the window before its processor, since locals are destroyed in
        // reverse order.
        shown.editor->getLayoutToggleButton().triggerClick();
        EditorTest::flushPostedMessages();
    }

    AmalgoraProcessor second;
    EXPECT_EQ (second.editorScale.load(), 120);
    EXPECT_TRUE (second.row2Expanded.load());
    ShownEditor shown (second);
    EXPECT_EQ (shown.editor->getWidth(), 1294);
    // The second window opens at the full extended height, 850 x 1.2 = 1020, although the first
    // was never ticked through its transition.
    EXPECT_EQ (shown.editor->getHeight(), juce::roundToInt (850 * 1.2f));
}

TEST_F (EditorWindow, ReleasingTheResizeCornerRemembersTheSize)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    shown.editor->setSize (1348, 738);
    EXPECT_FALSE (hasLastWindowSettings.load());

    auto* corner = shown.editor->getResizeCorner();
    // The release is sent straight to the corner, at the middle of its 16 x 16 area. 1348 / 1078
    // is 1.2505, hence the 125 below.
    corner->mouseUp (EditorTest::mouseEventAt (*corner, { 8.0f, 8.0f }));
    EXPECT_TRUE (hasLastWindowSettings.load());
    EXPECT_EQ (lastWindowSizePercent.load(), 125);
    EXPECT_FALSE (lastExtendedLayout.load());
}

TEST_F (EditorWindow, ARestoredStateWinsAndAnOpenWindowAdoptsIt)
{
    // These globals must differ from the saved state, otherwise the test could not tell which of
    // the two won.
    hasLastWindowSettings.store (true);
    lastWindowSizePercent.store (150);
    lastExtendedLayout.store (true);

    AmalgoraProcessor saved;
    saved.editorScale.store (125);
    saved.row2Expanded.store (false);
    juce::MemoryBlock state;
    saved.getStateInformation (state);

    AmalgoraProcessor restored;
    // A new processor starts from the globals; the restored state then replaces that 150 with 125
    // before the window opens.
    EXPECT_EQ (restored.editorScale.load(), 150);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    ShownEditor shown (restored);
    EXPECT_EQ (shown.editor->getWidth(), 1348);
    EXPECT_EQ (shown.editor->getHeight(), 738);

    // The host restores another state while the window is open: the next tick adopts its layout and its
    // size together (the layout change must not overwrite the restored percent with the old width's).
    AmalgoraProcessor other;
    other.editorScale.store (75);
    other.row2Expanded.store (true);
    other.getStateInformation (state);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    shown.tick();
    EXPECT_TRUE (shown.editor->isExtendedLayout());
    // A restored layout is applied in a single step, unlike a click on the toggle.
    EXPECT_FALSE (shown.editor->isLayoutAnimating());
    EXPECT_EQ (restored.editorScale.load(), 75);
    EXPECT_EQ (shown.editor->getWidth(), 808);
    EXPECT_EQ (shown.editor->getHeight(), 638);
}

TEST_F (EditorWindow, SoftwareRendererIsSelectedOnceWhenAWindowExists)
{
    AmalgoraProcessor processor;
    // The caller owns what createEditor() returns. It is used directly here to get an editor that
    // is not yet on the desktop and so has no peer.
    std::unique_ptr<AmalgoraEditor> editor (dynamic_cast<AmalgoraEditor*> (processor.createEditor()));
    editor->parentHierarchyChanged();
    EXPECT_FALSE (editor->isRendererSelected()) << "no peer yet: tried again later";

    // addToDesktop() creates the peer and makes JUCE call parentHierarchyChanged() again, so no
    // second manual call is needed.
    editor->addToDesktop (0);
    EXPECT_TRUE (editor->isRendererSelected());
    EXPECT_EQ (editor->getPeer()->getCurrentRenderingEngine(), 0);
}

TEST_F (EditorWindow, OpenFlagAndPanelsFollowTheWindowsLife)
{
    AmalgoraProcessor processor;
    EXPECT_FALSE (processor.editorOpen.load());
    auto shown = std::make_unique<ShownEditor> (processor);
    EXPECT_TRUE (processor.editorOpen.load());

    auto& panel = shown->editor->getSettingsPanel();
    EXPECT_FALSE (panel.isVisible());
    panel.addItem ({ "Item", OptionsPanel::action, false, true, 0, {}, {} });
    panel.show (1070, 40, 590);
    EXPECT_TRUE (panel.isVisible());

    // Destroying the window also ends the life of the panel, so the reference above must not be
    // used from here on.
    shown.reset();
    EXPECT_FALSE (processor.editorOpen.load());
}

TEST_F (EditorWindow, DirtyKnobMaskIgnoresComponentsThatAreNotKnobs)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    shown.editor->markKnobDirty (&shown.editor->getCpuBar());
    shown.editor->markKnobDirty (nullptr);
    EXPECT_EQ (shown.editor->getDirtyKnobMask(), 0u);
    EXPECT_STREQ (AmalgoraEditor::knobOrder[0], "inputTrim");
    EXPECT_STREQ (AmalgoraEditor::knobOrder[14], "highShelfGain");
}

TEST_F (EditorWindow, OversamplingAboveTheAllowedMaximumIsLowered)
{
    AmalgoraProcessor processor;
    auto* oversample = processor.parameters.getParameter ("oversample");
    // setValueNotifyingHost() takes a normalised value, so index 2 is converted to the 0 to 1
    // range first.
    oversample->setValueNotifyingHost (oversample->convertTo0to1 (2.0f));
    // The limit is lowered before the window opens, leaving the parameter at 2 with only 1
    // allowed; opening must bring it down.
    processor.maxOversampleIndex = 1;
    ShownEditor shown (processor);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("oversample")->load(), 1.0f);
}

TEST_F (EditorWindow, GrainTextureIsTheSameEveryTime)
{
    const auto a = AmalgoraEditor::buildGrainTexture();
    const auto b = AmalgoraEditor::buildGrainTexture();
    ASSERT_EQ (a.getWidth(), 256);
    ASSERT_EQ (a.getHeight(), 256);

    // Repeats the first draw of the same seed, which gives the expected grey of pixel (0, 0).
    juce::Random random (42);
    const auto first = random.nextInt (256);

    for (int y = 0; y < 256; y += 17)
        for (int x = 0; x < 256; x += 13)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y));

    EXPECT_EQ (a.getPixelAt (0, 0).getAlpha(), 6);
    // At alpha 6 a premultiplied channel has only the levels 0 to 6, so reading it back moves in
    // steps of 255 / 6 = 42.5; the tolerance of 43 covers one step.
    EXPECT_NEAR (a.getPixelAt (0, 0).getRed(), first, 43) << "grey of the first draw (premultiplied at alpha 6)";
}

TEST_F (EditorWindow, BackgroundIsRenderedOnceUntilTheLayoutChanges)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& editor = *shown.editor;

    const auto first = EditorTest::snapshot (editor);
    // The count is read after the first snapshot, so renders made while opening do not matter.
    const auto renders = editor.getBackgroundRenderCount();
    EditorTest::snapshot (editor);
    EXPECT_EQ (editor.getBackgroundRenderCount(), renders);

    editor.setSize (1617, 885);
    const auto large = EditorTest::snapshot (editor);
    EXPECT_EQ (editor.getBackgroundRenderCount(), renders + 1);

    // Header band, hairline and footer band at 100 % and 150 %.
    EXPECT_EQ (first.getPixelAt (300, 20), Theme::panel);
    // Row 39 is the last of the header band and row 40 the hairline; at 150 % the edge moves to 40
    // x 1.5 = 60.
    EXPECT_EQ (first.getPixelAt (300, 39), Theme::panel);
    EXPECT_NE (first.getPixelAt (300, 40), Theme::panel);
    EXPECT_EQ (first.getPixelAt (300, 589), Theme::panel);
    EXPECT_EQ (large.getPixelAt (300, 59), Theme::panel);
    EXPECT_NE (large.getPixelAt (300, 60), Theme::panel);
}
