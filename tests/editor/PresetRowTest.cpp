/*
 * Runs the preset row against a real processor and real preset files, in a folder that is wiped
 * around each test. A test usually builds the processor, arranges files and then calls open(),
 * which creates the row over the fixture's widgets and fills the box from the folder. Choices run
 * the menu items' callbacks directly, and the results are read back from the parameters, the box
 * text and the name held by the active slot. Load failures and overwrite questions appear as modal
 * alert windows, which are found only after the posted messages have been delivered. The last test
 * adds a second thread that saves the state while the row changes names.
 */
#include "editor/PresetListing.h"
#include "editor/PresetRow.h"
#include "processor/AmalgoraProcessor.h"
#include "processor/PresetFiles.h"
#include "support/ProcessorParameters.h"
#include "support/TestHome.h"

#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

using TestSupport::plainValue;
using TestSupport::setParameter;

namespace
{
juce::File presetFolder()
{
    return AmalgoraProcessor::getPresetFolder();
}

// The window's preset row on its own: the widgets the editor would own, and the row between them and a
// processor. The processor is built first, so the user default and the factory file exist.
struct PresetRowFixture : ::testing::Test
{
    // Wiped here as well as in TearDown, so files left by a run that was cut short cannot add
    // entries to the lists.
    void SetUp() override { TestHome::wipe(); }

    void TearDown() override
    {
        // The order matters: open boxes are answered while the row and processor still exist, the
        // row goes before the processor it was built on, and the folder is wiped once nothing uses
        // it.
        dismissMessageBoxes();
        row.reset();
        processor.reset();
        TestHome::wipe();
    }

    void open()
    {
        // A test that needs files in the list builds the processor itself, writes them and then
        // calls this. The existing processor is kept, so its slots and parameters survive a new
        // row.
        if (processor == nullptr)
            processor = std::make_unique<AmalgoraProcessor>();

        row = std::make_unique<PresetRow> (*processor, PresetRow::Widgets { box, panel, abToggle, copyButton,
                                                                           copyFlashCountdown });
    }

    // Writes a preset of the live sound with one parameter changed, then puts the parameter back.
    void writePreset (const juce::File& file, const juce::String& id, float value)
    {
        // Needs a processor, since the preset is taken from its live sound. Restoring the old
        // value matters because a later check must see a change that came from loading the file,
        // not from writing it.
        const auto before = plainValue (*processor, id);
        setParameter (*processor, id, value);
        // Paths such as "bass/Deep/Hidden.orvp" name folders that do not exist yet.
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (writePresetXml (processor->createPresetXml(), file, false));
        setParameter (*processor, id, before);
    }

    // Flattens the menu to text, with "--" for a separator and brackets round a section, the same
    // notation that boxItems() uses for the box.
    std::vector<juce::String> menuTexts() const
    {
        std::vector<juce::String> texts;

        for (const auto& item : panel.getItems())
            texts.push_back (item.kind == OptionsPanel::separator ? juce::String ("--")
                             : item.kind == OptionsPanel::section ? "[" + item.text + "]"
                                                                  : item.text);
        return texts;
    }

    // Only radio items match, so a section with the same text is passed over, and the first match
    // wins: "User Default" finds the entry at the top even when a sub-folder holds a file of that
    // name. A missing item throws, which GoogleTest reports as a failure of the running test.
    const OptionsPanel::Item& menuItem (const juce::String& text) const
    {
        for (const auto& item : panel.getItems())
            if (item.text == text && item.kind == OptionsPanel::radio)
                return item;

        throw std::runtime_error ("no menu item " + text.toStdString());
    }

    // The menu is filled anew first, so the callback belongs to the current list and not to one
    // from an earlier opening.
    void chooseFromMenu (const juce::String& text)
    {
        row->showPresetMenu();
        menuItem (text).callback();
    }

