#include "EditorWindowTestSupport.h"
#include "diagnostics/DiagnosticsLogger.h"
#include "editor/LevelColour.h"
#include "platform/ThreadSampler.h"
#include "support/ProcessorParameters.h"

#include <cmath>
#include <thread>

using EditorTest::ShownEditor;
using TestSupport::setParameter;

namespace
{
struct EditorTimer : ::testing::Test
{
    EditorTimer() { EditorTest::forgetLastWindowSettings(); }
    ~EditorTimer() override { EditorTest::forgetLastWindowSettings(); }
};

// Runs blocks of a 1 kHz sine (or silence) of the given amplitude through a prepared processor.
struct SignalSource
{
    explicit SignalSource (AmalgoraProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, 480);
    }

    ~SignalSource() { processor.releaseResources(); }

    void play (float amplitude, int blocks = 1)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 480; ++i)
            {
                // 48 samples a cycle: the sine reaches its peak exactly.
                const auto v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (double) i / 48.0);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }

            processor.processBlock (buffer, midi);
        }
    }

    AmalgoraProcessor& processor;
};

// A shown editor, its timer stopped, after 1.5 s of a sine of amplitude 0.5 (the meters have settled).
struct EditorWithSettledSine
{
    EditorWithSettledSine()
    {
        shown.editor->stopTimer();
        source.play (0.5f, 150);
    }

    AmalgoraProcessor processor;
    SignalSource source { processor };
    ShownEditor shown { processor };
};

// A transparent component over the whole window that measures the area each paint covers, in 4 x 4 pixel
// cells of the clip region (so separate repainted rectangles are not counted as their bounding box).
struct RepaintProbe : juce::Component
{
    RepaintProbe() { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        const auto clip = g.getClipBounds();

        for (int y = clip.getY() & ~3; y < clip.getBottom(); y += 4)
            for (int x = clip.getX() & ~3; x < clip.getRight(); x += 4)
                if (g.clipRegionIntersects ({ x, y, 4, 4 }))
                {
                    paintedCells.addWithoutMerging ({ x, y, 4, 4 });
                    ++cells;
                }
    }

    int cells = 0;
    juce::RectangleList<int> paintedCells;
};

// A shown editor, its timer stopped, under a probe that sees every repaint of the window.
struct ProbedEditor
{
    explicit ProbedEditor (AmalgoraProcessor& processor) : shown (processor)
    {
        shown.editor->stopTimer();
        shown.editor->addAndMakeVisible (probe);
        probe.setBounds (shown.editor->getLocalBounds());
    }

    ShownEditor shown;
    RepaintProbe probe;
};

// Paints whatever the window has marked for repainting. The window paints again only once the X server has
// taken its previous image, so this runs the message loop until a paint came or the time is up (half a
// second where no paint may be due; a paint that is due is waited for generously).
void flushRepaints (juce::Component& window, const RepaintProbe& probe, int timeoutMs = 500)
{
    const auto before = probe.cells;

    EditorTest::pumpUntil ([&]
    {
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();

        return probe.cells != before;
    }, timeoutMs);
}

// Waits for the window's first whole paint, then until it has stopped painting: the X server's expose of a
// newly mapped window can come well after JUCE's own first paint on a loaded machine, and would otherwise
// land in the middle of a measured tick. The expose may even have arrived and still wait unhandled: waiting
// for a paint's completion reads every event the server sent into the connection's queue, and JUCE handles
// queued events only when more arrive on the connection, so they can lie there through any quiet spell
// until a tick's own paint brings more. An event fence has them handled before the quiet is measured.
testing::AssertionResult waitUntilPaintedWholeAndQuiet (juce::Component& window, const RepaintProbe& probe)
{
    const auto area = window.getWidth() * window.getHeight();

    if (! EditorTest::pumpUntil ([&]
        {
            if (auto* peer = window.getPeer())
                peer->performAnyPendingRepaintsNow();

            return probe.cells * 16 >= area;
        }))
        return testing::AssertionFailure() << "the probe never saw the whole window painted";

    if (EditorTest::canSendRealEvents())
        EditorTest::xdotool ({});

    for (int flush = 0; flush < 40; ++flush)
    {
        const auto before = probe.cells;
        flushRepaints (window, probe);

        if (probe.cells == before)
            return testing::AssertionSuccess();
    }

    return testing::AssertionFailure() << "the window kept painting with nothing changed";
}
} // namespace

