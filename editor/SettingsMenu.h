#pragma once

#include "editor/OptionsPanel.h"

#include <atomic>
#include <functional>

class AmalgoraProcessor;

// The settings (gear) menu and the low-pass range menu: what they list and what their rows write. The
// menus are rebuilt at every opening, so check marks, the update notice and the enabled bounce items
// follow the processor of that moment. Message thread only.
namespace SettingsMenu
{
// The rows that act on the window rather than on a setting.
struct Actions
{
    std::function<void (int percent)> applyWindowSize;
    std::function<void()> toggleSecretMode;
    std::function<void()> showAboutBox;
};

inline constexpr int windowSizePercents[] { 75, 80, 90, 100, 110, 120, 125, 130, 140, 150 };

// "bounceModel" codes in menu order with their texts (the codes are not model indexes).
struct BounceItem
{
    int code;
    const char* text;
};

inline constexpr BounceItem bounceItems[] { { 0, "Match Realtime" }, { 6, "Hybrid-" },       { 1, "Hybrid" },
                                            { 2, "Hybrid+" },        { 3, "Professional" }, { 4, "Professional+" },
                                            { 5, "Extreme" } };

void fill (OptionsPanel& panel, AmalgoraProcessor& processor, const Actions& actions);
void fillLpfScaleMenu (OptionsPanel& panel, AmalgoraProcessor& processor);

// The window's size at a percent, compact or extended.
juce::Point<int> windowSizeFor (int percent, bool extended);

// Flips a setting in one atomic step.
void flip (std::atomic<bool>& setting);
} // namespace SettingsMenu
