#pragma once

#include <gtest/gtest.h>

#include "PluginHost.h"

namespace BundleUnderTest
{
// The built "VRX-707 Amalgora.vst3", or the bundle named by AMALGORA_VST3_BUNDLE.
juce::File bundle();

// A host with the bundle loaded; fails the current test when it cannot load.
std::unique_ptr<AmalgoraHost::PluginHost> load();

// Lets the edits of the last changes settle: the plug-in announces linked bypasses from a timer of its own
// (30 per second, on its own message thread), and the host passes edits made off its message thread on to
// the controller from a 60 Hz timer. Waits until timers of these intervals have been called twice here (the
// plug-in's is scheduled alike, on a timer thread of its own), then runs the posted messages.
void letEditsSettle();

AmalgoraHost::ProcessSetup setup (double sampleRate, int maxBlockSize, AmalgoraHost::Precision precision,
                                  AmalgoraHost::ChannelLayout layout);

// Deterministic full-scale noise with an impulse at the start and silence in the middle, so a fault that
// drops, delays, repeats or scales samples shows in a sample-wise comparison.
template <typename Sample>
juce::AudioBuffer<Sample> testSignal (int numChannels, int numSamples, juce::int64 seed = 7);

// A sine of the given frequency and peak on every channel, starting at sample `start` of the tone.
template <typename Sample>
juce::AudioBuffer<Sample> sine (int numChannels, int numSamples, double frequency, double peak, double sampleRate,
                                juce::int64 start = 0);

// The first sample at which two channels differ bit for bit, or -1 when they are identical.
template <typename Sample>
int firstDifference (const Sample* a, const Sample* b, int numSamples);
} // namespace BundleUnderTest
