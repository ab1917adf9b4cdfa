#pragma once

#include <juce_core/juce_core.h>

// Replaces a small file of ours (a preset, a time stamp) with the text, as UTF-8. The text goes to a
// temporary file beside the file first, which replaces it only when every byte reached the disk, so a
// full disk leaves the old file whole. When the name is a link to a regular file, the file it leads to is
// replaced and the link stays; a folder is never replaced. Returns true when the file holds the text.
bool replaceFileWithText (const juce::File& target, const juce::String& text);
