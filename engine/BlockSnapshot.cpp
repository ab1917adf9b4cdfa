/*
 * Reads the block's controls into one plain value and condenses its switches into a comparable
 * word. Parameters come from the raw value array, the editor's mutes from atomics and the
 * loaded-model flags from the engine state. Later steps work from the snapshot, so a control moved
 * in mid-block cannot give them different values. makeEngineConfig needs only the finished
 * snapshot.
 */
#include "engine/BlockSnapshot.h"

#include "engine/EngineState.h"
#include "engine/ModelModeSwitching.h"

namespace
{
bool isOn (const EngineState& p, RawParam::Index index)
{
    return readRaw (p.rawParameterValues, index) > 0.5f;
}
} // namespace

BlockSnapshot readBlockSnapshot (const EngineState& p)
{
    const auto& raw = p.rawParameterValues;
    BlockSnapshot s;

    // Read once because both the model kind and the rounded mode below derive from it.
    const float modelMode = readRaw (raw, RawParam::modelMode);
    s.bypassed = isOn (p, RawParam::bypass);
    s.oversample = readRaw (raw, RawParam::oversample, 1.0f);
    s.kind = ModelModeSwitching::selectModelKind (p, modelMode);

    s.polarity = isOn (p, RawParam::invertPolarity);
    s.inTrim = readRaw (raw, RawParam::inputTrim);
    // Percent becomes a fraction: 50 gives 0.5.
    s.drive = readRaw (raw, RawParam::tubeDrive) * 0.01f;
    s.tol = readRaw (raw, RawParam::transTolerance) * 0.01f;
    s.outTrim = readRaw (raw, RawParam::outputTrim);
    s.unity = isOn (p, RawParam::unityMode);
    // The parameter is a bypass and the field means "on", so the comparison is reversed here and
    // for the high-pass.
    s.lpfOn = readRaw (raw, RawParam::lpfBypass) < 0.5f;
    s.hpfOn = readRaw (raw, RawParam::hpfBypass) < 0.5f;
    s.loudnessOn = isOn (p, RawParam::loudnessMatch);
    s.compensateGainOn = isOn (p, RawParam::compensateGain);

    const float dryWet = readRaw (raw, RawParam::dryWet, 100.0f);
    // Held in a local so that the mix and the dry flag see the same mute state.
    const bool muteDryWet = p.muteDryWet.load();
    s.mix = muteDryWet ? 1.0f : dryWet * 0.01f;
    // The flag has its own threshold: at 99.7 the mix is 0.997, yet the dry path counts as
    // inactive.
    s.dryActive = dryWet < 99.5f && ! muteDryWet;

    s.delta = isOn (p, RawParam::deltaMonitor);
    s.tubeBypass = isOn (p, RawParam::tubeBypass);
    s.transBypass = isOn (p, RawParam::transBypass);
    s.clipBypass = isOn (p, RawParam::clipBypass);
    s.tubeEngaged = p.lstm32.tubeLoaded && ! s.tubeBypass;
    s.transEngaged = p.lstm32.transLoaded && ! s.transBypass;
    s.clipPost = isOn (p, RawParam::clipPostOutput);
    s.clipOn = ! s.clipBypass;
    s.hysteresisBypass = isOn (p, RawParam::hysteresisBypass);
    s.lowShelfBypass = isOn (p, RawParam::lowShelfBypass);
    s.highShelfBypass = isOn (p, RawParam::highShelfBypass);
    s.hpfTight = isOn (p, RawParam::hpfTight);
    s.clipperPos = isOn (p, RawParam::clipperPos);
    s.transPattern = isOn (p, RawParam::transPattern);
    // Adding 0.5 rounds to the nearest mode, so 1.9999 becomes 2 where a plain cast would give 1.
    s.mode = (int) (modelMode + 0.5f);
    s.msOn = isOn (p, RawParam::analogExpansionMS);
    s.lowPre = isOn (p, RawParam::lowShelfPreTrans);
    s.highPre = isOn (p, RawParam::highShelfPreTrans);

    s.analogExpansion = readRaw (raw, RawParam::analogExpansion);
    s.hysteresis = readRaw (raw, RawParam::hysteresis);
    s.hysteresisBloom = readRaw (raw, RawParam::hysteresisBloom);
    s.hystSubLpf = readRaw (raw, RawParam::hystSubLPF);
    s.lowShelfGain = readRaw (raw, RawParam::lowShelfGain);
    s.highShelfGain = readRaw (raw, RawParam::highShelfGain);
    s.lpfResonance = readRaw (raw, RawParam::lpfResonance);
    s.hpfResonance = readRaw (raw, RawParam::hpfResonance);
    s.lpfScale = (int) readRaw (raw, RawParam::lpfScale);
    s.amplitudeLfo = readRaw (raw, RawParam::amplitudeLfo);
    s.clipper = AnalogClipper::readSettings (raw, p.muteClipCh.load(), p.muteClipSym.load(), p.clipBiasMode.load());

    // Without a bound parameter the expansion counts as not bypassed.
    s.expansionBypass = p.expansionBypassValue != nullptr && p.expansionBypassValue->load() > 0.5f;
    s.muteExpansion = p.muteExpansion.load();
    s.muteLfo = p.muteLfo.load();
    s.muteHyst = p.muteHyst.load();
    s.muteBloom = p.muteBloom.load();
    s.refLevel = p.refLevel.load();
    return s;
}

std::uint32_t makeEngineConfig (const BlockSnapshot& s) noexcept
{
    std::uint32_t word = 0;
    // Bits are only ever added, so the word must start at zero.
    const auto set = [&word] (bool condition, int bit) { word |= condition ? (1u << bit) : 0u; };

    set (s.tubeBypass, 0);
    set (s.transBypass, 1);
    set (s.clipBypass, 2);
    set (s.hysteresisBypass, 3);
    set (s.lowShelfBypass, 4);
    set (s.highShelfBypass, 5);
    set (s.lpfOn, 6);
    set (s.hpfOn, 7);
    set (s.hpfTight, 8);
    set (s.clipperPos, 9);
    set (s.transPattern, 10);
    set (s.mode == 0, 11);
    set (s.msOn, 12);
    // Bits 2 and 14 together form clipperPlacementBits (0x4004); moving either means changing that
    // constant too.
    set (s.clipPost, 14);
    set (s.polarity, 15);
    set (s.delta, 16);
    // Three bits hold the mode, so values above 7 would wrap: 9 would read as 1. Mode 2 alone
    // gives 0x40000. No bit above 21 is set, so the word can never equal noEngineConfig.
    word |= ((std::uint32_t) s.mode & 7u) << 17;
    set (s.lowPre, 20);
    set (s.highPre, 21);
    return word;
}
