#pragma once

#include "models/ToneModels.h"

class AmalgoraProcessor;

// The processor's answer to the FiLMHybrid stages' GPU questions: its sessions, the active flag and the
// kind and order the sessions were built for. Asked on the audio thread; everything it reads changes only
// under the callback lock or during preparation.
class GpuRoute : public FiLMGpuRoute
{
public:
    explicit GpuRoute (AmalgoraProcessor& owner) : processor (owner) {}

    bool isLatencyInForce() const noexcept override;
    bool acceptsBlock (ModelKind kind) const noexcept override;
    bool isSessionUsable (bool transformerStage) const noexcept override;
    bool processOnSession (bool transformerStage, const float* const* inputs, float* const* outputs,
                           const float* const* conditioning, int numChannels, int numFrames) noexcept override;

private:
    AmalgoraProcessor& processor;
};
