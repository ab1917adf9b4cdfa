/*
 * Holds built-in presets as lists of parameter ids with plain values, and puts such lists into
 * effect in two ways. applyParameterPreset changes the live parameters: defaults first, then the
 * list, then the saved model mode, and finally it clears the section mutes.
 * installFactoryPresetFile uses the same order of defaults and values on a copy of the state and
 * writes that to a preset file, so the live parameters stay as they are.
 */
#include "processor/FactoryPresets.h"

#include "processor/AmalgoraProcessor.h"
#include "processor/PresetFiles.h"
#include "processor/StateTrees.h"

#include <cmath>

// Values are in the parameters' own units, not 0 to 1. What a preset leaves out ends at its
// default: "Subtle Tube" sets three parameters and does not name hysteresis, so that is reset.
// applyParameterPreset skips an unknown id without a message, so a misspelt one here goes
// unreported.
std::vector<FactoryPreset> buildFactoryPresets()
{
    return {
        { "Gentle Warmth", { { "tubeBypass", 0.0f }, { "tubeDrive", 25.0f }, { "transTolerance", 15.0f },
                             { "hysteresis", 1.5f }, { "hysteresisBloom", 1.0f }, { "lowShelfGain", 1.5f },
                             { "lowShelfBypass", 0.0f } } },
        { "Saturated", { { "tubeBypass", 0.0f }, { "tubeDrive", 65.0f }, { "transTolerance", 50.0f },
                         { "analogClipTone", 6.0f }, { "analogClipChar", 3.0f }, { "analogClipCeil", 80.0f },
                         { "hysteresis", 4.0f }, { "hysteresisBloom", 3.0f } } },
        { "Subtle Tube", { { "tubeBypass", 0.0f }, { "tubeDrive", 15.0f }, { "transBypass", 1.0f } } },
        { "Tape Machine", { { "tubeBypass", 0.0f }, { "tubeDrive", 20.0f }, { "hysteresis", 5.0f },
                            { "hysteresisBloom", 4.0f }, { "amplitudeLfo", 3.0f }, { "lowShelfGain", 1.0f },
                            { "lowShelfBypass", 0.0f } } },
        { "Bus Glue", { { "tubeBypass", 0.0f }, { "tubeDrive", 10.0f }, { "transTolerance", 10.0f },
                        { "analogClipTone", 3.0f }, { "analogClipChar", 1.0f }, { "analogClipCeil", 90.0f },
                        { "hysteresis", 1.0f }, { "lowShelfGain", 0.5f }, { "lowShelfBypass", 0.0f } } },
        { "Aggressive", { { "tubeBypass", 0.0f }, { "tubeDrive", 80.0f }, { "transTolerance", 70.0f },
                          { "analogClipTone", 12.0f }, { "analogClipChar", 5.0f }, { "analogClipCeil", 70.0f },
                          { "clipSymmetry", 50.0f }, { "hysteresis", 6.0f }, { "hysteresisBloom", 5.0f },
                          { "highShelfGain", -2.0f }, { "highShelfBypass", 0.0f } } },
        { "Vintage Warmth", { { "tubeBypass", 0.0f }, { "tubeDrive", 30.0f }, { "transTolerance", 20.0f },
                              { "analogClipTone", 2.0f }, { "analogClipChar", 2.0f }, { "analogClipCeil", 85.0f },
                              { "lowShelfGain", 2.5f }, { "lowShelfBypass", 0.0f }, { "amplitudeLfo", 1.5f } } },
        { "Transformer Color", { { "transTolerance", 40.0f }, { "hysteresis", 3.0f }, { "hysteresisBloom", 2.0f },
                                 { "tubeBypass", 1.0f } } },
        { "Clean Presence", { { "tubeBypass", 0.0f }, { "tubeDrive", 8.0f }, { "highShelfGain", 3.0f },
                              { "highShelfBypass", 0.0f }, { "transBypass", 1.0f } } },
        { "Thick & Dark", { { "tubeBypass", 0.0f }, { "tubeDrive", 45.0f }, { "transTolerance", 25.0f },
                            { "lowShelfGain", 3.0f }, { "lowShelfBypass", 0.0f }, { "highShelfGain", -3.0f },
                            { "highShelfBypass", 0.0f }, { "amplitudeLfo", 2.0f } } },
        { "Transformer Drive", { { "transTolerance", 65.0f }, { "hysteresis", 4.5f }, { "hysteresisBloom", 3.5f },
                                 { "lowShelfGain", 1.0f }, { "lowShelfBypass", 0.0f }, { "tubeBypass", 1.0f } } },
        { "Iron Tone", { { "tubeBypass", 0.0f }, { "tubeDrive", 20.0f }, { "transTolerance", 55.0f },
                         { "transPattern", 1.0f }, { "hysteresis", 3.0f }, { "hysteresisBloom", 2.0f },
                         { "highShelfGain", -1.5f }, { "highShelfBypass", 0.0f } } },
        { "Clipper Only", { { "analogClipTone", 8.0f }, { "analogClipChar", 4.0f }, { "analogClipCeil", 75.0f },
                            { "clipSymmetry", 30.0f }, { "tubeBypass", 1.0f }, { "transBypass", 1.0f },
                            { "hysteresisBypass", 1.0f } } },
    };
}

