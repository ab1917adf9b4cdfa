// The parameter list is the contract with every host: hosts store automation and states under these
// ids, in this order, and show these names, labels and texts.

#include "BundleUnderTest.h"

namespace
{
// Holds a table of what each parameter must look like and checks a loaded plug-in against it.
// Every fixture test starts from a fresh instance whose parameter list is read once; some tests
// walk table and list side by side by index, others look parameters up by id. Values cross between
// the plain scale of the table and the host's 0 to 1 scale through normalised() and plain(). The
// last test leaves the table aside and compares rendered audio from separate instances.
enum class Kind
{
    number,
    onOff,
    choice
};

// The helpers below fill this aggregate by position, so a field added or moved here has to be
// added or moved in all three of them.
struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    // Switches carry 0 to 1 and choices 0 to their count minus 1, so the scale conversions need no
    // case for the kind.
    float start, end;              // numbers only
    std::vector<const char*> choices;
    float defaultValue;            // plain value; a switch 0 or 1, a choice its index
    // A unit sits either here or inside the value text, and the two are checked separately: "50.0"
    // with the label "%" is a different contract from "50.0 %" with an empty label.
    const char* label;
    const char* defaultText;
};

// The label comes last so that rows whose unit is part of the text, or that have no unit, can
// leave it out.
ParameterRow number (const char* id, const char* name, float start, float end, float def, const char* defaultText,
                     const char* label = "")
{
    return { id, name, Kind::number, start, end, {}, def, label, defaultText };
}

ParameterRow onOff (const char* id, const char* name, bool def)
{
    return { id, name, Kind::onOff, 0.0f, 1.0f, {}, def ? 1.0f : 0.0f, "", def ? "On" : "Off" };
}

// The default index is used unchecked, so it must be at least 0 and below the number of choices.
ParameterRow choice (const char* id, const char* name, std::vector<const char*> choices, int def)
{
    // Taken before the vector is moved from below. It points at the string itself and not into the
    // vector, so the move does not disturb it.
    const auto* defaultText = choices[(size_t) def];
    // Braced initialisers run left to right, so size() is read before the move empties the vector.
    // Three choices give a range of 0 to 2.
    return { id, name, Kind::choice, 0.0f, (float) choices.size() - 1.0f, std::move (choices), (float) def, "", defaultText };
}

