#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "HostEnvironment.h"
#include "support/TestHome.h"

namespace
{
// Tests run on the main thread, which becomes the host's message thread; the plug-in runs its own.
class HostEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }

    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main (int argc, char** argv)
{
    AmalgoraHost::prepareXlibForThreads();
    TestHome::install();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new HostEnvironment());
    const int result = RUN_ALL_TESTS();
    TestHome::folder().deleteRecursively();
    return result;
}
