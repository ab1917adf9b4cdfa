/*
 * Selects rendering engine 0 on the notice's peer, at construction and again whenever its
 * visibility changes.
 */
#include "editor/FixedAlertWindow.h"

FixedAlertWindow::FixedAlertWindow (const juce::String& title, const juce::String& message)
    : juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, nullptr)
{
    selectSoftwareRenderer();
}

// The engine is set on the peer, so one created since the last call needs it again.
void FixedAlertWindow::visibilityChanged()
{
    juce::AlertWindow::visibilityChanged();
    selectSoftwareRenderer();
}

void FixedAlertWindow::selectSoftwareRenderer()
{
    auto* peer = getPeer();

    if (peer == nullptr)
        if (auto* parent = getParentComponent())
            peer = parent->getPeer();

    if (peer != nullptr)
        peer->setCurrentRenderingEngine (0);
}
