/*
 * Works out how long each oversampling order delays the signal and spreads that figure to the
 * delay lines that must match it. alignmentForLatency turns an oversampler's latency into a record
 * of padding and correction taps, and applyOversamplingAlignment installs the record for the
 * chosen order. computeTotalLatency adds up what the host is told, and setLatencyCompensation
 * gives the dry, bypass and idle paths their matching delays. oversamplingLatency must be set
 * before a record is applied, because the pad delay is derived from it.
 */
#include "engine/LatencyAlignment.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "engine/EngineState.h"
#include "engine/HalfBandOversampler.h"

#include <cmath>

// Half of a 64-tap symmetric filter. These values sum to about 0.5, so the mirrored whole has a
// gain of about one at DC; changed taps should keep that sum.
const std::array<double, 32> correctionTaps2x {
    5.919548936219987e-06,   3.092595848772218e-05,   -6.243768509771859e-05, -4.315135027144677e-05,
    0.00023409831115693805,  -0.00011166945193169613, -0.0004643171974651351, 0.0006700590283323553,
    0.0003915648903410413,   -0.0016759152382735227,  0.000658116887607077,   0.002535129342507183,
    -0.003220792533248973,   -0.0017856580066775874,  0.006790357154580877,   -0.002371748716324144,
    -0.009008078958064736,   0.010575733671786403,    0.005871457120748506,   -0.020437740961762766,
    0.006409050701127766,    0.025618252203405464,    -0.028330419510167588,  -0.016993537372804915,
    0.054367570050672755,    -0.014411595435339666,   -0.07224934610655333,   0.07596508680592662,
    0.063554433951704,       -0.186487844307161,      0.006041447516365912,   0.5979409212262681
};

const std::array<double, 16> correctionTaps4x {
    -0.00036364444061650296, -0.0014243495750469795, -0.00037840202316954285, 0.003518422899449321,
    0.005358727003135362,    -0.0019057080552410568, -0.013589600034352795,   -0.01102781292680072,
    0.014304577244091456,    0.035735023725760526,   0.011655913595270894,    -0.05309415377861031,
    -0.08068963810141903,    0.012049357026937955,   0.20760451948902697,     0.3720369722195408
};

// Counts in oversampled samples, then pads up to a whole base-rate sample. At order 1, a latency
// of 30.5 gives 61, plus 32 for the stage and 0 for the others makes 93; one pad sample makes 94,
// a section latency of 47.
OversamplingAlignment alignmentForLatency (int order, double oversamplerLatency, int otherStagesDelay)
{
    OversamplingAlignment record;

    if (order <= 0)
        return record;

    const int factor = 1 << order;
    const auto osLatency = (int) std::round ((double) factor * oversamplerLatency);
    record.tapCount = order == 1 ? 64 : 32;
    const int stageDelay = record.tapCount / 2;
    const int unpadded = osLatency + stageDelay + otherStagesDelay;
    // The outer modulo turns a pad of a full factor into 0 when the sum already divides evenly.
    record.latencyPad = (factor - unpadded % factor) % factor;
    record.sectionLatency = (unpadded + record.latencyPad) / factor;

    // At higher orders only 16 taps are copied, and the rest of the array stays zero.
    if (order == 1)
        record.taps = correctionTaps2x;
    else
        std::copy (correctionTaps4x.begin(), correctionTaps4x.end(), record.taps.begin());

    return record;
}

OversamplingAlignment computeOversamplingAlignment (int order, int otherStagesDelay)
{
    if (order <= 0)
        return {};

    const HalfBandOversampler<float> oversampler (2, order);
    return alignmentForLatency (order, (double) oversampler.getLatencyInSamples(), otherStagesDelay);
}

