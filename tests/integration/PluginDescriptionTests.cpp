#include "BundleUnderTest.h"

namespace
{
TEST (PluginDescription, IdentifiesItselfAsTheAmalgoraEffect)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    const auto info = host->describe();
    EXPECT_EQ (info.name, "VRX-707 Amalgora");
    EXPECT_EQ (info.vendor, "Orvelle");
    EXPECT_EQ (info.version, "1.7.0");
    EXPECT_EQ (info.format, "VST3");
    EXPECT_TRUE (juce::StringArray::fromTokens (info.category, "|", "").contains ("Fx")) << info.category;
    EXPECT_FALSE (info.isInstrument);
}

TEST (PluginDescription, TakesNoMidiAndProcessesBothPrecisions)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    const auto info = host->describe();
    EXPECT_FALSE (info.acceptsMidi);
    EXPECT_FALSE (info.producesMidi);
    EXPECT_TRUE (info.supportsDoublePrecision);

    // With a single program JUCE's VST3 client publishes no program parameter, so a JUCE host sees none.
    EXPECT_EQ (info.numPrograms, 0);
}

// The unit interface still publishes one program list with the one program; a validator scanning it
// refuses a program without a name.
TEST (PluginDescription, PublishesItsOneProgramWithAName)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    const auto lists = host->listPrograms();
    ASSERT_EQ (lists.size(), 1u);
    ASSERT_EQ (lists[0].programNames.size(), 1u);
    EXPECT_EQ (lists[0].programNames[0], "Default");
}

TEST (PluginDescription, OffersOneStereoInputAndOutputBus)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    const auto info = host->describe();
    ASSERT_EQ (info.inputBuses.size(), 1u);
    ASSERT_EQ (info.outputBuses.size(), 1u);

    for (const auto& bus : { info.inputBuses[0], info.outputBuses[0] })
    {
        EXPECT_EQ (bus.numChannels, 2);
        EXPECT_TRUE (bus.isEnabled);
    }

    EXPECT_EQ (info.inputBuses[0].name, "Input");
    EXPECT_EQ (info.outputBuses[0].name, "Output");
}
} // namespace
