/*
 * Checks the two notice windows shown over the editor: their answer and lifetime, and that their
 * text can be drawn in the Japanese face. A host component plays the editor and owns the
 * look-and-feel. A dismissed notice reports its answer and is deleted through the message queue,
 * so the tests flush posted messages before they look at the outcome.
 */
#include "editor/CustomLookAndFeel.h"
#include "editor/NoticeWindows.h"

#include "EditorTestSupport.h"

namespace
{
// A window-sized component in the editor's look, standing in for the editor.
struct Host : juce::Component
{
    Host()
    {
        setLookAndFeel (&lookAndFeel);
        setSize (1078, 590);
    }

    // The member lookAndFeel is destroyed before the Component base, so the component must let go
    // of it first.
    ~Host() override { setLookAndFeel (nullptr); }

    CustomLookAndFeel lookAndFeel;
};

// Counts direct children only; buttons nested deeper would not be found.
int countTextButtons (juce::Component& window)
{
    int count = 0;

    for (auto* child : window.getChildren())
        count += dynamic_cast<juce::TextButton*> (child) != nullptr ? 1 : 0;

    return count;
}
} // namespace

TEST (NoticeWindows, TheProfessionalNoticeAnswersOnlyWhileItsEditorExists)
{
    // reported holds the answers the callback should receive; it is empty when the editor goes
    // first.
    struct Case
    {
        int answer;
        bool editorGone;
        std::vector<int> reported;
    };

    for (const auto& c : { Case { 1, false, { 1 } }, Case { 0, false, { 0 } }, Case { 1, true, {} } })
    {
        // On the heap so that the host can be destroyed in the middle of a case.
        auto host = std::make_unique<Host>();
        std::vector<int> reported;
        // A SafePointer becomes null when the window is deleted, so the checks below can ask
        // whether it still exists.
        juce::Component::SafePointer<FixedAlertWindow> notice (NoticeWindows::showProfessionalNotice (
            *host, host->lookAndFeel, [&reported] (int result) { reported.push_back (result); }));

        ASSERT_NE (notice, nullptr);
        EXPECT_TRUE (notice->isCurrentlyModal());
        EXPECT_EQ (notice->getParentComponent(), host.get());
        EXPECT_EQ (notice->getBounds().getCentre(), host->getLocalBounds().getCentre());
        EXPECT_EQ (notice->getName(), "Professional Mode");
        EXPECT_EQ (countTextButtons (*notice), 2);
        EXPECT_EQ (notice->findColour (juce::AlertWindow::backgroundColourId), juce::Colour (0xe00e0e16));

        if (c.editorGone)
        {
            // The notice must be gone at once, before any message is delivered.
            host.reset();
            EXPECT_EQ (notice, nullptr) << "the notice goes with its editor";
        }
        else
        {
            // This only ends the modal state; the callback and the deletion follow when messages
            // are flushed.
            notice->exitModalState (c.answer);
        }

        EditorTest::flushPostedMessages();
        EXPECT_EQ (reported, c.reported);
        EXPECT_EQ (notice, nullptr) << "deleted when dismissed; answer " << c.answer << (c.editorGone ? ", editor gone" : "");
    }
}

TEST (NoticeWindows, BothNoticesDrawEveryCharacterInAFaceThatHoldsIt)
{
    Host host;
    host.lookAndFeel.ensureFonts();
    // A notice's message is laid out in one font, the Japanese face, which must hold every character.
    for (const auto& message : { NoticeWindows::professionalMessage(), NoticeWindows::aboutMessage() })
        EXPECT_TRUE (host.lookAndFeel.getCoverage (true).coversAll (message)) << message;

    // The same typeface object, so the coverage checked above is that of the face the message is
    // really set in.
    EXPECT_EQ (host.lookAndFeel.getAlertWindowMessageFont().getTypefacePtr(), host.lookAndFeel.getJapaneseTypeface());

    // The Japanese lines reach the screen: the notice's text area is not left to the Latin face's empty glyphs.
    auto* notice = NoticeWindows::showProfessionalNotice (host, host.lookAndFeel, {});
    const auto image = EditorTest::snapshot (*notice);
    // The lower half without 20 pixels at each side and the bottom 60.
    const auto lowerHalf = notice->getLocalBounds().withTrimmedTop (notice->getHeight() / 2).reduced (20, 0)
                               .withTrimmedBottom (60);
    // Compared with the notice's background colour made opaque; over 2 % of the area must differ
    // from it.
    EXPECT_GT (EditorTest::shareDifferentFrom (image, lowerHalf, juce::Colour (0xff0e0e16), 40), 0.02f);
    notice->exitModalState (0);

    auto* about = NoticeWindows::showAboutBox (host, host.lookAndFeel);
    EXPECT_EQ (about->getName(), "VRX-707 Amalgora");
    EXPECT_TRUE (about->getDescription().contains ("Version 1.7.0 (build 438)"));
    EXPECT_EQ (countTextButtons (*about), 1);
    about->exitModalState (0);
    // Lets both dismissed windows be deleted while the host still exists.
    EditorTest::flushPostedMessages();
}
