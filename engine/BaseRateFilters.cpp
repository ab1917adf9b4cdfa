/*
 * Turns cutoff, Q and sample rate into biquad coefficients and hands them to the low-pass and
 * high-pass sections held in the engine state. Preparation designs both filters and clears their
 * histories; after that, the per-block update compares the snapshot with the last applied values
 * and redesigns only what moved. The high-pass has two spec sets, chosen by an atomic flag, and
 * its oversampled and base-rate sections take the same cutoff and Q.
 */
#include "engine/BaseRateFilters.h"

#include "engine/BlockSnapshot.h"
#include "engine/EngineState.h"
#include "engine/LatencyAlignment.h"

#include <cmath>

namespace
{
using Designs = juce::dsp::IIR::ArrayCoefficients<double>;

const FilterSpec& highPassInUse (const EngineState& p)
{
    return p.hpfTightActive.load() ? p.tubeHpfSpec : p.xfmrHpfSpec;
}

void designHighPassPairs (EngineState& p, double baseRate)
{
    const auto& spec = highPassInUse (p);
    assignDesign (p.hpfFiltersOversampled, highPassDesign (p.oversampledRate, spec.cutoffHz, spec.q));
    assignDesign (p.hpfFiltersBaseRate, highPassDesign (baseRate, spec.cutoffHz, spec.q));
}

// A move glides to the new design; after preparation (nothing to glide from) it is taken at once.
void designLowPass (EngineState& p, double sampleRate, int scaleIndex, bool glide)
{
    const double cutoff = lowPassCutoffHz (scaleIndex, p.maxLpfScaleIndex, sampleRate);
    const auto design = lowPassDesign (sampleRate, cutoff, p.tubeLpfSpec.q);

    if (! glide)
    {
        assignDesign (p.lpfFilters, design);
        return;
    }

    for (auto& filter : p.lpfFilters)
        filter.glideTo (design, GlidingBiquad::glideSamples (sampleRate));
}
} // namespace

std::array<double, 6> lowPassDesign (double sampleRate, double cutoffHz, double q)
{
    return Designs::makeLowPass (sampleRate, cutoffHz, q);
}

std::array<double, 6> highPassDesign (double sampleRate, double cutoffHz, double q)
{
    return Designs::makeHighPass (sampleRate, cutoffHz, q);
}

float resonanceQ (float resonancePercent, float loadedQ) noexcept
{
    // Out-of-range percentages are clamped; with a loaded Q of 1.207, 50 % gives 0.707 + 0.5 * 0.5
    // = 0.957.
    const float t = juce::jlimit (0.0f, 1.0f, resonancePercent * 0.01f);
    return 0.707f + (loadedQ - 0.707f) * t;
}

void designPreparedFilters (EngineState& p, double sampleRate)
{
    designLowPass (p, sampleRate, (int) readRaw (p.rawParameterValues, RawParam::lpfScale), false);
    resetFilterStates (p.lpfFilters);
    // Differs from every non-negative scale, so the next block update redesigns from its own
    // resonance, and without a glide.
    p.lastLpfScale = -1;

    designHighPassPairs (p, sampleRate);
    resetFilterStates (p.hpfFiltersOversampled);
    resetFilterStates (p.hpfFiltersBaseRate);
}

void updateBlockFilterDesigns (EngineState& p, const BlockSnapshot& s, double sampleRate)
{
    const float lpfResonance = s.lpfResonance;
    const float hpfResonance = s.hpfResonance;
    const bool hpfTight = s.hpfTight;
    const int lpfScale = s.lpfScale;

    // The stored resonance changes only on a redesign, so slow drifts add up until they pass the
    // threshold.
    if (std::abs (lpfResonance - p.lastLpfResonance) > 0.01f || lpfScale != p.lastLpfScale)
    {
        const bool forced = p.lastLpfScale < 0;
        p.lastLpfResonance = lpfResonance;
        p.lastLpfScale = lpfScale;
        p.tubeLpfSpec.q = resonanceQ (lpfResonance, p.tubeLpfSpec.loadedQ);
        designLowPass (p, sampleRate, lpfScale, ! forced);
    }

    if (std::abs (hpfResonance - p.lastHpfResonance) > 0.01f || hpfTight != p.hpfTightActive.load())
    {
        p.lastHpfResonance = hpfResonance;
        // Must precede the design call, which picks its spec through this flag.
        p.hpfTightActive.store (hpfTight);
        auto& spec = hpfTight ? p.tubeHpfSpec : p.xfmrHpfSpec;
        spec.q = resonanceQ (hpfResonance, spec.loadedQ);
        designHighPassPairs (p, sampleRate);
    }
}

// Needs the new oversampled rate already in the state; filter histories are kept and the base-rate
// sections stay untouched.
void redesignOversampledHighPass (EngineState& p)
{
    const auto& spec = highPassInUse (p);
    assignDesign (p.hpfFiltersOversampled, highPassDesign (p.oversampledRate, spec.cutoffHz, spec.q));
}
