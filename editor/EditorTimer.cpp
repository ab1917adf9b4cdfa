#include "editor/AmalgoraEditor.h"

#include "editor/LevelColour.h"
#include "processor/AmalgoraProcessor.h"

#include <cmath>

void AmalgoraEditor::timerCallback()
{
    // A hidden window polls every 30th tick only.
    if (! isShowing())
    {
        if (++hiddenTickCount % 30 != 0)
            return;
    }
    else
    {
        hiddenTickCount = 0;
    }

    const auto load = audioProcessor.cpuLoad.load();

    if (std::abs (load - lastCpuLoad) > 0.05f)
    {
        lastCpuLoad = load;
        cpuBar.setValue (juce::jlimit (0.0f, 1.0f, load));
    }

    if (layoutAnimating)
    {
        advanceLayoutTransition();
    }
    else
    {
        adoptProcessorLayout();
        adoptProcessorScale();
    }

    updateMeters();
}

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

    const auto virtualHeight = (float) compactHeight + (float) (extendedHeight - compactHeight) * layoutProgress;
    setSizeLimits (juce::roundToInt (virtualHeight));
    setSize (getWidth(), juce::roundToInt ((float) getWidth() * virtualHeight * widthToScale));
}

void AmalgoraEditor::updateMeters()
{
    rmsMeter.inLeft.setTargetValue (audioProcessor.inputRms[0].load());
    rmsMeter.inRight.setTargetValue (audioProcessor.inputRms[1].load());
    rmsMeter.outLeft.setTargetValue (audioProcessor.outputRms[0].load());
    rmsMeter.outRight.setTargetValue (audioProcessor.outputRms[1].load());
    rmsMeter.repaint();
}
