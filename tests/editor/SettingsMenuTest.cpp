/*
 * Checks the settings menu without a window, by filling an OptionsPanel from an AmalgoraProcessor
 * and reading or running the rows. The mark and the greying of a row come from the processor's
 * state at the time of the fill, so the tests fill again after a change before they look. Choosing
 * a row runs its callback, which writes to the processor, opens an address or calls one of the
 * Actions. The fixture replaces those actions with recorders, so their effect is read from its own
 * fields. The low-pass range menu and the window size arithmetic are tested here too.
 */
#include "editor/SettingsMenu.h"
#include "editor/WebPages.h"
#include "processor/AmalgoraProcessor.h"
#include "support/StandInBrowser.h"
#include "support/TestHome.h"

#include "EditorTestSupport.h"


namespace
{
using Item = OptionsPanel::Item;

// A copy of the fields the order test compares, which stays valid when the panel is filled again.
struct Row
{
    juce::String text;
    int kind;
    juce::String section;
};

std::vector<Row> rowsOf (const OptionsPanel& panel)
{
    std::vector<Row> rows;

    for (const auto& item : panel.getItems())
        rows.push_back ({ item.text, item.kind, item.sectionKey });

    return rows;
}

// Section headings are passed over, so a heading never stands in for a row that can be chosen. The
// result is null when no row matches, and it points into the panel's list, so look it up again
// after each fill.
const Item* findItem (const OptionsPanel& panel, const juce::String& text)
{
    for (const auto& item : panel.getItems())
        if (item.text == text && item.kind != OptionsPanel::section)
            return &item;

    return nullptr;
}

// Activates a row as the panel does: toggles and radio items change their mark, then call back.
void choose (OptionsPanel& panel, const juce::String& text)
{
    const auto* item = findItem (panel, text);
    // A failed ASSERT leaves only this helper, and the calling test runs on. The check still has
    // to come first, because the lines below read through the pointer.
    ASSERT_NE (item, nullptr) << text;
    ASSERT_TRUE (item->enabled) << text;

    if (item->callback)
        item->callback();
}

struct SettingsMenuFixture : ::testing::Test
{
    // The home is wiped on both sides of a test, so settings left by an earlier run can't change
    // the defaults that the tests expect.
    void SetUp() override { TestHome::wipe(); }
    void TearDown() override { TestHome::wipe(); }

    // The lambdas capture the fixture, so the actions must not outlive the test. They only record:
    // choosing a size here adds its percent to the list and resizes nothing.
    SettingsMenu::Actions recordingActions()
    {
        SettingsMenu::Actions actions;
        actions.applyWindowSize = [this] (int percent) { appliedPercents.push_back (percent); };
        actions.toggleSecretMode = [this] { ++secretToggles; };
        actions.showAboutBox = [this] { ++aboutShown; };
        return actions;
    }

    std::vector<int> appliedPercents;
    int secretToggles = 0, aboutShown = 0;
};

} // namespace

TEST_F (SettingsMenuFixture, RowsInTheirOrderWithTheUpdateNoticeOnlyAfterANewerVersionWasFound)
{
    AmalgoraProcessor processor;
    OptionsPanel panel;
    SettingsMenu::fill (panel, processor, recordingActions());

    auto rows = rowsOf (panel);
    ASSERT_FALSE (rows.empty());
    EXPECT_EQ (rows.front().text, "About") << "without a known update the menu starts with About";
    // The full menu has 37 rows, and the update notice and its separator are absent here, which
    // leaves 35. This must be an ASSERT, because the loop below uses the row number as an index
    // into the expected texts.
    ASSERT_EQ (rows.size(), 37u - 2u);

    const std::vector<juce::String> expectedTexts {
        "About", "", "Window Size", "75%", "80%", "90%", "100% (Default)", "110%", "120%", "125%", "130%", "140%",
        "150%", "Reference Level", "-18 dBFS = +4 dBu (Default)", "-20 dBFS = +4 dBu", "", "Secret Mode", "",
        "Edit While Bypassed", "Value Edit", "Clipper Bias Mode", "", "Bounce Quality", "Auto 4x Oversampling", "",
        "Match Realtime", "Hybrid-", "Hybrid", "Hybrid+", "Professional", "Professional+", "Extreme", "", "Manual"
    };

    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ (rows[i].text, expectedTexts[i]) << "row " << i;

    // Rows count from 0 with separators and headings included: row 6 is "100% (Default)", row 15
    // is "-20 dBFS = +4 dBu" and row 25 is the separator after "Auto 4x Oversampling". A row added
    // higher up shifts all three numbers.
    EXPECT_EQ (rows[6].section, "windowSize");
    EXPECT_EQ (rows[15].section, "refLevel");
    EXPECT_EQ (rows[25].kind, OptionsPanel::separator);
    EXPECT_EQ (rows[25].section, "bounceQuality") << "the separator inside the Bounce Quality sub-panel";
    EXPECT_TRUE (findItem (panel, "100% (Default)")->checked);
    EXPECT_TRUE (findItem (panel, "-18 dBFS = +4 dBu (Default)")->checked);
    EXPECT_TRUE (findItem (panel, "Match Realtime")->checked);

    // The result alone doesn't alter a filled panel; the second fill puts two rows on top, so
    // About moves from row 0 to row 2.
    processor.deliverUpdateResult ("1.7.1", "https://downloads.example/amalgora");
    SettingsMenu::fill (panel, processor, recordingActions());
    rows = rowsOf (panel);
    EXPECT_EQ (rows[0].text, "Update Available: v1.7.1");
    EXPECT_EQ (rows[1].kind, OptionsPanel::separator);
    EXPECT_EQ (rows[2].text, "About");
}

