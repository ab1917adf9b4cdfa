#pragma once

#include <array>
#include <atomic>
#include <cmath>

// Indices of the parameters the engine reads once per block through cached atomic pointers. The order
// is fixed; "expansionBypass", "bypassLinked" and the link switches are not cached.
namespace RawParam
{
enum Index
{
    inputTrim, outputTrim, invertPolarity, tubeDrive, transTolerance, analogExpansion, hysteresis,
    hysteresisBloom, dryWet, deltaMonitor, unityMode, lpfBypass, hpfBypass, hpfTight, clipperPos,
    transPattern, loudnessMatch, compensateGain, analogClipCeil, analogClipChar, analogClipTone,
    clipSymmetry, clipPostOutput, oversample, lpfScale, bypass, tubeBypass, transBypass, clipBypass,
    hysteresisBypass, lpfResonance, hpfResonance, amplitudeLfo, lowShelfGain, highShelfGain,
    lowShelfBypass, highShelfBypass, lowShelfPreTrans, highShelfPreTrans, analogExpansionMS, hystSubLPF,
    modelMode, gpuProcessing,
    count
};

// Parameter ids in index order.
inline constexpr std::array<const char*, count> ids {
    "inputTrim", "outputTrim", "invertPolarity", "tubeDrive", "transTolerance", "analogExpansion",
    "hysteresis", "hysteresisBloom", "dryWet", "deltaMonitor", "unityMode", "lpfBypass", "hpfBypass",
    "hpfTight", "clipperPos", "transPattern", "loudnessMatch", "compensateGain", "analogClipCeil",
    "analogClipChar", "analogClipTone", "clipSymmetry", "clipPostOutput", "oversample", "lpfScale", "bypass",
    "tubeBypass", "transBypass", "clipBypass", "hysteresisBypass", "lpfResonance", "hpfResonance",
    "amplitudeLfo", "lowShelfGain", "highShelfGain", "lowShelfBypass", "highShelfBypass",
    "lowShelfPreTrans", "highShelfPreTrans", "analogExpansionMS", "hystSubLPF", "modelMode", "gpuProcessing"
};
} // namespace RawParam

using RawParameterValues = std::array<std::atomic<float>*, RawParam::count>;

// Reads a cached parameter; an absent parameter (null pointer) reads as the given fallback, and so does a
// value that is not a finite number (a host can send NaN), which would otherwise stay in the engine's
// filters and smoothers after the host has set a good value again.
inline float readRaw (const RawParameterValues& values, RawParam::Index index, float fallback = 0.0f) noexcept
{
    const auto* value = values[(size_t) index];
    const float read = value != nullptr ? value->load() : fallback;
    return std::isfinite (read) ? read : fallback;
}