// The meters read the processor's levels; the labels show them in dB every 10th tick; the peak labels show
// the last tick's peak while the held peaks fall by 0.92 a tick.
TEST_F (EditorTimer, MetersAndPeaksReadAKnownSine)
{
    AmalgoraProcessor processor;
    SignalSource source (processor);
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();

    shown.tick (10);
    for (auto& label : e.meterValueLabels)
        EXPECT_EQ (label.getText(), "-inf dB") << "silence";
    EXPECT_EQ (e.peakValueLabels[0].getText(), "-inf dB");
    EXPECT_EQ (e.gainReductionValueLabel.getText(), "0.0 dB");

    source.play (0.5f, 150); // 1.5 s: the meters' smoothing has settled

    for (int tick = 0; tick < 10; ++tick)
    {
        source.play (0.5f, 2);
        shown.tick();
    }

    const auto rms = processor.inputRms[0].load();
    ASSERT_NEAR (rms, 0.5f, 0.01f) << "the engine's level is sine-referenced: a sine reads its peak";
    EXPECT_FLOAT_EQ (e.getRmsMeter().inLeft.getTargetValue(), rms);
    EXPECT_EQ (e.meterValueLabels[0].getText(), "-6.0 dB");
    EXPECT_EQ (e.meterValueLabels[0].findColour (juce::Label::textColourId), levelToColour (20.0f * std::log10 (rms)));
    EXPECT_EQ (e.meterValueLabels[2].getText(), formatMeterDb (20.0f * std::log10 (processor.outputRms[0].load())));
    EXPECT_EQ (e.peakValueLabels[0].getText(), "-6.0 dB");
    EXPECT_FLOAT_EQ (e.getHeldPeaks()[0], 0.5f);
    EXPECT_EQ (processor.inputPeak[0].load(), 0.0f) << "the tick takes the peaks";

    shown.tick();
    EXPECT_FLOAT_EQ (e.getHeldPeaks()[0], 0.5f * 0.92f);
    shown.tick();
    EXPECT_FLOAT_EQ (e.getHeldPeaks()[0], 0.5f * 0.92f * 0.92f);
}

// A tick reads the peaks of the host blocks that ended since the previous one. With blocks longer than a
// tick, or a late audio thread, a tick may see none: the labels keep the last reading (a block of silence
// is a reading), while the held peaks fall as with silence.
TEST_F (EditorTimer, ATickWithNoBlockEndedKeepsThePeakLabels)
{
    EditorWithSettledSine settled;
    [[maybe_unused]] auto& [processor, source, shown] = settled;
    auto& e = *shown.editor;

    // One block, then nine ticks without one; the tenth tick writes the labels.
    for (const auto amplitude : { 0.5f, 0.0f })
    {
        source.play (0.5f, 10);
        shown.tick (10);
        source.play (amplitude);
        shown.tick();
        const auto held = e.getHeldPeaks()[0];
        shown.tick (9);

        // The output of a silent block still holds the chain's delayed tail.
        EXPECT_EQ (e.peakValueLabels[0].getText(), juce::String (amplitude > 0.0f ? "-6.0 dB" : "-inf dB"));
        EXPECT_NE (e.peakValueLabels[1].getText(), "-inf dB") << amplitude;
        EXPECT_NEAR (e.getHeldPeaks()[0], held * std::pow (0.92f, 9.0f), 1.0e-6f) << amplitude;
    }
}

// The audio thread runs blocks back to back while the message thread ticks as fast as it can, so ticks fall
// in every part of a block, between its input and its output, and most see no block end: no peak label
// reads "-inf dB" while the sine plays.
TEST_F (EditorTimer, PeakLabelsReadWholeBlocksWhileTheAudioThreadRuns)
{
    EditorWithSettledSine settled;
    [[maybe_unused]] auto& [processor, source, shown] = settled;
    auto& e = *shown.editor;
    shown.tick (10);
    ASSERT_NE (e.peakValueLabels[1].getText(), "-inf dB");

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        while (! stop.load())
        {
            source.play (0.5f);
            ++blocks;
        }
    });

    int labelTicks = 0, emptyReadings = 0;

    // Until enough label ticks fell among enough blocks, however the two threads are scheduled.
    while (labelTicks < 300 || blocks.load() < 300)
    {
        shown.tick (10);
        ++labelTicks;

        for (auto& label : e.peakValueLabels)
            emptyReadings += label.getText() == "-inf dB" ? 1 : 0;
    }

    stop.store (true);
    audio.join();
    EXPECT_EQ (emptyReadings, 0) << "of " << labelTicks << " label ticks over " << blocks.load() << " blocks";
}

