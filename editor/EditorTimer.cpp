#include "editor/AmalgoraEditor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "editor/FixedAlertWindow.h"
#include "platform/ThreadSampler.h"
#include "processor/AmalgoraProcessor.h"

#include <cmath>

namespace
{
// Records how long the tick took, however it ends, when the logger was on at its start.
struct TickTiming
{
    ~TickTiming()
    {
        if (logged)
            logger.record (DiagRecordKind::uiTick, (float) ((logger.now() - start) * 1000.0), 0.0f);
    }

    DiagnosticsLogger& logger;
    double start;
    bool logged;
};
} // namespace

// The editor polls the processor: there are no listeners on it. The steps run in a fixed order; each one
// compares with what it last acted on, so a quiet tick changes and repaints little beyond the meters.
void AmalgoraEditor::timerCallback()
{
    recordPostPaint();

    auto& logger = DiagnosticsLogger::getInstance();
    const auto logging = logger.enabled.load();
    const auto now = logging ? logger.now() : 0.0;
    const TickTiming timing { logger, now, logging };

    if (logging)
        recordTickDiagnostics (now);

    // A hidden window polls every 30th tick only.
    if (! isShownForTick())
    {
        if (++hiddenTickCount % 30 != 0)
            return;
    }
    else
    {
        hiddenTickCount = 0;
    }

    updateCpuReadout();
    settingsButton.setToggleState (settingsMenuOpen, juce::dontSendNotification);
    updateMenuOutlines();
    updateCeilingAndGainReduction();
    updateDryWetReadout();

    if (! layoutAnimating)
        adoptProcessorLayout();

    adoptProcessorHelpMode();

    if (layoutAnimating)
        advanceLayoutTransition();
    else
        adoptProcessorScale();

    keepAlertWindowsCentred();
    updateSectionState();
    updateFilterBypassColours();
    updateStageBypassColours();
    updateSubLpfButton();
    updateModelFamilySwitch();
    updateGpuButton();
    updateOversampleButton();
    updateMeters();
    updatePeaks();
    updateFlashCountdowns();
    presetRow->followProcessor();
    followSwitches();
    updateAutoLevelText();
    updateGainReductionColour();
    updateOverlaysAndHelp();
    repaintKnobsOnEnablement();
    updateTrimKnobColours();
    rmsMeter.repaintMovingNeedles();

    repaintPeakColumnIfChanged();
    repaintDirtyKnobs();

    // What the tick changed is painted in the tick's own wake-up, not on a later one of the window's.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

// Component::isShowing asks the X server whether the window is minimised, a round trip on every call. The
// tick follows the components' own visibility each time and asks the server every 30th tick, or at once
// when the window it took for minimised was painted (a restored window is painted first).
bool AmalgoraEditor::isShownForTick()
{
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    if (getPeer() == nullptr)
        return false;

    if (++minimisedCheckCount >= 30 || (windowMinimised && paintedSinceMinimisedCheck))
    {
        minimisedCheckCount = 0;
        paintedSinceMinimisedCheck = false;
        windowMinimised = ! isShowing();
    }

    return ! windowMinimised;
}

void AmalgoraEditor::recordPostPaint()
{
    if (lastPaintTime > 0.0)
    {
        auto& logger = DiagnosticsLogger::getInstance();

        if (logger.enabled.load())
            logger.record (DiagRecordKind::postPaint, (float) ((logger.now() - lastPaintTime) * 1000.0), 0.0f);
    }

    lastPaintTime = 0.0;
}

void AmalgoraEditor::recordPaintTiming (double start, float areaThousands)
{
    auto& logger = DiagnosticsLogger::getInstance();
    const auto now = logger.now();
    logger.record (DiagRecordKind::paint, (float) ((now - start) * 1000.0), areaThousands);
    logger.record (DiagRecordKind::paintArea, areaThousands, 0.0f);
    lastPaintTime = now;
}

// The message thread's heartbeat for the stall watchdog, its kernel thread id for the stack sampler, and
// the paint and refresh counts of the last second.
void AmalgoraEditor::recordTickDiagnostics (double now)
{
    auto& logger = DiagnosticsLogger::getInstance();

    if (lastTickTime > 0.0)
        logger.record (DiagRecordKind::uiGap, (float) ((now - lastTickTime) * 1000.0), 0.0f);

    lastTickTime = now;

    if (mouseMoveCount > 0)
    {
        logger.record (DiagRecordKind::mouse, (float) mouseMoveCount, 0.0f);
        mouseMoveCount = 0;
    }

    logger.uiThreadId.store (ThreadSampler::currentThreadId());

    if (const auto paints = fullPaintCount.exchange (0); paints != 0)
        logger.logEvent ("paintFull", "count=" + juce::String (paints));

    if (! (vblankWindowStart > 0.0))
        vblankWindowStart = now;

    if (const auto elapsed = now - vblankWindowStart; elapsed >= 1.0)
    {
        // JUCE 7 keeps neither a skipped-refresh count nor the display's refresh rate on this platform:
        // both read 0 (unknown). Its windows (as patched here) call the vertical-blank listeners on the
        // frames they draw, so the rate is the window's frame rate: 0 while nothing changes.
        const std::uint64_t skippedVblanks = 0;
        const auto rate = (double) vblankCount / elapsed;
        const auto dropped = (double) (skippedVblanks - lastSkippedVblanks) / elapsed;
        logger.logEvent ("vblank", "rate=" + juce::String (rate, 1) + ";dropped=" + juce::String (dropped, 1)
                                       + ";hz=" + juce::String (0.0));
        lastSkippedVblanks = skippedVblanks;
        vblankCount = 0;
        vblankWindowStart = now;
    }
}

//==================================================================================================
// Layout and size changes made on the processor's side

// A state restored on the processor's side changes the layout at once, without a transition. Its size
// comes with it: resizing for the new layout stores the old width's percent, which would otherwise replace
// the restored one before it is adopted.
void AmalgoraEditor::adoptProcessorLayout()
{
    const auto wanted = audioProcessor.row2Expanded.load();

    if (wanted == extendedLayout)
        return;

    const auto percent = audioProcessor.editorScale.load();

    extendedLayout = wanted;
    updateLayoutToggleText();
    layoutProgress = layoutTarget = extendedLayout ? 1.0f : 0.0f;
    layoutAnimating = false;

    const auto designHeight = currentDesignHeight();
    setSizeLimits (designHeight);
    setSize (getWidth(), juce::roundToInt ((float) designHeight * (float) getWidth() * widthToScale));
    audioProcessor.editorScale.store (percent);
    applyExtendedLayout();
    backgroundDirty = true;
}

void AmalgoraEditor::adoptProcessorHelpMode()
{
    const auto helpMode = audioProcessor.helpMode.load();

    if (helpMode == helpModeShown)
        return;

    helpModeShown = helpMode;
    helpButton.setToggleState (helpMode, juce::dontSendNotification);
    helpButton.repaint();

    if (! helpMode)
        hoverHelp->hideHelp();
}

void AmalgoraEditor::adoptProcessorScale()
{
    const auto percent = audioProcessor.editorScale.load();

    if (juce::roundToInt ((float) getWidth() * widthToScale * 100.0f) == percent)
        return;

    const auto p = (float) percent * 0.01f;
    setSize (juce::roundToInt ((float) baseWidth * p), juce::roundToInt ((float) currentDesignHeight() * p));
}

void AmalgoraEditor::advanceLayoutTransition()
{
    layoutProgress += (layoutTarget - layoutProgress) * 0.45f;

    if (std::abs (layoutProgress - layoutTarget) < 0.005f)
    {
        layoutProgress = layoutTarget;
        layoutAnimating = false;
        backgroundDirty = true;
    }

    setHeightForVirtualHeight ((float) compactHeight + (float) (extendedHeight - compactHeight) * layoutProgress);
}

void AmalgoraEditor::setHeightForVirtualHeight (float virtualHeight)
{
    setSizeLimits (juce::roundToInt (virtualHeight));
    setSize (getWidth(), juce::roundToInt ((float) getWidth() * virtualHeight * widthToScale));
}

// A notice shown over this editor stays centred on it while the host window moves or resizes.
void AmalgoraEditor::keepAlertWindowsCentred()
{
    auto* notice = dynamic_cast<FixedAlertWindow*> (juce::Component::getCurrentlyModalComponent());

    if (notice == nullptr || notice->editor.getComponent() != this)
        return;

    if (notice->getParentComponent() == this)
        notice->setCentrePosition (getWidth() / 2, getHeight() / 2);
    else
        notice->centreAroundComponent (this, notice->getWidth(), notice->getHeight());
}