const std::vector<ParameterRow>& hostParameters()
{
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The position of a row is itself checked: moving one breaks the order test.
    static const std::vector<ParameterRow> rows {
        number ("inputTrim", "Input Trim", -24.0f, 24.0f, 0.0f, "0.0", "dB"),
        onOff ("invertPolarity", "Polarity Invert", false),
        number ("tubeDrive", "Tube Drive", 0.0f, 100.0f, 50.0f, "50.0 %"),
        number ("transTolerance", "Transformer Tolerance", 0.0f, 100.0f, 50.0f, "50.0 %"),
        number ("analogExpansion", "Analog Expansion", 0.0f, 100.0f, 50.0f, "50.0 %"),
        onOff ("analogExpansionMS", "Expansion M/S", true),
        number ("hysteresis", "Hysteresis", 0.0f, 10.0f, 2.5f, "2.5"),
        number ("lpfResonance", "LPF Resonance", 0.0f, 100.0f, 50.0f, "50.0", "%"),
        number ("hpfResonance", "HPF Resonance", 0.0f, 100.0f, 50.0f, "50.0", "%"),
        number ("dryWet", "Dry/Wet", 0.0f, 100.0f, 100.0f, "100.0 %"),
        number ("hysteresisBloom", "Hysteresis Bloom", 0.0f, 10.0f, 0.0f, "0.0"),
        choice ("hystSubLPF", "Hyst Sub LPF", { "Off", "2P", "4P" }, 2),
        onOff ("deltaMonitor", "Delta Monitor", false),
        number ("outputTrim", "Output Trim", -24.0f, 24.0f, 0.0f, "0.0", "dB"),
        onOff ("unityMode", "Unity Gain", false),
        onOff ("lpfBypass", "LPF Bypass", false),
        onOff ("hpfBypass", "HPF Bypass", false),
        onOff ("hpfTight", "HPF Tight", false),
        onOff ("clipperPos", "Clipper Position", false),
        onOff ("transPattern", "Trans Pattern", false),
        onOff ("loudnessMatch", "Loudness Match", false),
        onOff ("compensateGain", "Compensate Gain", false),
        number ("analogClipCeil", "Analog Clip Ceiling", 0.0f, 100.0f, 100.0f, "0.0 dBFS"),
        onOff ("tubeBypass", "Tube Bypass", true),
        onOff ("tubeLink", "Tube Link", false),
        onOff ("transBypass", "Transformer Bypass", false),
        onOff ("transLink", "Transformer Link", false),
        onOff ("expansionBypass", "Expansion Bypass", false),
        onOff ("expansionLink", "Expansion Link", false),
        onOff ("clipBypass", "Clipper Bypass", false),
        onOff ("clipLink", "Clipper Link", false),
        onOff ("hysteresisBypass", "Hysteresis Bypass", false),
        onOff ("hysteresisLink", "Hysteresis Link", false),
        onOff ("lowShelfBypass", "Low Shelf Bypass", true),
        onOff ("lowShelfLink", "Low Shelf Link", false),
        onOff ("highShelfBypass", "High Shelf Bypass", true),
        onOff ("highShelfLink", "High Shelf Link", false),
        onOff ("filterLink", "HPF Link", false),
        onOff ("lpfLink", "LPF Link", false),
        onOff ("bypass", "Main Bypass", false),
        onOff ("bypassLinked", "Bypass Linked", false),
        number ("analogClipChar", "Analog Clip Character", 0.0f, 10.0f, 5.0f, "5.0"),
        choice ("oversample", "Oversampling", { "1x", "2x", "4x" }, 1),
        number ("analogClipTone", "Clip Drive", 0.0f, 24.0f, 0.0f, "0.0 dB"),
        number ("clipSymmetry", "Clip Symmetry", 0.0f, 100.0f, 50.0f, "50.0 %"),
        onOff ("clipPostOutput", "Clip Post Output", false),
        choice ("lpfScale", "LPF Scale", { "18.97kHz", "37.95kHz", "75.90kHz" }, 0),
        number ("amplitudeLfo", "Amplitude LFO", 0.0f, 10.0f, 1.0f, "1.0"),
        number ("lowShelfGain", "Low Shelf", -6.0f, 6.0f, 0.0f, "0.0", "dB"),
        number ("highShelfGain", "High Shelf", -6.0f, 6.0f, 0.0f, "0.0", "dB"),
        onOff ("lowShelfPreTrans", "Low Shelf Pre Trans", false),
        onOff ("highShelfPreTrans", "High Shelf Pre Trans", false),
        onOff ("gpuProcessing", "GPU", false),
        choice ("modelMode", "Model Mode",
                { "Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-" }, 6),
    };

    return rows;
}

// Returns a reference into the static table, found by a linear search on the exact id.
const ParameterRow& row (const juce::String& id)
{
    for (const auto& r : hostParameters())
        if (id == r.id)
            return r;

    // There is no row to refer to, so a mistyped id in a test's own cases fails that test instead
    // of being skipped over.
    throw std::invalid_argument ("no such row");
}

// Maps the range linearly onto 0 to 1 without clamping: -3 in -24 to 24 gives 21 / 48 = 0.4375.
// The range must not be empty, since its width is the divisor.
float normalised (const ParameterRow& r, float plain)
{
    return (plain - r.start) / (r.end - r.start);
}

// The inverse of normalised(): 0.4375 in -24 to 24 gives -24 + 21 = -3. Float errors grow with the
// width of the range, hence the wider tolerances where plain values are compared.
float plain (const ParameterRow& r, float normalisedValue)
{
    return r.start + normalisedValue * (r.end - r.start);
}

