#pragma once

#include "engine/EngineBuildNamespace.h"

#include <juce_audio_basics/juce_audio_basics.h>

class EngineState;

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
// One piece of a host block (at most the prepared block size) at the host's rate, in place: denormal
// mode, channel layout, main bypass, oversampling order, parameter snapshot and switch start, the
// base-rate signal path, the switch muting and the output meters.
void processEngineBlock (EngineState& state, juce::AudioBuffer<float>& buffer);
void processEngineBlock (EngineState& state, juce::AudioBuffer<double>& buffer);
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
