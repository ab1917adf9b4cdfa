/*
 * Walks a font's character map once and folds its codes into inclusive ranges, which covers then
 * searches by bisection. FreeType is released before the constructor ends, so lookups do not need
 * it.
 */
#include "editor/GlyphCoverage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

GlyphCoverage::GlyphCoverage (const void* fontData, size_t numBytes)
{
    if (fontData == nullptr || numBytes == 0)
        return;

    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return;

    FT_Face face = nullptr;

    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (fontData), (FT_Long) numBytes, 0, &face) == 0)
    {
        FT_UInt glyphIndex = 0;

        for (auto code = FT_Get_First_Char (face, &glyphIndex); glyphIndex != 0;
             code = FT_Get_Next_Char (face, code, &glyphIndex))
        {
            const auto character = (juce::juce_wchar) code;

            // FreeType yields codes in ascending order, so neighbours extend the last range: 65,
            // 66, 67, 97 become (65, 67) and (97, 97).
            if (! ranges.empty() && ranges.back().second + 1 == character)
                ranges.back().second = character;
            else
                ranges.emplace_back (character, character);
        }

        FT_Done_Face (face);
    }

    FT_Done_FreeType (library);
    std::sort (ranges.begin(), ranges.end());
}

bool GlyphCoverage::covers (juce::juce_wchar character) const noexcept
{
    const auto next = std::upper_bound (ranges.begin(), ranges.end(), character,
                                        [] (juce::juce_wchar c, const auto& range) { return c < range.first; });

    // Only the range before next can hold the character. For 70 in the ranges (65, 67) and (97,
    // 97) that is the first, and 70 > 67 means not covered.
    return next != ranges.begin() && character <= std::prev (next)->second;
}

bool GlyphCoverage::coversAll (const juce::String& text) const noexcept
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != '\n' && c != '\r' && c != '\t' && ! covers (c))
            return false;
    }

    return true;
}
