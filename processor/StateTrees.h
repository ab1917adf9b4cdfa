#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// Removes the eleven editor-setting properties from a tree; preset files never carry them.
void removeEditorSettings (juce::ValueTree& tree);

// Helpers shared by every operation that stores or applies a whole parameter tree: the saved state,
// the A/B slots, preset files, the user default and the factory file.
namespace StateTrees
{
    // The type of the parameter tree's root, and of every stored slot and preset.
    extern const juce::Identifier parametersType;

    // Editor settings, in the order in which they are written, read and removed.
    extern const std::array<juce::Identifier, 11> editorSettingKeys;

    // Section mute flags, in the order in which they are written and read.
    extern const std::array<juce::Identifier, 7> muteKeys;

    // Parses XML that comes from outside (a host's saved block, a preset file). Returns null when the text
    // is not UTF-8, not well-formed, nested deeper than any tree of ours or larger than 4 MiB, so hostile
    // input can neither exhaust the stack or the memory nor reach the tree.
    std::unique_ptr<juce::XmlElement> parseExternalXml (const char* text, size_t numBytes);

    // The processor's block inside a host's saved state, checked the way JUCE's copyXmlToBinary writes
    // it: size above 8 bytes, the magic, a positive length. The text ends at the first of its terminator,
    // its length and the end of the data.
    std::unique_ptr<juce::XmlElement> parseSavedBlock (const void* data, int sizeInBytes);

    // Reads a preset file, refusing anything larger than a preset can plausibly be and anything that is
    // not a regular file or a link to one (a pipe or a device would hang the reader).
    std::unique_ptr<juce::XmlElement> parsePresetFile (const juce::File& file);

    // True when the element is a parameter tree ("Parameters", compared without regard to case).
    bool isParameterTreeXml (const juce::XmlElement& xml);

    // A tree with the root type "Parameters" when the given one names it in any case; invalid otherwise.
    juce::ValueTree asParameterTree (const juce::ValueTree& tree);

    // The parameter tree held by parsed XML; invalid when there is none or the root is not a parameter tree.
    juce::ValueTree parameterTreeFromXml (const std::unique_ptr<juce::XmlElement>& xml);

    // A number stored in a tree that a loader may use: finite, given as a number or as text that is
    // wholly one number in classic notation (an optional sign, digits, a decimal point, an exponent).
    // Nothing for anything else, so the loader keeps its default.
    std::optional<double> readNumber (const juce::var& stored);

    // The XML of a tree for a saved state or a preset file. Floating-point values are written as text
    // in the classic form (a period before the decimals) whatever locale the host process has set:
    // JUCE's own conversion formats through a stream that takes the global C++ locale.
    std::unique_ptr<juce::XmlElement> createXml (const juce::ValueTree& tree);

    // Makes a loaded parameter tree safe to hand to the parameter tree: every value that names one of
    // the processor's parameters becomes finite and limited to that parameter's range (a value that is
    // not a finite number takes the default), every parameter without a value gets its default, and the
    // slot elements that belong only to a saved state are dropped. Works on the given tree in place.
    void makeApplicable (juce::ValueTree& tree, juce::AudioProcessor& processor);
}
