// The window's menus, model-family switch and preset row in the real editor, on a real top-level window,
// driven by pointer events that come from the X server (xdotool) as a person's mouse produces them.

#include "EditorWindowTestSupport.h"
#include "editor/FixedAlertWindow.h"
#include "editor/PresetListing.h"
#include "editor/WebPages.h"
#include "processor/PresetFiles.h"
#include "processor/UpdateCheck.h"
#include "support/LocalHttpsServer.h"
#include "support/ProcessorParameters.h"
#include "support/StandInBrowser.h"
#include "support/TestHome.h"

using EditorTest::clickAt;
using EditorTest::moveTo;
using EditorTest::rowCentre;
using TestSupport::plainValue;

namespace
{
// Owns the processor and the shown editor for one test. A test that needs a prepared processor
// creates it before calling open().
struct WindowMenus : ::testing::Test
{
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body, but TearDown still runs and so must cope with
        // both pointers being null.
        if (! EditorTest::canSendRealEvents())
            GTEST_SKIP() << "needs an X display and xdotool";

        TestHome::wipe();
        EditorTest::forgetLastWindowSettings();
    }

    void TearDown() override
    {
        // Dialogs are closed while the editor still exists, because their callbacks arrive as
        // messages and may need it. Result 0 is what JUCE uses for a cancelled dialog, and nested
        // dialogs are closed one by one.
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            modal->exitModalState (0);
            EditorTest::flushPostedMessages();
        }

        // The editor works on the processor, so it has to go first.
        shown.reset();
        processor.reset();
        EditorTest::forgetLastWindowSettings();
        TestHome::wipe();
    }

    // Keeps a processor that the test has already prepared and creates one only if there is none.
    // The window is brought to the front because real pointer events go to whatever is topmost at
    // that spot.
    AmalgoraEditor& open()
    {
        if (processor == nullptr)
            processor = std::make_unique<AmalgoraProcessor>();

        shown = std::make_unique<EditorTest::ShownEditor> (*processor);
        shown->editor->setTopLeftPosition (30, 30);
        shown->editor->toFront (true);
        EditorTest::flushPostedMessages();
        return *shown->editor;
    }

    void click (juce::Component& component) { clickAt (component, component.getLocalBounds().getCentre()); }

    // Returns the first row with this text, headings included, since the tests also hover over
    // headings; -1 means there is no such row.
    static int rowIndex (const OptionsPanel& panel, const juce::String& text)
    {
        const auto& items = panel.getItems();

        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].text == text)
                return (int) i;

        return -1;
    }

    // The panel must be showing, because the click goes to a place on the screen. As in any void
    // helper, a failed ASSERT ends only this function.
    void clickRow (OptionsPanel& panel, const juce::String& text)
    {
        const auto index = rowIndex (panel, text);
        ASSERT_GE (index, 0) << text;
        clickAt (panel, rowCentre (panel, index));
    }

    // The position of a switch's segment, as a person aims at it.
    void clickSwitch (SlideToggle& toggle, int position, const juce::String& button = "1")
    {
        // Aims at the middle of the segment. With a width of 300 and three positions, position 1
        // gives 300 * 3 / 6 = 150. Multiplying before dividing keeps the whole-number division
        // from losing pixels. X numbers the left button 1 and the right button 3.
        clickAt (toggle, { toggle.getWidth() * (2 * position + 1) / (2 * toggle.getNumPositions()), toggle.getHeight() / 2 }, button);
        EditorTest::flushPostedMessages();
    }

    // Null both when nothing is modal and when the modal component is of another type, so a null
    // result shows that this notice is not in front.
    static FixedAlertWindow* notice()
    {
        return dynamic_cast<FixedAlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    // Searches direct children only, and returns null if no button has this text.
    static juce::TextButton* buttonOf (juce::Component& window, const juce::String& text)
    {
        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;

        return nullptr;
    }

    void screenshot (const juce::String& name)
    {
        if (shown != nullptr)
            EditorTest::screenshotForDemo (*shown->editor, name);
    }

    int modelMode() const { return juce::roundToInt (plainValue (*processor, "modelMode")); }

    // Declared before the editor: members are destroyed in reverse order, so the processor
    // outlives the editor here too.
    std::unique_ptr<AmalgoraProcessor> processor;
    std::unique_ptr<EditorTest::ShownEditor> shown;
};
} // namespace

