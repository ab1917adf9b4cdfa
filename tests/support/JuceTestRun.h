#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/TestHome.h"

namespace JuceTestRun
{
// Tests run on the main thread, which becomes JUCE's message thread.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Runs every test inside a throwaway home folder that is removed afterwards.
inline int runAll (int argc, char** argv)
{
    TestHome::install();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new Environment());
    const int result = RUN_ALL_TESTS();
    TestHome::folder().deleteRecursively();
    return result;
}
} // namespace JuceTestRun
