/*
 * Checks which model mode a press on the three-position family switch leads to. A selector works
 * on two preference variables owned by the caller: it reads them when a family is entered and
 * updates them when a member is chosen or the current mode is adopted. The tests go from single
 * presses, through chains where each result is the next press's current mode, to adopting a mode
 * and switching Secret Mode off. Since the preferences outlive a single call, the order of calls
 * on one selector matters.
 */
#include "editor/ModelFamilySelector.h"

#include <gtest/gtest.h>

namespace
{
using Step = ModelFamilySelector::Step;
// The numbers are not grouped by family: Hybrid owns 1, 5 and 6, Professional 2, 3 and 4.
constexpr int standard = 0, hybrid = 1, pro = 2, proPlus = 3, extreme = 4, hybridPlus = 5, hybridMinus = 6;

// A default-constructed availability counts every model as loaded.
ModelAvailability allLoaded() { return {}; }

// Takes a pointer to member, so a table row can name the one model that is missing while the
// others stay loaded.
ModelAvailability without (bool ModelAvailability::*member)
{
    ModelAvailability a;
    a.*member = false;
    return a;
}

// One press and its expected step. The two preferences come last with defaults, so a row gives
// them only when the family's remembered member matters.
struct PressCase
{
    const char* what;
    int current, position;
    bool popup, secret, noticeShown;
    ModelAvailability available;
    Step expected;
    int preferredHybrid = hybridMinus, preferredPro = pro; // before the press
};

// A default step: the press changes nothing. It differs from writing the current mode again, which
// some rows expect when no other member is loaded.
const Step stays {};
// move is true when the press enters another family and the switch has to travel, false for a
// change within the family.
Step write (int mode, bool move) { return { Step::writeMode, mode, move }; }
// The notice step carries mode -1 because no mode is chosen by that press.
const Step notice { Step::showNotice, -1, false };
} // namespace

