#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// File name extension of preset files, lower case as it is written.
inline constexpr const char* presetFileExtension = ".orvp";

// Longest preset name, in characters; also the longest name an A/B slot keeps. At four bytes per
// character (the most UTF-8 needs) the name, ".orvp" and the suffix of the temporary file a save writes
// first fit the 255 bytes a file name may have.
inline constexpr int maxPresetNameLength = 50;

// The name without its trailing spaces and periods.
juce::String sanitisePresetName (juce::String name);

// The name cut to maxPresetNameLength characters.
juce::String limitPresetName (const juce::String& name);

// Show the boxes that explain why a name cannot be used; they return at once.
void showInvalidPresetNameMessage();
void showPresetNameTooLongMessage();
void showPresetLoadFailedMessage (const juce::File& file);

// Writes the element in the default XML text format through a temporary file that then replaces the
// target. Returns true when the file was written; on failure, optionally tells the user.
bool writePresetXml (const juce::XmlElement& xml, const juce::File& target, bool showBoxOnFailure);

// Where a preset chosen in the save dialog is written: the chosen file's folder, the cleaned name plus
// ".orvp". An invalid File when no usable name is left.
juce::File presetTargetForChosenFile (const juce::File& chosen);

enum class PresetSaveResult
{
    saved,
    invalidName,
    nameTooLong,
    writeFailed
};

// The file work at the end of a save dialog: picks the target for the chosen file and writes the preset.
PresetSaveResult savePresetAs (const juce::XmlElement& xml, const juce::File& chosen, juce::File& target);

// Question text before a save replaces the file that will really be written (the cleaned name's file).
juce::String replacePresetQuestion (const juce::File& target);

// The end of a save dialog: asks before replacing the cleaned name's existing file, writes the preset and
// explains a failure; onSaved runs after a successful write. Message thread; may return before the write.
void savePresetToChosenFile (std::shared_ptr<const juce::XmlElement> xml, const juce::File& chosen,
                             std::function<void()> onSaved);
