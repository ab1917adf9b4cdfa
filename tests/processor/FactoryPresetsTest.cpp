/*
 * Checks the factory preset list and what applying a preset's values does to a processor's
 * parameters and mute flags. The tests first push the processor into a state that differs from the
 * expected one, apply one or more presets, then read the parameters back in plain units. A preset
 * lists only some parameters: the others must return to their defaults, while modelMode and
 * oversample keep whatever they held. Two tests reuse one processor across presets, so leftovers
 * from the previous preset would show.
 */
#include "ProcessorTestSupport.h"

#include "processor/FactoryPresets.h"

#include <limits>

using namespace ProcessorTest;

namespace
{
// Returns a reference into the vector passed in, so that vector must outlive the result. The first
// match wins, and an unknown name throws, which makes GoogleTest fail the test.
const FactoryPreset& presetNamed (const std::vector<FactoryPreset>& presets, const juce::String& name)
{
    for (const auto& preset : presets)
        if (preset.name == name)
            return preset;

    throw std::runtime_error ("no factory preset " + name.toStdString());
}

// The id must exist, as the pointer is used unchecked. getDefaultValue() is normalised to 0..1,
// hence the conversion to plain units.
float defaultOf (AmalgoraProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

// Moves every parameter away from its default, so a reset is visible.
void scramble (AmalgoraProcessor& processor)
{
    // Works on normalised values: a default of 0.8 goes to 0, while 0.2 or exactly 0.5 goes to 1.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
}
} // namespace

TEST (FactoryPresets, ThirteenPresetsInMenuOrder)
{
    juce::StringArray names;

    for (const auto& preset : buildFactoryPresets())
        names.add (preset.name);

    // The comparison is sensitive to order, so moving a preset fails as well as renaming one.
    EXPECT_EQ (names, juce::StringArray ({ "Gentle Warmth", "Saturated", "Subtle Tube", "Tape Machine", "Bus Glue",
                                           "Aggressive", "Vintage Warmth", "Transformer Color", "Clean Presence",
                                           "Thick & Dark", "Transformer Drive", "Iron Tone", "Clipper Only" }));
    EXPECT_EQ (presetExcludedIds(), juce::StringArray ({ "modelMode", "oversample" }));
}

TEST (FactoryPresets, EachPresetSetsItsValuesAndResetsEverythingElseButModelAndOversampling)
{
    const auto presets = buildFactoryPresets();

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        AmalgoraProcessor processor;
        scramble (processor);
        // Read after the scramble, so these are the moved values; a preset that reset them to
        // their defaults would be noticed.
        const auto modelMode = plain (processor, "modelMode");
        const auto oversample = plain (processor, "oversample");
        processor.muteDryWet.store (true);
        processor.muteExpansion.store (true);
        // Cleared after the two mutes are set, so finding it true later shows that applying the
        // preset raised it.
        processor.mutesChanged.store (false);

        processor.applyParameterPreset (preset.values);

        std::map<juce::String, float> expected;

        // The expectation is layered: defaults for every id first, then the preset's own values,
        // then the two kept values. Later layers overwrite earlier ones, so this order matters.
        for (const auto& id : parameterIds (processor))
            expected[id] = defaultOf (processor, id);

        for (const auto& [id, value] : preset.values)
            expected[id] = value;

        expected["modelMode"] = modelMode;
        expected["oversample"] = oversample;

        for (const auto& [id, value] : expected)
            EXPECT_NEAR (plain (processor, id), value, 1.0e-4f) << id;

        EXPECT_FALSE (processor.muteExpansion.load());
        EXPECT_TRUE (processor.muteDryWet.load()) << "the dry/wet mute survives factory presets";
        EXPECT_TRUE (processor.mutesChanged.load());
        EXPECT_FALSE (processor.loadingState.load());
    }
}

TEST (FactoryPresets, ValuesOfTheTable)
{
    const auto presets = buildFactoryPresets();

    struct Expected
    {
        const char* preset;
        const char* id;
        float value;
    };

    const Expected rows[] = {
        { "Gentle Warmth", "hysteresis", 1.5f },     { "Saturated", "analogClipCeil", 80.0f },
        { "Subtle Tube", "transBypass", 1.0f },      { "Tape Machine", "amplitudeLfo", 3.0f },
        { "Bus Glue", "lowShelfGain", 0.5f },        { "Aggressive", "highShelfGain", -2.0f },
        { "Vintage Warmth", "lowShelfGain", 2.5f },  { "Transformer Color", "transTolerance", 40.0f },
        { "Clean Presence", "tubeDrive", 8.0f },     { "Thick & Dark", "highShelfGain", -3.0f },
        { "Transformer Drive", "hysteresisBloom", 3.5f }, { "Iron Tone", "transPattern", 1.0f },
        { "Clipper Only", "clipSymmetry", 30.0f },
    };

    // Shared by all rows on purpose. Clipper Only follows Iron Tone, so its row also shows that
    // transPattern is switched off again.
    AmalgoraProcessor processor;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.preset);
        processor.applyParameterPreset (presetNamed (presets, row.preset).values);
        EXPECT_FLOAT_EQ (plain (processor, row.id), row.value);
        EXPECT_EQ (isOn (processor, "transPattern"), juce::String (row.preset) == "Iron Tone");
    }
}

TEST (FactoryPresets, ClipperOnlyAfterAggressive)
{
    const auto presets = buildFactoryPresets();
    AmalgoraProcessor processor;
    setPlain (processor, "modelMode", 3.0f);
    setPlain (processor, "oversample", 2.0f);

    processor.applyParameterPreset (presetNamed (presets, "Aggressive").values);
    processor.applyParameterPreset (presetNamed (presets, "Clipper Only").values);

    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 50.0f);
    // Aggressive had set this to -2, so 0 shows that the second preset does not build on the
    // first.
    EXPECT_FLOAT_EQ (plain (processor, "highShelfGain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "modelMode"), 3.0f);
    EXPECT_FLOAT_EQ (plain (processor, "oversample"), 2.0f);

    for (const auto* stage : { "tubeBypass", "transBypass", "hysteresisBypass", "lowShelfBypass", "highShelfBypass" })
        EXPECT_TRUE (isOn (processor, stage)) << stage;
}

TEST (FactoryPresets, FactoryDefaultAndDoubtfulPairs)
{
    AmalgoraProcessor processor;
    scramble (processor);
    const auto modelMode = plain (processor, "modelMode");
    processor.muteDryWet.store (true);

    // The unknown id must not stop the pairs after it from being applied. Out-of-range values end
    // at the nearest limit: 1000 becomes 24 and -4 becomes 0.
    processor.applyParameterPreset ({ { "unknownId", 3.0f },
                                      { "tubeDrive", std::numeric_limits<float>::quiet_NaN() },
                                      { "inputTrim", 1000.0f },
                                      { "hystSubLPF", -4.0f } });

    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 50.0f);
    EXPECT_FLOAT_EQ (plain (processor, "inputTrim"), 24.0f);
    EXPECT_FLOAT_EQ (plain (processor, "hystSubLPF"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "modelMode"), modelMode);

    // An empty list is the plain reset: every parameter outside the excluded ids goes to its
    // default, including the 24 just left in inputTrim.
    processor.applyParameterPreset ({});

    for (const auto& id : parameterIds (processor))
        if (! presetExcludedIds().contains (id))
        {
            EXPECT_FLOAT_EQ (plain (processor, id), defaultOf (processor, id)) << id;
        }

    EXPECT_TRUE (processor.muteDryWet.load());
}