TEST (ModelFamilySelector, PressAndPopUpCyclesFollowSecretModeAndAvailability)
{
    // A plain press walks Hybrid-, Hybrid, Hybrid+ and back, or Professional, Professional+,
    // Extreme and back; a pop-up click walks the other way. Members that did not load are skipped,
    // and Hybrid+ is also skipped without Secret Mode. For example, from Hybrid (1) with Secret
    // Mode the next is Hybrid+ (5), but if that is missing the step writes Hybrid- (6).
    const PressCase cases[] {
        // Entering a family: its preferred member when that loaded, else its base member; no notice once shown.
        { "Hybrid- to Standard", hybridMinus, 0, false, false, true, allLoaded(), write (standard, true) },
        { "Standard to Hybrid, preferring Hybrid-", standard, 1, false, false, true, allLoaded(), write (hybridMinus, true) },
        { "Standard to Hybrid, Hybrid- missing", standard, 1, false, false, true, without (&ModelAvailability::hybridMinus), write (hybrid, true) },
        { "Standard to Hybrid, preferring Hybrid+", standard, 1, false, false, true, allLoaded(), write (hybridPlus, true), hybridPlus },
        { "Standard to Hybrid, Hybrid+ missing", standard, 1, false, true, true, without (&ModelAvailability::hybridPlus), write (hybrid, true), hybridPlus },
        { "entering Professional ignores Secret Mode", standard, 2, false, false, true, allLoaded(), write (extreme, true), hybridMinus, extreme },
        { "Professional preferring Extreme, Extreme missing", standard, 2, false, true, true, without (&ModelAvailability::extreme), write (pro, true), hybridMinus, extreme },
        { "Professional preferring Professional+", hybrid, 2, true, false, true, allLoaded(), write (proPlus, true), hybridMinus, proPlus },
        { "first Professional choice of the process", hybridMinus, 2, false, false, false, allLoaded(), notice },
        { "first choice, pop-up click too", standard, 2, true, true, false, allLoaded(), notice },
        // Plain presses within the Hybrid family.
        { "Hybrid- to Hybrid", hybridMinus, 1, false, false, true, allLoaded(), write (hybrid, false) },
        { "Hybrid- stays without Hybrid", hybridMinus, 1, false, false, true, without (&ModelAvailability::hybrid), write (hybridMinus, false) },
        { "Hybrid to Hybrid- without Secret Mode", hybrid, 1, false, false, true, allLoaded(), write (hybridMinus, false) },
        { "Hybrid to Hybrid+ with Secret Mode", hybrid, 1, false, true, true, allLoaded(), write (hybridPlus, false) },
        { "Hybrid to Hybrid- when Hybrid+ is missing", hybrid, 1, false, true, true, without (&ModelAvailability::hybridPlus), write (hybridMinus, false) },
        { "Hybrid+ to Hybrid-", hybridPlus, 1, false, true, true, allLoaded(), write (hybridMinus, false) },
        // Pop-up clicks within the Hybrid family run the other way.
        { "pop-up: Hybrid- to Hybrid+ with Secret Mode", hybridMinus, 1, true, true, true, allLoaded(), write (hybridPlus, false) },
        { "pop-up: Hybrid- to Hybrid without Secret Mode", hybridMinus, 1, true, false, true, allLoaded(), write (hybrid, false) },
        { "pop-up: Hybrid- to Hybrid when Hybrid+ is missing", hybridMinus, 1, true, true, true, without (&ModelAvailability::hybridPlus), write (hybrid, false) },
        { "pop-up: Hybrid- stays when neither loaded", hybridMinus, 1, true, true, true,
          ModelAvailability { false, false, true, true, true }, write (hybridMinus, false) },
        { "pop-up: Hybrid+ to Hybrid", hybridPlus, 1, true, true, true, allLoaded(), write (hybrid, false) },
        { "pop-up: Hybrid+ to Hybrid- without Hybrid", hybridPlus, 1, true, true, true, without (&ModelAvailability::hybrid), write (hybridMinus, false) },
        { "pop-up: Hybrid to Hybrid-", hybrid, 1, true, true, true, allLoaded(), write (hybridMinus, false) },
        // Within the Professional family only with Secret Mode.
        { "Professional stays without Secret Mode", pro, 2, false, false, true, allLoaded(), stays },
        { "pop-up: Extreme stays without Secret Mode", extreme, 2, true, false, true, allLoaded(), stays },
        { "Professional to Professional+", pro, 2, false, true, true, allLoaded(), write (proPlus, false) },
        { "Professional stays without Professional+", pro, 2, false, true, true, without (&ModelAvailability::professionalPlus), write (pro, false) },
        { "Professional+ to Extreme", proPlus, 2, false, true, true, allLoaded(), write (extreme, false) },
        { "Professional+ to Professional without Extreme", proPlus, 2, false, true, true, without (&ModelAvailability::extreme), write (pro, false) },
        { "Extreme to Professional", extreme, 2, false, true, true, allLoaded(), write (pro, false) },
        { "pop-up: Professional to Extreme", pro, 2, true, true, true, allLoaded(), write (extreme, false) },
        { "pop-up: Professional stays without Extreme", pro, 2, true, true, true, without (&ModelAvailability::extreme), write (pro, false) },
        { "pop-up: Extreme to Professional+", extreme, 2, true, true, true, allLoaded(), write (proPlus, false) },
        { "pop-up: Extreme to Professional without Professional+", extreme, 2, true, true, true, without (&ModelAvailability::professionalPlus), write (pro, false) },
        { "pop-up: Professional+ to Professional", proPlus, 2, true, true, true, allLoaded(), write (pro, false) },
        { "Standard pressed again", standard, 0, false, true, true, allLoaded(), stays },
    };

    for (const auto& c : cases)
    {
        // Each case gets its own copies, because the selector writes its choice back into the
        // variables it was given.
        auto preferredHybrid = c.preferredHybrid, preferredPro = c.preferredPro;
        ModelFamilySelector selector (preferredHybrid, preferredPro);
        const auto step = selector.press (c.current, c.position, c.popup, c.secret, c.noticeShown, c.available);

        EXPECT_EQ (step.kind, c.expected.kind) << c.what;
        EXPECT_EQ (step.mode, c.expected.mode) << c.what;
        EXPECT_EQ (step.moveSwitch, c.expected.moveSwitch) << c.what;

        // A step within a family becomes the member the family is entered with next time.
        if (step.kind == Step::writeMode && ! step.moveSwitch)
        {
            // The selector must have updated the caller's variable of the pressed family: position
            // 1 is Hybrid, and the only other position that gets here is 2, Professional.
            EXPECT_EQ (c.position == 1 ? preferredHybrid : preferredPro, step.mode) << c.what;
        }
    }
}

