// Opening and closing the window in the ways a host and a user do. Run under AddressSanitizer by
// "scripts/amalgora.sh asan", where a use after free or a leak fails the run.

#include "EditorWindowTestSupport.h"
#include "editor/FixedAlertWindow.h"

#include <memory>
#include <thread>

namespace
{
// Calls processBlock on a thread of its own, as a host's audio thread does while the window opens and closes.
class AudioThread
{
public:
    explicit AudioThread (AmalgoraProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, 256);
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (3);

            while (! stop.load())
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (channel, i, 0.5f * (random.nextFloat() - 0.5f));

                processor.processBlock (buffer, midi);
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    ~AudioThread()
    {
        stop.store (true);
        thread.join();
        processor.releaseResources();
    }

    std::atomic<int> blocks { 0 };

private:
    AmalgoraProcessor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

struct EditorLifecycle : ::testing::Test
{
    EditorLifecycle() { EditorTest::forgetLastWindowSettings(); }
    ~EditorLifecycle() override { EditorTest::forgetLastWindowSettings(); }
};
} // namespace

TEST_F (EditorLifecycle, OpensAndClosesFiftyTimesWhileAudioRuns)
{
    AmalgoraProcessor processor;
    AudioThread audio (processor);

    for (int i = 0; i < 50; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<AmalgoraEditor*> (editor.get()), nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        EXPECT_TRUE (processor.editorOpen.load());
        EditorTest::pump (i % 5 == 0 ? 80 : 10); // a few timer ticks now and then
        editor.reset();
        EXPECT_FALSE (processor.editorOpen.load());
    }

    EXPECT_GT (audio.blocks.load(), 0);
}

TEST_F (EditorLifecycle, ClosesWithAMenuAndItsSubPanelOpen)
{
    AmalgoraProcessor processor;
    AudioThread audio (processor);
    auto shown = std::make_unique<EditorTest::ShownEditor> (processor);
    auto& panel = shown->editor->getSettingsPanel();
    bool called = false;
    panel.addSection ("Window Size", "size");
    panel.addItem ({ "100 %", OptionsPanel::radio, true, true, 1, "size", [&called] { called = true; } });
    panel.show (1070, 40, 590);
    panel.openSubPanel (0);
    ASSERT_NE (panel.getSubPanel(), nullptr);
    panel.focusLost (juce::Component::focusChangedDirectly); // a focus check is pending when the window goes

    shown.reset();
    EditorTest::flushPostedMessages();
    EXPECT_FALSE (called);
}

TEST_F (EditorLifecycle, ClosesWithANoticeOpen)
{
    AmalgoraProcessor processor;
    auto shown = std::make_unique<EditorTest::ShownEditor> (processor);
    auto* notice = new FixedAlertWindow ("Professional Mode", "Uses more processing power.");
    notice->editor = shown->editor.get();
    notice->addButton ("OK", 1);
    shown->editor->addAndMakeVisible (notice);
    notice->enterModalState (true, nullptr, true);
    EditorTest::flushPostedMessages();

    shown.reset();
    EditorTest::flushPostedMessages();
    EXPECT_EQ (notice->editor.getComponent(), nullptr);

    // JUCE's modal manager ends the modal state of a window whose parent is deleted, but no longer deletes
    // the window: that is left to its creator.
    std::unique_ptr<FixedAlertWindow> orphan (notice);
    EXPECT_FALSE (orphan->isCurrentlyModal());
    orphan.reset();
    EditorTest::flushPostedMessages();
}

TEST_F (EditorLifecycle, ClosesDuringTheLayoutTransition)
{
    AmalgoraProcessor processor;
    AudioThread audio (processor);
    auto shown = std::make_unique<EditorTest::ShownEditor> (processor);
    shown->editor->toggleExtendedLayout();
    shown->tick (2);
    ASSERT_TRUE (shown->editor->isLayoutAnimating());

    shown.reset();
    EditorTest::flushPostedMessages();
    EXPECT_TRUE (processor.row2Expanded.load());
}

TEST_F (EditorLifecycle, ProcessorDestroyedRightAfterTheWindow)
{
    for (int i = 0; i < 3; ++i)
    {
        auto processor = std::make_unique<AmalgoraProcessor>();
        auto shown = std::make_unique<EditorTest::ShownEditor> (*processor);
        shown->editor->getSettingsPanel().focusLost (juce::Component::focusChangedDirectly);
        shown.reset();
        processor.reset();
        EditorTest::flushPostedMessages();
    }
}
