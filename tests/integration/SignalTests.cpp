// The host's generated test signals: what the README's render examples feed the plug-in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Signals.h"

namespace
{
using AmalgoraHost::SignalShape;

TEST (Signals, ParsesTheCommandLineForms)
{
    struct Case
    {
        const char* text;
        SignalShape::Kind kind;
        double frequency, endFrequency, levelDb;
        juce::int64 seed;
    };

    // A field left out of the text keeps its default: frequency 1000, end frequency 20000, level
    // -18 dB and seed 1, except that a sweep starts at 20 and an impulse peaks at 0 dB. What a
    // position means depends on the kind: the first number after "sine" is a frequency, but after
    // "noise" or "chord" it is a level, so "noise:-12:99" gives level -12 and seed 99.
    const Case cases[] {
        { "sine:1000:-18", SignalShape::Kind::sine, 1000.0, 20000.0, -18.0, 1 },
        { "sine:440", SignalShape::Kind::sine, 440.0, 20000.0, -18.0, 1 },
        { "sweep:20:20000:-6", SignalShape::Kind::sweep, 20.0, 20000.0, -6.0, 1 },
        { "sweep", SignalShape::Kind::sweep, 20.0, 20000.0, -18.0, 1 },
        { "noise:-12:99", SignalShape::Kind::noise, 1000.0, 20000.0, -12.0, 99 },
        { "impulse", SignalShape::Kind::impulse, 1000.0, 20000.0, 0.0, 1 },
        { "silence", SignalShape::Kind::silence, 1000.0, 20000.0, -18.0, 1 },
        { "drums", SignalShape::Kind::drums, 1000.0, 20000.0, -18.0, 1 },
        { "chord:-6", SignalShape::Kind::chord, 1000.0, 20000.0, -6.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // A new shape for each text, so a value left by the previous parse cannot pass for a
        // default.
        SignalShape shape;
        ASSERT_TRUE (AmalgoraHost::parseSignal (c.text, shape).wasOk());
        EXPECT_EQ (shape.kind, c.kind);
        EXPECT_EQ (shape.frequency, c.frequency);
        EXPECT_EQ (shape.endFrequency, c.endFrequency);
        EXPECT_EQ (shape.levelDb, c.levelDb);
        EXPECT_EQ (shape.seed, c.seed);
    }
}

TEST (Signals, RefusesMalformedForms)
{
    // These cover an unknown kind, text where a number belongs, a frequency of zero or below at
    // either end, one field more than the kind takes, and empty text.
    for (const auto* text : { "square:100", "sine:abc", "sine:0", "sine:-5", "sine:1000:-18:3", "sweep:20:0",
                              "noise:-6:1:2", "impulse:loud", "drums:-6:2", "chord:loud", "" })
    {
        SignalShape shape;
        EXPECT_TRUE (AmalgoraHost::parseSignal (text, shape).failed()) << text;
    }
}

TEST (Signals, GeneratesTheRequestedLevelOnEveryChannel)
{
    struct Case
    {
        const char* text;
        double expectedPeakDb;
    };

    // Levels are peaks, so the mixed signals must land on them as well: "drums:-30" peaks at -30
    // dB however its sounds overlap, and "chord" without a level at the default -18 dB.
    const Case cases[] { { "sine:1000:-18", -18.0 }, { "sweep:100:10000:-6", -6.0 }, { "impulse:-3", -3.0 },
                         { "drums:-1", -1.0 },       { "chord", -18.0 },            { "drums:-30", -30.0 },
                         { "chord:0", 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        SignalShape shape;
        ASSERT_TRUE (AmalgoraHost::parseSignal (c.text, shape).wasOk());

        // 2.7 s: drums spans more than one bar, the chord's release is not a whole number of periods.
        const int numSamples = 129600;
        const auto buffer = AmalgoraHost::generateSignal (shape, 2, numSamples, 48000.0);
        ASSERT_EQ (buffer.getNumSamples(), numSamples);
        // Only channel 0 is measured; the byte comparison below extends the result to channel 1.
        // At -18 dB the peak gain is about 0.126.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (buffer.getMagnitude (0, 0, numSamples)), c.expectedPeakDb, 0.01);
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), numSamples * sizeof (double)), 0);

        // The assertion ends the test at the first bad sample instead of logging up to 129600
        // failures.
        for (int i = 0; i < numSamples; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << "sample " << i;
    }
}

TEST (Signals, ImpulseIsOneSampleAndNoiseFollowsItsSeed)
{
    SignalShape impulse;
    ASSERT_TRUE (AmalgoraHost::parseSignal ("impulse", impulse).wasOk());
    const auto click = AmalgoraHost::generateSignal (impulse, 1, 100, 48000.0);
    // The default level of 0 dB is a gain of exactly 1.0, so no tolerance is needed.
    EXPECT_EQ (click.getSample (0, 0), 1.0);
    // Covers samples 1 to 99, everything after the click.
    EXPECT_EQ (click.getMagnitude (0, 1, 99), 0.0);

    // a and b come from the same text and c differs in its seed alone, so a difference in the
    // output can only stem from the seed.
    SignalShape a, b, c;
    ASSERT_TRUE (AmalgoraHost::parseSignal ("noise:-6:5", a).wasOk());
    ASSERT_TRUE (AmalgoraHost::parseSignal ("noise:-6:5", b).wasOk());
    ASSERT_TRUE (AmalgoraHost::parseSignal ("noise:-6:6", c).wasOk());
    const auto first = AmalgoraHost::generateSignal (a, 1, 1000, 48000.0);
    const auto same = AmalgoraHost::generateSignal (b, 1, 1000, 48000.0);
    const auto other = AmalgoraHost::generateSignal (c, 1, 1000, 48000.0);
    // Equal bytes show that a second call starts the noise afresh from the seed and does not
    // continue the first call's sequence.
    EXPECT_EQ (std::memcmp (first.getReadPointer (0), same.getReadPointer (0), 1000 * sizeof (double)), 0);
    EXPECT_NE (std::memcmp (first.getReadPointer (0), other.getReadPointer (0), 1000 * sizeof (double)), 0);
}
} // namespace