TEST_F (EditorTimer, FooterReadoutsFollowTheirThresholds)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();

    processor.cpuLoad.store (0.12f);
    shown.tick();
    EXPECT_EQ (e.cpuValueLabel.getText(), "12.0%");
    processor.cpuLoad.store (0.15f);
    shown.tick();
    EXPECT_EQ (e.cpuValueLabel.getText(), "12.0%") << "a change of 0.03 is not shown";
    processor.cpuLoad.store (0.18f);
    shown.tick();
    EXPECT_EQ (e.cpuValueLabel.getText(), "18.0%");

    for (const auto& [ceiling, text] : { std::pair { 0.0f, "-24.0 dB" }, { 100.0f, "0.0 dB" }, { 99.9f, "0.0 dB" } })
    {
        setParameter (processor, "analogClipCeil", ceiling);
        shown.tick();
        EXPECT_EQ (e.ceilingValueLabel.getText(), text) << ceiling;
    }

    EXPECT_NEAR (e.getCeilingBar().fraction, 0.999f, 1.0e-4f);

    // Half the amplitude taken off: 6.0 dB of reduction, the bar's full scale.
    // The clipper reports its reduction anew for every block; the text is rewritten every 3rd tick.
    for (int tick = 0; tick < 4; ++tick)
    {
        processor.clipGainReduction[0].store (0.5f);
        shown.tick();
    }

    EXPECT_FLOAT_EQ (e.getHeldGainReduction(), 0.5f);
    EXPECT_EQ (processor.clipGainReduction[0].load(), 0.0f);
    EXPECT_EQ (e.gainReductionValueLabel.getText(), "6.0 dB");
    EXPECT_FLOAT_EQ (e.getGainReductionBar().getValue(), 1.0f);

    setParameter (processor, "dryWet", 40.0f);
    shown.tick();
    EXPECT_EQ (e.dryWetValueLabel.getText(), "40 %");
    EXPECT_FLOAT_EQ (e.getDryWetBar().fraction, 0.4f);

    // The main bypass greys both readouts and empties their bars.
    setParameter (processor, "bypass", 1.0f);
    shown.tick();
    for (const auto* bar : { &e.getCeilingBar(), &e.getDryWetBar() })
    {
        EXPECT_EQ (bar->fraction, 0.0f);
        EXPECT_EQ (bar->outline, juce::Colour (0xff2a2c36));
    }
    EXPECT_EQ (e.ceilingCaption.findColour (juce::Label::textColourId), juce::Colour (0xff888888));
    EXPECT_EQ (e.dryWetValueLabel.findColour (juce::Label::textColourId), juce::Colour (0xff888888));
    EXPECT_EQ (e.getGainReductionBar().getValue(), 0.0f);
    EXPECT_EQ (e.gainReductionValueLabel.getText(), "0.0 dB");
}

// The section state: bypassed sections are disabled, or usable but greyed while "editWhileBypassed" is on;
// a dry/wet below 100 % greys the knobs whose effect it switches off.
TEST_F (EditorTimer, BypassAndMixDimTheirSections)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();
    const auto greyed = [] (juce::Component& c) { return (bool) c.getProperties().getWithDefault ("visuallyDisabled", false); };

    setParameter (processor, "tubeBypass", 0.0f);
    shown.tick();
    ASSERT_TRUE (e.tubeDriveKnob.isEnabled());

    setParameter (processor, "tubeBypass", 1.0f);
    shown.tick();
    EXPECT_FALSE (e.tubeDriveKnob.isEnabled());
    EXPECT_FALSE (greyed (e.tubeDriveKnob));
    EXPECT_NEAR (e.tubeDriveCaption.getAlpha(), 0.75f, 0.01f);

    processor.editWhileBypassed.store (true);
    shown.tick();
    EXPECT_TRUE (e.tubeDriveKnob.isEnabled()) << "still usable";
    EXPECT_TRUE (greyed (e.tubeDriveKnob));
    EXPECT_TRUE (isVisuallyDisabled (e.tubeDriveKnob));
    processor.editWhileBypassed.store (false);

    for (const auto& id : { "tubeBypass", "transBypass", "hysteresisBypass" })
        setParameter (processor, id, 0.0f);

    shown.tick();
    ASSERT_TRUE (e.hysteresisKnob.isEnabled());
    ASSERT_TRUE (e.amplitudeLfoKnob.isEnabled());

    setParameter (processor, "dryWet", 99.0f);
    shown.tick();
    for (auto* c : std::initializer_list<juce::Component*> { &e.hysteresisKnob, &e.hysteresisBloomKnob, &e.amplitudeLfoKnob,
                                                             &e.deltaButton })
        EXPECT_FALSE (c->isEnabled()) << c->getName();
    EXPECT_TRUE (e.transToleranceKnob.isEnabled());

    setParameter (processor, "dryWet", 100.0f);
    shown.tick();
    EXPECT_TRUE (e.hysteresisKnob.isEnabled());

    // A mute dims its knob once the processor says the mutes changed.
    processor.muteHyst.store (true);
    processor.mutesChanged.store (true);
    shown.tick();
    EXPECT_FALSE (e.hysteresisKnob.isEnabled());
    EXPECT_TRUE (e.hysteresisBloomKnob.isEnabled());
}

