/*
 * Checks that the editor's controls and the processor's parameters stay in step in both
 * directions. A host change is written from another thread, reaches the control through posted
 * messages and window ticks, and is then read from the control; a user change goes through the
 * control and is read from the parameter. Most tests stop the window's timer and tick by hand, so
 * the number of ticks is exact. Undo, the GPU button and the range limit are covered as well.
 */
#include "EditorWindowTestSupport.h"

#include <thread>

using EditorTest::ShownEditor;

namespace
{
struct EditorBinding : ::testing::Test
{
    // The remembered window settings outlive an editor, so they are cleared before and after each
    // test to keep tests independent of their order.
    EditorBinding() { EditorTest::forgetLastWindowSettings(); }
    ~EditorBinding() override { EditorTest::forgetLastWindowSettings(); }

    static juce::RangedAudioParameter& parameter (AmalgoraProcessor& processor, const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // A host writes a parameter from its own thread (automation), as a DAW's audio or UI thread does.
    static void setFromHostThread (AmalgoraProcessor& processor, const juce::String& id, float normalised)
    {
        // Joining at once means the write is complete on return, yet it still came from outside
        // the message thread. JUCE attachments then update their control through a posted message,
        // which is why callers flush before they look.
        std::thread host ([&] { parameter (processor, id).setValueNotifyingHost (normalised); });
        host.join();
    }

    // Two ticks of the window, with the message loop running between them as it does in a host.
    static void twoTicks (ShownEditor& shown)
    {
        for (int i = 0; i < 2; ++i)
        {
            // Flushing comes first so that the tick already sees the control values delivered by
            // the messages.
            EditorTest::flushPostedMessages();
            shown.tick();
        }
    }

    static float plainValue (AmalgoraProcessor& processor, const juce::String& id)
    {
        // This value is in the parameter's own units, such as a choice index or 0 and 1 for a
        // switch, not the normalised 0 to 1.
        return processor.parameters.getRawParameterValue (id)->load();
    }
};
} // namespace

// Every knob follows its parameter (and writes it); the attachment gives it the parameter's range.
TEST_F (EditorBinding, EveryKnobFollowsAHostChangeWithinTwoTicksAndWritesItsParameter)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& editor = *shown.editor;
    // With its own timer running, the window could tick while messages are pumped and clear the
    // dirty mask before it is checked.
    editor.stopTimer();

    // The index in knobOrder serves as the knob's number and as its bit in the dirty mask, so the
    // 32-bit mask sets a limit of 32 knobs.
    for (size_t i = 0; i < AmalgoraEditor::knobOrder.size(); ++i)
    {
        const juce::String id (AmalgoraEditor::knobOrder[i]);
        auto* knob = editor.getKnob (i);
        auto& p = parameter (processor, id);
        EXPECT_DOUBLE_EQ (knob->getMinimum(), p.getNormalisableRange().start) << id;
        EXPECT_DOUBLE_EQ (knob->getMaximum(), p.getNormalisableRange().end) << id;

        // The target lies across the middle from the current value, so the change is at least 0.3
        // whatever the default: 0.3 goes to 0.8, and 0.7 goes to 0.2.
        const auto target = p.getValue() < 0.5f ? 0.8f : 0.2f;
        setFromHostThread (processor, id, target);
        EditorTest::flushPostedMessages();
        // The bit must be seen here, after the message moved the knob and before a tick repaints
        // it and clears the mask.
        EXPECT_NE (editor.getDirtyKnobMask() & (1u << i), 0u) << id << ": its area is repainted on the next tick";
        twoTicks (shown);
        EXPECT_NEAR (knob->getValue(), p.convertFrom0to1 (target), 1.0e-3 * (knob->getMaximum() - knob->getMinimum()))
            << id;
        EXPECT_EQ (editor.getDirtyKnobMask(), 0u);

        // The other direction. The synchronous notification runs the knob's listeners inside this
        // call, so the parameter can be read straight away.
        knob->setValue (p.convertFrom0to1 (0.5f), juce::sendNotificationSync);
        EXPECT_NEAR (p.getValue(), 0.5f, 0.02f) << id << " written by the knob";
    }
}