TEST_F (SettingsMenuFixture, EveryItemWritesItsSettingAndTheValuesSurviveAStateSaveAndLoad)
{
    AmalgoraProcessor processor;
    OptionsPanel panel;
    const auto actions = recordingActions();

    // Fills before each choice, as reopening the menu would, so every callback is built from the
    // settings that the choice before it left behind.
    const auto reopenAndChoose = [&] (const juce::String& text)
    {
        SettingsMenu::fill (panel, processor, actions);
        choose (panel, text);
    };

    // Each toggle is chosen once, so it ends up true only if it started out false. The radio rows
    // pick values other than the defaults, so an item that writes nothing is noticed.
    reopenAndChoose ("-20 dBFS = +4 dBu");
    reopenAndChoose ("Edit While Bypassed");
    reopenAndChoose ("Value Edit");
    reopenAndChoose ("Clipper Bias Mode");
    reopenAndChoose ("Auto 4x Oversampling");
    reopenAndChoose ("Hybrid+");
    reopenAndChoose ("Secret Mode");
    reopenAndChoose ("About");
    reopenAndChoose ("125%");

    // Reference level 0 stands for the -20 dBFS row and 1 for the default -18 dBFS row, as the
    // last choices of this test show.
    EXPECT_EQ (processor.refLevel.load(), 0);
    EXPECT_TRUE (processor.editWhileBypassed.load());
    EXPECT_TRUE (processor.showValues.load());
    EXPECT_TRUE (processor.clipBiasMode.load());
    EXPECT_TRUE (processor.bounceAutoOS.load());
    EXPECT_EQ (processor.bounceModel.load(), 2) << "Hybrid+ is bounce code 2";
    EXPECT_EQ (secretToggles, 1) << "Secret Mode has logic of its own in the editor";
    EXPECT_EQ (aboutShown, 1);
    EXPECT_EQ (appliedPercents, std::vector<int> ({ 125 }));

    // The menu reopened shows what was written.
    SettingsMenu::fill (panel, processor, actions);
    EXPECT_TRUE (findItem (panel, "-20 dBFS = +4 dBu")->checked);
    EXPECT_FALSE (findItem (panel, "-18 dBFS = +4 dBu (Default)")->checked);
    EXPECT_TRUE (findItem (panel, "Hybrid+")->checked);
    EXPECT_FALSE (findItem (panel, "Match Realtime")->checked);

    // The recording action doesn't touch the scale, so it is stored directly. 140 also differs
    // from the 125 chosen above, so the two can't be mixed up.
    processor.editorScale.store (140);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // A second processor is used because the first already holds these values; here they can only
    // have come from the state block.
    AmalgoraProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.refLevel.load(), 0);
    EXPECT_TRUE (restored.editWhileBypassed.load());
    EXPECT_TRUE (restored.showValues.load());
    EXPECT_TRUE (restored.clipBiasMode.load());
    EXPECT_TRUE (restored.bounceAutoOS.load());
    EXPECT_EQ (restored.bounceModel.load(), 2);
    EXPECT_EQ (restored.editorScale.load(), 140);

    // Toggles flip back; radio items set their value again.
    reopenAndChoose ("Value Edit");
    reopenAndChoose ("-18 dBFS = +4 dBu (Default)");
    reopenAndChoose ("Extreme");
    EXPECT_FALSE (processor.showValues.load());
    EXPECT_EQ (processor.refLevel.load(), 1);
    EXPECT_EQ (processor.bounceModel.load(), 5);
}

