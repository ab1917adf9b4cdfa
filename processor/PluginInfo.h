#pragma once

// Identity of the plug-in as hosts, logs and the About box show it.
namespace PluginInfo
{
inline constexpr const char* name = "VRX-707 Amalgora";
inline constexpr const char* vendor = "Orvelle";
inline constexpr const char* developer = "Orvelle Audio";
inline constexpr const char* website = "https://www.orvelle.com";
inline constexpr const char* version = "1.7.0";
inline constexpr int buildNumber = 438;
}
