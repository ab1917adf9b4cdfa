#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// The set of characters a TrueType face maps to a glyph of its own, read once from the font's character map
// with FreeType (which JUCE links on Linux). JUCE 7 draws a character the face lacks as the face's "missing"
// glyph, so the editor asks this set which of its two built-in faces can draw a text.
class GlyphCoverage
{
public:
    GlyphCoverage() = default;
    // An unreadable font yields an empty set.
    GlyphCoverage (const void* fontData, size_t numBytes);

    bool covers (juce::juce_wchar character) const noexcept;
    // True when every character of the text is covered; line breaks and tabs count as covered.
    bool coversAll (const juce::String& text) const noexcept;
    bool isEmpty() const noexcept { return ranges.empty(); }

private:
    std::vector<std::pair<juce::juce_wchar, juce::juce_wchar>> ranges; // sorted, inclusive
};
