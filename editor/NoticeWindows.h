#pragma once

#include "editor/FixedAlertWindow.h"

#include <functional>

class CustomLookAndFeel;

// The editor's two notices, in its palette and faces: the About box and the one-time Professional Mode
// notice. Each is shown as a modal child of the editor, centred on it, and deletes itself when dismissed.
namespace NoticeWindows
{
// The About box's text: version, build and credits.
juce::String aboutMessage();
extern const char* const professionalTitle;
juce::String professionalMessage();

// "OK" (Escape); nothing is done with the answer.
FixedAlertWindow* showAboutBox (juce::Component& editor, CustomLookAndFeel& lookAndFeel);

// "OK" (1, Return) and "Cancel" (0, Escape). The answer reaches onClosed only while the editor exists; the
// window's look-and-feel is reset first in every case.
FixedAlertWindow* showProfessionalNotice (juce::Component& editor, CustomLookAndFeel& lookAndFeel,
                                          std::function<void (int)> onClosed);
} // namespace NoticeWindows
