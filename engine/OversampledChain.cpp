#include "engine/OversampledChain.h"

#include "engine/DenormalModeScope.h"
#include "processor/AmalgoraProcessor.h"

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
template <typename SampleType>
void processOversampledChain (AmalgoraProcessor& p, juce::dsp::AudioBlock<SampleType>& block, SampleType outputGain,
                              SampleType tubeMix, SampleType transMix)
{
    const DenormalModeScope exactDenormals;

    const int numChannels = juce::jmin ((int) block.getNumChannels(), p.processedChannels, 2);
    const int numSamples = (int) block.getNumSamples();
    const bool hpfOn = readRaw (p.rawParameterValues, RawParam::hpfBypass) < 0.5f;
    const int stageDelay = p.curveCorrection.delayLength;
    const int clipperDelay = p.clipperCorrection.delayLength;
    const int finalDelay = p.finalAlignmentLength;

    p.tubeMixSmoother.setTargetValue ((float) tubeMix);
    p.transMixSmoother.setTargetValue ((float) transMix);
    p.chainOutputGainSmoother.setTargetValue ((float) outputGain);

    SampleType* channels[2] {};

    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = block.getChannelPointer ((size_t) ch);

    for (int i = 0; i < numSamples; ++i)
    {
        p.tubeMixSmoother.getNextValue();
        p.transMixSmoother.getNextValue();
        const double gain = (double) p.chainOutputGainSmoother.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            double x = (double) channels[ch][i];
            x = p.tubeAlignmentDelay[(size_t) ch].process (x, stageDelay);
            x = p.transAlignmentDelay[(size_t) ch].process (x, stageDelay);
            x = p.clipBypassDelay[(size_t) ch].process (x, clipperDelay);

            if (hpfOn)
                x = p.hpfFiltersOversampled[(size_t) ch].processSample (x);

            x *= gain;
            x = p.finalAlignmentDelay[(size_t) ch].process (x, finalDelay);
            channels[ch][i] = (SampleType) x;
        }
    }
}

template void processOversampledChain (AmalgoraProcessor&, juce::dsp::AudioBlock<float>&, float, float, float);
template void processOversampledChain (AmalgoraProcessor&, juce::dsp::AudioBlock<double>&, double, double, double);
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