    // Delivers posted messages first, because a box may be opened or closed by one. Index 0 is the
    // front modal component; the result is null when there is none or when it is not an alert
    // window.
    static juce::AlertWindow* messageBox()
    {
        EditorTest::flushPostedMessages();
        auto& modal = *juce::ModalComponentManager::getInstance();
        return modal.getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0)) : nullptr;
    }

    static void dismissMessageBoxes()
    {
        // Closes stacked boxes one at a time from the front. Answer 0 is also the one that leaves
        // an existing file alone in the saving test, so clearing up does not overwrite a preset.
        while (auto* box = messageBox())
        {
            box->exitModalState (0);
            EditorTest::flushPostedMessages();
        }
    }

    std::unique_ptr<AmalgoraProcessor> processor;
    juce::ComboBox box;
    OptionsPanel panel;
    SlideToggle abToggle;
    juce::TextButton copyButton;
    // Shared with the row: a copy sets it to copyFlashTicks, and the tests play the editor's part
    // by lowering it.
    int copyFlashCountdown = 0;
    // Declared last, so it is destroyed before the widgets and the processor even if TearDown did
    // not reset it.
    std::unique_ptr<PresetRow> row;
};

// Walks the sub-menus too, each heading coming just before its own items. The flat list does not
// show where a sub-menu ends, so top-level files simply follow the last folder's items.
std::vector<std::pair<int, juce::String>> boxItems (juce::ComboBox& box)
{
    std::vector<std::pair<int, juce::String>> items;

    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), true); it.next();)
    {
        const auto& item = it.getItem();
        items.emplace_back (item.itemID, item.isSeparator ? juce::String ("--")
                                         : item.subMenu != nullptr ? "[" + item.text + "]"
                                                                   : item.text);
    }

    return items;
}
} // namespace

TEST_F (PresetRowFixture, BoxAndMenuListFactoryPresetsThenSubFoldersThenTopLevelFilesInPathOrder)
{
    processor = std::make_unique<AmalgoraProcessor>();
    const auto folder = presetFolder();

    // Each path tests one rule: the extension matches in either case, "Deep" lies one level too
    // far down, "Beta.orvp.txt" has the wrong extension, and a "User Default" in a sub-folder is
    // an ordinary file. "_Mine" shows the upper-case ordering: '_' is 95, after 'Z' (90) but
    // before 'a' (97), so lower-case sorting would put it first.
    for (const auto* path : { "_Mine/Lead.orvp", "bass/Round.ORVP", "bass/Deep/Hidden.orvp", "bass/User Default.orvp",
                              "zeta.orvp", "Alpha.orvp", "Beta.orvp.txt" })
        writePreset (folder.getChildFile (path), "tubeDrive", 10.0f);

    folder.getChildFile ("Empty").createDirectory();
    open();

    const auto factory = buildFactoryPresets();
    std::vector<std::pair<int, juce::String>> expected { { 1000, "User Default" }, { 1, "Factory Default" }, { 0, "--" },
                                                         { 0, "[Factory]" } };

    // A factory item's id is 2 plus its index, and a user file's id is 1001 plus its place in
    // getUserPresetFiles(). Ids 1 and 1000 are the two fixed entries, and 0 marks what cannot be
    // chosen.
    for (size_t i = 0; i < factory.size(); ++i)
        expected.emplace_back (2 + (int) i, factory[i].name);

    // Sub-folders and files sorted by upper-case path: "bass" < "Vocal" < "_Mine"; nothing from "Deep" or "Empty".
    const std::vector<std::pair<int, juce::String>> user {
        { 0, "--" },          { 0, "[bass]" },   { 1001, "Round" },  { 1002, "User Default" }, { 0, "[Vocal]" },
        { 1003, "Vocal Chain" }, { 0, "[_Mine]" }, { 1004, "Lead" }, { 1005, "Alpha" },        { 1006, "zeta" }
    };
    expected.insert (expected.end(), user.begin(), user.end());
    EXPECT_EQ (boxItems (box), expected);
    EXPECT_EQ (box.getText(), "") << "nothing selected: the box shows its \"Presets\" text";
    // Six files for ids 1001 to 1006. The top-level "User Default.orvp" is left out because it
    // already has its own entry, 1000.
    ASSERT_EQ (row->getUserPresetFiles().size(), 6);
    EXPECT_EQ (row->getUserPresetFiles()[0], folder.getChildFile ("bass/Round.ORVP"));

    // Selecting without notification loads nothing, so the check mark expected below follows the
    // box's selection alone.
    box.setSelectedId (1004, juce::dontSendNotification);
    row->showPresetMenu();
    std::vector<juce::String> menu { "User Default", "Factory Default", "--", "[Factory]" };

    for (const auto& preset : factory)
        menu.push_back (preset.name);

    for (const auto* text : { "--", "[bass]", "Round", "User Default", "[Vocal]", "Vocal Chain", "[_Mine]", "Lead",
                              "Alpha", "zeta" })
        menu.push_back (text);

    EXPECT_EQ (menuTexts(), menu);
    EXPECT_TRUE (menuItem ("Lead").checked);
    // The key is "user_" followed by the folder name, hence the two underscores for "_Mine".
    EXPECT_EQ (menuItem ("Lead").sectionKey, "user__Mine");
    EXPECT_EQ (menuItem ("Lead").radioGroup, 500);

    // A file added after the box was filled gets no item until the next fill.
    writePreset (folder.getChildFile ("_Mine/Later.orvp"), "tubeDrive", 10.0f);
    row->showPresetMenu();
    EXPECT_EQ (menuTexts(), menu);

    // After a save the next tick fills the box again, and it shows "Presets".
    processor->presetListChanged.store (true);
    row->followProcessor();
    EXPECT_FALSE (processor->presetListChanged.load());
    EXPECT_EQ (row->getUserPresetFiles().size(), 7);
    // An id is a position in the list and not a lasting identity: 1004 was "Lead" before this fill
    // and is "Later" after it. Keeping the old selection would therefore show the wrong preset.
    EXPECT_EQ (PresetListing::findItemId (box, "Later"), 1004) << "\"LATER\" sorts before \"LEAD\"";
    EXPECT_EQ (box.getSelectedId(), 0);
}