// The reset loop of applyParameterPreset passes over these ids. The list is built on the first
// call and lives until the program ends, so the reference stays valid.
const juce::StringArray& presetExcludedIds()
{
    static const juce::StringArray ids { "modelMode", "oversample" };
    return ids;
}

std::vector<std::pair<juce::String, float>> vocalChainValues()
{
    return { { "tubeBypass", 0.0f },    { "tubeDrive", 12.0f },      { "transTolerance", 20.0f },
             { "hysteresis", 1.5f },    { "analogClipTone", 2.0f },  { "analogClipCeil", 92.0f },
             { "analogClipChar", 1.0f }, { "lowShelfGain", 1.0f },   { "lowShelfBypass", 0.0f },
             { "highShelfGain", 2.0f }, { "highShelfBypass", 0.0f }, { "dryWet", 100.0f } };
}

//==================================================================================================
void AmalgoraProcessor::applyParameterPreset (const std::vector<std::pair<juce::String, float>>& values)
{
    // Read before anything changes, so the mode can be put back at the end whatever the resets or
    // the list did to it.
    const float modelMode = readRaw (rawParameterValues, RawParam::modelMode, 6.0f);

    loadingState.store (true);

    // Defaults come first, so that the list overrides them and only the excluded parameters keep
    // earlier values. getDefaultValue is already on the 0 to 1 scale that setValueNotifyingHost
    // takes; the list's values need convertTo0to1, which on a linear range of 0 to 100 makes 25
    // into 0.25.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! presetExcludedIds().contains (ranged->getParameterID()))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());

    for (const auto& [id, value] : values)
    {
        // An unknown id or a value that is not a number is skipped; the range limits the rest.
        if (auto* parameter = parameters.getParameter (id); parameter != nullptr && std::isfinite (value))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Overrules a list that names modelMode. There is no such step for oversample, so a list that
    // named it would change it.
    if (auto* mode = parameters.getParameter ("modelMode"))
        mode->setValueNotifyingHost (mode->convertTo0to1 (mode->getNormalisableRange().snapToLegalValue (modelMode)));

    // The dry/wet mute survives factory presets; the other section mutes are cleared.
    muteExpansion.store (false);
    muteLfo.store (false);
    muteHyst.store (false);
    muteBloom.store (false);
    muteClipCh.store (false);
    muteClipSym.store (false);
    mutesChanged.store (true);

    // The flag goes down once all values are in, and the linked bypasses are then settled on the
    // finished preset.
    loadingState.store (false);
    enforceLinkedBypasses();
}

void AmalgoraProcessor::installFactoryPresetFile()
{
    const auto folder = getPresetFolder();

    if (folder == juce::File())
        return;

    const auto target = folder.getChildFile ("Vocal").getChildFile ("Vocal Chain.orvp");

    // A file that exists, edited or not, belongs to the user.
    if (target.exists())
        return;

    target.getParentDirectory().createDirectory();

    // A detached copy: edits to it reach neither the parameters nor the host.
    auto state = parameters.copyState();

    // Overwrites the value of the child with this id, without undo. An id that has no child is
    // ignored, so the tree gains no new entries.
    const auto setValue = [&state] (const juce::String& id, double value)
    {
        auto child = state.getChildWithProperty ("id", id);

        if (child.isValid())
            child.setProperty ("value", value, nullptr);
    };

    // The state holds plain values, so the defaults are converted from the 0 to 1 scale.
    // presetExcludedIds is not consulted here: the model mode and oversampling are set to their
    // defaults too, not left at the user's current choice.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            setValue (ranged->getParameterID(), (double) ranged->convertFrom0to1 (ranged->getDefaultValue()));

    for (const auto& [id, value] : vocalChainValues())
        setValue (id, (double) value);

    removeEditorSettings (state);

    // When no XML comes back nothing is written, and a later call tries again because the target
    // still does not exist.
    if (auto xml = StateTrees::createXml (state))
        writePresetXml (*xml, target, false);
}
