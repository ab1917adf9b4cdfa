/*
 * Supplies the GPU tests with nets, input signals, sessions and the comparison between a session's
 * output and the CPU forward pass. Both sides come from one loaded copy of a model: its
 * description and weights go to the GPU, and each CPU run starts from a copy of the same net. The
 * run helpers hold no state between calls, so what a session remembers from earlier blocks is up
 * to the session and the caller.
 */
#include "GpuTestSupport.h"

#include <gtest/gtest.h>

#include "models/FiLMModelFile.h"
#include <nlohmann/json.hpp>
#include "models/GpuNetDescription.h"
#include "models/ToneModels.h"

#include <algorithm>
#include <cmath>

namespace
{
template <typename Net>
struct LoadedNet
{
    explicit LoadedNet (const char* identifier)
    {
        const auto file = ToneModels::parseEmbeddedJson (identifier);
        // The default member initialisers have already run, so *net exists here. A failed load is
        // only recorded in loaded; describe turns it into a test failure.
        loaded = loadFiLMNet (file, *net, head, headBias, identifier);
    }

    std::unique_ptr<Net> net = std::make_unique<Net>();
    std::vector<float> head;
    float headBias = 0.0f;
    bool loaded = false;
};

// There is one static per Net type, built from the identifier of the first call. Later calls for
// that type get the same net whatever identifier they pass, so a Net type must stay paired with
// one identifier.
template <typename Net>
const LoadedNet<Net>& loadedNet (const char* identifier)
{
    static const LoadedNet<Net> net (identifier);
    return net;
}

template <typename Net>
std::vector<std::vector<float>> runNetOnCpu (const char* identifier, const std::vector<std::vector<float>>& signals,
                                             float conditioning)
{
    const auto& source = loadedNet<Net> (identifier);
    std::vector<std::vector<float>> outputs;

    for (const auto& signal : signals)
    {
        // Each signal gets its own copy, so no history passes from one channel to the next and the
        // shared net stays as loaded. The whole signal then runs as a single block.
        auto net = std::make_unique<Net> (*source.net);
        const auto frames = (int) signal.size();
        net->prepareBuffers (frames);
        net->setConditioning (conditioning);
        // The scratch holds Net::channels values per frame for hidden and two for pairs: 1100
        // frames of a 16-channel net need 17600 and 2200 floats.
        std::vector<float> hidden (signal.size() * Net::channels), pairs (signal.size() * 2), out (signal.size());
        net->processChannel (hidden.data(), pairs.data(), out.data(), source.head, source.headBias, 1.0f, conditioning,
                             signal.data(), frames);
        outputs.push_back (std::move (out));
    }

    return outputs;
}

template <typename Net>
FamilyNet describe (const char* name, const char* identifier,
                    std::vector<std::vector<float>> (*run) (const std::vector<std::vector<float>>&, float))
{
    const auto& source = loadedNet<Net> (identifier);
    EXPECT_TRUE (source.loaded) << identifier;
    FamilyNet family;
    family.name = name;
    family.channels = Net::channels;
    describeFiLMForGpu (*source.net, source.head, source.headBias, family.description, family.weights);
    family.runOnCpu = run;
    return family;
}
} // namespace

const std::vector<FamilyNet>& familyNets()
{
    // Tests pick families by index (0, 1, 2), so the order matters. The lambdas capture nothing
    // because runOnCpu is a plain function pointer; each must therefore repeat the identifier
    // given to describe.
    static const std::vector<FamilyNet> nets {
        describe<FiLMHybridNet16> ("Hybrid", "film_tube_R_json",
                                   [] (const std::vector<std::vector<float>>& s, float x)
                                   { return runNetOnCpu<FiLMHybridNet16> ("film_tube_R_json", s, x); }),
        describe<FiLMHybridNet24> ("Hybrid+", "film_tube_R_plus_json",
                                   [] (const std::vector<std::vector<float>>& s, float x)
                                   { return runNetOnCpu<FiLMHybridNet24> ("film_tube_R_plus_json", s, x); }),
        describe<FiLMHybridNet8> ("Hybrid-", "film_tube_R_10L8ch_json",
                                  [] (const std::vector<std::vector<float>>& s, float x)
                                  { return runNetOnCpu<FiLMHybridNet8> ("film_tube_R_10L8ch_json", s, x); }),
    };
    return nets;
}

std::vector<float> testSignal (int frames, float phase)
{
    std::vector<float> samples ((size_t) frames);

    for (int t = 0; t < frames; ++t)
    {
        // The envelope climbs from 0.2 to just under 1 and drops back every 1500 frames; at t =
        // 750 it is 0.6. The phase moves only the slow sine, which is enough to make two channels
        // differ.
        const float envelope = 0.2f + 0.8f * (float) (t % 1500) / 1500.0f;
        samples[(size_t) t] = envelope * (1.2f * std::sin (0.013f * (float) t + phase) + 0.4f * std::sin (0.21f * (float) t));
    }

    return samples;
}

std::unique_ptr<GpuSession> makeSession (ComputeDevice& device, const FamilyNet& net, int maxFrames)
{
    auto session = std::make_unique<GpuSession> (device);

    if (! session->uploadWeights (net.description, net.weights) || ! session->prepareBuffers (maxFrames))
        return nullptr;

    return session;
}

std::vector<std::vector<float>> runOnGpu (GpuSession& session, const std::vector<std::vector<float>>& signals,
                                          const std::vector<int>& blockSizes, float conditioning)
{
    const int channels = (int) signals.size();
    const int total = (int) signals[0].size();
    std::vector<std::vector<float>> outputs (signals.size(), std::vector<float> ((size_t) total, 0.0f));
    const std::vector<float> conditioningValues ((size_t) session.maxFrames, conditioning);
    size_t next = 0;

    for (int start = 0; start < total;)
    {
        // Sizes are taken in turn and the last block is cut to what remains: 5000 frames in sizes
        // 1, 1000, 37, 256, 999, 3 end with a block of 407.
        const int frames = std::min (blockSizes[next++ % blockSizes.size()], total - start);
        // With one signal, channels - 1 is 0 and both entries point to the same channel. At most
        // two signals fit, and each must be as long as the first.
        const float* in[2] { signals[0].data() + start, signals[(size_t) (channels - 1)].data() + start };
        float* out[2] { outputs[0].data() + start, outputs[(size_t) (channels - 1)].data() + start };
        const float* cond[2] { conditioningValues.data(), conditioningValues.data() };

        if (! session.process (in, out, cond, channels, frames))
        {
            ADD_FAILURE() << "block at " << start << " of " << frames << " frames declined ("
                          << session.getFenceTimeouts() << " fence waits past the device's limit)";
            // The failure does not stop the test; the outputs keep their full length with zeros
            // from this block on, so a later comparison stays in range.
            break;
        }

        start += frames;
    }

    return outputs;
}

float largestDifference (const std::vector<std::vector<float>>& gpu, const std::vector<std::vector<float>>& cpu)
{
    float largest = 0.0f;

    // The loops follow the GPU result's shape, so the CPU result must have at least as many
    // channels and frames.
    for (size_t k = 0; k < gpu.size(); ++k)
        for (size_t t = 0; t < gpu[k].size(); ++t)
            largest = std::max (largest, std::abs (gpu[k][t] - cpu[k][t]));

    return largest;
}