TEST_F (PresetRowFixture, WithoutAPresetFolderOnlyTheBuiltInEntriesAreListed)
{
    processor = std::make_unique<AmalgoraProcessor>();
    // Deleted after the processor is built, because building it creates files in this folder;
    // open() then reuses that processor.
    presetFolder().deleteRecursively();
    open();

    const auto items = boxItems (box);
    // The four are "User Default", "Factory Default", the separator and the "[Factory]" heading.
    // With no user files, no second separator may be left at the end.
    ASSERT_EQ (items.size(), 4u + buildFactoryPresets().size());
    EXPECT_NE (items.back().second, "--");
    EXPECT_TRUE (row->getUserPresetFiles().isEmpty());
}

TEST_F (PresetRowFixture, ChoosingPresetsChangesTheSoundAndNamesTheActiveSlot)
{
    processor = std::make_unique<AmalgoraProcessor>();
    writePreset (presetFolder().getChildFile ("Warm.orvp"), "tubeDrive", 77.0f);
    open();

    chooseFromMenu ("Warm");
    EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), 77.0f);
    EXPECT_EQ (box.getText(), "Warm");
    EXPECT_EQ (processor->getSlotPresetName (false), "Warm");
    // The check marks are set when the menu is filled, and the last filling happened before "Warm"
    // was loaded.
    row->showPresetMenu();
    EXPECT_TRUE (menuItem ("Warm").checked) << "the menu marks the loaded preset";

    const auto factory = buildFactoryPresets();
    chooseFromMenu (factory[3].name);
    // Index 3 plus 2 gives id 5.
    EXPECT_EQ (box.getSelectedId(), 5);
    EXPECT_EQ (processor->getSlotPresetName (false), factory[3].name);

    chooseFromMenu ("Factory Default");
    // getDefaultValue() is normalised to 0..1, so it is converted to the parameter's own units
    // before the comparison.
    EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), processor->parameters.getParameter ("tubeDrive")->convertFrom0to1 (
                                                               processor->parameters.getParameter ("tubeDrive")->getDefaultValue()));
    EXPECT_EQ (processor->getSlotPresetName (false), "Factory Default");

    // "User Default" without its file changes nothing, yet names the slot.
    presetFolder().getChildFile ("User Default.orvp").deleteFile();
    // A value set by hand, so that a load or a reset would show.
    setParameter (*processor, "tubeDrive", 44.0f);
    chooseFromMenu ("User Default");
    EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), 44.0f);
    EXPECT_EQ (box.getText(), "User Default");
    EXPECT_EQ (processor->getSlotPresetName (false), "User Default");
    // A missing user default is accepted silently, unlike any other listed file that has gone,
    // which the next test expects to be reported.
    EXPECT_EQ (messageBox(), nullptr);
}

