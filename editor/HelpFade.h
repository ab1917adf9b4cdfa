#pragma once

// The timing of the hover help, one step per 33 ms tick: a help text must have been available for 15 ticks
// without a break before its bubble shows (about half a second); the bubble fades in and out in 6 ticks, the
// value pop-up in 10.
struct HelpFade
{
    static constexpr int dwellTicks = 15;

    int dwell = 0;
    bool shown = false;
    float helpOpacity = 0.0f;
    float valuePopupOpacity = 0.0f;

    void tick (bool helpTextAvailable, bool knobHovered) noexcept
    {
        valuePopupOpacity = towards (valuePopupOpacity, knobHovered ? 1.0f : 0.0f, 0.1f);

        if (! helpTextAvailable)
        {
            dwell = 0;
            shown = false;
        }
        else if (dwell < dwellTicks && ! shown)
        {
            ++dwell;
        }
        else
        {
            shown = true;
        }

        helpOpacity = towards (helpOpacity, shown ? 1.0f : 0.0f, 1.0f / 6.0f);
    }

    // Help mode turned off: the bubble goes at once.
    void hideHelp() noexcept
    {
        dwell = 0;
        shown = false;
        helpOpacity = 0.0f;
    }

    static float towards (float value, float target, float step) noexcept
    {
        return value < target ? (value + step > target ? target : value + step)
                              : (value - step < target ? target : value - step);
    }
};
