#include "engine/EngineState.h"

EngineState::EngineState (ModelWorker& worker, EngineHost& host)
    : ToneModels (worker), engineHost (host)
{
}

void EngineState::bindParameters (juce::AudioProcessorValueTreeState& tree)
{
    for (size_t i = 0; i < rawParameterValues.size(); ++i)
        rawParameterValues[i] = tree.getRawParameterValue (RawParam::ids[i]);

    expansionBypassValue = tree.getRawParameterValue ("expansionBypass");
}
