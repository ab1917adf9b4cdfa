#include "processor/AmalgoraProcessor.h"

namespace
{
// A stored value is usable when it is a finite number; XML hands every value over as text.
bool isUsableNumber (const juce::var& stored)
{
    if (stored.isDouble() || stored.isInt() || stored.isInt64())
        return std::isfinite ((double) stored);

    if (! stored.isString())
        return false;

    const auto text = stored.toString().trim();
    return text.isNotEmpty() && text.containsOnly ("0123456789+-.eE") && std::isfinite (text.getDoubleValue());
}

// Gives every parameter of the layout a usable value in the loaded tree: a missing or non-finite value
// becomes the parameter's default, so a damaged state never leaves an old or undefined value behind.
juce::ValueTree withUsableValues (juce::ValueTree loaded, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* parameter : parameters.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        auto child = loaded.getChildWithProperty ("id", id);
        const float defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());

        if (! child.isValid())
        {
            child = juce::ValueTree ("PARAM");
            child.setProperty ("id", id, nullptr);
            loaded.appendChild (child, nullptr);
        }

        if (! isUsableNumber (child.getProperty ("value")))
            child.setProperty ("value", defaultValue, nullptr);
    }

    return loaded;
}
} // namespace

void AmalgoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void AmalgoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    loadingState.store (true);
    parameters.replaceState (withUsableValues (juce::ValueTree::fromXml (*xml), parameters));
    loadingState.store (false);
}
