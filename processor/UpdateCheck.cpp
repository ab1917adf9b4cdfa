/*
 * Asks a server over HTTPS for the latest version, at most once per process and not within 24
 * hours of the last stamp. The starting call claims a process-wide flag, reads the stamp file and
 * hands the request to a worker thread. That thread writes the stamp, checks the answer and posts
 * a newer version to the message thread, where the processor's fields are set. The shared alive
 * flag tells the worker and the posted message whether the processor still exists.
 */
#include "processor/UpdateCheck.h"

#include "platform/AppDataFolder.h"
#include "platform/HttpsGet.h"
#include "processor/AmalgoraProcessor.h"
#include "processor/SmallFiles.h"
#include "processor/PluginInfo.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#ifndef AMALGORA_UPDATE_SERVER
 #define AMALGORA_UPDATE_SERVER "https://www.orvelle.com"
#endif

std::atomic<bool> updateCheckStarted { false };

namespace UpdateCheck
{
namespace
{
// The stamp is a few dozen bytes; anything much larger is not ours and is treated as missing.
constexpr juce::int64 maxStampBytes = 1024;
constexpr int maxVersionLength = 32;
constexpr int maxLinkLength = 2048;

juce::String environmentText (const char* name)
{
    if (const char* value = std::getenv (name))
        return juce::String::fromUTF8 (value).trim();

    return {};
}

bool hasOnlyVisibleCharacters (const juce::String& text)
{
    // Some URL parsers read a backslash as a slash and would end the host at another place than
    // httpsHost does, so it is refused along with spaces and control characters.
    for (auto c : text)
        if (c <= 0x20 || c == 0x7f || c == '\\')
            return false;

    return true;
}

// The host part of an https address (brackets removed for IPv6), or empty when there is none or
// when the address carries user information, which would let the text before '@' pose as the host.
juce::String httpsHost (const juce::String& address)
{
    if (! address.startsWithIgnoreCase ("https://") || ! hasOnlyVisibleCharacters (address))
        return {};

    // Eight is the length of the scheme prefix just checked. The authority ends at the first
    // slash, question mark or hash, so a colon or '@' in the path plays no part.
    const auto rest = address.substring (8);
    auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

    if (authority.containsChar ('@'))
        return {};

    if (authority.startsWithChar ('['))
    {
        // For [::1]:8443 the bracket closes at index 4 and the host is ::1. A missing bracket (-1)
        // and an empty pair (1) both give no host.
        const auto close = authority.indexOfChar (']');
        return close > 1 ? authority.substring (1, close) : juce::String();
    }

    return authority.upToFirstOccurrenceOf (":", false, false);
}

// A missing key is allowed and reads as empty, but a value of another type makes get throw, which
// ends in the catch block of runUpdateCheck.
std::string getStringOrEmpty (const nlohmann::json& document, const char* key)
{
    const auto found = document.find (key);
    return found == document.end() ? std::string() : found->get<std::string>();
}
} // namespace

juce::String serverAddress()
{
    const auto fromEnvironment = environmentText ("VRX_UPDATE_SERVER");
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (AMALGORA_UPDATE_SERVER);
}

bool isLoopbackServer (const juce::String& address)
{
    const auto host = httpsHost (address).toLowerCase();

    if (host == "localhost" || host == "::1")
        return true;

    // The digits-and-dots test keeps out a DNS name that merely begins with "127.".
    return host.startsWith ("127.") && host.containsOnly ("0123456789.");
}

juce::File testCertificateAuthorities (const juce::String& address)
{
    const auto path = environmentText ("VRX_UPDATE_TEST_CA_FILE");

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! isLoopbackServer (address))
        return {};

    return juce::File (path);
}

juce::File stampFile()
{
    const auto folder = AppDataFolder::productFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("update_check.json");
}

juce::String formatStampTime (juce::Time time)
{
    char text[48] {};
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%02d.%03d", time.getYear(), time.getMonth() + 1,
                   time.getDayOfMonth(), time.getHours(), time.getMinutes(), time.getSeconds(),
                   time.getMilliseconds());

    juce::String result (text);
    const int offsetMinutes = time.getUTCOffsetSeconds() / 60;

    if (offsetMinutes == 0)
        return result + "Z";

    // The sign belongs to the whole offset, so half-hour zones west of UTC keep their minus.
    const int magnitude = std::abs (offsetMinutes);
    // An offset of -210 minutes has magnitude 210, which gives -03:30. The buffer can be reused
    // because result already holds its own copy of the date and time.
    std::snprintf (text, sizeof (text), "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                   magnitude % 60);
    return result + juce::String (text);
}

bool isCheckDue (const juce::File& stamp, juce::int64 nowMs)
{
    juce::MemoryBlock bytes;

    if (! readSmallFile (stamp, maxStampBytes, bytes))
        return true;

    // JSON::parse returns a void value for malformed text, so a damaged stamp ends with an empty
    // lastCheck and the check is due.
    const auto parsed = juce::JSON::parse (juce::MemoryInputStream (bytes, false).readEntireStreamAsString());
    const auto lastCheck = parsed.isObject() ? parsed.getProperty ("lastCheck", {}).toString() : juce::String();

    if (lastCheck.isEmpty())
        return true;

    // An unreadable time reads as 1970, which is long enough ago.
    const auto stampMs = juce::Time::fromISO8601 (lastCheck).toMilliseconds();
    // A stamp one hour ahead of the clock gives -3600000 and is not due; it becomes due 25 hours
    // from now.
    const auto elapsed = static_cast<juce::int64> (static_cast<double> (nowMs - stampMs));
    return elapsed >= checkIntervalMs;
}

