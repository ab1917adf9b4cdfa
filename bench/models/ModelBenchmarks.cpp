#include <benchmark/benchmark.h>

#include "PeakThroughput.h"
#include "models/ModelKernels.h"
#include "models/ToneModels.h"
#include "engine/InstructionSetSelection.h"
#include "processor/AmalgoraProcessor.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <memory>
#include <random>
#include <thread>

// Costs of the tone models per sample (LSTM, static curves) and per block (FiLMHybrid), with random
// weights of the right sizes: the arithmetic does not depend on the trained values. The LSTM and FiLMHybrid
// benchmarks also state their arithmetic rate as a fraction of the core's measured peaks.
namespace
{
std::vector<float> randomValues (size_t count, float scale, uint32_t seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-scale, scale);
    std::vector<float> values (count);

    for (auto& value : values)
        value = distribution (generator);

    return values;
}

ModelJson::Tensor tensor (std::vector<size_t> shape, float scale, uint32_t seed)
{
    size_t count = 1;

    for (auto extent : shape)
        count *= extent;

    return { std::move (shape), randomValues (count, scale, seed) };
}

template <typename Net>
std::unique_ptr<Net> makeNet()
{
    constexpr int C = Net::channels, L = Net::layers;
    auto net = std::make_unique<Net>();

    for (int l = 0; l < L; ++l)
    {
        const size_t in = l == 0 ? 2 : C;
        net->packConvLayer (l, tensor ({ (size_t) C, in, 3 }, 1.0f / std::sqrt (3.0f * (float) in), (uint32_t) l),
                            tensor ({ (size_t) C }, 0.1f, 100u + (uint32_t) l));
    }

    net->packResProj (tensor ({ (size_t) C, 2, 1 }, 0.5f, 7), tensor ({ (size_t) C }, 0.1f, 8));

    const auto filmWeights = randomValues (Net::filmSize, 0.2f, 9);

    for (int i = 0; i < Net::filmSize; ++i)
    {
        net->filmWeight[i] = filmWeights[(size_t) i];
        net->filmBias[i] = (i / C) % 2 == 0 ? 1.0f : 0.0f;
    }

    net->setConditioning (0.5f);
    return net;
}

std::vector<float> testSignal (size_t frames)
{
    std::vector<float> samples (frames);

    for (size_t t = 0; t < frames; ++t)
        samples[t] = 0.5f * std::sin (0.01f * (float) t);

    return samples;
}

// FLOP of one LSTM step of one channel. The gate product is 4H x (H + 3) multiply-adds: the sample, the
// conditioning, the H hidden values and the bias column (multiplied by 1). The cell update c = f c + i g
// and h = o tanh (c) take 4H, the head H multiply-adds and its bias. The exponentials and tanh of the
// gates are not counted: their cost shows as a lower rate.
constexpr double lstmFlopsPerStep (int hiddenSize)
{
    const double h = hiddenSize;
    return 2.0 * 4.0 * h * (h + 3.0) + 4.0 * h + 2.0 * h + 1.0;
}

// The model bodies of build 0 (baseline), 1 (AVX2) or 2 (AVX-512); null when this processor cannot run it.
const ModelKernels* kernelsOfBuild (benchmark::State& state, int build)
{
    const auto choice = chooseInstructionSets (ProcessorFeatures::read());
    const ModelKernels* builds[] { &ModelKernelBuilds::Baseline::build, choice.avx2 ? &ModelKernelBuilds::Avx2::build : nullptr,
                                   choice.avx512 ? &ModelKernelBuilds::Avx512::build : nullptr };

    if (builds[build] == nullptr)
        state.SkipWithError ("this processor cannot run the build");

    return builds[build];
}