class ParameterContract : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = BundleUnderTest::load();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // use the host without checking it again.
        ASSERT_NE (host, nullptr);
        parameters = host->listParameters();
    }

    // Hands out a reference so that tests can chain calls on it; an unknown id throws and fails
    // the test rather than leading to a null dereference.
    juce::AudioProcessorParameter& parameter (const juce::String& id)
    {
        auto* p = host->findParameter (id);

        if (p == nullptr)
            throw std::invalid_argument ("no parameter " + id.toStdString());

        return *p;
    }

    std::unique_ptr<AmalgoraHost::PluginHost> host;
    // A snapshot from SetUp, in the order the host lists the parameters. It does not follow later
    // changes.
    std::vector<AmalgoraHost::ParameterInfo> parameters;
};

TEST_F (ParameterContract, HostSeesTheFiftyFourParametersInTableOrderUnderTheirIds)
{
    // Must be fatal: the loop indexes the table with positions from the host's list.
    ASSERT_EQ (parameters.size(), hostParameters().size());

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = hostParameters()[i];
        // Counts from 1 in failure messages, while the index itself counts from 0.
        SCOPED_TRACE (juce::String ("#") + juce::String ((int) i + 1) + " " + expected.id);

        // The host knows a parameter by an id derived from the string, so the expected value goes
        // through the same derivation.
        EXPECT_EQ (parameters[i].vstId, AmalgoraHost::PluginHost::vstParameterIdFor (expected.id));
        EXPECT_EQ (parameters[i].name, expected.name);
        EXPECT_EQ (parameters[i].label, expected.label);
        EXPECT_TRUE (parameters[i].isAutomatable);
    }
}

TEST_F (ParameterContract, DefaultsReadTheSameAsPlainTextAndNormalised)
{
    ASSERT_EQ (parameters.size(), hostParameters().size());

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = hostParameters()[i];
        const auto& actual = parameters[i];
        SCOPED_TRACE (expected.id);

        // Compared on the host's scale: Hysteresis, with 2.5 in 0 to 10, has to report 0.25.
        EXPECT_NEAR (actual.defaultValue, normalised (expected, expected.defaultValue), 1.0e-6f);
        EXPECT_EQ (actual.defaultText, expected.defaultText);

        // A new instance sits at its defaults.
        EXPECT_EQ (actual.currentValue, actual.defaultValue);
        EXPECT_EQ (actual.currentText, expected.defaultText);

        // The default text reads back as the default.
        auto& p = parameter (expected.id);
        // Parsing yields a 0 to 1 value, which is scaled back first. For Input Trim "0.0" must
        // parse to 0.5, the middle of -24 to 24, and so return to 0.
        EXPECT_NEAR (plain (expected, p.getValueForText (expected.defaultText)), expected.defaultValue, 1.0e-4f);
    }
}

TEST_F (ParameterContract, StepsFollowTheKindOfParameter)
{
    ASSERT_EQ (parameters.size(), hostParameters().size());

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = hostParameters()[i];
        SCOPED_TRACE (expected.id);

        switch (expected.kind)
        {
            case Kind::onOff:
                EXPECT_TRUE (parameters[i].isDiscrete);
                EXPECT_EQ (parameters[i].numSteps, 2);
                break;

            case Kind::choice:
                EXPECT_TRUE (parameters[i].isDiscrete);
                // One step per choice, not per interval between them: Model Mode with its seven
                // names has 7 steps although its range ends at 6.
                EXPECT_EQ (parameters[i].numSteps, (int) expected.choices.size());
                break;

            case Kind::number:
                // Continuous for the host, though values snap to 0.1 inside the plug-in.
                EXPECT_FALSE (parameters[i].isDiscrete);
                break;
        }
    }
}

TEST_F (ParameterContract, OnlyMainBypassIsTheBypassParameter)
{
    auto* bypass = host->getInstance()->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Compares addresses, so the bypass the plug-in declares and the one found by id must be the
    // same object.
    EXPECT_EQ (bypass, &parameter ("bypass"));

    // Several other names also contain "Bypass", such as "Tube Bypass"; a host must not take one
    // of those for the switch of the whole plug-in.
    for (const auto& p : parameters)
        EXPECT_EQ (p.isBypass, p.name == "Main Bypass") << p.name;
}

