#include "engine/BlockSnapshot.h"

#include "engine/EngineState.h"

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

    s.polarity = isOn (p, RawParam::invertPolarity);
    s.inTrim = readRaw (raw, RawParam::inputTrim);
    s.drive = readRaw (raw, RawParam::tubeDrive) * 0.01f;
    s.tol = readRaw (raw, RawParam::transTolerance) * 0.01f;
    s.outTrim = readRaw (raw, RawParam::outputTrim);
    s.unity = isOn (p, RawParam::unityMode);
    s.lpfOn = readRaw (raw, RawParam::lpfBypass) < 0.5f;
    s.hpfOn = readRaw (raw, RawParam::hpfBypass) < 0.5f;
    s.loudnessOn = isOn (p, RawParam::loudnessMatch);
    s.mix = p.muteDryWet.load() ? 1.0f : readRaw (raw, RawParam::dryWet, 100.0f) * 0.01f;
    s.delta = isOn (p, RawParam::deltaMonitor);
    s.tubeBypass = isOn (p, RawParam::tubeBypass);
    s.transBypass = isOn (p, RawParam::transBypass);
    s.clipBypass = isOn (p, RawParam::clipBypass);
    s.tubeActive = p.lstmTube32Loaded && ! s.tubeBypass;
    s.transActive = p.lstmTrans32Loaded && ! s.transBypass;
    s.clipPost = isOn (p, RawParam::clipPostOutput);
    s.clipOn = ! s.clipBypass;
    s.hysteresisBypass = isOn (p, RawParam::hysteresisBypass);
    s.lowShelfBypass = isOn (p, RawParam::lowShelfBypass);
    s.highShelfBypass = isOn (p, RawParam::highShelfBypass);
    s.hpfTight = isOn (p, RawParam::hpfTight);
    s.clipperPos = isOn (p, RawParam::clipperPos);
    s.transPattern = isOn (p, RawParam::transPattern);
    s.mode = (int) (readRaw (raw, RawParam::modelMode) + 0.5f);
    s.msOn = isOn (p, RawParam::analogExpansionMS);
    s.lowPre = isOn (p, RawParam::lowShelfPreTrans);
    s.highPre = isOn (p, RawParam::highShelfPreTrans);
    return s;
}

std::uint32_t makeEngineConfig (const BlockSnapshot& s) noexcept
{
    std::uint32_t word = 0;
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
    set (s.clipPost, 14);
    set (s.polarity, 15);
    set (s.delta, 16);
    word |= ((std::uint32_t) s.mode & 7u) << 17;
    set (s.lowPre, 20);
    set (s.highPre, 21);
    return word;
}
