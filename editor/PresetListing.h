#pragma once

#include "editor/OptionsPanel.h"
#include "processor/FactoryPresets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The preset box's and the preset menu's contents: "User Default", "Factory Default", the factory presets,
// then the user's files by sub-folder and at the top of the preset folder. Item ids: 1000 "User Default",
// 1 "Factory Default", 2 + i factory preset i, 1001 + k the k-th user file.
namespace PresetListing
{
inline constexpr int userDefaultId = 1000, factoryDefaultId = 1, firstFactoryId = 2, firstUserFileId = 1001;

struct SubFolder
{
    juce::File folder;
    juce::Array<juce::File> files;
};

// The preset folder's sub-folders that hold presets and its own presets ("User Default.orvp" left out),
// each sorted by path without regard to case ("_" after the letters); deeper folders are not searched.
struct Folder
{
    std::vector<SubFolder> subFolders;
    juce::Array<juce::File> topLevel;

    static Folder read (const juce::File& presetFolder);
};

// A file's name up to its last dot (empty for a name that starts with its only dot).
juce::String nameWithoutExtension (const juce::File& file);

// Fills the box (without notification, nothing selected) and returns the user files in item order.
juce::Array<juce::File> fillBox (juce::ComboBox& box, const std::vector<FactoryPreset>& factory, const Folder& folder);

// The id of the first item whose text is the name, sub-menu items included; 0 when none is.
int findItemId (juce::ComboBox& box, const juce::String& name);

struct MenuActions
{
    std::function<void()> loadUserDefault, loadFactoryDefault;
    std::function<void (int index, int id)> applyFactoryPreset;
    std::function<void (const juce::File&, int id)> loadUserPreset;
};

// Fills the menu as radio items checked by currentId; only files of userFiles get an item.
void fillMenu (OptionsPanel& panel, int currentId, const std::vector<FactoryPreset>& factory, const Folder& folder,
               const juce::Array<juce::File>& userFiles, const MenuActions& actions);
} // namespace PresetListing
