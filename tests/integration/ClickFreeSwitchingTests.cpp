// Switches and controls a listener hears as edits, not as clicks: engaging and releasing "Main Bypass",
// changing "Oversampling", the model or a stage's bypass, at any block size a host may use, and moving the
// controls that ramp while a tone plays. A click shows as a sample step larger than any in the steady tone.

#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

constexpr double rate = 48000.0;

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;

    for (size_t i = juce::jmax ((size_t) 1, from); i < to; ++i)
        largest = juce::jmax (largest, std::abs (x[i] - x[i - 1]));

    return largest;
}

// Plays the next `length` samples of a stereo tone through the host and keeps its first output channel.
struct ToneRun
{
    AmalgoraHost::PluginHost& host;
    double frequency;
    std::vector<float> output {};
    juce::int64 position = 0;

    void render (int length)
    {
        const auto rendered = host.process (BundleUnderTest::sine<float> (2, length, frequency, 0.5, rate, position));
        position += length;
        output.insert (output.end(), rendered.getReadPointer (0), rendered.getReadPointer (0) + length);
    }
};

TEST (ClickFreeSwitching, BypassAndOversamplingChangesNeverJump)
{
    struct Switch
    {
        const char* id;
        const char* value;
    };

    struct Run
    {
        const char* name;
        std::vector<const char*> settings;  // before preparation
        int phase;  // samples of the tone played first, so the switches land elsewhere in its period
        std::vector<Switch> switches;
    };

    // A quarter of the tone's period: with the 9600-sample segments (44 periods), a stage that restarts from
    // silence meets the input at its peak.
    constexpr int peak = 55;

    const Run runs[] {
        { "playing",
          {},
          0,
          { { "bypass", "On" },       { "bypass", "Off" },       { "oversample", "4x" },
            { "oversample", "1x" },   { "bypass", "On" },        { "bypass", "Off" },
            { "oversample", "2x" },   { "bypass", "On" },        { "oversample", "1x" },
            { "bypass", "Off" },      { "modelMode", "Professional" }, { "tubeBypass", "On" },
            { "modelMode", "Standard" }, { "tubeBypass", "Off" } } },
        { "order changes at the tone's peak",
          {},
          peak,
          { { "oversample", "4x" }, { "oversample", "2x" }, { "oversample", "1x" }, { "oversample", "4x" },
            { "oversample", "1x" } } },
        // With blocks shorter than the minimum fade, the hold-fade of what played must end before the
        // bypassed signal fades in. The switch lands where the output (late by the latency) peaks.
        { "engaging bypass near the tone's peak", {}, peak - 15, { { "bypass", "On" } } },
        // A project saved bypassed: the engine has not processed a block since its activation.
        { "bypassed since activation, Standard", { "bypass=On", "modelMode=Standard" }, peak, { { "bypass", "Off" } } },
        { "bypassed since activation, Hybrid-", { "bypass=On", "modelMode=Hybrid-" }, peak, { { "bypass", "Off" } } },
    };

    // Hosts that split their blocks at automation points hand over blocks of a few samples, or of one.
    for (const auto& run : runs)
    {
        for (int blockSize : { 512, 128, 16, 4, 2, 1 })
        {
            SCOPED_TRACE (juce::String (run.name) + ", block " + juce::String (blockSize));
            auto host = BundleUnderTest::load();
            ASSERT_NE (host, nullptr);

            for (const auto* assignment : run.settings)
                ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

            ASSERT_TRUE (host->prepare (BundleUnderTest::setup (rate, blockSize, Precision::singleFloat,
                                                                ChannelLayout::stereoToStereo)).wasOk());

            // Long enough between switches for every muting to end and the tone to settle.
            const int segment = juce::jmax (24 * blockSize, 9600);
            ToneRun tone { *host, 220.0 };
            auto& output = tone.output;

            tone.render (segment + run.phase);
            tone.render (segment);
            const float steady = largestStep (output, (size_t) segment, output.size());
            ASSERT_GT (steady, 0.005f);

            for (const auto& change : run.switches)
            {
                SCOPED_TRACE (juce::String (change.id) + " " + change.value);
                ASSERT_TRUE (host->setParameterText (change.id, change.value).wasOk());
                const auto from = output.size();
                tone.render (segment);
                EXPECT_LE (largestStep (output, from - 1, output.size()), 1.5f * steady);
            }
        }
    }
}