TEST_F (EditorTimer, ButtonsFollowTheirParameters)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    auto& e = *shown.editor;
    e.stopTimer();

    for (const auto& [index, text, colour] : { std::tuple { 0, "1x", 0xff2a2a4au }, { 1, "2x", 0xffffd740u }, { 2, "4x", 0xffe53935u } })
    {
        setParameter (processor, "oversample", (float) index);
        shown.tick();
        EXPECT_EQ (e.oversampleButton.getButtonText(), text);
        EXPECT_EQ (e.oversampleButton.findColour (juce::TextButton::buttonColourId), juce::Colour (colour));
    }

    setParameter (processor, "modelMode", 5.0f);
    shown.tick();
    EXPECT_EQ (e.modelFamilySwitch.getIndex(), 1);
    EXPECT_EQ (e.modelFamilySwitch.getLabel (1), "Hybrid+");
    EXPECT_EQ (e.modelFamilySwitch.getLabel (2), "Professional");
    setParameter (processor, "modelMode", 4.0f);
    shown.tick();
    EXPECT_EQ (e.modelFamilySwitch.getIndex(), 2);
    EXPECT_EQ (e.modelFamilySwitch.getLabel (2), "Extreme");

    setParameter (processor, "bypass", 0.0f);
    setParameter (processor, "hpfBypass", 1.0f);
    setParameter (processor, "lpfBypass", 1.0f);
    shown.tick();
    EXPECT_EQ (e.hpfBypassButton.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    EXPECT_EQ (e.lpfBypassButton.findColour (juce::TextButton::textColourOnId), juce::Colour (0xffddddee));
    setParameter (processor, "lpfBypass", 0.0f);
    shown.tick();
    EXPECT_EQ (e.lpfBypassButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2a2a4a));

    processor.loudness.loudnessPhase = LoudnessMeasurement::measuring;
    shown.tick();
    EXPECT_EQ (e.autoLevelButton.getButtonText(), "Capturing...");
    processor.loudness.loudnessDifference.store (-2.04f);
    processor.loudness.loudnessPhase = LoudnessMeasurement::finished;
    shown.tick();
    EXPECT_EQ (e.autoLevelButton.getButtonText(), "-2.0 dB");
    processor.loudness.loudnessDifference.store (1.5f);
    shown.tick();
    EXPECT_EQ (e.autoLevelButton.getButtonText(), "+1.5 dB");
    processor.loudness.loudnessPhase = LoudnessMeasurement::idle;
    shown.tick();
    EXPECT_EQ (e.autoLevelButton.getButtonText(), "AUTO LEVEL");
}