TEST_F (SettingsMenuFixture, BounceItemsOfNetsThatDidNotLoadAreGreyed)
{
    AmalgoraProcessor processor;
    // The flags are set before the fill, since each row gets its enabled mark there. With both
    // film8 flags false Hybrid- is greyed, while one true flag of film24 keeps Hybrid+ usable.
    processor.film8.tubeLoaded = processor.film8.transLoaded = false;
    processor.film24.tubeLoaded = false;
    processor.film24.transLoaded = true;
    OptionsPanel panel;
    SettingsMenu::fill (panel, processor, recordingActions());

    EXPECT_FALSE (findItem (panel, "Hybrid-")->enabled);
    EXPECT_TRUE (findItem (panel, "Hybrid+")->enabled) << "the transformer nets alone are enough";
    EXPECT_TRUE (findItem (panel, "Hybrid")->enabled);

    // These rows stay enabled although film8 and film24 are missing nets.
    for (const auto* always : { "Match Realtime", "Professional", "Professional+", "Extreme" })
        EXPECT_TRUE (findItem (panel, always)->enabled) << always;
}

TEST_F (SettingsMenuFixture, TheManualAndTheUpdateOpenInTheDefaultBrowser)
{
    StandInBrowser browser;
    ASSERT_TRUE (browser.isReady());
    AmalgoraProcessor processor;
    OptionsPanel panel;

    // An update whose address is empty does nothing.
    processor.updateAvailable.store (true);
    // Setting the two fields by hand makes the notice row appear without giving it an address. The
    // row can be chosen, yet the browser receives only the manual.
    processor.latestVersion = "1.8.0";
    SettingsMenu::fill (panel, processor, recordingActions());
    choose (panel, "Update Available: v1.8.0");
    choose (panel, "Manual");
    EXPECT_EQ (browser.addresses(), juce::StringArray (WebPages::manual()));

    // Now the same version comes with an address. The query part must reach the browser unchanged,
    // and the list keeps the order of opening: manual first, then the update.
    processor.deliverUpdateResult ("1.8.0", "https://downloads.example/amalgora?x=1");
    SettingsMenu::fill (panel, processor, recordingActions());
    choose (panel, "Update Available: v1.8.0");
    const juce::StringArray both { WebPages::manual(), juce::String ("https://downloads.example/amalgora?x=1") };
    EXPECT_EQ (browser.addresses (2), both);
}

TEST_F (SettingsMenuFixture, LowPassRangeItemsFollowTheSampleRateClass)
{
    AmalgoraProcessor processor;
    auto* lpfScale = processor.parameters.getParameter ("lpfScale");
    OptionsPanel panel;

    struct Case
    {
        // The highest range that may be chosen. Items up to and including this index are enabled,
        // so 1 gives true, true, false.
        int maxIndex;
        std::vector<bool> enabled;
    };

    for (const auto& c : { Case { 0, { true, false, false } }, Case { 1, { true, true, false } }, Case { 2, { true, true, true } } })
    {
        processor.maxLpfScaleIndex = c.maxIndex;
        SettingsMenu::fillLpfScaleMenu (panel, processor);
        ASSERT_EQ (panel.getItems().size(), 3u);

        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (panel.getItems()[i].enabled, c.enabled[i]) << c.maxIndex << " item " << i;
    }

    EXPECT_EQ (panel.getItems()[0].text, "18.97kHz");
    // The parameter value runs from 0 to 1 over three choices, so doubling it gives the index: 0.5
    // becomes 1. Reading it this way avoids fixing the default in the test.
    EXPECT_TRUE (panel.getItems()[(size_t) juce::roundToInt (lpfScale->getValue() * 2.0f)].checked);
    // The loop ended with index 2, so the third item is enabled. Its callback sets the parameter
    // to the top of its range, and the mark follows at the next fill.
    panel.getItems()[2].callback();
    EXPECT_FLOAT_EQ (lpfScale->getValue(), 1.0f);
    SettingsMenu::fillLpfScaleMenu (panel, processor);
    EXPECT_TRUE (panel.getItems()[2].checked);
}

// The expected sizes fit a 100% size of 1078 by 590, or 1078 by 850 with the flag set. At 75% the
// width is 808.5 and goes down to 808, while the height is 637.5 and goes up to 638; rounding
// halves up would give 809. At 125% 1347.5 becomes 1348 and 737.5 becomes 738.
TEST (SettingsMenuSizes, WindowSizesRoundHalvesToEven)
{
    EXPECT_EQ (SettingsMenu::windowSizeFor (125, false), juce::Point<int> (1348, 738));
    EXPECT_EQ (SettingsMenu::windowSizeFor (75, true), juce::Point<int> (808, 638));
    EXPECT_EQ (SettingsMenu::windowSizeFor (150, true), juce::Point<int> (1617, 1275));
}