TEST_F (ParameterContract, ChoicesShowAndParseTheirNames)
{
    for (const auto& expected : hostParameters())
    {
        if (expected.kind != Kind::choice)
            continue;

        auto& p = parameter (expected.id);

        for (size_t index = 0; index < expected.choices.size(); ++index)
        {
            SCOPED_TRACE (juce::String (expected.id) + " " + expected.choices[index]);
            // The choices are spread evenly over 0 to 1: of three, index 1 sits at 0.5 and index 2
            // at 1. Text and value are then checked in both directions.
            const auto value = normalised (expected, (float) index);
            EXPECT_EQ (p.getText (value, 128), expected.choices[index]);
            EXPECT_NEAR (p.getValueForText (expected.choices[index]), value, 1.0e-6f);
        }
    }
}

TEST_F (ParameterContract, SwitchesShowOnAndOff)
{
    struct Case
    {
        const char* text;
        float value;
    };

    // Covers words in either case and plain digits. These spellings are accepted as input only;
    // the display is held to "On" and "Off".
    const Case parses[] { { "On", 1.0f }, { "off", 0.0f }, { "true", 1.0f }, { "1", 1.0f }, { "0", 0.0f } };

    for (const auto& expected : hostParameters())
    {
        if (expected.kind != Kind::onOff)
            continue;

        SCOPED_TRACE (expected.id);
        auto& p = parameter (expected.id);
        EXPECT_EQ (p.getText (0.0f, 128), "Off");
        EXPECT_EQ (p.getText (1.0f, 128), "On");

        for (const auto& c : parses)
            EXPECT_EQ (p.getValueForText (c.text), c.value) << c.text;
    }
}

TEST_F (ParameterContract, NumbersShowTheirTextRules)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    // The ceiling shows its 0 to 100 as -24 to 0 dBFS, so 50 reads -24 + 0.24 * 50 = -12 and 99.7
    // reads -0.072, rounded to -0.1. Parameters with a label show the bare number here.
    const Case cases[] {
        { "analogClipCeil", 100.0f, "0.0 dBFS" },
        { "analogClipCeil", 99.8f, "0.0 dBFS" }, // -0.048 dBFS rounds to the top, not to "-0.0"
        { "analogClipCeil", 99.7f, "-0.1 dBFS" },
        { "analogClipCeil", 50.0f, "-12.0 dBFS" },
        { "analogClipCeil", 0.0f, "-24.0 dBFS" },
        { "tubeDrive", 50.0f, "50.0 %" },
        { "dryWet", 0.0f, "0.0 %" },
        { "clipSymmetry", 33.3f, "33.3 %" },
        { "analogClipTone", 12.0f, "12.0 dB" },
        { "hysteresis", 2.5f, "2.5" },
        { "hysteresisBloom", 10.0f, "10.0" },
        { "analogClipChar", 7.5f, "7.5" },
        { "amplitudeLfo", 0.0f, "0.0" },
        { "inputTrim", -3.0f, "-3.0" },
        { "outputTrim", 24.0f, "24.0" },
        { "lowShelfGain", -6.0f, "-6.0" },
        { "lpfResonance", 75.0f, "75.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.value));
        // The row supplies only the range for the conversion; the expected text comes from the
        // case.
        EXPECT_EQ (parameter (c.id).getText (normalised (row (c.id), c.value), 128), c.text);
    }
}

