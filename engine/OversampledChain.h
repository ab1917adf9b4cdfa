#pragma once

#include "engine/EngineBuildNamespace.h"

#include <juce_dsp/juce_dsp.h>

class EngineState;
struct BlockSnapshot;

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
// Everything of the amplifier that runs at the oversampled rate, in place on the upsampled block.
// Every stage position keeps its alignment delay, so the section's latency is the same in every
// configuration: the tube and transformer alignment registers, the clipper's delay, the high-pass
// filter, the output gain and the final alignment delay.
template <typename SampleType>
void processOversampledChain (EngineState& state, const BlockSnapshot& snapshot, juce::dsp::AudioBlock<SampleType>& block,
                              SampleType outputGain, SampleType tubeMix, SampleType transMix);
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
