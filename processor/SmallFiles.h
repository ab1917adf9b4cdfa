#pragma once

#include <juce_core/juce_core.h>

// Small files of ours in the user's folder (presets, the update-check stamp). Anything may stand under
// their names, so they are read and written with care.

// Reads the file whole into `bytes` when it is a regular file, or a link to one, of at most maxBytes.
// Opening a pipe waits for a writer, and a device such as /dev/zero never ends: either would hang the
// caller. Returns false, with `bytes` empty, for anything else.
bool readSmallFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

// Replaces the file with the text, as UTF-8. The text goes to a temporary file beside the file first,
// which replaces it only when every byte reached the disk, so a full disk leaves the old file whole. When
// the name is a link to a regular file, the file it leads to is replaced and the link stays; a folder is
// never replaced. Returns true when the file holds the text.
bool replaceFileWithText (const juce::File& target, const juce::String& text);
