#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

// The hover help's texts by key: an English paragraph, a blank line ("\n\n"), then the same in Japanese.
// Neither paragraph holds a line break of its own, so the first line break of a text starts the blank line.
// Built on the first call (safe from several threads at once) and never changed afterwards.
const std::unordered_map<juce::String, juce::String>& helpTextTable();