// Hidden means off the desktop or not visible, the editor itself or a component it lies in; a shown window
// reads the processor on its first tick.
TEST_F (EditorTimer, AHiddenWindowPollsAboutOnceASecond)
{
    enum class Where
    {
        offTheDesktop,
        hiddenItself,
        inAHiddenParent,
        shown
    };

    for (const auto where : { Where::offTheDesktop, Where::hiddenItself, Where::inAHiddenParent, Where::shown })
    {
        AmalgoraProcessor processor;
        std::unique_ptr<AmalgoraEditor> editor (dynamic_cast<AmalgoraEditor*> (processor.createEditor()));
        editor->stopTimer();
        juce::Component parent;

        if (where == Where::inAHiddenParent)
        {
            parent.setSize (editor->getWidth(), editor->getHeight());
            parent.addAndMakeVisible (*editor);
            parent.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            parent.setVisible (true);
            parent.setVisible (false);
        }
        else if (where != Where::offTheDesktop)
        {
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (where == Where::shown);
        }

        ASSERT_EQ (editor->isShowing(), where == Where::shown) << (int) where;
        processor.cpuLoad.store (0.5f);
        editor->timerCallback();

        if (where == Where::shown)
        {
            EXPECT_EQ (editor->cpuValueLabel.getText(), "50.0%");
            continue;
        }

        for (int tick = 2; tick < 30; ++tick)
            editor->timerCallback();

        EXPECT_EQ (editor->cpuValueLabel.getText(), "") << (int) where;
        editor->timerCallback();
        EXPECT_EQ (editor->cpuValueLabel.getText(), "50.0%") << (int) where;
    }
}

TEST_F (EditorTimer, AScaleChosenOnTheProcessorSideResizesTheWindow)
{
    AmalgoraProcessor processor;
    ShownEditor shown (processor);
    processor.editorScale.store (120);
    shown.tick();
    EXPECT_EQ (shown.editor->getWidth(), 1294);
    EXPECT_EQ (shown.editor->getHeight(), 708);
}

TEST_F (EditorTimer, TicksFeedTheStallWatchdogWithTheKernelThreadId)
{
    auto& logger = DiagnosticsLogger::getInstance();
    logger.resetForTesting();
    logger.startWithoutWriterThreadForTesting();

    {
        AmalgoraProcessor processor;
        ShownEditor shown (processor);
        shown.editor->stopTimer();
        logger.uiThreadId.store (0);
        logger.uiTicking.store (false);
        shown.tick();
        EXPECT_EQ (logger.uiThreadId.load(), ThreadSampler::currentThreadId());
        EXPECT_TRUE (logger.uiTicking.load()) << "the tick's record is the message thread's heartbeat";
    }

    logger.stop();
    logger.resetForTesting();
}

// With moving meters and no parameter change a tick repaints the meter, the peak column and the trim
// knobs whose level colour moved, nothing else; the background image is not rendered again.
TEST_F (EditorTimer, AQuietTickRepaintsOnlyWhatMoves)
{
    for (const auto extended : { false, true })
    {
        AmalgoraProcessor processor;
        processor.row2Expanded.store (extended);
        ProbedEditor probed (processor);
        auto& [shown, probe] = probed;
        auto& e = *shown.editor;

        shown.tick (10);
        const auto window = e.getWidth() * e.getHeight();

        // The window is mapped and painted whole, and has settled, before the ticks are measured.
        ASSERT_TRUE (waitUntilPaintedWholeAndQuiet (e, probe));
        const auto renders = e.getBackgroundRenderCount();

        auto allowed = juce::RectangleList<int> (e.getRmsMeter().getBounds());
        allowed.add (e.getPeakColumnArea());

        for (auto* knob : { &e.inputTrimKnob, &e.outputTrimKnob })
            allowed.add (knob->getBounds().expanded (e.getKnobRepaintMargin()));

        for (int tick = 1; tick <= 9; ++tick) // not the 10th, which rewrites the dB labels
        {
            const auto level = 0.1f + 0.05f * (float) tick;

            for (auto* meter : { &processor.inputRms, &processor.outputRms })
                (*meter)[0].store (level), (*meter)[1].store (level);

            processor.blockInputPeak[0] = level;
            processor.publishBlockPeaks();
            probe.cells = 0;
            probe.paintedCells.clear();
            shown.tick();
            flushRepaints (e, probe, 10000); // the meter moves

            for (const auto& cell : probe.paintedCells)
                EXPECT_TRUE (allowed.containsRectangle (cell) || allowed.intersectsRectangle (cell))
                    << "tick " << tick << " repainted " << cell.toString();

            EXPECT_TRUE (probe.paintedCells.intersectsRectangle (e.getRmsMeter().getBounds())) << "the meter moves";
            const auto share = 16.0 * probe.cells / window;
            EXPECT_LT (share, 0.5) << "tick " << tick;
            RecordProperty ((extended ? "extendedShare" : "compactShare") + std::to_string (tick),
                            juce::String (share, 3).toStdString());
        }

        EXPECT_EQ (e.getBackgroundRenderCount(), renders) << "the background stays cached";
    }
}

