/*
 * Fills an OptionsPanel with rows built from the processor's current settings. Check marks and
 * enabled states are values read during the fill, while the callbacks run later and write to the
 * processor's atomics or a parameter, call one of the window's actions, or open a web page. Both
 * fills clear the panel first. Setting rows hold references into the processor, so it has to
 * outlive them.
 */
#include "editor/SettingsMenu.h"

#include "editor/ModelFamilySelector.h"
#include "editor/WebPages.h"
#include "processor/AmalgoraProcessor.h"

namespace SettingsMenu
{
namespace
{
using Item = OptionsPanel::Item;

constexpr int refLevelGroup = 100, bounceGroup = 200, windowSizeGroup = 300, lpfScaleGroup = 600;

Item toggleItem (const juce::String& text, std::atomic<bool>& setting, const juce::String& section = {})
{
    return { text, OptionsPanel::toggle, setting.load(), true, 0, section, [&setting] { flip (setting); } };
}

Item radioItem (const juce::String& text, std::atomic<int>& setting, int value, int group, const juce::String& section)
{
    return { text, OptionsPanel::radio, setting.load() == value, true, group, section, [&setting, value] { setting.store (value); } };
}

bool bounceItemEnabled (int code, const ModelAvailability& available)
{
    // Only the hybrid models can be unavailable; codes 0, 3, 4 and 5 stay selectable.
    switch (code)
    {
        case 6:  return available.hybridMinus;
        case 1:  return available.hybrid;
        case 2:  return available.hybridPlus;
        default: return true;
    }
}
} // namespace

void flip (std::atomic<bool>& setting)
{
    auto value = setting.load();

    // A failed exchange reloads the value, so the retry negates what another thread has just
    // stored and no flip is lost.
    while (! setting.compare_exchange_weak (value, ! value))
    {
    }
}

// At 120 percent the window is 1294 wide (1293.6 rounded) and 708 high, or 1020 high when
// extended.
juce::Point<int> windowSizeFor (int percent, bool extended)
{
    const auto factor = (float) percent * 0.01f;
    return { juce::roundToInt (1078.0f * factor), juce::roundToInt ((extended ? 850.0f : 590.0f) * factor) };
}

void fill (OptionsPanel& panel, AmalgoraProcessor& processor, const Actions& actions)
{
    panel.clear();

    if (processor.updateAvailable.load())
    {
        const auto address = processor.updateUrl;
        panel.addItem ({ "Update Available: v" + processor.latestVersion, OptionsPanel::action, false, true, 0, {},
                         [address] { WebPages::open (address); } });
        panel.addSeparator();
    }

    panel.addItem ({ "About", OptionsPanel::action, false, true, 0, {}, actions.showAboutBox });
    panel.addSeparator();

    panel.addSection ("Window Size", "windowSize");
    const auto scale = processor.editorScale.load();

    // A scale equal to none of the listed percents leaves every row unchecked. The action is
    // copied into the row because the caller's Actions may be gone by the time of the click.
    for (const auto percent : windowSizePercents)
        panel.addItem ({ juce::String (percent) + (percent == 100 ? "% (Default)" : "%"), OptionsPanel::radio,
                         percent == scale, true, windowSizeGroup, "windowSize",
                         [percent, apply = actions.applyWindowSize] { if (apply) apply (percent); } });

    panel.addSection ("Reference Level", "refLevel");
    // The stored codes run against the menu order: 1 is -18 dBFS and 0 is -20 dBFS.
    panel.addItem (radioItem ("-18 dBFS = +4 dBu (Default)", processor.refLevel, 1, refLevelGroup, "refLevel"));
    panel.addItem (radioItem ("-20 dBFS = +4 dBu", processor.refLevel, 0, refLevelGroup, "refLevel"));
    panel.addSeparator();

    panel.addItem ({ "Secret Mode", OptionsPanel::toggle, processor.proPlusEnabled.load(), true, 0, {},
                     actions.toggleSecretMode });
    panel.addSeparator();

    panel.addItem (toggleItem ("Edit While Bypassed", processor.editWhileBypassed));
    panel.addItem (toggleItem ("Value Edit", processor.showValues));
    panel.addItem (toggleItem ("Clipper Bias Mode", processor.clipBiasMode));
    panel.addSeparator();

    panel.addSection ("Bounce Quality", "bounceQuality");
    panel.addItem (toggleItem ("Auto 4x Oversampling", processor.bounceAutoOS, "bounceQuality"));
    panel.addSeparator ("bounceQuality");
    const auto available = ModelAvailability::of (processor);

    for (const auto& bounce : bounceItems)
    {
        auto item = radioItem (bounce.text, processor.bounceModel, bounce.code, bounceGroup, "bounceQuality");
        // radioItem() builds enabled rows, so this comes after it. A stored model that is
        // unavailable now keeps its check mark on a disabled row.
        item.enabled = bounceItemEnabled (bounce.code, available);
        panel.addItem (std::move (item));
    }

    panel.addSeparator();
    panel.addItem ({ "Manual", OptionsPanel::action, false, true, 0, {}, [] { WebPages::open (WebPages::manual()); } });
}

void fillLpfScaleMenu (OptionsPanel& panel, AmalgoraProcessor& processor)
{
    panel.clear();
    auto* parameter = processor.parameters.getParameter ("lpfScale");

    if (parameter == nullptr)
        return;

    // Turns the normalized value into a row: 0 gives 0, 0.5 gives 1 and 1 gives 2. The added 0.5
    // makes the cast round to nearest.
    const auto current = (int) (parameter->getValue() * 2.0f + 0.5f);
    const char* const texts[] { "18.97kHz", "37.95kHz", "75.90kHz" };

    // Rows above maxLpfScaleIndex are listed but disabled; with a maximum of 1 that is 75.90kHz.
    for (int i = 0; i < 3; ++i)
        panel.addItem ({ texts[i], OptionsPanel::radio, i == current, i <= processor.maxLpfScaleIndex, lpfScaleGroup, {},
                         [parameter, i]
                         {
                             // The gesture calls bracket the change, so a host can record it as
                             // one edit. Row 1 writes 0.5.
                             parameter->beginChangeGesture();
                             parameter->setValueNotifyingHost ((float) i * 0.5f);
                             parameter->endChangeGesture();
                         } });
}
} // namespace SettingsMenu
