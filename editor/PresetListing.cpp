/*
 * Reads a preset folder from disk and presents the result twice, as combo box entries and as
 * OptionsPanel rows. Folder::read produces sorted lists, and fillBox turns them into ids and
 * returns the files in id order. That array then goes to fillMenu, which looks up each file's
 * position in it to number its row, so both have to be given the same folder listing.
 */
#include "editor/PresetListing.h"

#include "processor/PresetFiles.h"

namespace PresetListing
{
namespace
{
constexpr int menuGroup = 500;

void sortByPath (juce::Array<juce::File>& files)
{
    // Comparing upper-cased full paths makes the order independent of letter case, so "bass" sorts
    // before "Lead".
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().toUpperCase().compare (b.getFullPathName().toUpperCase()) < 0;
    });
}

bool isPresetFile (const juce::File& file)
{
    return file.existsAsFile() && file.getFileName().endsWithIgnoreCase (presetFileExtension);
}

juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    juce::Array<juce::File> files;

    for (const auto& child : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (isPresetFile (child))
            files.add (child);

    sortByPath (files);
    return files;
}

int indexIgnoringCase (const juce::Array<juce::File>& files, const juce::File& file)
{
    for (int k = 0; k < files.size(); ++k)
        if (files.getReference (k).getFullPathName().equalsIgnoreCase (file.getFullPathName()))
            return k;

    return -1;
}
} // namespace

// Goes one folder level deep and drops subfolders without presets; a path that is not a directory
// gives an empty listing.
Folder Folder::read (const juce::File& presetFolder)
{
    Folder listing;

    if (! presetFolder.isDirectory())
        return listing;

    auto children = presetFolder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);
    sortByPath (children);

    for (const auto& child : children)
        if (auto files = presetFilesIn (child); ! files.isEmpty())
            listing.subFolders.push_back ({ child, std::move (files) });

    for (const auto& file : presetFilesIn (presetFolder))
        if (! file.getFileName().equalsIgnoreCase ("User Default.orvp"))
            listing.topLevel.add (file);

    return listing;
}

// Cuts at the last dot only: "Bass.v2.orvp" becomes "Bass.v2", a name without a dot is kept whole,
// and ".orvp" becomes empty.
juce::String nameWithoutExtension (const juce::File& file)
{
    const auto name = file.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    return dot < 0 ? name : name.substring (0, dot);
}

juce::Array<juce::File> fillBox (juce::ComboBox& box, const std::vector<FactoryPreset>& factory, const Folder& folder)
{
    box.clear (juce::dontSendNotification);
    box.addItem ("User Default", userDefaultId);
    box.addItem ("Factory Default", factoryDefaultId);

    if (! factory.empty())
    {
        box.addSeparator();
        juce::PopupMenu menu;

        for (size_t i = 0; i < factory.size(); ++i)
            menu.addItem (firstFactoryId + (int) i, factory[i].name);

        box.getRootMenu()->addSubMenu ("Factory", menu);
    }

    juce::Array<juce::File> userFiles;
    bool separated = false;
    const auto separateOnce = [&]
    {
        // The exchange returns the old value, so only the first call adds a separator, and none
        // appears when there are no user files.
        if (! std::exchange (separated, true))
            box.addSeparator();
    };

    for (const auto& sub : folder.subFolders)
    {
        separateOnce();
        juce::PopupMenu menu;

        for (const auto& file : sub.files)
        {
            userFiles.add (file);
            // The file is added before its id is taken, so the first one gets userDefaultId + 1,
            // and an id maps back to array index id - userDefaultId - 1.
            menu.addItem (userDefaultId + userFiles.size(), nameWithoutExtension (file));
        }

        box.getRootMenu()->addSubMenu (sub.folder.getFileName(), menu);
    }

    for (const auto& file : folder.topLevel)
    {
        separateOnce();
        userFiles.add (file);

        // A file with an empty name gets no entry but keeps its place in userFiles, so the ids
        // after it still match their positions.
        if (const auto name = nameWithoutExtension (file); name.isNotEmpty())
            box.addItem (name, userDefaultId + userFiles.size());
    }

    // Leaves nothing selected and tells no listener; the caller chooses the selection.
    box.setSelectedId (0, juce::dontSendNotification);
    return userFiles;
}

int findItemId (juce::ComboBox& box, const juce::String& name)
{
    if (name.isEmpty())
        return 0;

    // The iterator also enters the submenus. Names are matched exactly and the first match in menu
    // order wins, so a factory preset comes before a user file of the same name; 0 means none was
    // found.
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), true); it.next();)
    {
        const auto& item = it.getItem();

        if (item.itemID != 0 && item.subMenu == nullptr && item.text == name)
            return item.itemID;
    }

    return 0;
}

void fillMenu (OptionsPanel& panel, int currentId, const std::vector<FactoryPreset>& factory, const Folder& folder,
               const juce::Array<juce::File>& userFiles, const MenuActions& actions)
{
    const auto radio = [currentId] (const juce::String& text, int id, const juce::String& section, std::function<void()> action)
    {
        // All rows share one radio group, so choosing a preset clears the mark in every section.
        return OptionsPanel::Item { text, OptionsPanel::radio, id == currentId, true, menuGroup, section, std::move (action) };
    };

    panel.clear();
    panel.addItem (radio ("User Default", userDefaultId, {}, actions.loadUserDefault));
    panel.addItem (radio ("Factory Default", factoryDefaultId, {}, actions.loadFactoryDefault));

    if (! factory.empty())
    {
        panel.addSeparator();
        panel.addSection ("Factory", "factory");

        for (size_t i = 0; i < factory.size(); ++i)
        {
            const auto id = firstFactoryId + (int) i;
            // The action is copied into the row because the row can be clicked after the actions
            // reference is gone; an unset action is skipped.
            panel.addItem (radio (factory[i].name, id, "factory", [apply = actions.applyFactoryPreset, i, id]
                                  { if (apply) apply ((int) i, id); }));
        }
    }

    bool separated = false;
    const auto addUserItem = [&] (const juce::File& file, const juce::String& section)
    {
        // The id follows the file's position in userFiles, and a file not found there gets no row.
        if (const auto k = indexIgnoringCase (userFiles, file); k >= 0)
        {
            const auto id = firstUserFileId + k;
            panel.addItem (radio (nameWithoutExtension (file), id, section, [load = actions.loadUserPreset, file, id]
                                  { if (load) load (file, id); }));
        }
    };

    for (const auto& sub : folder.subFolders)
    {
        if (! std::exchange (separated, true))
            panel.addSeparator();

        // The prefix keeps a user folder named "factory" apart from the built-in section, whose
        // key is that very word.
        const auto key = "user_" + sub.folder.getFileName();
        panel.addSection (sub.folder.getFileName(), key);

        for (const auto& file : sub.files)
            addUserItem (file, key);
    }

    for (const auto& file : folder.topLevel)
    {
        if (! std::exchange (separated, true))
            panel.addSeparator();

        addUserItem (file, {});
    }
}
} // namespace PresetListing
