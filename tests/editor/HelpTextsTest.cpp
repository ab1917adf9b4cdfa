/*
 * Checks the table of help texts: first the form every entry must have, an English paragraph, one
 * blank line and a Japanese paragraph, then the wording and symbols of chosen entries. The second
 * test splits an entry at its line breaks and so relies on the form the first one checks.
 */
#include <gtest/gtest.h>

#include "editor/HelpTexts.h"

TEST (HelpTexts, EveryTextIsAnEnglishThenAJapaneseParagraph)
{
    const auto& table = helpTextTable();
    EXPECT_EQ (table.size(), 52u);
    // Both calls must return the same object, so references into the table can be kept.
    EXPECT_EQ (&table, &helpTextTable());
    EXPECT_EQ (table.count ("noSuchControl"), 0u);

    for (const auto& [key, text] : table)
    {
        SCOPED_TRACE (key);
        const auto blank = text.indexOf ("\n\n");
        ASSERT_GT (blank, 0);
        // Searching from the second break also catches three breaks in a row.
        EXPECT_EQ (text.indexOf (blank + 1, "\n\n"), -1);
        // The first break of the text is the blank line's own, so the English paragraph has none
        // inside it.
        EXPECT_EQ (text.indexOfChar ('\n'), blank);
        EXPECT_EQ (text.substring (blank + 2).indexOfChar ('\n'), -1);
        EXPECT_EQ (text.substring (blank + 2).indexOfChar ('\r'), -1);
        EXPECT_FALSE (text.substring (blank + 2).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ .,"));
    }
}

TEST (HelpTexts, KeepTheirSymbolsAndDescribeThisBuildsGpuPath)
{
    const auto& table = helpTextTable();
    auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };

    // The literals are split after an escape because a hex escape would take a following digit, A
    // or B as part of itself.
    EXPECT_TRUE (table.at ("inputTrim").startsWith (utf8 ("Adjusts the input level within \xc2\xb1" "24 dB.")));
    EXPECT_TRUE (table.at ("presetCopy").contains (utf8 ("(A\xe2\x86\x92" "B or B\xe2\x86\x92" "A)")));
    EXPECT_TRUE (table.at ("clipCharOverlay").contains (utf8 ("(H2\xe2\x80\x93H5)")));
    EXPECT_TRUE (table.at ("footerCeiling").contains (utf8 ("-24\xe3\x80\x9c" "0 dB")));
    EXPECT_TRUE (table.at ("settings").contains ("About, Window Size, Reference Level"));

    const auto gpu = table.at ("gpuProcessing");
    const auto english = gpu.upToFirstOccurrenceOf ("\n", false, false);
    const auto japanese = gpu.fromLastOccurrenceOf ("\n", false, false);
    EXPECT_FALSE (gpu.containsIgnoreCase ("Windows"));
    EXPECT_TRUE (english.contains ("Vulkan") && japanese.contains ("Vulkan"));
    EXPECT_TRUE (english.contains ("discrete GPU") && english.contains ("software (CPU)"));
    EXPECT_TRUE (japanese.contains (utf8 ("\xe7\x8b\xac\xe7\xab\x8b GPU"))); // a discrete GPU
}