TEST_F (EditorBinding, ButtonsAndTheRangeBoxFollowTheHostWithinTwoTicks)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();

    // A button is on when its parameter is on, the bypass buttons included: none of these is
    // inverted.
    const std::pair<juce::Button*, const char*> buttons[] {
        { &e.tubeBypassButton, "tubeBypass" },   { &e.transBypassButton, "transBypass" },
        { &e.clipBypassButton, "clipBypass" },   { &e.lowShelfBypassButton, "lowShelfBypass" },
        { &e.highShelfBypassButton, "highShelfBypass" }, { &e.lpfBypassButton, "lpfBypass" },
        { &e.hpfBypassButton, "hpfBypass" },     { &e.expansionBypassButton, "expansionBypass" },
        { &e.hysteresisBypassButton, "hysteresisBypass" }, { &e.tubeLinkButton, "tubeLink" },
        { &e.transLinkButton, "transLink" },     { &e.expansionLinkButton, "expansionLink" },
        { &e.filterLinkButton, "filterLink" },   { &e.lpfLinkButton, "lpfLink" },
        { &e.clipLinkButton, "clipLink" },       { &e.lowShelfLinkButton, "lowShelfLink" },
        { &e.highShelfLinkButton, "highShelfLink" }, { &e.mainBypassButton, "bypass" },
        { &e.bypassLinkedButton, "bypassLinked" }, { &e.unityButton, "unityMode" },
        { &e.compensateGainButton, "compensateGain" }, { &e.polarityButton, "invertPolarity" },
        { &e.autoLevelButton, "loudnessMatch" }, { &e.deltaButton, "deltaMonitor" },
        { &e.clipOrderButton, "clipPostOutput" },
    };

    for (const auto& [button, id] : buttons)
    {
        const auto wasOn = plainValue (processor, id) > 0.5f;
        EXPECT_EQ (button->getToggleState(), wasOn) << id;
        setFromHostThread (processor, id, wasOn ? 0.0f : 1.0f);
        twoTicks (shown);
        EXPECT_EQ (button->getToggleState(), ! wasOn) << id;
        // The old value is put back so that each button is tested with the others at their
        // defaults.
        setFromHostThread (processor, id, wasOn ? 1.0f : 0.0f);
        twoTicks (shown);
    }

    setFromHostThread (processor, "lpfScale", parameter (processor, "lpfScale").convertTo0to1 (1.0f));
    twoTicks (shown);
    // Item ids start at 1 because JUCE keeps 0 for no selection, so choice index 1 is id 2.
    EXPECT_EQ (e.lpfScaleBox.getSelectedId(), 2);
}

TEST_F (EditorBinding, ClipOrderTextFollowsTheParameterFromTheStart)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    EXPECT_EQ (e.clipOrderButton.getButtonText(), "CLIP > OUT");

    // Written on the message thread, where the attachment updates the button at once, so neither a
    // flush nor a tick is needed before the check.
    parameter (processor, "clipPostOutput").setValueNotifyingHost (1.0f);
    EXPECT_EQ (e.clipOrderButton.getButtonText(), "OUT > CLIP") << "at once, through the click the attachment sends";
    // triggerClick posts the click instead of running it, so the messages must be flushed before
    // the result is there.
    e.clipOrderButton.triggerClick();
    EditorTest::flushPostedMessages();
    EXPECT_LT (plainValue (processor, "clipPostOutput"), 0.5f);
    EXPECT_EQ (e.clipOrderButton.getButtonText(), "CLIP > OUT");
}

// The switches have no attachment: a click writes the parameter, the timer follows the host.
TEST_F (EditorBinding, SwitchesWriteTheirParameterAndFollowTheHost)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();

    EXPECT_EQ (e.expansionMsSwitch.getIndex(), 1) << "M/S by default";

    // Each entry holds the switch, its parameter and the labels for index 0 and index 1.
    const std::tuple<SlideToggle*, const char*, const char*, const char*> switches[] {
        { &e.hpfTightSwitch, "hpfTight", "5.0Hz", "5.47Hz" },
        { &e.clipperPosSwitch, "clipperPos", "Pre HPF", "Post HPF" },
        { &e.transPatternSwitch, "transPattern", "A", "B" },
        { &e.expansionMsSwitch, "analogExpansionMS", "L/R", "M/S" },
        { &e.lowShelfPreTransSwitch, "lowShelfPreTrans", "Post", "Pre Trans" },
        { &e.highShelfPreTransSwitch, "highShelfPreTrans", "Post", "Pre Trans" },
    };

    for (const auto& [toggle, id, label0, label1] : switches)
    {
        EXPECT_EQ (toggle->getLabel (0), label0);
        EXPECT_EQ (toggle->getLabel (1), label1);
        const auto wasOn = plainValue (processor, id) > 0.5f;
        EXPECT_EQ (toggle->getIndex(), wasOn ? 1 : 0) << id;

        // Calling the handler directly runs it synchronously. The index must change with the
        // parameter here, without waiting for a tick.
        toggle->onClick();
        EXPECT_EQ (plainValue (processor, id) > 0.5f, ! wasOn) << id << " flipped by a click";
        EXPECT_EQ (toggle->getIndex(), wasOn ? 0 : 1) << id;

        // Back to the starting value, this time from the host, which the switch learns of through
        // the ticks.
        setFromHostThread (processor, id, wasOn ? 1.0f : 0.0f);
        twoTicks (shown);
        EXPECT_EQ (toggle->getIndex(), wasOn ? 1 : 0) << id << " follows the host";
    }
}