TEST_F (WindowMenus, TheProfessionalNoticeAppearsOncePerProcessAndItsButtonsDoWhatTheySay)
{
    // The flag belongs to the process, not to an instance, so an earlier test may have set it.
    proWarningShown.store (false);
    auto& editor = open();
    auto& family = editor.modelFamilySwitch;
    ASSERT_EQ (modelMode(), 6) << "default Hybrid-";
    EXPECT_EQ (family.getIndex(), 1);

    clickSwitch (family, 2);
    auto* first = notice();
    ASSERT_NE (first, nullptr) << "the first Professional choice asks";
    EXPECT_EQ (first->getName(), "Professional Mode");
    EXPECT_EQ (first->getParentComponent(), &editor);
    EXPECT_TRUE (proWarningShown.load()) << "set at once, so a cancelled notice is not shown again";
    // While the notice is open nothing has been switched: both the parameter and the knob keep
    // their old values until the answer comes.
    EXPECT_EQ (modelMode(), 6);
    EXPECT_EQ (family.getIndex(), 1);
    screenshot ("window-professional-notice.png");

    auto* cancel = buttonOf (*first, "Cancel");
    ASSERT_NE (cancel, nullptr);
    click (*cancel);
    EXPECT_EQ (notice(), nullptr);
    EXPECT_EQ (modelMode(), 6);
    EXPECT_EQ (family.getIndex(), 1);

    // The flag is now set, so the same click goes straight through and the mode changes from 6 to
    // 2.
    clickSwitch (family, 2);
    EXPECT_EQ (notice(), nullptr) << "once per process";
    EXPECT_EQ (modelMode(), 2);
    EXPECT_EQ (family.getIndex(), 2);

    // A restored state that says the notice was not shown brings it back; "OK" switches to Professional.
    clickSwitch (family, 0);
    EXPECT_EQ (modelMode(), 0);
    // The mode was moved to 0 first, so reaching 2 below can only come from the OK button.
    proWarningShown.store (false);
    clickSwitch (family, 2);
    auto* second = notice();
    ASSERT_NE (second, nullptr);
    auto* ok = buttonOf (*second, "OK");
    ASSERT_NE (ok, nullptr);
    click (*ok);
    EditorTest::flushPostedMessages(); // a closed modal window's callback comes as a message
    EXPECT_EQ (notice(), nullptr);
    EXPECT_EQ (modelMode(), 2);
    EXPECT_EQ (family.getIndex(), 2);

    // With Secret Mode a right-click steps backwards through the family.
    processor->proPlusEnabled.store (true);
    // The family stays at position 2 while the mode inside it changes: the right click goes from 2
    // to 4, and the left click returns it to 2.
    clickSwitch (family, 2, "3");
    EXPECT_EQ (modelMode(), 4) << "Professional to Extreme";
    clickSwitch (family, 2);
    EXPECT_EQ (modelMode(), 2) << "Extreme to Professional";
}

TEST_F (WindowMenus, SettingsRowsWriteTheirSettingsAndAWindowSizeResizesTheWindow)
{
    auto& editor = open();
    click (editor.settingsButton);
    auto& panel = editor.settingsPanel;
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getItems().front().text, "About") << "no update known";
    moveTo (panel, rowCentre (panel, rowIndex (panel, "Bounce Quality")));
    screenshot ("window-settings-menu.png");

    clickRow (panel, "Value Edit");
    EXPECT_TRUE (processor->showValues.load());
    EXPECT_TRUE (panel.isVisible()) << "toggles leave the menu open";

    // Hovering a section opens its rows beside the menu (the pointer's move may arrive late on a busy machine).
    moveTo (panel, rowCentre (panel, rowIndex (panel, "Window Size")));
    // The section key is waited for before the sub-panel is fetched, so the pointer belongs to the
    // section that was hovered.
    ASSERT_TRUE (EditorTest::pumpUntil ([&] { return panel.getOpenSectionKey() == "windowSize"; }));
    auto* sizes = panel.getSubPanel();
    ASSERT_NE (sizes, nullptr);
    ASSERT_TRUE (sizes->isVisible());
    clickRow (*sizes, "125%");
    // The result is not checked here, because the separate expectations below tell which of the
    // two conditions failed to come true.
    EditorTest::pumpUntil ([&] { return ! panel.isVisible() && editor.getWidth() == 1348; });

    EXPECT_FALSE (panel.isVisible()) << "a window size closes the whole menu";
    EXPECT_EQ (editor.getWidth(), 1348);
    EXPECT_EQ (editor.getHeight(), 738);
    EXPECT_EQ (processor->editorScale.load(), 125);
    EXPECT_EQ (lastWindowSizePercent.load(), 125) << "the next window of the process opens at this size";
}

