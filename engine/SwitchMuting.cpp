#include "engine/SwitchMuting.h"

#include "engine/EngineState.h"

#include <cmath>

namespace SwitchMuting
{
void startRegular (EngineState& p) noexcept
{
    p.modelSwitchCountdown = 4;
    p.switchFadeOutPending = true;
    p.switchMuteToDry = false;
}

void startDryAfterPreparation (EngineState& p) noexcept
{
    p.modelSwitchCountdown = 2;
    p.switchFadeOutPending = false;
    p.switchMuteToDry = true;
}

void startRegularKeepingLonger (EngineState& p) noexcept
{
    p.modelSwitchCountdown = juce::jmax (p.modelSwitchCountdown, 4);
    p.switchFadeOutPending = true;
    p.switchMuteToDry = false;
}

void startDryKeepingLonger (EngineState& p, int dryBlocks) noexcept
{
    p.modelSwitchCountdown = juce::jmax (p.modelSwitchCountdown, dryBlocks, 2);
    p.switchMuteToDry = true;
}

template <typename SampleType>
void apply (EngineState& p, juce::AudioBuffer<SampleType>& output, const juce::AudioBuffer<SampleType>& dry,
            int numChannels, bool deltaMonitor) noexcept
{
    const int n = output.getNumSamples();
    const float step = 1.0f / (float) juce::jmax (n - 1, 1);

    // ramp (i) runs 0 -> 1 across the block, in single precision like every switch factor.
    const auto ramp = [step] (int i) { return (float) i * step; };

    if (p.switchMuteToDry && ! deltaMonitor)
    {
        const auto crossfade = [&] (auto weightOfProcessed)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto* y = output.getWritePointer (ch);
                const auto* d = dry.getReadPointer (ch);

                for (int i = 0; i < n; ++i)
                    y[i] = d[i] + (SampleType) weightOfProcessed (i) * (y[i] - d[i]);
            }
        };

        if (p.switchFadeOutPending)
        {
            p.switchFadeOutPending = false;
            crossfade ([&] (int i) { return 1.0f - ramp (i); });
        }
        else if (p.modelSwitchCountdown > 0)
        {
            if (--p.modelSwitchCountdown > 0)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    output.copyFrom (ch, 0, dry, ch, 0, n);
            }
            else
            {
                crossfade (ramp);
            }

            if (p.modelSwitchCountdown == 0)
                p.switchMuteToDry = false;
        }

        return;
    }

    if (p.switchFadeOutPending)
    {
        p.switchFadeOutPending = false;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* y = output.getWritePointer (ch);
            const auto hold = (SampleType) p.switchHoldSamples[(size_t) juce::jmin (ch, 1)];

            for (int i = 0; i < n; ++i)
                y[i] = (SampleType) (1.0f - ramp (i)) * hold;
        }
    }
    else if (p.modelSwitchCountdown > 0)
    {
        if (--p.modelSwitchCountdown > 0)
        {
            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                juce::FloatVectorOperations::clear (output.getWritePointer (ch), n);
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto* y = output.getWritePointer (ch);

                for (int i = 0; i < n; ++i)
                    y[i] = (SampleType) ramp (i) * y[i];
            }
        }
    }
}

template <typename SampleType>
void storeHoldSamples (EngineState& p, const juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    const int n = output.getNumSamples();

    if (n <= 0)
        return;

    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        const auto last = output.getSample (ch, n - 1);

        if (std::isfinite (last))
            p.switchHoldSamples[(size_t) ch] = (float) last;
    }
}

template void apply (EngineState&, juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&, int, bool) noexcept;
template void apply (EngineState&, juce::AudioBuffer<double>&, const juce::AudioBuffer<double>&, int, bool) noexcept;
template void storeHoldSamples (EngineState&, const juce::AudioBuffer<float>&, int) noexcept;
template void storeHoldSamples (EngineState&, const juce::AudioBuffer<double>&, int) noexcept;
} // namespace SwitchMuting