TEST_F (EditorBinding, UndoAndRedoActOnTheParameterHistoryAndFlash)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();

    e.undoButton.triggerClick();
    EditorTest::flushPostedMessages();
    // The countdown starts at 10 and drops by one per tick. The first tick shows the flash colour,
    // and the nine after it reach 0 and restore the normal colour.
    EXPECT_EQ (e.undoFlashCountdown, 10) << "an empty history still flashes";
    shown.tick();
    EXPECT_EQ (e.undoButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4fc3f7));
    shown.tick (9);
    EXPECT_EQ (e.undoFlashCountdown, 0);
    EXPECT_EQ (e.undoButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff12122a));

    auto& drive = parameter (processor, "tubeDrive");
    const auto before = drive.getValue();
    // A transaction of its own keeps the undo below from taking back anything earlier.
    processor.undoManager.beginNewTransaction();
    drive.beginChangeGesture();
    const auto changed = before < 0.5f ? 0.9f : 0.1f;
    drive.setValueNotifyingHost (changed);
    drive.endChangeGesture();

    // The tree takes parameter values on its own timer, and the history records them from the tree.
    const auto inTree = [&] { return (float) processor.parameters.state.getChildWithProperty ("id", "tubeDrive").getProperty ("value"); };
    // The tree holds the plain value, hence the conversion. The wait must come before the next
    // transaction begins; otherwise the change would not yet be in the history when undo is
    // clicked.
    ASSERT_TRUE (EditorTest::pumpUntil ([&] { return std::abs (inTree() - drive.convertFrom0to1 (changed)) < 1.0e-3f; }));
    processor.undoManager.beginNewTransaction();

    e.undoButton.triggerClick();
    // The click and the way back from the tree to the parameter both need the message loop. The
    // wait's result is not used, as the check after it reports a timeout with the values.
    EditorTest::pumpUntil ([&] { return std::abs (drive.getValue() - before) < 1.0e-4f; });
    EXPECT_NEAR (drive.getValue(), before, 1.0e-4f);
    e.redoButton.triggerClick();
    EditorTest::pumpUntil ([&] { return std::abs (drive.getValue() - changed) < 1.0e-3f; });
    EXPECT_NEAR (drive.getValue(), changed, 1.0e-3f);
    // Still at its starting value, because the timer is stopped and pumping messages does not tick
    // the window.
    EXPECT_EQ (e.redoFlashCountdown, 10);
}

TEST_F (EditorBinding, WithoutAGpuThereIsNoGpuButton)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    // The test holds for a machine without a usable GPU, so it stops here if one is found.
    ASSERT_FALSE (e.isGpuAvailable());
    EXPECT_FALSE (e.gpuButton.isVisible());
    // The button is not merely hidden; it was not added to the window.
    EXPECT_EQ (e.gpuButton.getParentComponent(), nullptr);
}

// A rate that allows only the first range disables the others and moves a higher choice down.
TEST_F (EditorBinding, RangeItemsFollowTheHighestAllowedRange)
{
    AmalgoraProcessor processor;
    // Normalised 1.0 is the last of the three choices. It is set before the editor opens, so the
    // box starts on id 3.
    parameter (processor, "lpfScale").setValueNotifyingHost (1.0f);
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();
    ASSERT_EQ (e.lpfScaleBox.getSelectedId(), 3);

    // The highest allowed index is 0, which leaves item id 1 as the one choice.
    processor.maxLpfScaleIndex = 0;
    shown.tick();
    EXPECT_TRUE (e.lpfScaleBox.isItemEnabled (1));
    EXPECT_FALSE (e.lpfScaleBox.isItemEnabled (2));
    EXPECT_FALSE (e.lpfScaleBox.isItemEnabled (3));
    EXPECT_EQ (e.lpfScaleBox.getSelectedId(), 1);
    // The parameter has to move with the box, or the processor would keep a range that the box no
    // longer offers.
    EXPECT_EQ (plainValue (processor, "lpfScale"), 0.0f);
}
