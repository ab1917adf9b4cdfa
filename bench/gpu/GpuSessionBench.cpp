#include <benchmark/benchmark.h>

#include "gpu/GpuSession.h"
#include "models/FiLMModelFile.h"
#include <nlohmann/json.hpp>
#include "models/ToneModels.h"

#include <cmath>
#include <memory>

// The round trip of one synchronous session call (upload, every dispatch, read-back, fence wait) for a
// stereo block of the built-in tube nets, at host block sizes and at the chunk sizes the pipelined mode
// submits (max(256, block) << oversampling order). It runs on Mesa's CPU Vulkan device, which the benchmark
// admits itself: the figures show the path's overhead, not a GPU's speed.
namespace
{
ComputeDevice& cpuDevice()
{
    static ComputeDevice device ([]
    {
        ComputeDeviceOptions options;
        options.allowCpuDevice = true;
        return options;
    }());
    return device;
}

template <typename Net>
void describeTubeNet (const char* identifier, GpuNetDescription& description, std::vector<float>& weights)
{
    auto net = std::make_unique<Net>();
    std::vector<float> head;
    float headBias = 0.0f;
    loadFiLMNet (ToneModels::parseEmbeddedJson (identifier), *net, head, headBias, identifier);
    describeFiLMForGpu (*net, head, headBias, description, weights);
}

void sessionRoundTrip (benchmark::State& state)
{
    const int family = (int) state.range (0);
    const int frames = (int) state.range (1);

    if (! cpuDevice().ok)
    {
        state.SkipWithError (cpuDevice().lastError.c_str());
        return;
    }

    GpuNetDescription description;
    std::vector<float> weights;

    if (family == 16)
        describeTubeNet<FiLMHybridNet16> ("film_tube_R_json", description, weights);
    else if (family == 24)
        describeTubeNet<FiLMHybridNet24> ("film_tube_R_plus_json", description, weights);
    else
        describeTubeNet<FiLMHybridNet8> ("film_tube_R_10L8ch_json", description, weights);

    GpuSession session (cpuDevice());

    if (! session.uploadWeights (description, weights) || ! session.prepareBuffers (frames))
    {
        state.SkipWithError ("session set-up failed");
        return;
    }

    std::vector<float> left ((size_t) frames), right ((size_t) frames), cond ((size_t) frames, 0.5f);
    std::vector<float> outLeft ((size_t) frames), outRight ((size_t) frames);

    for (int t = 0; t < frames; ++t)
    {
        left[(size_t) t] = 0.5f * std::sin (0.01f * (float) t);
        right[(size_t) t] = 0.5f * std::sin (0.013f * (float) t);
    }

    const float* in[2] { left.data(), right.data() };
    const float* conditioning[2] { cond.data(), cond.data() };
    float* out[2] { outLeft.data(), outRight.data() };
    session.process (in, out, conditioning, 2, frames);  // the priming run

    for (auto _ : state)
    {
        if (! session.process (in, out, conditioning, 2, frames))
        {
            state.SkipWithError ("block declined");
            break;
        }

        benchmark::DoNotOptimize (outLeft.data());
    }

    state.counters["frames"] = frames;
    state.counters["us_per_frame"] = benchmark::Counter ((double) frames * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::kIs1000);
}

// Blocks of 64 and 512 frames, chunks of 256, 1024 and 4096 frames (256 and 1024 at 1x, 4096 = 1024 at 4x).
BENCHMARK (sessionRoundTrip)
    ->ArgsProduct ({ { 8, 16, 24 }, { 64, 256, 512, 1024, 4096 } })
    ->ArgNames ({ "channels", "frames" })
    ->Unit (benchmark::kMicrosecond)
    ->UseRealTime();
} // namespace
