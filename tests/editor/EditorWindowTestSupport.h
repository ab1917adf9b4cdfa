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

// A processor with its editor shown in a window of its own on the (virtual) display, so the editor's
// timer sees it showing.
struct ShownEditor
{
    explicit ShownEditor (AmalgoraProcessor& p)
        : processor (p), editor (dynamic_cast<AmalgoraEditor*> (p.createEditor()))
    {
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