TEST (ModelFamilySelector, CyclesReturnToTheirStartAndRememberTheMemberLeft)
{
    // visited lists the mode after each press and ends with the start mode, which proves that the
    // cycle closes.
    struct Cycle
    {
        const char* what;
        int start, position;
        bool popup, secret;
        std::vector<int> visited;
    };

    const Cycle cycles[] {
        { "Hybrid without Secret Mode", hybridMinus, 1, false, false, { hybrid, hybridMinus } },
        { "Hybrid with Secret Mode", hybridMinus, 1, false, true, { hybrid, hybridPlus, hybridMinus } },
        { "Hybrid backwards", hybridMinus, 1, true, true, { hybridPlus, hybrid, hybridMinus } },
        { "Professional with Secret Mode", pro, 2, false, true, { proPlus, extreme, pro } },
        { "Professional backwards", pro, 2, true, true, { extreme, proPlus, pro } },
    };

    for (const auto& cycle : cycles)
    {
        // Declared outside the press loop so that one selector and its preferences last for the
        // whole cycle.
        int preferredHybrid = hybridMinus, preferredPro = pro;
        ModelFamilySelector selector (preferredHybrid, preferredPro);
        auto mode = cycle.start;

        for (const auto expected : cycle.visited)
        {
            // The result becomes the current mode of the next press, for example 6, 1, 5, 6 for
            // Hybrid with Secret Mode. The notice counts as shown, so it cannot interrupt the
            // chain.
            mode = selector.press (mode, cycle.position, cycle.popup, cycle.secret, true, allLoaded()).mode;
            EXPECT_EQ (mode, expected) << cycle.what;
        }
    }

    // Leaving from Extreme and coming back returns to Extreme.
    int preferredHybrid = hybridMinus, preferredPro = pro;
    ModelFamilySelector selector (preferredHybrid, preferredPro);
    // Adopting Extreme stores it as the Professional preference without a press; the return below
    // then finds 4 instead of the initial 2.
    selector.adoptCurrentMode (extreme);
    EXPECT_EQ (selector.press (extreme, 0, false, true, true, allLoaded()), write (standard, true));
    EXPECT_EQ (selector.press (standard, 2, false, true, true, allLoaded()), write (extreme, true));
}

TEST (ModelFamilySelector, FamiliesPreferredMembersAndSecretModeOff)
{
    // Indexed by mode: entry 5 is Hybrid+ and gives family 1.
    const int families[] { 0, 1, 2, 2, 2, 1, 1 };

    for (int mode = 0; mode < 7; ++mode)
        EXPECT_EQ (ModelFamilySelector::familyOf (mode), families[mode]) << mode;

    // A negative mode falls back to the Standard family.
    EXPECT_EQ (ModelFamilySelector::familyOf (-1), 0);
    // The float is rounded to the nearest index; cutting it off would give 5.
    EXPECT_EQ (ModelFamilySelector::modelIndexOf (5.6f), 6);

    // A new window starts from the preferred members, corrected by the current mode; mode 1 leaves Hybrid-.
    int preferredHybrid = hybridMinus, preferredPro = pro;
    ModelFamilySelector fresh (preferredHybrid, preferredPro);
    fresh.adoptCurrentMode (hybrid);
    // Adopting plain Hybrid does not replace the preference, while a press that lands on Hybrid
    // does. The other two adoptions below each change only their own family's preference.
    EXPECT_EQ (preferredHybrid, hybridMinus);
    fresh.adoptCurrentMode (proPlus);
    fresh.adoptCurrentMode (hybridPlus);
    EXPECT_EQ (preferredPro, proPlus);
    EXPECT_EQ (preferredHybrid, hybridPlus);

    // The mode to use once Secret Mode is off, and both preferences as they must stand afterwards.
    struct OffCase
    {
        int current, expected, preferredHybrid, preferredPro;
    };

    // Professional+ and Extreme fall back to Professional, and Hybrid+ to Hybrid-; the other modes
    // stay. Only the family of the mode that fell back has its preference reset: from Extreme the
    // Professional preference becomes 2, while Hybrid+ stays preferred in the other family.
    const OffCase offCases[] {
        { extreme, pro, hybridPlus, pro },        { proPlus, pro, hybridPlus, pro },
        { hybridPlus, hybridMinus, hybridMinus, extreme },
        { hybridMinus, hybridMinus, hybridPlus, extreme }, { hybrid, hybrid, hybridPlus, extreme },
        { standard, standard, hybridPlus, extreme },       { pro, pro, hybridPlus, extreme },
    };

    for (const auto& c : offCases)
    {
        // Both preferences start at members that need Secret Mode, so a reset of either one shows.
        int hybridPreference = hybridPlus, proPreference = extreme;
        ModelFamilySelector selector (hybridPreference, proPreference);
        EXPECT_EQ (selector.modeAfterSecretModeOff (c.current), c.expected) << c.current;
        EXPECT_EQ (hybridPreference, c.preferredHybrid) << c.current;
        EXPECT_EQ (proPreference, c.preferredPro) << c.current;
    }
}