// The peak column's LED bars show how many segments each held peak lights: a peak that lights the same ones
// leaves the column alone, one more segment repaints that segment, not the column.
TEST_F (EditorTimer, ThePeakColumnIsRepaintedOnlyWhenItsLitSegmentsChange)
{
    AmalgoraProcessor processor;
    ProbedEditor probed (processor);
    auto& [shown, probe] = probed;
    auto& e = *shown.editor;
    ASSERT_TRUE (waitUntilPaintedWholeAndQuiet (e, probe));
    const auto column = e.getPeakColumnArea();
    const auto segments = ControlPainters::peakSegmentCount (column.getHeight(), (float) e.getWidth() * AmalgoraEditor::widthToScale);
    // Amplitude at a fraction of the way through segment k.
    const auto within = [segments] (int k, float fraction)
    {
        return std::pow (10.0f, (((float) k + fraction) / (float) segments - 1.0f) * 36.0f / 20.0f);
    };
    const auto lower = segments - 6;
    const auto columnRepainted = [&] { return probe.paintedCells.intersectsRectangle (column.withTrimmedTop (4)); };
    // A repaint that should come is waited for, however slow the machine; one that should not gets the
    // usual flush.
    const auto tickWithPeak = [&] (float peak, bool expected)
    {
        processor.blockInputPeak[0] = peak;
        processor.publishBlockPeaks();
        probe.paintedCells.clear();
        shown.tick();

        if (! expected)
            flushRepaints (e, probe);

        for (int i = 0; expected && i < 2000 && ! columnRepainted(); ++i)
        {
            EditorTest::pump (5);

            if (auto* peer = e.getPeer())
                peer->performAnyPendingRepaintsNow();
        }

        return columnRepainted();
    };

    for (int tick = 0; tick < 12; ++tick)
    {
        tickWithPeak (within (lower, 0.2f), tick == 0);
        flushRepaints (e, probe);
    }

    struct Case
    {
        int segment;
        float fraction;
        bool repainted;
    };

    for (const auto& c : { Case { lower, 0.8f, false }, Case { lower + 1, 0.2f, true }, Case { lower + 1, 0.9f, false },
                           Case { lower + 3, 0.5f, true } })
    {
        const auto peak = within (c.segment, c.fraction);
        ASSERT_EQ (ControlPainters::litPeakSegments (peak, segments), c.segment);
        EXPECT_EQ (tickWithPeak (peak, c.repainted), c.repainted) << c.segment << " " << c.fraction;
        EXPECT_FALSE (probe.paintedCells.intersectsRectangle (column.withTrimmedTop (column.getHeight() / 2)))
            << "the lower segments stay as they are";
    }
}

// Needles at rest are not drawn again: once they arrived at steady levels a tick leaves the meter alone,
// also when the levels change by less than a needle shows; a visible change repaints it.
TEST_F (EditorTimer, TheMeterIsRepaintedOnlyWhileANeedleMoves)
{
    AmalgoraProcessor processor;
    ProbedEditor probed (processor);
    auto& [shown, probe] = probed;
    auto& e = *shown.editor;
    ASSERT_TRUE (waitUntilPaintedWholeAndQuiet (e, probe));
    // The meter away from the trim knobs, whose level colours may follow the smallest change.
    const auto meterMiddle = e.getRmsMeter().getBounds().reduced (e.getKnobRepaintMargin() * 2, 0);

    auto setLevels = [&processor] (float level)
    {
        for (auto* meter : { &processor.inputRms, &processor.outputRms })
            (*meter)[0].store (level), (*meter)[1].store (level);
    };

    setLevels (0.3f);

    for (int tick = 0; tick < 12; ++tick) // the needles arrive, the dB labels take the level's text
    {
        shown.tick();
        flushRepaints (e, probe);
    }

    struct Case
    {
        float level;
        bool repainted;
    };

    for (const auto& c : { Case { 0.3f, false }, Case { 0.30015f, false }, Case { 0.35f, true } })
    {
        setLevels (c.level);
        probe.paintedCells.clear();
        shown.tick();
        flushRepaints (e, probe, c.repainted ? 10000 : 500);
        EXPECT_EQ (probe.paintedCells.intersectsRectangle (meterMiddle), c.repainted) << c.level;
    }
}
