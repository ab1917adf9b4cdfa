/*
 * Collects the processor's current values into the plain settings structs the two overlays draw
 * from. Both functions only read the processor and return a new struct, so a caller repeats the
 * call to pick up changes. The filter Qs are derived here from the resonance values, which must
 * therefore be copied first.
 */
#include "editor/OverlayInputs.h"

#include "engine/BaseRateFilters.h"
#include "engine/EngineReconfiguration.h"
#include "processor/AmalgoraProcessor.h"

AnalogClipper::Settings clipperSettingsOf (const AmalgoraProcessor& processor)
{
    return AnalogClipper::readSettings (processor.rawParameterValues, processor.muteClipCh.load(),
                                        processor.muteClipSym.load(), processor.clipBiasMode.load());
}

EQResponseOverlay::Settings eqSettingsOf (const AmalgoraProcessor& processor)
{
    const auto& raw = processor.rawParameterValues;
    // Switches arrive as floats, so anything above 0.5 counts as on.
    auto on = [&raw] (RawParam::Index index) { return readRaw (raw, index) > 0.5f; };

    EQResponseOverlay::Settings s;
    s.lowGainDb = readRaw (raw, RawParam::lowShelfGain);
    s.highGainDb = readRaw (raw, RawParam::highShelfGain);
    s.lowBypassed = on (RawParam::lowShelfBypass);
    s.highBypassed = on (RawParam::highShelfBypass);
    s.lpfResonance = readRaw (raw, RawParam::lpfResonance);
    s.hpfResonance = readRaw (raw, RawParam::hpfResonance);

    // The rate the engine designed its filters for, and the Qs it designs from the resonance knobs (it writes
    // them into its specs on the audio thread).
    s.lpfOn = ! on (RawParam::lpfBypass);
    const auto hostRate = engineSampleRate (processor);
    s.hostRate = (float) hostRate;
    s.lpfCutoffHz = (float) processor.getLpfCutoffHz (hostRate);
    s.lpfQ = resonanceQ (s.lpfResonance, processor.tubeLpfSpec.loadedQ);

    // Cutoff and Q have to come from the same spec, so the choice between the two high-pass specs
    // is made once.
    const auto& highPass = processor.hpfTightActive.load() ? processor.tubeHpfSpec : processor.xfmrHpfSpec;
    s.hpfOn = ! on (RawParam::hpfBypass);
    s.hpfCutoffHz = highPass.cutoffHz;
    s.hpfQ = resonanceQ (s.hpfResonance, highPass.loadedQ);
    s.filterRate = (float) processor.oversampledRate;
    return s;
}
