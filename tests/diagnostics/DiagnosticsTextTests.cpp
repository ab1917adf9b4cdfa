/*
 * Checks the text helpers of the diagnostics and the choice of the product folder. Number
 * formatting is compared with snprintf, while times, CSV text and folders are compared with
 * expected values written out in the tests. The time zone and the configuration folder come from
 * process-wide environment variables, which ScopedEnvironment changes for one scope and then puts
 * back, so that one test does not affect the next.
 */
#include <gtest/gtest.h>

#include "diagnostics/DiagnosticsText.h"
#include "platform/AppDataFolder.h"
#include "support/TestHome.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace
{
// Sets an environment variable for one scope and restores the previous value afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const char* value) : name (nameToSet)
    {
        // getenv points into the environment, which setenv may change, so the old value is copied
        // first.
        if (const char* old = std::getenv (name))
            previous = old, hadPrevious = true;

        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);

        // The C library keeps the time zone it last read, so a change to TZ needs tzset to take
        // effect reliably.
        tzset();
    }

    ~ScopedEnvironment()
    {
        if (hadPrevious)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);

        tzset();
    }

private:
    const char* name;
    std::string previous;
    // Tells a variable that was set to an empty string from one that was not set at all.
    bool hadPrevious = false;
};
} // namespace

TEST (DiagnosticsText, FixedPointMatchesTheCLibraryRounding)
{
    std::mt19937_64 random (42);
    std::uniform_real_distribution<double> magnitude (-6.0, 6.0);

    for (int i = 0; i < 20000; ++i)
    {
        // The exponent is drawn evenly, so small and large magnitudes between 0.000001 and 1000000
        // get equal weight. Tiny negative values matter too: -0.0001 must give -0.000 with three
        // decimals, as snprintf does.
        const double value = std::pow (10.0, magnitude (random)) * (i % 3 == 0 ? -1.0 : 1.0);

        for (const int decimals : { 3, 4 })
        {
            char expected[64];
            std::snprintf (expected, sizeof (expected), "%.*f", decimals, value);
            std::string actual;
            DiagnosticsText::appendFixed (actual, value, decimals);
            ASSERT_EQ (actual, expected) << value;
        }
    }

    // Values that sit on or next to a rounding boundary in binary.
    for (const double value : { 0.0005, 1.0005, 2.5e-4, 0.1235, 20.5, 1.0e9 + 0.0005 })
    {
        char expected[64];
        std::snprintf (expected, sizeof (expected), "%.3f", value);
        std::string actual;
        // 0.0005 is stored slightly above its decimal value and rounds to 0.001, while 1.0005 is
        // stored slightly below and rounds to 1.000.
        DiagnosticsText::appendFixed (actual, value, 3);
        EXPECT_EQ (actual, expected);
    }
}

TEST (DiagnosticsText, IsoLocalTimeCarriesTheOffset)
{
    // 2025-03-01 13:15:03.250 UTC
    const std::int64_t instant = 1740834903250LL;

    struct Case
    {
        const char* tz;
        const char* expected;
    };

    // POSIX zone strings count hours west of Greenwich as positive, so EST5 gives -05:00. The CET
    // rule starts summer time on the last Sunday of March, so 1 March still has +01:00.
    for (const auto& c : { Case { "UTC0", "2025-03-01T13:15:03.250Z" },
                           Case { "CET-1CEST,M3.5.0,M10.5.0/3", "2025-03-01T14:15:03.250+01:00" },
                           Case { "EST5", "2025-03-01T08:15:03.250-05:00" },
                           Case { "IST-5:30", "2025-03-01T18:45:03.250+05:30" },
                           Case { "NST3:30", "2025-03-01T09:45:03.250-03:30" } })
    {
        ScopedEnvironment tz ("TZ", c.tz);
        EXPECT_EQ (DiagnosticsText::isoLocalTime (instant), c.expected) << c.tz;
    }

    ScopedEnvironment tz ("TZ", "UTC0");
    EXPECT_EQ (DiagnosticsText::isoLocalTime (1740834903007LL), "2025-03-01T13:15:03.007Z");
    EXPECT_EQ (DiagnosticsText::compactLocalTime (instant), "20250301_131503");
}

TEST (DiagnosticsText, CsvFieldsNeutraliseSeparatorsAndLineBreaks)
{
    struct Case
    {
        juce::String input;
        std::string field;
        std::string header;
    };

    // Each control character becomes one space, so a CR LF pair leaves two. A comma turns into a
    // bar in a field, where it would separate columns, and stays as it is in header text.
    const std::vector<Case> cases {
        { "plain text=1;b=2", "plain text=1;b=2", "plain text=1;b=2" },
        { "a,b,,c", "a|b||c", "a,b,,c" },
        { "one\r\ntwo\nthree\rfour", "one  two three four", "one  two three four" },
        { "tab\there\x7f", "tab here ", "tab here " },
        { juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac,x"), "\xe6\x97\xa5\xe6\x9c\xac|x", "\xe6\x97\xa5\xe6\x9c\xac,x" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (DiagnosticsText::csvField (c.input), c.field);
        EXPECT_EQ (DiagnosticsText::headerText (c.input), c.header);
    }
}

TEST (AppDataFolder, ProductFolderIsNeverAtTheFileSystemRoot)
{
    struct Case
    {
        juce::File base;
        juce::File expected;
    };

    // "/.config" lies directly under the root, so it is refused like the root itself.
    const std::vector<Case> cases {
        { juce::File(), juce::File() },
        { juce::File ("/"), juce::File() },
        { juce::File ("/.config"), juce::File() },
        { juce::File ("/home/someone/.config"), juce::File ("/home/someone/.config/Orvelle/VRX-707") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AppDataFolder::productFolderIn (c.base), c.expected) << c.base.getFullPathName();
}

TEST (AppDataFolder, FollowsTheUserConfigurationFolder)
{
    EXPECT_EQ (AppDataFolder::productFolder(), TestHome::appDataFolder().getChildFile ("Orvelle/VRX-707"));

    const auto elsewhere = TestHome::folder().getChildFile ("elsewhere");

    {
        // setenv copies the value, so the temporary string may go once the constructor returns.
        ScopedEnvironment xdg ("XDG_CONFIG_HOME", elsewhere.getFullPathName().toRawUTF8());
        EXPECT_EQ (AppDataFolder::productFolder(), elsewhere.getChildFile ("Orvelle/VRX-707"));
    }

    // Without the variable, or with a relative one, the folder is ~/.config.
    for (const char* value : { static_cast<const char*> (nullptr), "relative/config" })
    {
        ScopedEnvironment xdg ("XDG_CONFIG_HOME", value);
        EXPECT_EQ (AppDataFolder::productFolder(), TestHome::folder().getChildFile (".config/Orvelle/VRX-707"));
    }
}