TEST_F (PresetRowFixture, APresetThatFailsToLoadKeepsTheSoundAndTheNameAndSaysSo)
{
    processor = std::make_unique<AmalgoraProcessor>();
    writePreset (presetFolder().getChildFile ("Good.orvp"), "tubeDrive", 61.0f);
    presetFolder().getChildFile ("Broken.orvp").replaceWithText ("<Parameters><PARAM id=");
    presetFolder().getChildFile ("Gone.orvp").replaceWithText ("<Other/>"); // not a preset either
    open();
    chooseFromMenu ("Good");

    // Three ways to fail: XML that breaks off, a file deleted after it was listed, and a user
    // default that exists but cannot be parsed. The first two are listed all the same, so the
    // listing does not depend on a file's contents.
    for (const auto* bad : { "Broken", "Gone", "User Default" })
    {
        SCOPED_TRACE (bad);

        row->showPresetMenu();
        // Copied out while the file is still as the menu found it, then called after the file has
        // changed.
        const auto load = menuItem (bad).callback;

        // The file is broken, or gone between the menu's opening and the choice.
        if (juce::String (bad) == "User Default")
            presetFolder().getChildFile ("User Default.orvp").replaceWithText ("not xml");
        else if (juce::String (bad) == "Gone")
            presetFolder().getChildFile ("Gone.orvp").deleteFile();

        load();

        EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), 61.0f);
        EXPECT_EQ (box.getText(), "Good");
        EXPECT_EQ (processor->getSlotPresetName (false), "Good");

        auto* notice = messageBox();
        ASSERT_NE (notice, nullptr) << "the failure is reported";
        EXPECT_TRUE (notice->getDescription().contains ("Could not load the preset."));
        EXPECT_TRUE (notice->getDescription().contains (juce::String (bad) + ".orvp"));
        // Without this the next pass could find this pass's notice and check the wrong file name.
        dismissMessageBoxes();
    }
}

TEST_F (PresetRowFixture, SwitchingAndCopyingSlotsKeepTheirNamesAndFlashTheCopyButton)
{
    processor = std::make_unique<AmalgoraProcessor>();
    writePreset (presetFolder().getChildFile ("Warm.orvp"), "tubeDrive", 77.0f);
    open();
    row->followProcessor();
    EXPECT_EQ (copyButton.getButtonText(), "A > B");

    chooseFromMenu ("Warm");
    abToggle.onClick(); // a press on either half switches
    EXPECT_TRUE (processor->activeAbSlot.load());
    EXPECT_EQ (abToggle.getIndex(), 1);
    EXPECT_EQ (copyButton.getButtonText(), "B > A");
    EXPECT_EQ (box.getText(), "") << "slot B has no preset name yet";
    EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), 77.0f) << "an empty slot takes the live sound";

    chooseFromMenu (buildFactoryPresets()[0].name);
    // Kept to show later that slot B held a different sound before the copy replaced it.
    const auto factoryDrive = plainValue (*processor, "tubeDrive");
    abToggle.onClick();
    EXPECT_FALSE (processor->activeAbSlot.load());
    EXPECT_EQ (box.getText(), "Warm");
    EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), 77.0f);

    copyButton.onClick();
    EXPECT_EQ (processor->getSlotPresetName (true), "Warm");
    EXPECT_EQ (copyButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4fc3f7));

    // The editor's tick counts the flash down; the row follows.
    EXPECT_EQ (copyFlashCountdown, PresetRow::copyFlashTicks);
    // Jumps to the last tick instead of counting all of them down: at 1 the button is still lit,
    // at 0 it has its normal colours again.
    copyFlashCountdown = 1;
    row->followProcessor();
    EXPECT_EQ (copyButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4fc3f7));
    copyFlashCountdown = 0;
    row->followProcessor();
    EXPECT_EQ (copyButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2a2a4a));
    EXPECT_EQ (copyButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffddddee));

    // The slot switched elsewhere (a restored state, the host) shows at the next tick.
    processor->switchAbSlot (true);
    row->followProcessor();
    EXPECT_EQ (abToggle.getIndex(), 1);
    EXPECT_EQ (box.getText(), "Warm");
    EXPECT_FLOAT_EQ (plainValue (*processor, "tubeDrive"), 77.0f) << "the copy replaced the factory sound in B";
    // Gives the check above its meaning: had the factory preset also used 77, slot B would read 77
    // without any copy.
    EXPECT_NE (factoryDrive, 77.0f);

    // A name that matches no item shows "Presets"; a factory name selects the factory item first.
    processor->setActiveSlotPresetName ("Deleted Elsewhere");
    row->updateAbDisplay();
    EXPECT_EQ (box.getSelectedId(), 0);
    processor->setActiveSlotPresetName (buildFactoryPresets()[2].name);
    row->updateAbDisplay();
    // Index 2 plus 2 gives id 4.
    EXPECT_EQ (box.getSelectedId(), 4);
}

