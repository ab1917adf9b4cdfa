// A tone model that starts to put out NaN, seen from the whole processor: the output stays finite, the
// stage's non-finite result counts as silence (an LSTM is also reset, and the chain mutes while it
// settles), and once the model computes again the output returns to the level of a processor that was
// never poisoned.

#include "EngineTestSupport.h"

#include <functional>
#include <limits>

namespace
{
using namespace EngineTest;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int settleSamples = 94 * blockSize;   // about 0.5 s
constexpr int poisonedSamples = 47 * blockSize; // about 0.25 s
constexpr int recoverySamples = 94 * blockSize; // about 0.5 s

using Signal = std::vector<std::vector<float>>;

Signal slice (const Signal& signal, int start, int length)
{
    Signal part;

    for (const auto& channel : signal)
        part.emplace_back (channel.begin() + start, channel.begin() + start + length);

    return part;
}

double rmsDb (const Signal& signal, int start, int end)
{
    double sum = 0.0;

    for (const auto& channel : signal)
        for (int i = start; i < end; ++i)
            sum += (double) channel[(size_t) i] * (double) channel[(size_t) i];

    return 10.0 * std::log10 (juce::jmax (sum / (double) (signal.size() * (size_t) (end - start)), 1.0e-30));
}

int firstNonFinite (const Signal& signal)
{
    for (const auto& channel : signal)
        for (size_t i = 0; i < channel.size(); ++i)
            if (! std::isfinite (channel[i]))
                return (int) i;

    return -1;
}

// Tube and transformer on, the tube fully wet (drive 100 %) and no expansion term, so a tube result
// replaced by 0 leaves almost nothing for the rest of the chain.
void configure (AmalgoraProcessor& processor, int mode)
{
    setParameter (processor, "modelMode", (float) mode);
    setParameter (processor, "tubeBypass", 0.0f);
    setParameter (processor, "transBypass", 0.0f);
    setParameter (processor, "tubeDrive", 100.0f);
    setParameter (processor, "analogExpansion", 0.0f);
    prepare (processor, rate, blockSize);
}

TEST (NonFiniteModelOutput, OutputStaysFiniteAndTheModelRecoversOnceItComputesAgain)
{
    using Weight = std::function<float& (AmalgoraProcessor&, int)>;

    struct Case
    {
        const char* name;
        int mode;
        std::function<bool (const AmalgoraProcessor&)> loaded;
        Weight weight;
        bool requestsReset;
    };

    // LSTM: the sample's weight into the first gate row, so the cell and the hidden state go NaN too.
    // FiLMHybrid: a first-layer bias, so every later layer and the layer histories carry the NaN.
    const Case cases[] {
        { "Professional, LSTM 32", 2, [] (const AmalgoraProcessor& p) { return p.lstm32.tubeLoaded; },
          [] (AmalgoraProcessor& p, int ch) -> float& { return p.lstm32.tube[(size_t) ch]->combinedWeights[0]; }, true },
        { "Professional+, LSTM 64", 3, [] (const AmalgoraProcessor& p) { return p.lstm32.tubeLoaded && p.lstm64.tubeLoaded; },
          [] (AmalgoraProcessor& p, int ch) -> float& { return p.lstm64.tube[(size_t) ch]->combinedWeights[0]; }, true },
        { "Extreme, LSTM 96", 4, [] (const AmalgoraProcessor& p) { return p.lstm32.tubeLoaded && p.lstm96.tubeLoaded; },
          [] (AmalgoraProcessor& p, int ch) -> float& { return p.lstm96.tube[(size_t) ch]->combinedWeights[0]; }, true },
        { "Hybrid, FiLMHybrid 16", 1, [] (const AmalgoraProcessor& p) { return p.lstm32.tubeLoaded && p.film16.tubeLoaded; },
          [] (AmalgoraProcessor& p, int ch) -> float& { return p.film16.nets[p.film16.tubeNet (ch)]->convBias[0] (0); }, false },
        { "Hybrid+, FiLMHybrid 24", 5, [] (const AmalgoraProcessor& p) { return p.lstm32.tubeLoaded && p.film24.tubeLoaded; },
          [] (AmalgoraProcessor& p, int ch) -> float& { return p.film24.nets[p.film24.tubeNet (ch)]->convBias[0] (0); }, false },
        { "Hybrid-, FiLMHybrid 8", 6, [] (const AmalgoraProcessor& p) { return p.lstm32.tubeLoaded && p.film8.tubeLoaded; },
          [] (AmalgoraProcessor& p, int ch) -> float& { return p.film8.nets[p.film8.tubeNet (ch)]->convBias[0] (0); }, false },
    };

    const auto input = sine<float> (2, settleSamples + poisonedSamples + recoverySamples, 220.0, rate, 0.3);
    const auto settle = slice (input, 0, settleSamples);
    const auto poisonedInput = slice (input, settleSamples, poisonedSamples);
    const auto recoveryInput = slice (input, settleSamples + poisonedSamples, recoverySamples);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmalgoraProcessor processor, reference;

        if (! c.loaded (processor))
        {
            ADD_FAILURE() << "the built-in model is not loaded";
            continue;
        }

        configure (processor, c.mode);
        configure (reference, c.mode);

        run (processor, settle, blockSize);
        run (reference, settle, blockSize);

        std::array<float, 2> original {};

        for (int ch = 0; ch < 2; ++ch)
        {
            original[(size_t) ch] = c.weight (processor, ch);
            c.weight (processor, ch) = std::numeric_limits<float>::quiet_NaN();
        }

        // One block first: the bad result is caught inside it.
        const auto firstBlock = run (processor, slice (poisonedInput, 0, blockSize), blockSize);
        EXPECT_EQ (processor.modelResetRequested, c.requestsReset);

        const auto poisoned = run (processor, slice (poisonedInput, blockSize, poisonedSamples - blockSize), blockSize);
        const auto poisonedReference = run (reference, poisonedInput, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            c.weight (processor, ch) = original[(size_t) ch];

        const auto recovered = run (processor, recoveryInput, blockSize);
        const auto recoveredReference = run (reference, recoveryInput, blockSize);

        EXPECT_EQ (firstNonFinite (firstBlock), -1);
        EXPECT_EQ (firstNonFinite (poisoned), -1);
        EXPECT_EQ (firstNonFinite (recovered), -1);

        // While poisoned the stage gives silence: no more than the decay of the later stages gets through.
        const double referenceDb = rmsDb (poisonedReference, blockSize, poisonedSamples);
        EXPECT_LT (rmsDb (poisoned, 0, poisonedSamples - blockSize), referenceDb - 30.0);

        // The second half of the recovery: the level of the processor that never saw a NaN.
        EXPECT_NEAR (rmsDb (recovered, recoverySamples / 2, recoverySamples),
                     rmsDb (recoveredReference, recoverySamples / 2, recoverySamples), 0.1);
    }
}
} // namespace