TEST_F (ParameterContract, NumbersParseTextThroughTheirRulesAndRange)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };

    // Numbers beyond the range stop at its ends: "150" gives 100 for Tube Drive and "-30" gives
    // -24 for Input Trim. For the ceiling the text is in dBFS, so "-12" means (-12 + 24) / 24 *
    // 100 = 50. Analog Clip Character also takes "hot" and "cold" for its two ends, whatever their
    // case or surrounding spaces.
    const Case cases[] {
        { "analogClipCeil", "-12", 50.0f },
        { "analogClipCeil", "-12.0 dBFS", 50.0f },
        { "analogClipCeil", "0", 100.0f },
        { "analogClipCeil", "-24", 0.0f },
        { "analogClipCeil", "-30", 0.0f },
        { "analogClipCeil", "+3", 100.0f },
        { "analogClipCeil", "max", 100.0f }, // no number reads as 0 dBFS
        { "analogClipChar", " hot ", 10.0f },
        { "analogClipChar", "HOT", 10.0f },
        { "analogClipChar", "cold", 0.0f },
        { "analogClipChar", "Cold", 0.0f },
        { "analogClipChar", "7.5", 7.5f },
        { "analogClipChar", "warm", 0.0f },
        { "tubeDrive", "150", 100.0f },
        { "tubeDrive", "25.3 %", 25.3f },
        { "tubeDrive", "abc", 0.0f },
        { "dryWet", "-5", 0.0f },
        { "hysteresis", "3.14", 3.1f }, // snapped to the 0.1 grid
        { "analogClipTone", "12 dB", 12.0f },
        { "inputTrim", "-3 dB", -3.0f },
        { "inputTrim", "-30", -24.0f },
        { "inputTrim", "6.06", 6.1f },
        { "highShelfGain", "  2.5", 2.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " from \"" + c.text + "\"");
        // The tolerance is in plain units and far below the 0.1 grid, so an unsnapped 3.14 would
        // fail against 3.1.
        EXPECT_NEAR (plain (row (c.id), parameter (c.id).getValueForText (c.text)), c.value, 1.0e-4f);
    }
}

// The table test above would let 49.999996 through within its tolerance, so this one compares
// exactly.
TEST_F (ParameterContract, CeilingParseLandsExactlyOnTheHalfWay)
{
    // -12 dBFS computes to 49.999996 before the range snaps it; the host must see exactly 0.5.
    EXPECT_EQ (parameter ("analogClipCeil").getValueForText ("-12"), 0.5f);
}

// "Expansion Bypass" takes the expansion out: the same as an expansion of 0, unlike the expansion itself
// (which works in the tube stage, off by default).
TEST (ParameterEffect, ExpansionBypassRemovesTheExpansion)
{
    // Shared by all three renders, so a difference between outputs can only come from the settings
    // or the processing.
    const auto input = BundleUnderTest::testSignal<float> (2, 24000);

    // Each call loads its own instance, so no setting or audio state carries over. The checks
    // inside are EXPECT because the fatal ASSERT macros cannot be used in a function that returns
    // a value.
    const auto render = [&] (std::initializer_list<std::pair<const char*, const char*>> settings)
    {
        auto host = BundleUnderTest::load();

        if (host == nullptr)
            return juce::AudioBuffer<float>();

        for (const auto& [id, text] : settings)
            EXPECT_TRUE (host->setParameterText (id, text).wasOk()) << id;

        EXPECT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, 512, AmalgoraHost::Precision::singleFloat,
                                                            AmalgoraHost::ChannelLayout::stereoToStereo)).wasOk());
        return host->process (input);
    };

    // The tube stage is switched on in all three renders, since the expansion would otherwise have
    // nothing to act in and the comparison would prove nothing.
    const auto without = render ({ { "tubeBypass", "Off" }, { "analogExpansion", "0" } });
    const auto bypassed = render ({ { "tubeBypass", "Off" }, { "analogExpansion", "80" }, { "expansionBypass", "On" } });
    const auto expanded = render ({ { "tubeBypass", "Off" }, { "analogExpansion", "80" } });
    // A failed load yields an empty buffer, which this length check stops before its samples are
    // read.
    ASSERT_EQ (without.getNumSamples(), input.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        // A result of -1 means that no sample differs, so the bypass has to match an expansion of
        // 0 exactly.
        EXPECT_EQ (BundleUnderTest::firstDifference (bypassed.getReadPointer (ch), without.getReadPointer (ch),
                                                     input.getNumSamples()), -1) << "channel " << ch;
        // The counter-check: if an expansion of 80 changed nothing, the match above would hold
        // even with a bypass that does nothing.
        EXPECT_NE (BundleUnderTest::firstDifference (expanded.getReadPointer (ch), without.getReadPointer (ch),
                                                     input.getNumSamples()), -1) << "channel " << ch;
    }
}
} // namespace