TEST_F (PresetRowFixture, SavingAskesAboutTheFileThatIsReallyWritten)
{
    processor = std::make_unique<AmalgoraProcessor>();
    const auto existing = presetFolder().getChildFile ("a.orvp");
    // Not a preset, so any write to the file can be seen by comparing with this text.
    existing.replaceWithText ("old");
    // Shared because the save outlives the call: the question is answered only after
    // savePresetToChosenFile() has returned, and the XML is written then.
    auto xml = std::make_shared<const juce::XmlElement> (processor->createPresetXml());
    int saved = 0;

    struct Case
    {
        const char* chosen;
        int answer;
        bool written;
    };

    // Trailing dots and spaces are dropped before the extension is considered: "a.orvp." becomes
    // "a.orvp", and "a. " becomes "a" and then "a.orvp". The case that writes comes last, since
    // every pass first expects the file to hold "old".
    for (const auto c : { Case { "a.orvp.", 0, false }, Case { "a. ", 0, false }, Case { "a.orvp.", 1, true } })
    {
        SCOPED_TRACE (c.chosen);
        savePresetToChosenFile (xml, presetFolder().getChildFile (c.chosen), [&saved] { ++saved; });
        auto* question = messageBox();
        ASSERT_NE (question, nullptr) << "the cleaned name's file exists, so the save asks";
        EXPECT_TRUE (question->getDescription().contains ("\"a.orvp\" already exists"));
        EXPECT_EQ (existing.loadFileAsString(), "old") << "nothing is written before the answer";
        question->exitModalState (c.answer);
        EditorTest::flushPostedMessages();
        EXPECT_EQ (existing.loadFileAsString() != "old", c.written);
    }

    // Only the accepted overwrite reports a save; the two refusals do not.
    EXPECT_EQ (saved, 1);
    // The name that would result from adding the extension to "a.orvp." without cleaning it first.
    EXPECT_FALSE (presetFolder().getChildFile ("a.orvp..orvp").exists());

    // A new name is written at once, without a question.
    savePresetToChosenFile (xml, presetFolder().getChildFile ("New."), [&saved] { ++saved; });
    EXPECT_EQ (messageBox(), nullptr);
    EXPECT_TRUE (presetFolder().getChildFile ("New.orvp").existsAsFile());
    EXPECT_EQ (saved, 2);
}

// The row replaces the active slot's name while a host thread saves the state, which reads the names
// under the processor's slot lock; run under ThreadSanitizer this shows whether the two race.
TEST_F (PresetRowFixture, NameReplacementDoesNotRaceStateSaving)
{
    processor = std::make_unique<AmalgoraProcessor>();
    open();
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };

    std::thread saver ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            ++saves;
        }
    });

    const auto factory = buildFactoryPresets();

    for (int i = 0; i < 200; ++i)
    {
        // The second argument is the item's id, again 2 plus the index.
        row->applyFactoryPreset (i % (int) factory.size(), 2 + i % (int) factory.size());
        row->updateAbDisplay();

        // Switches after passes 49, 99, 149 and 199, so names are replaced in both slots and the
        // loop ends on slot A, where it began. The box then shows the name that A received in pass
        // 149.
        if (i % 50 == 49)
            row->switchSlot();
    }

    // The loop above may finish before the other thread has saved often. Waiting for 20 saves
    // ensures that saving really took place.
    while (saves.load() < 20)
        std::this_thread::yield();

    stop.store (true);
    // The thread uses stop, saves and the processor by reference, so it must end before they do;
    // destroying a std::thread that is still joinable ends the program.
    saver.join();

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    AmalgoraProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    // Ties three things together: the name in the saved state, the active slot and the text on
    // screen.
    EXPECT_EQ (restored.getSlotPresetName (processor->activeAbSlot.load()), box.getText());
}