double lowPassCutoffHz (int scaleIndex, int maxIndex, double sampleRate) noexcept
{
    static constexpr double table[] { 18975.78, 37951.57, 75903.14 };
    // The inner limit keeps maxIndex within the table, so the lookup stays in bounds whatever the
    // caller passes. At 44100 Hz, index 1 gives 37951.57, which the next line lowers to 19845.
    const int index = scaleIndex < 0 ? 0 : juce::jlimit (0, juce::jlimit (0, 2, maxIndex), scaleIndex);
    return juce::jmin (table[index], 0.45 * sampleRate);
}

void logLatencyChange (EngineState& state)
{
    state.engineHost.postToMessageThread ([&state]
    {
        const int total = state.totalLatency.load();
        auto& logger = DiagnosticsLogger::getInstance();

        if (logger.enabled.load())
            logger.logEvent ("latency", "samples=" + juce::String (total));

        // The host is told even when logging is off.
        state.engineHost.setHostLatency (total);
    });
}

//==================================================================================================
namespace
{
// While the tube stage is in, the amplitude LFO's stage holds the signal one sample, modulating or not, so
// that sample belongs to the latency; with the tube bypassed the stage passes the signal as it is.
int amplitudeLfoDelay (const EngineState& state) noexcept
{
    return readRaw (state.rawParameterValues, RawParam::tubeBypass) > 0.5f ? 0 : 1;
}
} // namespace

int EngineState::computeTotalLatency (int gpuLatency) const
{
    return (oversamplingOrder > 0 ? oversamplingLatency : 0) + gpuLatency + amplitudeLfoDelay (*this);
}

int EngineState::alignedGpuLatency() const noexcept
{
    // The shift converts oversampled samples to base-rate ones, rounding down: 6 samples at order
    // 1 become 3.
    return (tubeAlignLength + transAlignLength) >> juce::jlimit (0, 2, oversamplingOrder);
}

void EngineState::setLatencyCompensation (int samples)
{
    for (auto* line : { &bypassDelay, &dryDelay })
    {
        line->f32.setDelay (samples);
        line->f64.setDelay (samples);
    }

    // The idle path still passes the amplitude LFO's stage, which adds its own sample.
    const int idle = juce::jmax (0, samples - amplitudeLfoDelay (*this));
    // With a total of 48 and the tube stage in, the idle line holds 47 and the stage supplies the
    // last sample.
    idleDelay.f32.setDelay (idle);
    idleDelay.f64.setDelay (idle);
}

void EngineState::applyOversamplingAlignment (int order)
{
    const auto& record = alignment[(size_t) juce::jlimit (0, 2, order)];

    for (auto* correction : { &clipper.correction, &curveCorrection })
    {
        correction->tapCount = record.tapCount;
        correction->taps = record.taps;
        correction->delayLength = record.tapCount / 2;
    }

    finalAlignmentLength = record.latencyPad;

    // Stored samples belong to the previous order's rate and filter, so every history is emptied
    // along with the switch.
    for (auto& set : clipper.correctionHistories)
        for (auto& history : set)
            history.fill (0.0);

    for (auto& shift : clipper.bypassDelay)
        shift.clear();

    clipper.scaleHistoryValid = false;

    for (auto* stage : { &tubeStage, &transStage })
    {
        stage->clearCorrectionHistories();
        stage->clearAlignment();
    }

    for (auto& shift : finalAlignmentDelay)
        shift.clear();

    // Tops the section up to oversamplingLatency, the amount computeTotalLatency reports: 60
    // against a section of 47 leaves 13. Order 0 adds nothing there, so it gets no pad here.
    padDelaySamples = order > 0 ? oversamplingLatency - record.sectionLatency : 0;
    padDelay.f32.setDelay (padDelaySamples);
    padDelay.f64.setDelay (padDelaySamples);
}

double EngineState::getLpfCutoffHz (double sampleRate) const
{
    const auto index = (int) readRaw (rawParameterValues, RawParam::lpfScale);
    return lowPassCutoffHz (index, maxLpfScaleIndex, sampleRate);
}
