#pragma once

#include "processor/PluginInfo.h"

#include <juce_core/juce_core.h>

// The maker's web pages that the window opens in the default browser.
namespace WebPages
{
inline juce::String manual() { return juce::String (PluginInfo::website) + "/manual/vrx-707-amalgora"; }

// Opens an address in the default browser; an empty address does nothing.
inline void open (const juce::String& address)
{
    if (address.isNotEmpty())
        juce::URL (address).launchInDefaultBrowser();
}
} // namespace WebPages
