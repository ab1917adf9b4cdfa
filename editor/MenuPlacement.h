#pragma once

#include "editor/OptionsPanel.h"

// Opens a menu panel under a control of the editor, scaled with the editor, its right edge on the control's
// right edge; when matchWidth, exactly as wide as the control.
inline void showPanelBelow (OptionsPanel& panel, juce::Rectangle<int> control, juce::Rectangle<int> editorBounds,
                            bool matchWidth)
{
    panel.scale = (float) editorBounds.getWidth() * 0.0009276438f;

    if (matchWidth)
        panel.widthUnits = (float) control.getWidth() / panel.scale;

    panel.show (control.getRight(), control.getBottom() + juce::roundToInt (4.0f * panel.scale), editorBounds.getHeight());
}