// The update check of a new instance asks a local HTTPS server; only a newer version puts the notice at the
// top of the settings menu, and a click on it opens the download page.
TEST_F (WindowMenus, TheUpdateNoticeAppearsOnlyAfterANewerVersionWasFoundAndOpensItsPage)
{
    LocalHttpsServer server;
    // The address and the certificate go into the environment before a processor exists, because
    // creating one starts the check.
    ASSERT_TRUE (server.start()) << "the local HTTPS server did not start";
    ::setenv ("VRX_UPDATE_SERVER", server.address().toRawUTF8(), 1);
    ::setenv ("VRX_UPDATE_TEST_CA_FILE", server.certificate().getFullPathName().toRawUTF8(), 1);

    // The first version is not newer than the running one, so the menu must still start with
    // About; the second is newer and must bring the notice.
    for (const auto* latest : { "1.7.0", "9.9.9" })
    {
        SCOPED_TRACE (latest);
        // Clears the stamp file of the previous pass. If it stayed, the wait below would end at
        // once, before the new check had done anything.
        TestHome::wipe();
        // The pieces join into one JSON object, for example {"latest":"9.9.9","url":...}; the
        // version is inserted between the two raw strings.
        server.serve (juce::String (R"({"latest":")") + latest + R"(","url":"https://downloads.example/amalgora"})");
        StandInBrowser browser;
        // This flag is shared by the whole process, so it is reset for the second pass to make a
        // check of its own.
        updateCheckStarted.store (false);
        processor = std::make_unique<AmalgoraProcessor>();
        const auto stamp = UpdateCheck::stampFile();
        ASSERT_TRUE (EditorTest::pumpUntil ([&] { return stamp.existsAsFile(); }, 15000));

        // The stamp file can appear before the thread is done. Once it has been joined, its answer
        // has been posted, and the flush below delivers it before the menu is filled.
        for (auto& thread : processor->updateThreads)
            thread.join();

        EditorTest::flushPostedMessages(); // the answer arrives as a message

        auto& editor = open();
        click (editor.settingsButton);
        ASSERT_TRUE (editor.settingsPanel.isVisible());
        ASSERT_FALSE (editor.settingsPanel.getItems().empty());
        const auto newer = juce::String (latest) == "9.9.9";
        const auto first = editor.settingsPanel.getItems().front().text;
        EXPECT_EQ (first, newer ? juce::String ("Update Available: v9.9.9") : juce::String ("About"));

        if (newer)
        {
            clickRow (editor.settingsPanel, first);
            EXPECT_EQ (browser.addresses(), juce::StringArray ("https://downloads.example/amalgora"));
        }

        // The next pass starts with a new processor, so this one is released, the editor first.
        shown.reset();
        processor.reset();
    }

    // The variables are changed after the loop so that later processors in this process don't turn
    // to the stopped server or its certificate.
    server.stop();
    ::setenv ("VRX_UPDATE_SERVER", "https://127.0.0.1:9", 1);
    ::unsetenv ("VRX_UPDATE_TEST_CA_FILE");
}

TEST_F (WindowMenus, TheManualAndTheMakersPageOpenInTheDefaultBrowser)
{
    StandInBrowser browser;
    auto& editor = open();
    // The home button is clicked before the menu opens, and the expected addresses follow that
    // order.
    click (editor.homeButton);
    click (editor.settingsButton);
    clickRow (editor.settingsPanel, "Manual");
    EXPECT_FALSE (editor.settingsPanel.isVisible()) << "an action row closes the menu";

    const juce::StringArray expected { juce::String (PluginInfo::website) + "/products", WebPages::manual() };
    EXPECT_EQ (browser.addresses (2), expected);
}

TEST_F (WindowMenus, ChoosingAPresetFromTheMenuChangesTheSoundAndTheBox)
{
    processor = std::make_unique<AmalgoraProcessor>();
    // The preset is saved with 83 and the live value is then moved to 10, so finding 83 again
    // proves that the preset was loaded. The file is written before the editor opens.
    TestSupport::setParameter (*processor, "tubeDrive", 83.0f);
    ASSERT_TRUE (writePresetXml (processor->createPresetXml(), AmalgoraProcessor::getPresetFolder().getChildFile ("Warm.orvp"), false));
    TestSupport::setParameter (*processor, "tubeDrive", 10.0f);
    auto& editor = open();

    click (editor.presetBox);
    auto& panel = editor.presetPanel;
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getWidth(), editor.presetBox.getWidth()) << "as wide as the box";
    moveTo (panel, rowCentre (panel, rowIndex (panel, "Factory")));
    screenshot ("window-preset-menu.png");
    clickRow (panel, "Warm");

    EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), 83.0f);
    EXPECT_EQ (editor.presetBox.getText(), "Warm");
    EXPECT_EQ (processor->getSlotPresetName (false), "Warm");
    EXPECT_TRUE (panel.isVisible()) << "choosing a preset leaves the menu open";

    // A and B with the real pointer: B starts from the live sound; the copy names both slots alike.
    click (editor.abToggle);
    // True means slot B is active. The box shows no selection then, since B took over the sound
    // but not the preset name.
    EXPECT_TRUE (processor->activeAbSlot.load());
    EXPECT_EQ (editor.abCopyButton.getButtonText(), "B > A");
    EXPECT_EQ (editor.presetBox.getSelectedId(), 0);
    // The copy runs from the active slot to the other, so A's name "Warm" is replaced by B's empty
    // one.
    click (editor.abCopyButton);
    EXPECT_EQ (processor->getSlotPresetName (false), "");
    click (editor.abToggle);
    EXPECT_FALSE (processor->activeAbSlot.load());
    EXPECT_EQ (editor.abCopyButton.getButtonText(), "A > B");
}

