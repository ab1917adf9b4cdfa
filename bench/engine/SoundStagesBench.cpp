// Cost of the hysteresis stage, the delay modulation and a shelf redesign per block. The hysteresis runs
// once on a steady tone and once on the silence after it, where undetected denormals would show as a
// much slower block, with its sub low-pass off and at four poles; at rest its stereo frames also run one by
// one against the quiet runs the output pass takes.

#include <benchmark/benchmark.h>

#include "engine/HysteresisStage.h"
#include "engine/HysteresisStageRun.h"
#include "engine/ShelfDesign.h"
#include "engine/WowModulator.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double oversampledRate = 192000.0;
constexpr int oversampledBlock = 2048;

// Warms the stage up on the tone and, to time the silence, leaves the tone behind for a second so every
// decay is under way; then times runBlock (tone, signal present) on the tone or the silence.
template <typename RunBlock>
void timeBlocks (benchmark::State& state, bool silence, RunBlock& runBlock, const std::vector<float>& left,
                 const std::vector<float>& right)
{
    for (int warmUp = 0; warmUp < 100; ++warmUp)
        runBlock (true, true);

    if (silence)
        for (int block = 0; block < (int) oversampledRate / oversampledBlock; ++block)
            runBlock (false, false);

    for (auto _ : state)
    {
        runBlock (! silence, ! silence);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
}

void hysteresisBlock (benchmark::State& state)
{
    const bool silence = state.range (0) != 0;
    const bool bloom = state.range (1) != 0;
    const auto subLowPass = (float) state.range (2);

    HysteresisStage stage;
    stage.prepare (oversampledRate, 2);
    std::array<float, 2> blend {};
    std::vector<float> left (oversampledBlock), right (oversampledBlock);

    const auto runBlock = [&] (bool tone, bool present)
    {
        const auto block = HysteresisStage::makeBlockSettings (oversampledRate, bloom ? 1.0f : 0.0f, subLowPass, 2, present);

        if (! bloom)
            stage.clearBloom();

        stage.beginBlock (1.0f);

        for (int i = 0; i < oversampledBlock; ++i)
        {
            const float x = tone ? (float) (0.8 * std::sin (0.0015 * i)) : 0.0f;
            left[(size_t) i] = AmalgoraEngine::AMALGORA_ENGINE_BUILD::processHysteresisSample (stage, block, 0, x, 1.0f, blend[0]);
            right[(size_t) i] = AmalgoraEngine::AMALGORA_ENGINE_BUILD::processHysteresisSample (stage, block, 1, x, 1.0f, blend[1]);
        }
    };

    timeBlocks (state, silence, runBlock, left, right);
    state.SetItemsProcessed (state.iterations() * oversampledBlock);
}

void hysteresisStereoRun (benchmark::State& state)
{
    using namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD;
    const bool silence = state.range (0) != 0;
    const bool quietRuns = state.range (1) != 0;
    const auto subLowPass = (float) state.range (2);
    constexpr int runFrames = 128;

    HysteresisStage stage;
    stage.prepare (oversampledRate, 2);
    std::array<float, 2> blend {};
    std::vector<float> left (oversampledBlock), right (oversampledBlock);
    std::vector<float> toneLeft (oversampledBlock), toneRight (oversampledBlock);
    float amounts[runFrames];
    bool present[runFrames];
    std::fill (std::begin (amounts), std::end (amounts), 1.0f);

    for (int i = 0; i < oversampledBlock; ++i)
    {
        toneLeft[(size_t) i] = (float) (0.8 * std::sin (0.0015 * i));
        toneRight[(size_t) i] = (float) (0.6 * std::sin (0.0011 * i));
    }

    const auto runBlock = [&] (bool tone, bool signalPresent)
    {
        const auto block = HysteresisStage::makeBlockSettings (oversampledRate, 0.0f, subLowPass, 2, signalPresent);
        stage.clearBloom();
        stage.beginBlock (1.0f);
        std::fill (std::begin (present), std::end (present), signalPresent);

        left = toneLeft;
        right = toneRight;

        if (! tone)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
        }

        for (int start = 0; start < oversampledBlock; start += runFrames)
        {
            if (quietRuns && stereoHysteresisRunIsQuiet (stage, block))
                processQuietStereoHysteresisRun (stage, block, left.data() + start, right.data() + start, runFrames,
                                                 amounts, present, blend);
            else
                for (int i = start; i < start + runFrames; ++i)
                    processHysteresisFrame (stage, block, left[(size_t) i], right[(size_t) i], 1.0f, blend);
        }
    };

    timeBlocks (state, silence, runBlock, left, right);
}

void wowBlock (benchmark::State& state)
{
    WowModulator modulator;
    modulator.prepare (48000.0);
    std::vector<float> left (512), right (512);
    float* channels[] { left.data(), right.data() };

    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
            left[(size_t) i] = right[(size_t) i] = (float) std::sin (0.01 * i);

        modulator.process (channels, 512, 2, 1.0f);
        benchmark::DoNotOptimize (left.data());
    }

    state.SetItemsProcessed (state.iterations() * 512);
}

void shelfRedesign (benchmark::State& state)
{
    float gain = 0.0f;

    for (auto _ : state)
    {
        gain = gain > 6.0f ? -6.0f : gain + 0.1f;
        benchmark::DoNotOptimize (ShelfDesign::lowShelfForGain (oversampledRate, gain));
        benchmark::DoNotOptimize (ShelfDesign::highShelfForGain (oversampledRate, gain));
    }
}
} // namespace

BENCHMARK (hysteresisBlock)->ArgNames ({ "silence", "bloom", "sub" })->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 2 } });
BENCHMARK (hysteresisStereoRun)->ArgNames ({ "silence", "quiet", "sub" })->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 2 } });
BENCHMARK (wowBlock);
BENCHMARK (shelfRedesign);
