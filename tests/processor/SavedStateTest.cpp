#include <gtest/gtest.h>

#include "processor/AmalgoraProcessor.h"

namespace
{
float plainValue (AmalgoraProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void setPlain (AmalgoraProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock stateFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}
} // namespace

TEST (SavedState, RestoresEveryParameterIntoAFreshInstance)
{
    AmalgoraProcessor source;
    setPlain (source, "inputTrim", -7.5f);
    setPlain (source, "modelMode", 3.0f);
    setPlain (source, "tubeBypass", 0.0f);
    setPlain (source, "analogClipCeil", 42.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);
    ASSERT_GT (state.getSize(), 8u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) state.getData(), 4), "VC2!");

    AmalgoraProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    for (auto* parameter : source.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        SCOPED_TRACE (id);
        EXPECT_EQ (plainValue (restored, id), plainValue (source, id));
    }
    EXPECT_FALSE (restored.loadingState.load());
}

TEST (SavedState, DamagedBlobsChangeNothing)
{
    AmalgoraProcessor processor;
    setPlain (processor, "tubeDrive", 80.0f);

    juce::MemoryBlock valid;
    processor.getStateInformation (valid);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> blobs {
        { "empty", juce::MemoryBlock() },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "random bytes", juce::MemoryBlock ("\x01\x02garbage\xff\xfe", 12) },
        { "foreign root", stateFromXml ("<OtherPlugin><PARAM id=\"tubeDrive\" value=\"1\"/></OtherPlugin>") },
        { "not xml", juce::MemoryBlock ("VC2!\x05\x00\x00\x00hello", 13) },
    };

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (plainValue (processor, "tubeDrive"), 80.0f);
    }

    processor.setStateInformation (nullptr, 100);
    EXPECT_FLOAT_EQ (plainValue (processor, "tubeDrive"), 80.0f);
}

TEST (SavedState, MissingAndNonFiniteValuesTakeTheirDefaults)
{
    AmalgoraProcessor processor;
    setPlain (processor, "tubeDrive", 80.0f);
    setPlain (processor, "inputTrim", 6.0f);
    setPlain (processor, "dryWet", 20.0f);
    setPlain (processor, "hysteresis", 9.0f);

    const auto state = stateFromXml ("<Parameters>"
                                     "<PARAM id=\"inputTrim\" value=\"nan\"/>"
                                     "<PARAM id=\"dryWet\" value=\"inf\"/>"
                                     "<PARAM id=\"hysteresis\" value=\"abc\"/>"
                                     "<PARAM id=\"outputTrim\" value=\"-3\"/>"
                                     "</Parameters>");
    processor.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_FLOAT_EQ (plainValue (processor, "outputTrim"), -3.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "tubeDrive"), 50.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "inputTrim"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "dryWet"), 100.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "hysteresis"), 2.5f);
}

TEST (SavedState, OutOfRangeValuesAreLimitedToTheRange)
{
    AmalgoraProcessor processor;
    const auto state = stateFromXml ("<Parameters>"
                                     "<PARAM id=\"modelMode\" value=\"99\"/>"
                                     "<PARAM id=\"oversample\" value=\"-4\"/>"
                                     "<PARAM id=\"inputTrim\" value=\"1e30\"/>"
                                     "</Parameters>");
    processor.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_FLOAT_EQ (plainValue (processor, "modelMode"), 6.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "oversample"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "inputTrim"), 24.0f);
}
