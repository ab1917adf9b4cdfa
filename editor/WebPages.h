#pragma once

#include <juce_core/juce_core.h>

// The maker's web pages that the window opens in the default browser.
namespace WebPages
{
inline constexpr const char* makerSite = "https://www.orvelle.com";
inline constexpr const char* productsPath = "/products";
inline constexpr const char* manualPath = "/manual/vrx-707-amalgora";

inline juce::String products() { return juce::String (makerSite) + productsPath; }
inline juce::String manual() { return juce::String (makerSite) + manualPath; }

// Opens an address in the default browser; an empty address does nothing.
inline void open (const juce::String& address)
{
    if (address.isNotEmpty())
        juce::URL (address).launchInDefaultBrowser();
}
} // namespace WebPages
