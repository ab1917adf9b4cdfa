#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <string>

// Set by the first start of the update check in the process and never cleared while the module is loaded.
extern std::atomic<bool> updateCheckStarted;

// The parts of the update check that do not need a processor.
namespace UpdateCheck
{
inline constexpr const char* versionPath = "/api/amalgora/version.json";
inline constexpr juce::int64 checkIntervalMs = 86400000;

// Base address of the update server: $VRX_UPDATE_SERVER when set, else the address compiled in.
juce::String serverAddress();

// The certificate authorities a loopback test server may be trusted through ($VRX_UPDATE_TEST_CA_FILE).
// Honoured only for a loopback server, so it cannot weaken the check against the real one.
juce::File testCertificateAuthorities (const juce::String& serverAddress);

bool isLoopbackServer (const juce::String& serverAddress);

// "update_check.json" in the product folder, or File() when there is no application-data folder.
juce::File stampFile();

// Local time as ISO 8601 with milliseconds and the UTC offset ("Z" when it is zero).
juce::String formatStampTime (juce::Time time);

// True unless the stamp names a time less than 24 hours before now (or after it).
bool isCheckDue (const juce::File& stamp, juce::int64 nowMs);

struct VersionInfo
{
    juce::String latest;
    juce::String url;
};

// Reads the server's version document. Throws for text that is not JSON, a value that is not an object
// and keys that are not strings, like the JSON library it uses.
VersionInfo parseVersionDocument (const std::string& body);

// A version text is shown to the user, so only a short run of plain characters is accepted.
bool isAcceptableVersionText (const juce::String& latest);

// Whether latest names a newer version than the running one, by natural comparison without case.
bool isNewerThanRunning (const juce::String& latest);

// The download link if it is a well-formed https address, else empty.
juce::String safeDownloadLink (const juce::String& url);
}