// JUCE's own file dialog stands in for the system's one where neither zenity nor kdialog exists.
TEST_F (WindowMenus, SavingThroughTheDialogAsksAboutTheFileThatIsReallyWritten)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native file dialog cannot be driven here";

    processor = std::make_unique<AmalgoraProcessor>();
    const auto existing = AmalgoraProcessor::getPresetFolder().getChildFile ("a.orvp");
    // This text is not XML, so parsing the file fails until the preset has really replaced it. The
    // wait at the end depends on that.
    existing.replaceWithText ("old");
    auto& editor = open();
    TestSupport::setParameter (*processor, "tubeDrive", 71.0f);

    click (editor.savePresetButton);
    auto* dialog = EditorTest::waitForModal<juce::FileChooserDialogBox>();
    ASSERT_NE (dialog, nullptr);

    // The file browser and the buttons sit two levels below the dialog box, inside its content
    // component, hence the nested loops here and for the Save button.
    juce::FileBrowserComponent* browser = nullptr;

    for (auto* child : dialog->getChildren())
        for (auto* grandChild : child->getChildren())
            if (auto* found = dynamic_cast<juce::FileBrowserComponent*> (grandChild))
                browser = found;

    ASSERT_NE (browser, nullptr);
    // The trailing dot makes the typed name differ from the file that gets written. The question
    // must name "a.orvp", and no file with a doubled extension may appear.
    browser->setFileName ("a.orvp.");
    juce::TextButton* save = nullptr;

    for (auto* child : dialog->getChildren())
        for (auto* grandChild : child->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (grandChild); button != nullptr && button->getButtonText() == "Save")
                save = button;

    ASSERT_NE (save, nullptr);
    click (*save);
    auto* question = EditorTest::waitForModal<juce::AlertWindow>();
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (question->getDescription().contains ("\"a.orvp\" already exists"));
    auto* replace = buttonOf (*question, "Replace");
    ASSERT_NE (replace, nullptr);
    click (*replace);
    std::unique_ptr<juce::XmlElement> written;
    // The write may finish after the click returns, so the file is parsed repeatedly while
    // messages are handled. A half-written file gives null and is simply tried again; the last
    // good result stays in the variable for the checks below.
    EXPECT_TRUE (EditorTest::pumpUntil ([&] { return (written = juce::XmlDocument::parse (existing)) != nullptr; }))
        << "the preset is written over the old file";
    ASSERT_NE (written, nullptr);
    EXPECT_TRUE (written->hasTagName ("Parameters"));
    EXPECT_FALSE (AmalgoraProcessor::getPresetFolder().getChildFile ("a.orvp..orvp").exists());
    // Either state is right: the list is still marked for a refresh, or the row has already
    // reloaded it and contains the file.
    EXPECT_TRUE (processor->presetListChanged.load() || editor.presetRow->getUserPresetFiles().contains (existing));
}
