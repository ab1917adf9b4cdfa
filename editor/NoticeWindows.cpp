/*
 * Builds the about box and the Professional notice and shows them as modal children of the editor.
 * Both take the same path: create the window, add its buttons, colour them, then show it. Showing
 * does not wait for the user; the result arrives later through NoticeCallback, which also ties the
 * window's life to the editor's.
 */
#include "editor/NoticeWindows.h"

#include "editor/CustomLookAndFeel.h"
#include "editor/Theme.h"
#include "processor/PluginInfo.h"

namespace NoticeWindows
{
namespace
{
const juce::Colour noticeOutline (0xff333355);
const juce::Colour noticeButton (0xff2a2a4a);

// The window has no owner yet when it is returned; showOver must follow to give it a parent and
// arrange its deletion.
FixedAlertWindow* createNotice (juce::Component& editor, CustomLookAndFeel& lookAndFeel, const juce::String& title,
                                const juce::String& message)
{
    auto* window = new FixedAlertWindow (title, message);
    window->editor = &editor;
    window->setLookAndFeel (&lookAndFeel);
    window->setColour (juce::AlertWindow::backgroundColourId, Theme::background.withAlpha ((juce::uint8) 224));
    window->setColour (juce::AlertWindow::textColourId, Theme::text);
    window->setColour (juce::AlertWindow::outlineColourId, noticeOutline);
    return window;
}

// Has to run after addButton, since it finds the buttons among the window's children; other
// children are skipped by the cast.
void colourButtons (juce::Component& window)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            button->setColour (juce::TextButton::buttonColourId, noticeButton);
            button->setColour (juce::TextButton::textColourOffId, Theme::accent);
        }
}

// Passes the answer on while the editor exists. The editor does not own the notice it shows as a child
// (JUCE's modal manager leaves a child to its parent), so the notice is deleted with the editor.
class NoticeCallback : public juce::ModalComponentManager::Callback, private juce::ComponentListener
{
public:
    NoticeCallback (juce::Component& editorComponent, FixedAlertWindow& notice, std::function<void (int)> answer)
        : editor (&editorComponent), window (&notice), onClosed (std::move (answer))
    {
        editorComponent.addComponentListener (this);
    }

    ~NoticeCallback() override
    {
        // The pointer is null once the editor is gone, and there is then no listener list to
        // leave.
        if (editor != nullptr)
            editor->removeComponentListener (this);
    }

    void modalStateFinished (int result) override
    {
        // Detaches the shared look-and-feel while the window still exists, so the window does not
        // hold on to it until its own deletion.
        if (window != nullptr)
            window->setLookAndFeel (nullptr);

        // An empty function is allowed, as the about box passes one. Without an editor the answer
        // is dropped, because the function may refer to it.
        if (editor != nullptr && onClosed)
            onClosed (result);
    }

private:
    void componentBeingDeleted (juce::Component& component) override
    {
        component.removeComponentListener (this);
        // Deletes the notice if it still exists and clears the pointer, so a later
        // modalStateFinished does not touch it.
        window.deleteAndZero();
    }

    juce::Component::SafePointer<juce::Component> editor;
    juce::Component::SafePointer<FixedAlertWindow> window;
    std::function<void (int)> onClosed;
};

// A modal child of the editor, centred on it at its own size, with the keyboard focus.
void showOver (juce::Component& editor, FixedAlertWindow& window, std::function<void (int)> onClosed)
{
    // The window needs its parent before it can be centred in the parent's coordinates, and must
    // be showing before it can take the focus.
    editor.addAndMakeVisible (window);
    window.centreAroundComponent (&editor, window.getWidth(), window.getHeight());
    // The modal manager takes ownership of the callback. The last argument asks for the window to
    // be deleted on dismissal, so callers must not keep the returned pointer beyond that.
    window.enterModalState (true, new NoticeCallback (editor, window, std::move (onClosed)), true);
}
} // namespace

const char* const professionalTitle = "Professional Mode";

juce::String aboutMessage()
{
    return juce::String ("Version ") + PluginInfo::version + " (build " + juce::String (PluginInfo::buildNumber)
           + ")\n\nAnalog Line Amplifier Emulation Plugin\nPowered by original analog modeling technology\n\n"
           + PluginInfo::vendor;
}

juce::String professionalMessage()
{
    // The Japanese part goes through CharPointer_UTF8 because a juce::String built from a plain
    // char pointer expects ASCII.
    return juce::String ("Dynamic real-time processing performs inference that differs from conventional DSP "
                         "processing. Depending on your computer's CPU performance, you may not be able to run "
                         "multiple instances within the same session.\n\n")
           + juce::String (juce::CharPointer_UTF8 ("リアルタイムの動的処理は通常の DSP 処理とは異なる推論を行うため、お使いのコンピュータの CPU 性能によっては同一セッション上で複数のインスタンスを立ち上げられない可能性があります。"));
}

FixedAlertWindow* showAboutBox (juce::Component& editor, CustomLookAndFeel& lookAndFeel)
{
    auto* window = createNotice (editor, lookAndFeel, PluginInfo::name, aboutMessage());
    // Escape closes the box with result 0, which nobody reads here.
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    colourButtons (*window);
    showOver (editor, *window, {});
    return window;
}

FixedAlertWindow* showProfessionalNotice (juce::Component& editor, CustomLookAndFeel& lookAndFeel,
                                          std::function<void (int)> onClosed)
{
    auto* window = createNotice (editor, lookAndFeel, professionalTitle, professionalMessage());
    // The button values are what onClosed receives: 1 for OK or Return, 0 for Cancel or Escape.
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    colourButtons (*window);

    showOver (editor, *window, std::move (onClosed));
    return window;
}
} // namespace NoticeWindows