// One stereo sample: the two channels are separate models with the same weights, stepped one after the
// other on one thread, or (pair) in one pass over the weights.
template <int H, bool pair>
void lstmStep (benchmark::State& state)
{
    const auto* kernels = kernelsOfBuild (state, (int) state.range (0));

    if (kernels == nullptr)
        return;

    std::unique_ptr<LstmModel<H>> models[] { std::make_unique<LstmModel<H>>(), std::make_unique<LstmModel<H>>() };
    const auto weights = randomValues (std::size (models[0]->combinedWeights), 0.2f, 1);
    const auto head = randomValues (H, 0.3f, 2);

    for (auto& model : models)
    {
        std::copy (weights.begin(), weights.end(), model->combinedWeights);
        std::copy (head.begin(), head.end(), model->headWeights);
    }

    const auto signal = testSignal (4096);
    size_t t = 0;
    PeakThroughput::addFlopCounters (state, 2.0 * lstmFlopsPerStep (H));

    for (auto _ : state)
    {
        const float left[2] { signal[t & 4095], 0.5f };
        const float right[2] { signal[(t + 1000) & 4095], 0.5f };
        ++t;

        if constexpr (pair)
        {
            const float* inputs[2] { left, right };
            float outputs[2];
            kernels->stepPair (*models[0], *models[1], inputs, outputs);
            benchmark::DoNotOptimize (outputs);
        }
        else
        {
            benchmark::DoNotOptimize (kernels->step (*models[0], left));
            benchmark::DoNotOptimize (kernels->step (*models[1], right));
        }
    }

    state.SetItemsProcessed (state.iterations());
    PeakThroughput::addTimePer (state, "perStereoSample", 1.0);
}

// FLOP per frame of one channel, from the net's layer shapes. Layer l: its convolution (3 taps x inputs
// rows by C columns of multiply-adds), then per channel the bias, the FiLM scale and shift, the skip sum and
// the residual sum (5C; the tanh is not counted). Layer 0 adds the residual projection (2 x C multiply-adds
// and its bias). Then the head (C multiply-adds and its bias) and the input scaling.
template <typename Net>
double filmFlopsPerFrame (const Net& net)
{
    constexpr double c = Net::channels;
    double flops = 2.0 * (double) net.resProjWeight.size() + c;

    for (const auto& weight : net.convWeight)
        flops += 2.0 * (double) weight.size() + 5.0 * c;

    return flops + 2.0 * c + 1.0 + 1.0;
}

// One stereo block on one thread: the two channels' nets one after the other. Gliding: the conditioning
// moves through the whole block (from 0.5 to 1), so every frame takes its own FiLM setting, as while a
// drive or tolerance move glides.
template <typename Net, bool gliding = false>
void filmBlock (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    const auto* kernels = kernelsOfBuild (state, (int) state.range (1));

    if (kernels == nullptr)
        return;

    std::unique_ptr<Net> nets[] { makeNet<Net>(), makeNet<Net>() };
    std::vector<float> hidden ((size_t) frames * Net::channels), pairs ((size_t) frames * 2), out ((size_t) frames);
    const auto head = randomValues (Net::channels, 0.3f, 11);
    const auto signal = testSignal ((size_t) frames + 1000);

    std::vector<float> glide ((size_t) frames);

    for (int t = 0; t < frames; ++t)
        glide[(size_t) t] = 0.5f + 0.5f * (float) (t + 1) / (float) frames;

    for (auto& net : nets)
        net->prepareBuffers (frames);

    PeakThroughput::addFlopCounters (state, 2.0 * (double) frames * filmFlopsPerFrame (*nets[0]));

    for (auto _ : state)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            nets[ch]->setConditioning (0.5f);
            nets[ch]->processChannel (hidden.data(), pairs.data(), out.data(), head, 0.0f, 1.0f, 0.5f,
                                      signal.data() + 1000 * ch, frames, *kernels, gliding ? glide.data() : nullptr);
            benchmark::DoNotOptimize (out.data());
        }
    }

    state.SetItemsProcessed (state.iterations() * frames);
    PeakThroughput::addTimePer (state, "perFrame", 2.0 * frames);
    PeakThroughput::addTimePer (state, "perStereoFrame", frames);
}

