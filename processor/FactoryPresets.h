#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// A factory preset names only the parameters it sets (plain values, switches 0 or 1); applying it resets
// every other parameter to its default first.
struct FactoryPreset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values;
};

// The thirteen factory presets in menu order; a new list on every call.
std::vector<FactoryPreset> buildFactoryPresets();

// Parameters a factory preset leaves as the user set them: the model mode and the oversampling order.
const juce::StringArray& presetExcludedIds();

// The values of the factory preset file "Vocal/Vocal Chain.orvp", in the order they are written.
std::vector<std::pair<juce::String, float>> vocalChainValues();
