/*
 * Checks that a saved plug-in state brings parameter values back, first in a newly loaded
 * instance, then in the same instance after it has been prepared and has processed audio. Values
 * go in as typed text and are compared as displayed text, so parsing and formatting are covered
 * along with the state itself.
 */
#include "BundleUnderTest.h"

namespace
{
// Texts as a user would type them, and what the plug-in must show after a state round trip.
struct Setting
{
    const char* id;
    const char* text;
    const char* shown;
};

// Typed and shown text may differ: "-6" comes back as "-6.0 dBFS", and the word "hot" as the
// number "10.0".
const Setting settings[] {
    { "oversample", "4x", "4x" },
    { "modelMode", "Professional", "Professional" },
    { "tubeDrive", "73.4", "73.4 %" },
    { "analogClipCeil", "-6", "-6.0 dBFS" },
    { "analogClipChar", "hot", "10.0" },
    { "inputTrim", "-3.5", "-3.5" },
    { "tubeBypass", "Off", "Off" },
    { "gpuProcessing", "Off", "Off" },
};

TEST (State, RestoresEveryParameterIntoAFreshInstance)
{
    auto source = BundleUnderTest::load();
    ASSERT_NE (source, nullptr);

    for (const auto& s : settings)
        ASSERT_TRUE (source->setParameterText (s.id, s.text).wasOk()) << s.id;

    const auto state = source->getState();
    ASSERT_GT (state.getSize(), 0u);
    const auto expected = source->listParameters();
    // The source is destroyed before the second instance loads, so the state block has to carry
    // the values by itself.
    source.reset();

    auto restored = BundleUnderTest::load();
    ASSERT_NE (restored, nullptr);
    restored->setState (state);

    for (const auto& s : settings)
    {
        const auto* p = restored->findParameter (s.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getCurrentValueAsText(), s.shown) << s.id;
    }

    const auto actual = restored->listParameters();
    // The loop below indexes both lists with one counter, so their lengths must agree first.
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ (actual[i].currentText, expected[i].currentText) << actual[i].name;
}

TEST (State, AStateSavedWhilePreparedRestoresAfterProcessing)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->setParameterText ("hysteresis", "7.5").wasOk());
    ASSERT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, 256, AmalgoraHost::Precision::singleFloat,
                                                        AmalgoraHost::ChannelLayout::stereoToStereo)).wasOk());
    host->process (BundleUnderTest::testSignal<float> (2, 1000));
    const auto state = host->getState();

    // Moves the value away from 7.5; otherwise a setState that did nothing would pass.
    ASSERT_TRUE (host->setParameterText ("hysteresis", "1").wasOk());
    host->setState (state);
    EXPECT_EQ (host->findParameter ("hysteresis")->getCurrentValueAsText(), "7.5");
}
} // namespace