// A control moved while a low tone plays: every ramp the engine runs must show in the output as a glide, so
// no sample steps further than the steady tone's (before or after the move) do. The tone is low, so its own
// steps are small and a jump of a few percent of full scale stands out. Each move goes back and forth four
// times, landing at four phases of the tone.
TEST (ClickFreeSwitching, ControlMovesGlideWithoutAJump)
{
    struct Move
    {
        const char* name;
        std::vector<const char*> settings;  // before preparation
        const char* id;
        const char* from;
        const char* to;
        int phase = 0;  // samples of the tone played first, so the moves land elsewhere in its period
    };

    const Move moves[] {
        { "dry/wet into 100 %", { "tubeBypass=Off", "tubeDrive=100", "inputTrim=12", "outputTrim=-12", "dryWet=50" },
          "dryWet", "50", "100" },
        { "output trim", { "tubeBypass=Off" }, "outputTrim", "0", "-24" },
        { "output trim at half dry/wet", { "tubeBypass=Off", "dryWet=50" }, "outputTrim", "0", "-24" },
        { "output trim at half dry/wet, no stage in", { "transBypass=On", "clipBypass=On", "dryWet=50" },
          "outputTrim", "0", "-24" },
        { "clip symmetry", { "tubeBypass=Off", "inputTrim=12" }, "clipSymmetry", "0", "100" },
        { "high shelf gain", { "highShelfBypass=Off" }, "highShelfGain", "0", "6" },
        { "hysteresis bloom", { "hysteresis=10" }, "hysteresisBloom", "10", "0" },
        { "tube drive, Hybrid-, shelves in",
          { "tubeBypass=Off", "modelMode=Hybrid-", "lowShelfBypass=Off", "highShelfBypass=Off" }, "tubeDrive", "100", "50" },
        { "tube drive, Hybrid", { "tubeBypass=Off", "modelMode=Hybrid" }, "tubeDrive", "100", "50" },
        { "transformer tolerance, Hybrid", { "modelMode=Hybrid" }, "transTolerance", "50", "100" },
        { "tube drive, Extreme", { "tubeBypass=Off", "modelMode=Extreme" }, "tubeDrive", "100", "50" },
        { "transformer tolerance, Professional+", { "modelMode=Professional+" }, "transTolerance", "50", "100" },
        // The nets change most near the top of the range, where the tone is near its peak at this phase: the
        // glide must spread that change out.
        { "transformer tolerance across the range, Hybrid-", { "modelMode=Hybrid-" }, "transTolerance", "0", "100", 150 },
        { "transformer tolerance across the range, Hybrid", { "modelMode=Hybrid" }, "transTolerance", "0", "100", 150 },
        { "hysteresis sub low-pass off", { "hysteresis=10" }, "hystSubLPF", "4P", "Off" },
        { "hysteresis sub low-pass two poles", { "hysteresis=10" }, "hystSubLPF", "4P", "2P" },
        { "hysteresis to 0 with bloom", { "hysteresisBloom=10" }, "hysteresis", "10", "0" },
        { "clip ceiling", {}, "analogClipCeil", "@1", "@0" },
        { "clip ceiling, tube stage in", { "tubeBypass=Off" }, "analogClipCeil", "@1", "@0" },
        { "low-pass resonance", {}, "lpfResonance", "50", "100" },
        { "tube drive, Standard", { "tubeBypass=Off", "modelMode=Standard" }, "tubeDrive", "100", "50" },
        { "transformer tolerance, Standard", { "modelMode=Standard" }, "transTolerance", "50", "100" },
        { "output trim in the delta monitor", { "deltaMonitor=On" }, "outputTrim", "0", "-24" },
        { "output trim in the delta monitor, tube stage in, 4x", { "deltaMonitor=On", "tubeBypass=Off", "oversample=4x" },
          "outputTrim", "0", "-24" },
        { "output trim in the delta monitor, clip post output", { "deltaMonitor=On", "clipPostOutput=On" },
          "outputTrim", "0", "-24" },
    };

    constexpr int blockSize = 256;
    constexpr int segment = 24 * blockSize;

    for (const auto& move : moves)
    {
        SCOPED_TRACE (move.name);
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);

        for (const auto* assignment : move.settings)
            ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

        ASSERT_TRUE (host->applyAssignment (juce::String (move.id) + "=" + move.from).wasOk());
        ASSERT_TRUE (host->prepare (BundleUnderTest::setup (rate, blockSize, Precision::singleFloat,
                                                            ChannelLayout::stereoToStereo)).wasOk());

        ToneRun tone { *host, 60.0 };
        auto& output = tone.output;

        tone.render (segment + move.phase);
        tone.render (segment);

        for (int k = 0; k < 4; ++k)
        {
            const auto value = k % 2 == 0 ? move.to : move.from;
            SCOPED_TRACE (juce::String ("to ") + value);
            const auto before = largestStep (output, output.size() - (size_t) segment / 2, output.size());
            ASSERT_TRUE (host->applyAssignment (juce::String (move.id) + "=" + value).wasOk());
            const auto from = output.size();
            tone.render (segment);
            tone.render (segment);
            const auto after = largestStep (output, output.size() - (size_t) segment / 2, output.size());
            const auto around = largestStep (output, from - 1, from + (size_t) segment);
            EXPECT_LE (around, 1.5f * juce::jmax (before, after));
        }
    }
}
} // namespace
