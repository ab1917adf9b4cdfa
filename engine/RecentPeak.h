#pragma once

#include <algorithm>

// The largest magnitude of a signal in its recent past: the window running now and the whole window
// before it, on a grid of fixed-length windows counted from the last reset. A decision taken on it
// depends on the samples alone, never on where the host's blocks begin.
struct RecentPeak
{
    void reset (int newWindowLength) noexcept
    {
        windowLength = std::max (1, newWindowLength);
        position = 0;
        current = previous = 0.0f;
    }

    // Takes the next sample's magnitude and returns the recent peak including it. A value that is not a
    // number leaves the peak as it is.
    float push (float magnitude) noexcept
    {
        if (position == windowLength)
        {
            previous = current;
            current = 0.0f;
            position = 0;
        }

        current = std::max (current, magnitude);
        ++position;
        return value();
    }

    float value() const noexcept { return std::max (current, previous); }

    int windowLength = 1, position = 0;
    float current = 0.0f, previous = 0.0f;
};