VersionInfo parseVersionDocument (const std::string& body)
{
    const auto document = nlohmann::json::parse (body, nullptr, true, false);

    if (! document.is_object())
        throw std::invalid_argument ("the version document is not an object");

    const auto latest = getStringOrEmpty (document, "latest");
    const auto url = getStringOrEmpty (document, "url");
    return { juce::String::fromUTF8 (latest.data(), (int) latest.size()),
             juce::String::fromUTF8 (url.data(), (int) url.size()) };
}

bool isAcceptableVersionText (const juce::String& latest)
{
    return latest.isNotEmpty() && latest.length() <= maxVersionLength
        && latest.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+_");
}

bool isNewerThanRunning (const juce::String& latest)
{
    // Natural order compares runs of digits as numbers, so 1.10.0 is newer than 1.9.0. An equal
    // version gives 0 and is not reported.
    return latest.compareNatural (PluginInfo::version, false) > 0;
}

juce::String safeDownloadLink (const juce::String& url)
{
    if (url.length() > maxLinkLength || httpsHost (url).isEmpty())
        return {};

    return url;
}
} // namespace UpdateCheck

//==================================================================================================
void AmalgoraProcessor::startUpdateCheckAsync()
{
    if (aliveFlag->load())
        startUpdateCheck();
}

void AmalgoraProcessor::startUpdateCheck()
{
    // Only one caller in the process can turn the flag from false to true. It is taken before the
    // stamp is read, so a check that is not yet due also uses up the process's one attempt.
    bool expected = false;

    if (! updateCheckStarted.compare_exchange_strong (expected, true))
        return;

    const auto stamp = UpdateCheck::stampFile();

    if (! UpdateCheck::isCheckDue (stamp, juce::Time::currentTimeMillis()))
        return;

    try
    {
        // The thread gets its own shared_ptr to the alive flag, so the flag can still be read
        // after the processor is gone.
        updateThreads.emplace_back (&AmalgoraProcessor::runUpdateCheck, this, aliveFlag, stamp);
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the check is skipped for this process, which the user never notices.
    }
}

void AmalgoraProcessor::runUpdateCheck (AmalgoraProcessor* processor, std::shared_ptr<std::atomic<bool>> alive,
                                        juce::File stampFile)
{
    // An exception that left a thread function would end the host process through std::terminate,
    // so everything is caught here.
    try
    {
        const auto server = UpdateCheck::serverAddress();

        HttpsGet::Request request;
        // Trailing slashes go first because versionPath begins with one.
        request.url = server.trimCharactersAtEnd ("/") + UpdateCheck::versionPath;
        request.certificateAuthorities = UpdateCheck::testCertificateAuthorities (server);
        request.shouldAbort = [alive] { return ! alive->load(); };

        const auto response = HttpsGet::get (request);

        // Abandoned because the instance went away: no answer was waited for, so it is not a check.
        if (response.abandoned && ! alive->load())
            return;

        // A failed attempt counts as a check too, so an unreachable server is not asked again all day.
        writeLastCheckStamp (stampFile);

        if (! response.connected || ! alive->load())
            return;

        if (response.body.empty() || ! alive->load())
            return;

        const auto version = UpdateCheck::parseVersionDocument (response.body);

        if (! UpdateCheck::isAcceptableVersionText (version.latest))
            return;

        // A refused link becomes empty, and the newer version is still delivered without it.
        if (UpdateCheck::isNewerThanRunning (version.latest) && alive->load())
        {
            juce::MessageManager::callAsync (
                [processor, alive, latest = version.latest, url = UpdateCheck::safeDownloadLink (version.url)]
                {
                    if (alive->load())
                        processor->deliverUpdateResult (latest, url);
                });
        }
    }
    catch (...)
    {
        // A document that does not parse arrives here. Writing the stamp may throw as well, hence
        // the second try block.
        try
        {
            writeLastCheckStamp (stampFile);
        }
        catch (...)
        {
        }
    }
}

void AmalgoraProcessor::writeLastCheckStamp (const juce::File& stampFile)
{
    if (stampFile == juce::File())
        return;

    stampFile.getParentDirectory().createDirectory();

    // release hands the object over to the var, which owns it by reference count; a unique_ptr
    // that kept it would delete it a second time.
    auto stamp = std::make_unique<juce::DynamicObject>();
    stamp->setProperty ("lastCheck", UpdateCheck::formatStampTime (juce::Time::getCurrentTime()));

    // Through a temporary file that replaces the stamp only when it is whole (JUCE's own text writer
    // misses a short last write).
    replaceFileWithText (stampFile, juce::JSON::toString (juce::var (stamp.release()), false));
}

void AmalgoraProcessor::deliverUpdateResult (const juce::String& latest, const juce::String& url)
{
    if (! aliveFlag->load())
        return;

    // updateAvailable is stored last, so a thread that reads it as true also sees both strings.
    latestVersion = latest;
    updateUrl = url;
    updateAvailable.store (true);
}
