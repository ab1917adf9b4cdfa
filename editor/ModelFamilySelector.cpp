/*
 * Works out which model index follows a press on the family switch and returns it as a Step,
 * leaving the parameter itself to the caller. The two preferred members are references to the
 * caller's integers, so a step inside a family is remembered there and read again when that family
 * is next entered. Availability is passed in with each press, and an entry falls back to the
 * family's base member when the preferred one did not load.
 */
#include "editor/ModelFamilySelector.h"

#include "processor/AmalgoraProcessor.h"

ModelAvailability ModelAvailability::of (const AmalgoraProcessor& p)
{
    ModelAvailability a;
    // One loaded model of the pair, tube or trans, is enough for a member to count as available.
    a.hybrid = p.film16.tubeLoaded || p.film16.transLoaded;
    a.hybridPlus = p.film24.tubeLoaded || p.film24.transLoaded;
    a.hybridMinus = p.film8.tubeLoaded || p.film8.transLoaded;
    a.professionalPlus = p.lstm64.tubeLoaded || p.lstm64.transLoaded;
    a.extreme = p.lstm96.tubeLoaded || p.lstm96.transLoaded;
    return a;
}

//==================================================================================================
int ModelFamilySelector::modelIndexOf (float parameterValue) noexcept
{
    // Adding a half before the cast rounds to the nearest index, so 2.9999 gives 3 instead of 2.
    return (int) (parameterValue + 0.5f);
}

int ModelFamilySelector::familyOf (int modelIndex) noexcept
{
    // Indexes 5 and 6 belong to the middle position but would clamp to 2 below, so they are taken
    // out first. The clamp then puts 3 and 4 with professional.
    if (modelIndex == hybridPlus || modelIndex == hybridMinus)
        return 1;

    return juce::jlimit (0, 2, modelIndex);
}

void ModelFamilySelector::adoptCurrentMode (int modelIndex) noexcept
{
    if (modelIndex >= professional && modelIndex <= extreme)
        preferredPro = modelIndex;
    else if (modelIndex == hybridPlus || modelIndex == hybridMinus)
        preferredHybrid = modelIndex;
}

int ModelFamilySelector::hybridEntry (const ModelAvailability& available) const noexcept
{
    // The fallback leaves the preference as it is, so the preferred member returns once it is
    // available.
    if (preferredHybrid == hybridPlus && available.hybridPlus)
        return hybridPlus;

    if (preferredHybrid == hybridMinus && available.hybridMinus)
        return hybridMinus;

    return hybrid;
}

int ModelFamilySelector::professionalEntry (const ModelAvailability& available) const noexcept
{
    if (preferredPro == extreme && available.extreme)
        return extreme;

    if (preferredPro == professionalPlus && available.professionalPlus)
        return professionalPlus;

    return professional;
}

ModelFamilySelector::Step ModelFamilySelector::press (int current, int position, bool popupClick, bool secretMode,
                                                      bool noticeShown, const ModelAvailability& available)
{
    const auto family = familyOf (current);

    if (position != family)
    {
        // Returns before any state changes: until the notice has been shown, the mode and the
        // preferences stay put.
        if (position == 2 && ! noticeShown)
            return { Step::showNotice, -1, false };

        const auto mode = position == 0 ? standard : position == 1 ? hybridEntry (available) : professionalEntry (available);
        return { Step::writeMode, mode, true };
    }

    if (position == 1)
    {
        int next = current;

        if (! popupClick)
        {
            // With all members loaded, a plain click goes 1, 6, 1, or 1, 5, 6, 1 in Secret Mode; a
            // popup click in Secret Mode runs the other way, 1, 6, 5, 1.
            if (current == hybridMinus)
                next = available.hybrid ? hybrid : hybridMinus;
            else if (current == hybrid)
                next = secretMode && available.hybridPlus ? hybridPlus : hybridMinus;
            else
                next = hybridMinus;
        }
        else
        {
            if (current == hybridMinus)
                next = secretMode && available.hybridPlus ? hybridPlus : available.hybrid ? hybrid : hybridMinus;
            else if (current == hybridPlus)
                next = available.hybrid ? hybrid : hybridMinus;
            else
                next = hybridMinus;
        }

        preferredHybrid = next;
        return { Step::writeMode, next, false };
    }

    if (position == 2 && secretMode)
    {
        int next = current;

        if (! popupClick)
        {
            // A plain click goes 2, 3, 4, 2 and a popup click 2, 4, 3, 2. From professional, a
            // missing target means staying there, even if the other member loaded.
            if (current == professional)
                next = available.professionalPlus ? professionalPlus : professional;
            else if (current == professionalPlus)
                next = available.extreme ? extreme : professional;
            else
                next = professional;
        }
        else
        {
            if (current == professional)
                next = available.extreme ? extreme : professional;
            else if (current == extreme)
                next = available.professionalPlus ? professionalPlus : professional;
            else
                next = professional;
        }

        preferredPro = next;
        return { Step::writeMode, next, false };
    }

    // Standard pressed again, or Professional pressed again without Secret Mode, has no other
    // member to step to.
    return {};
}

int ModelFamilySelector::modeAfterSecretModeOff (int current) noexcept
{
    // The preference moves along with the mode, so re-entering the family does not bring back the
    // member just left: 5 becomes 6, and 3 or 4 becomes 2.
    if (current == hybridPlus)
    {
        preferredHybrid = hybridMinus;
        return hybridMinus;
    }

    if (current == professionalPlus || current == extreme)
    {
        preferredPro = professional;
        return professional;
    }

    return current;
}
