#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class EngineState;

// The per-block bodies of the engine exist once per instruction-set build. Each build compiles the same
// sources (EngineBlock.cpp, BaseRatePath.cpp, OversampledChain.cpp) into its own namespace under
// AmalgoraEngine, named by AMALGORA_ENGINE_BUILD, and publishes its entry points in one table.
namespace AmalgoraEngine
{
struct EngineBuild
{
    const char* name;
    void (*processFloat) (EngineState&, juce::AudioBuffer<float>&);
    void (*processDouble) (EngineState&, juce::AudioBuffer<double>&);

    void process (EngineState& state, juce::AudioBuffer<float>& buffer) const { processFloat (state, buffer); }
    void process (EngineState& state, juce::AudioBuffer<double>& buffer) const { processDouble (state, buffer); }
};

namespace Baseline
{
extern const EngineBuild build;
}

namespace Avx2
{
extern const EngineBuild build;
}

namespace Avx512
{
extern const EngineBuild build;
}

// The build a host block runs: AVX-512, else AVX2, else baseline, from the two process-wide flags.
const EngineBuild& chooseEngineBuild (bool useAvx512, bool useAvx2) noexcept;
} // namespace AmalgoraEngine
