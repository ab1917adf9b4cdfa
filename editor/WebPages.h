#pragma once

#include "platform/DefaultBrowser.h"
#include "processor/PluginInfo.h"

#include <juce_core/juce_core.h>

// The maker's web pages that the window opens in the default browser.
namespace WebPages
{
inline juce::String manual() { return juce::String (PluginInfo::website) + "/manual/vrx-707-amalgora"; }
inline juce::String products() { return juce::String (PluginInfo::website) + "/products"; }

// Opens an address in the default browser; an empty address does nothing.
inline void open (const juce::String& address)
{
    if (address.isNotEmpty())
        DefaultBrowser::open (address);
}
} // namespace WebPages
