#pragma once

#include "EditorTestSupport.h"
#include "editor/AmalgoraEditor.h"
#include "editor/WindowSettings.h"
#include "processor/AmalgoraProcessor.h"

namespace EditorTest
{
// Forgets the window size chosen earlier in this test process, as in a fresh host process.
inline void forgetLastWindowSettings()
{
    hasLastWindowSettings.store (false);
    lastWindowSizePercent.store (100);
    lastExtendedLayout.store (false);
}

// The middle of a menu panel's row, where a person aims at it.
inline juce::Point<int> rowCentre (const OptionsPanel& panel, int index)
{
    return { panel.getWidth() / 2,
             juce::roundToInt (panel.getItemTop (index) - panel.getScrollOffset() + 13.0f * panel.scale) };
}

// With AMALGORA_SCREENSHOT_DIR set (the demo sets it), a window as it is now goes into that folder as PNG.
inline void screenshotForDemo (juce::Component& window, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("AMALGORA_SCREENSHOT_DIR", {});

    if (folder.isEmpty())
        return;

    pump (100);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (snapshot (window), out);
}

// A processor with its editor shown in a window of its own on the (virtual) display, so the editor's
// timer sees it showing; no pointer rests on it until the test moves one there.
struct ShownEditor
{
    explicit ShownEditor (AmalgoraProcessor& p)
        : processor (p), editor (dynamic_cast<AmalgoraEditor*> (p.createEditor()))
    {
        parkPointer();
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }

    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            editor->timerCallback();
    }

    AmalgoraProcessor& processor;
    std::unique_ptr<AmalgoraEditor> editor;
};
} // namespace EditorTest