// A stereo stage block as the engine runs it: channel 1 on the worker thread. Against filmBlock of the same
// frames and build (both channels on one thread) it shows what the hand-off to the worker costs or gains.
// Paced, the thread sleeps after each block as long as the block lasts at 96 kHz (not timed), as an audio thread
// waits for the next block, so every block wakes a worker that has slept that long; back to back, the worker is
// woken moments after its last job, while its core is still awake.
template <bool paced = false>
void filmStageStereo (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    const auto* kernels = kernelsOfBuild (state, (int) state.range (1));

    if (kernels == nullptr)
        return;

    ModelWorker worker;
    worker.start();
    ToneModels models (worker);
    models.useModelKernels (*kernels);
    models.film16.nets[0] = makeNet<FiLMHybridNet16>();
    models.film16.nets[1] = makeNet<FiLMHybridNet16>();
    models.film16.tubeHeadWeight = randomValues (16, 0.3f, 11);
    models.prepareModels (frames / 4, 0.5f, 0.5f);
    auto left = testSignal ((size_t) frames), right = testSignal ((size_t) frames);
    float* channels[] { left.data(), right.data() };

    const auto blockDuration = std::chrono::microseconds (frames * 1000 / 96);

    for (auto _ : state)
    {
        models.processFiLM16Tube (channels, frames, 2, 1.0f, 0.5f);

        if constexpr (paced)
        {
            state.PauseTiming();
            std::this_thread::sleep_for (blockDuration);
            state.ResumeTiming();
        }
    }

    state.SetItemsProcessed (state.iterations() * frames);
    PeakThroughput::addTimePer (state, "perStereoFrame", frames);
}

StaticCurveFamily makeFamily()
{
    StaticCurveFamily family;
    ModelJson::Json file;
    file["table_size"] = 4096;
    auto curves = ModelJson::Json::array();

    for (int i = 0; i < 9; ++i)
    {
        std::vector<float> values (4096);
        std::vector<double> integral (4096, 0.0);

        for (int k = 0; k < 4096; ++k)
            values[(size_t) k] = std::tanh ((1.0f + (float) i) * (-1.0f + 2.0f * (float) k / 4095.0f));

        curves.push_back ({ { "gain_norm", i / 8.0 }, { "curve", values }, { "curve_f1", integral } });
    }

    file["curves"] = curves;
    family.load (file);
    return family;
}

void curveLookup (benchmark::State& state)
{
    StaticCurveTable table;
    makeFamily().buildTable (0.55f, table);
    const auto signal = testSignal (4096);
    size_t t = 0;

    for (auto _ : state)
        benchmark::DoNotOptimize (table.lookup (1.3f * signal[t++ & 4095]));

    state.SetItemsProcessed (state.iterations());
}

void curveAntiAliased (benchmark::State& state)
{
    StaticCurveTable table;
    makeFamily().buildTable (0.55f, table);
    const auto signal = testSignal (4096);
    size_t t = 0;
    float previous = 0.0f;

    for (auto _ : state)
    {
        const float x = 1.3f * signal[t++ & 4095];
        benchmark::DoNotOptimize (table.processAdaa (x, previous));
        previous = x;
    }

    state.SetItemsProcessed (state.iterations());
}

void curveTableBuild (benchmark::State& state)
{
    const auto family = makeFamily();
    StaticCurveTable table;
    float gain = 0.0f;

    for (auto _ : state)
    {
        family.buildTable (gain, table);
        gain = gain > 1.0f ? 0.0f : gain + 0.013f;
    }
}

void loadEmbeddedModels (benchmark::State& state)
{
    for (auto _ : state)
    {
        ModelWorker worker;
        ToneModels models (worker);
        models.loadEmbeddedModels();
        benchmark::DoNotOptimize (models.film16.tubeLoaded);
    }
}

// Resident and virtual memory of the process in MB, from /proc/self/statm.
std::pair<double, double> processMemoryMB()
{
    long pages = 0, resident = 0;

    if (auto* file = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (file, "%ld %ld", &pages, &resident) != 2)
            pages = resident = 0;

        std::fclose (file);
    }

    const double pageMB = (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    return { (double) resident * pageMB, (double) pages * pageMB };
}

// Memory one processor adds: after construction, and after preparation for the block size given.
void processorMemory (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);

    for (auto _ : state)
    {
        const auto before = processMemoryMB();
        auto processor = std::make_unique<AmalgoraProcessor>();
        const auto constructed = processMemoryMB();
        processor->prepareToPlay (48000.0, blockSize);
        const auto prepared = processMemoryMB();

        state.counters["constructedRssMB"] = constructed.first - before.first;
        state.counters["preparedRssMB"] = prepared.first - before.first;
        state.counters["preparedVirtualMB"] = prepared.second - before.second;
    }
}

void processorConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<AmalgoraProcessor>();
        benchmark::DoNotOptimize (processor.get());
    }
}
} // namespace

BENCHMARK (lstmStep<32, false>)->Name ("LstmModel/32/stereoStep")->ArgName ("build")->DenseRange (0, 2);
BENCHMARK (lstmStep<64, false>)->Name ("LstmModel/64/stereoStep")->ArgName ("build")->DenseRange (0, 2);
BENCHMARK (lstmStep<96, false>)->Name ("LstmModel/96/stereoStep")->ArgName ("build")->DenseRange (0, 2);
BENCHMARK (lstmStep<32, true>)->Name ("LstmModel/32/stereoPairStep")->ArgName ("build")->DenseRange (0, 2);
BENCHMARK (lstmStep<64, true>)->Name ("LstmModel/64/stereoPairStep")->ArgName ("build")->DenseRange (0, 2);
BENCHMARK (lstmStep<96, true>)->Name ("LstmModel/96/stereoPairStep")->ArgName ("build")->DenseRange (0, 2);
BENCHMARK (filmBlock<FiLMHybridNet8>)->Name ("FiLMHybridNet/8x10/stereoBlock")->ArgNames ({ "frames", "build" })
    ->ArgsProduct ({ { 64, 512, 2048, 16384 }, { 0, 1, 2 } });
BENCHMARK (filmBlock<FiLMHybridNet16>)->Name ("FiLMHybridNet/16x10/stereoBlock")->ArgNames ({ "frames", "build" })
    ->ArgsProduct ({ { 64, 128, 512, 2048, 16384 }, { 0, 1, 2 } });
BENCHMARK (filmBlock<FiLMHybridNet24>)->Name ("FiLMHybridNet/24x20/stereoBlock")->ArgNames ({ "frames", "build" })
    ->ArgsProduct ({ { 64, 512, 2048, 16384 }, { 0, 1, 2 } });
BENCHMARK (filmBlock<FiLMHybridNet8, true>)->Name ("FiLMHybridNet/8x10/stereoBlockGliding")
    ->ArgNames ({ "frames", "build" })->ArgsProduct ({ { 512, 2048 }, { 0, 1, 2 } });
BENCHMARK (filmBlock<FiLMHybridNet16, true>)->Name ("FiLMHybridNet/16x10/stereoBlockGliding")
    ->ArgNames ({ "frames", "build" })->ArgsProduct ({ { 512, 2048 }, { 0, 1, 2 } });
BENCHMARK (filmBlock<FiLMHybridNet24, true>)->Name ("FiLMHybridNet/24x20/stereoBlockGliding")
    ->ArgNames ({ "frames", "build" })->ArgsProduct ({ { 512, 2048 }, { 0, 1, 2 } });
BENCHMARK (filmStageStereo<>)->Name ("FiLMStage/16x10/stereoBlock")->ArgNames ({ "frames", "build" })
    ->ArgsProduct ({ { 64, 128, 512, 2048, 16384 }, { 0, 1, 2 } })->UseRealTime();
BENCHMARK (filmStageStereo<true>)->Name ("FiLMStage/16x10/pacedStereoBlock")->ArgNames ({ "frames", "build" })
    ->ArgsProduct ({ { 128, 512, 2048 }, { 0, 1, 2 } })->UseRealTime();
BENCHMARK (curveLookup)->Name ("StaticCurveTable/lookup");
BENCHMARK (curveAntiAliased)->Name ("StaticCurveTable/processAdaa");
BENCHMARK (curveTableBuild)->Name ("StaticCurveFamily/buildTable4096");
BENCHMARK (loadEmbeddedModels)->Name ("ToneModels/loadEmbeddedModels")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (processorMemory)->Name ("AmalgoraProcessor/memory")->Arg (512)->Arg (4096)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (processorConstruction)->Name ("AmalgoraProcessor/construction")->Unit (benchmark::kMillisecond)->Iterations (3);
