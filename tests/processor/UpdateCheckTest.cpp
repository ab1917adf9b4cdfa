/*
 * Tests the update check, which runs once per process, against a local HTTPS server, a listener
 * that never answers and a closed port, and tests the stamp file that keeps checks a day apart.
 * The server address and the test certificate reach the processor through environment variables,
 * which the fixtures set and put back. The flag updateCheckStarted is shared by the whole process,
 * so it must be clear before a check that is meant to run. The stamp file shows that a request has
 * ended; after that the thread is joined and posted messages are flushed before the results are
 * read.
 */
#include <gtest/gtest.h>

#include "platform/HttpsGet.h"
#include "processor/AmalgoraProcessor.h"
#include "processor/UpdateCheck.h"
#include "support/LocalHttpsServer.h"
#include "support/TestHome.h"

#include "ProcessorTestSupport.h"

#include "MessageLoopWaits.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace
{
// Every test process sends its update checks here unless a test points them at its own server.
constexpr const char* closedLoopbackServer = "https://127.0.0.1:9";

// Must be the path that the processor itself writes to, or runCheck would wait for a file that
// does not come.
juce::File stamp()
{
    return TestHome::appDataFolder().getChildFile ("Orvelle/VRX-707/update_check.json");
}

// What one check left behind in the processor. If started is false, no thread was launched and the
// other fields keep their defaults.
struct Outcome
{
    bool started = false;
    bool notified = false;
    juce::String latest, url;
};

// Runs one whole check of this processor: starts it, waits (bounded) for the request to end, joins the
// thread and lets the result call arrive.
Outcome runCheck (AmalgoraProcessor& processor)
{
    // Removes both things that could hold the check back, the used-up flag and a fresh stamp. With
    // the old stamp gone, a new one also proves that this request has ended.
    updateCheckStarted.store (false);
    stamp().deleteFile();
    // Called directly, ahead of the start call that construction posts. That one runs in the flush
    // below and finds the flag already set.
    processor.startUpdateCheck();

    Outcome outcome;
    outcome.started = ! processor.updateThreads.empty();

    if (! outcome.started)
        return outcome;

    // Eight seconds cover the 3 s connection limit with room for a slow machine.
    const bool finished = waitUntil ([] { return stamp().existsAsFile(); }, 8000);

    if (! finished)
        processor.aliveFlag->store (false);  // lets the thread give up, so the join below cannot hang

    // The stamp does not prove that the thread is done. Joining it makes sure that its result call
    // is queued before the flush; otherwise the fields below could be read too early.
    for (auto& thread : processor.updateThreads)
        if (thread.joinable())
            thread.join();

    EXPECT_TRUE (finished) << "the request did not end";
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());

    outcome.notified = processor.updateAvailable.load();
    outcome.latest = processor.latestVersion;
    outcome.url = processor.updateUrl;
    return outcome;
}

class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A stamp or a set flag left by an earlier test would keep the check from starting.
        TestHome::wipe();
        updateCheckStarted.store (false);
    }

    // The server variable goes back to the closed port instead of being removed, so a later test
    // that sets no server still stays on loopback.
    void TearDown() override
    {
        ::setenv ("VRX_UPDATE_SERVER", closedLoopbackServer, 1);
        ::unsetenv ("VRX_UPDATE_TEST_CA_FILE");
        updateCheckStarted.store (false);
    }
};

// The server lives for the whole suite, and SetUp only asks it to stop redirecting. A test that
// depends on the answer therefore has to serve its own first.
class UpdateCheckAgainstLocalServer : public UpdateCheckTest
{
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<LocalHttpsServer>();
        // Kept for SetUp, where the failed assertion stops a test before its body runs.
        serverRunning = server->start();
    }

    static void TearDownTestSuite()
    {
        server->stop();
        server.reset();
    }

    void SetUp() override
    {
        UpdateCheckTest::SetUp();
        ASSERT_TRUE (serverRunning) << "the local HTTPS server did not start";
        ::setenv ("VRX_UPDATE_SERVER", server->address().toRawUTF8(), 1);
        ::setenv ("VRX_UPDATE_TEST_CA_FILE", server->certificate().getFullPathName().toRawUTF8(), 1);
        server->stopRedirecting();
    }

    static inline std::unique_ptr<LocalHttpsServer> server;
    static inline bool serverRunning = false;
};

// A loopback port that takes connections into its backlog and never answers them.
class SilentListener
{
public:
    // Port 0 lets the system pick a free port, so runs side by side do not collide. address()
    // reads the chosen port afterwards.
    SilentListener() { listening = socket.createListener (0, "127.0.0.1"); }

    juce::String address() const { return "https://127.0.0.1:" + juce::String (socket.getBoundPort()); }

    // True once a client's connection waits to be accepted (the system completes it without us).
    bool connectionWaiting (int timeoutMs) { return socket.waitUntilReady (true, timeoutMs) == 1; }

    bool listening = false;

private:
    juce::StreamingSocket socket;
};

// A body to serve and what the processor should hold after reading it. In a row with notified set,
// an empty url means that the version counts but the link was missing or refused.
struct ServerAnswer
{
    const char* name;
    std::string body;
    bool notified;
    const char* latest;
    const char* url;
};
} // namespace

//==================================================================================================
TEST_F (UpdateCheckAgainstLocalServer, NoticeOnlyForANewerVersionAndOnlyWithAnHttpsLink)
{
    // The oversized answer is well-formed and names a newer version, so only its length can
    // explain the missing notice.
    const std::string padding (200000, 'x');
    // Versions compare as numbers, part by part, with a missing part counting as zero: 1.10.0 is
    // newer than 1.7.0 although it sorts before it as text, and 1.7 equals 1.7.0. A link of the
    // wrong form costs only the link, but a url that is not a string rejects the whole answer.
    const ServerAnswer answers[] {
        { "patch release", R"({"latest":"1.7.1","url":"https://downloads.example/amalgora"})", true, "1.7.1",
          "https://downloads.example/amalgora" },
        { "two-digit minor", R"({"latest":"1.10.0","url":"https://downloads.example/a?b=1"})", true, "1.10.0",
          "https://downloads.example/a?b=1" },
        { "major release, other keys ignored", R"({"notes":"x","latest":"2.0","url":"https://d.example/"})", true,
          "2.0", "https://d.example/" },
        { "same version", R"({"latest":"1.7.0","url":"https://d.example/"})", false, "", "" },
        { "shorter same version", R"({"latest":"1.7","url":"https://d.example/"})", false, "", "" },
        { "older version", R"({"latest":"1.6.9","url":"https://d.example/"})", false, "", "" },
        { "no link", R"({"latest":"1.8.0"})", true, "1.8.0", "" },
        { "plain http link", R"({"latest":"1.8.0","url":"http://d.example/amalgora"})", true, "1.8.0", "" },
        { "script link", R"({"latest":"1.8.0","url":"javascript:void"})", true, "1.8.0", "" },
        { "link with user part", R"({"latest":"1.8.0","url":"https://d.example@evil.example/"})", true, "1.8.0", "" },
        { "link with a line break", R"({"latest":"1.8.0","url":"https://d.example/\nx"})", true, "1.8.0", "" },
        { "version is a number", R"({"latest":1.8,"url":"https://d.example/"})", false, "", "" },
        { "link is a number", R"({"latest":"1.8.0","url":5})", false, "", "" },
        { "version with markup", R"({"latest":"9.9<b>","url":"https://d.example/"})", false, "", "" },
        { "empty version", R"({"latest":"","url":"https://d.example/"})", false, "", "" },
        { "not an object", R"(["1.8.0"])", false, "", "" },
        { "error page", "<html><body>503</body></html>", false, "", "" },
        { "empty body", "", false, "", "" },
        { "oversized answer", R"({"latest":"1.8.0","pad":")" + padding + R"("})", false, "", "" },
    };

    for (const auto& answer : answers)
    {
        SCOPED_TRACE (answer.name);
        server->serve (juce::String::fromUTF8 (answer.body.data(), (int) answer.body.size()));

        // A new processor per row, since a notice from the row before could otherwise pass for
        // this one's.
        AmalgoraProcessor processor;
        const auto outcome = runCheck (processor);

        ASSERT_TRUE (outcome.started);
        // Unusable answers write the stamp too, so a server that sends nonsense is not asked again
        // at every start.
        EXPECT_TRUE (stamp().existsAsFile());
        EXPECT_EQ (outcome.notified, answer.notified);
        EXPECT_EQ (outcome.latest, juce::String (answer.latest));
        EXPECT_EQ (outcome.url, juce::String (answer.url));
    }
}

TEST_F (UpdateCheckAgainstLocalServer, RedirectsAreFollowedOnlyToHttpsAddresses)
{
    // The two answers carry different versions, so latest tells which one was read: 1.7.1 can only
    // come from the redirect target, 1.9.0 only from the answer set by serve.
    server->serveAt ("moved.json", R"({"latest":"1.7.1","url":"https://d.example/"})");
    server->serve (R"({"latest":"1.9.0","url":"https://d.example/"})");

    struct Case
    {
        juce::String target;
        bool notified;
        const char* latest;
    };

    // The HTTPS target must be followed. For both plain targets neither version may turn up, so
    // the check has to end without a notice rather than fall back to another answer.
    const Case cases[] { { server->address() + "/moved.json", true, "1.7.1" },
                         { server->plainAddress() + "/moved.json", false, "" },
                         { server->plainAddress() + "/api/amalgora/version.json", false, "" } };

    for (const auto& redirect : cases)
    {
        SCOPED_TRACE (redirect.target);
        server->redirectTo (redirect.target);

        AmalgoraProcessor processor;
        const auto outcome = runCheck (processor);
        EXPECT_EQ (outcome.notified, redirect.notified);
        EXPECT_EQ (outcome.latest, juce::String (redirect.latest));
    }
}

TEST_F (UpdateCheckAgainstLocalServer, AStalledAnswerEndsAtTheTransferLimit)
{
    // Goes straight to HttpsGet so that the total limit can be set to one second; the check's own
    // transfer limit is far longer.
    HttpsGet::Request request;
    request.url = server->address() + "/stall";
    request.certificateAuthorities = server->certificate();
    request.totalTimeoutMs = 1000;

    const auto before = juce::Time::getMillisecondCounterHiRes();
    const auto response = HttpsGet::get (request);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - before;

    // Connected but not complete tells a stalled transfer from a server that was never reached.
    // The bound of 3000 ms leaves slack above the limit of 1000 ms.
    EXPECT_TRUE (response.connected);
    EXPECT_FALSE (response.complete);
    EXPECT_TRUE (response.body.empty());
    EXPECT_LT (elapsed, 3000.0);
}

TEST_F (UpdateCheckAgainstLocalServer, UntrustedCertificateGivesNoNotice)
{
    // This answer would give a notice if it were accepted. With the certificate variable removed
    // below, nothing vouches for the server, so a missing notice comes from the refused
    // certificate.
    server->serve (R"({"latest":"1.8.0","url":"https://d.example/"})");
    ::unsetenv ("VRX_UPDATE_TEST_CA_FILE");

    AmalgoraProcessor processor;
    const auto outcome = runCheck (processor);
    EXPECT_TRUE (outcome.started);
    EXPECT_FALSE (outcome.notified);
    // A refused certificate ends the request like any other failure and so writes the stamp as
    // well.
    EXPECT_TRUE (stamp().existsAsFile());
}

TEST_F (UpdateCheckAgainstLocalServer, OnlyTheFirstStartCallOfTheProcessChecks)
{
    server->serve (R"({"latest":"1.7.1","url":"https://d.example/"})");

    // An instance gone before its start call runs does not use up the check.
    std::make_unique<AmalgoraProcessor>().reset();

    // Both constructors post a start call, and the flush runs them in order, so first takes the
    // flag and second finds it set.
    AmalgoraProcessor first, second;
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());

    ASSERT_EQ (first.updateThreads.size(), 1u);
    EXPECT_TRUE (second.updateThreads.empty());

    ASSERT_TRUE (waitUntil ([] { return stamp().existsAsFile(); }, 8000));
    first.updateThreads.front().join();
    // The earlier flush only started the request. This one delivers its result, which the join has
    // made sure is queued.
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());

    EXPECT_TRUE (first.updateAvailable.load());
    EXPECT_EQ (first.latestVersion, "1.7.1");
    EXPECT_FALSE (second.updateAvailable.load());

    // A later instance of the same process never checks again.
    AmalgoraProcessor third;
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());
    EXPECT_TRUE (third.updateThreads.empty());
}

//==================================================================================================
TEST_F (UpdateCheckTest, UnreachableServerWritesTheStampWithinTheConnectionTimeout)
{
    SilentListener silent;
    ASSERT_TRUE (silent.listening);

    // Two kinds of unreachable server: the closed port refuses the connection, while the silent
    // listener accepts it at the TCP level but never answers the TLS handshake, so that only the
    // connection limit ends the attempt.
    for (const auto& address : { juce::String (closedLoopbackServer), silent.address() })
    {
        SCOPED_TRACE (address);
        ::setenv ("VRX_UPDATE_SERVER", address.toRawUTF8(), 1);

        AmalgoraProcessor processor;
        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        const auto outcome = runCheck (processor);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startedAt;

        // The 3 s connection limit plus scheduling slack on a busy machine; far below the transfer limit.
        EXPECT_TRUE (outcome.started);
        EXPECT_FALSE (outcome.notified);
        EXPECT_TRUE (stamp().existsAsFile());
        EXPECT_LT (elapsed, 5000.0);
    }
}

TEST_F (UpdateCheckTest, DestroyingTheInstanceDuringTheRequestReturnsPromptly)
{
    SilentListener silent;
    ASSERT_TRUE (silent.listening);
    ::setenv ("VRX_UPDATE_SERVER", silent.address().toRawUTF8(), 1);

    auto processor = std::make_unique<AmalgoraProcessor>();
    processor->startUpdateCheck();
    ASSERT_EQ (processor->updateThreads.size(), 1u);
    // Waits until the connection sits in the backlog. Otherwise the processor could be destroyed
    // before the request began, and the timing below would prove nothing.
    ASSERT_TRUE (silent.connectionWaiting (10000)) << "the request did not reach the server";

    const auto before = juce::Time::getMillisecondCounterHiRes();
    // Destruction has to make the running request give up, not wait for it to time out.
    processor.reset();

    // Well inside the 3 s connection limit that the request would otherwise run into.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 1500.0);

    // The request got no answer, so the next process may check again.
    EXPECT_FALSE (stamp().existsAsFile());

    // Calls posted while the instance lived may still be queued. Running them now must not touch
    // the destroyed processor.
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());
}

TEST_F (UpdateCheckTest, StampYoungerThanADayMeansNoRequest)
{
    // One reading of the clock serves all cases and is passed to isCheckDue, so that the case of
    // exactly 24 h does not depend on how fast the test runs.
    const auto nowMs = juce::Time::currentTimeMillis();
    constexpr juce::int64 minute = 60000, hour = 60 * minute;

    struct Case
    {
        const char* name;
        juce::String content;  // empty: no stamp file
        bool due;
    };

    // The stamp text keeps milliseconds, so the age survives the way through the file without
    // rounding.
    auto stampAt = [] (juce::int64 ms)
    {
        return "{\r\n  \"lastCheck\": \"" + UpdateCheck::formatStampTime (juce::Time (ms)) + "\"\r\n}";
    };

    // A check is due from an age of 24 h on, so 23 h 59 min is too young and exactly 24 h is
    // enough. A time one hour ahead counts as young. Content that gives no time makes the check
    // due, so a damaged stamp cannot block checks for good. The oversized case holds the current
    // time and over 2400 bytes of padding (400 times 6), so only its size makes it due.
    const Case cases[] {
        { "no stamp", {}, true },
        { "23 h 59 min ago", stampAt (nowMs - 24 * hour + minute), false },
        { "exactly 24 h ago", stampAt (nowMs - 24 * hour), true },
        { "two days ago", stampAt (nowMs - 48 * hour), true },
        { "an hour in the future", stampAt (nowMs + hour), false },
        { "other keys beside it", R"({"x":1,"lastCheck":")" + UpdateCheck::formatStampTime (juce::Time (nowMs)) + "\"}",
          false },
        { "not JSON", "lastCheck: yesterday", true },
        { "not an object", R"(["2024-01-01T00:00:00.000Z"])", true },
        { "no lastCheck", R"({"last":"2024-01-01T00:00:00.000Z"})", true },
        { "unreadable time", R"({"lastCheck":"soon"})", true },
        { "oversized", "{\"lastCheck\":\"" + UpdateCheck::formatStampTime (juce::Time (nowMs)) + "\","
                           + juce::String::repeatedString ("\"k\":1,", 400) + "\"z\":0}",
          true },
    };

    for (const auto& stampCase : cases)
    {
        SCOPED_TRACE (stampCase.name);
        stamp().deleteFile();

        if (stampCase.content.isNotEmpty())
        {
            ASSERT_TRUE (stamp().getParentDirectory().createDirectory() && stamp().replaceWithText (stampCase.content));
        }

        EXPECT_EQ (UpdateCheck::isCheckDue (stamp(), nowMs), stampCase.due);
    }

    // A folder in the stamp's place is not a stamp.
    stamp().deleteFile();
    stamp().createDirectory();
    EXPECT_TRUE (UpdateCheck::isCheckDue (stamp(), nowMs));
    stamp().deleteRecursively();

    // The processor starts no thread when the stamp is fresh, and the flag stays used up.
    AmalgoraProcessor::writeLastCheckStamp (stamp());
    AmalgoraProcessor processor;
    processor.startUpdateCheck();
    EXPECT_TRUE (processor.updateThreads.empty());
    // The flag is used up even though the stamp kept the request from starting.
    EXPECT_TRUE (updateCheckStarted.load());

    AmalgoraProcessor later;
    // With the stamp gone, only the flag can still hold the check back.
    stamp().deleteFile();
    later.startUpdateCheck();
    EXPECT_TRUE (later.updateThreads.empty());
}

TEST_F (UpdateCheckTest, StampIsAJsonObjectWithTheLocalTimeInCrLfUtf8)
{
    // The two clock readings bracket the write, so the stamped time can be checked without being
    // known exactly.
    const auto before = juce::Time::currentTimeMillis();
    AmalgoraProcessor::writeLastCheckStamp (stamp());
    const auto after = juce::Time::currentTimeMillis();

    juce::MemoryBlock bytes;
    ASSERT_TRUE (stamp().loadFileAsData (bytes));
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());

    // Searching backwards from position 0 can match only at the very start, so leading bytes of
    // any kind fail here.
    EXPECT_NE (text.rfind ("{", 0), std::string::npos) << "no byte-order mark, the object comes first";
    EXPECT_NE (text.find ("\r\n"), std::string::npos);

    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
        {
            EXPECT_TRUE (i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }

    const auto parsed = juce::JSON::parse (juce::String (text));
    ASSERT_TRUE (parsed.isObject());
    ASSERT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);

    const auto lastCheck = parsed["lastCheck"].toString().toStdString();
    // Both Z and a numeric offset are allowed, because the test runs in whatever time zone the
    // machine has.
    EXPECT_TRUE (std::regex_match (lastCheck, std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))")))
        << lastCheck;

    // The comparison relies on the three decimals. A time cut to whole seconds could come out
    // earlier than the reading taken before the write.
    const auto written = juce::Time::fromISO8601 (lastCheck).toMilliseconds();
    EXPECT_GE (written, before);
    EXPECT_LE (written, after);

    // No temporary file is left beside it.
    EXPECT_EQ (stamp().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (UpdateCheckTest, AStampWriteCutShortLeavesTheOldStampWhole)
{
    // A stamp from two days ago; the new one has the same length.
    const auto old = "{\r\n  \"lastCheck\": \""
                   + UpdateCheck::formatStampTime (juce::Time (juce::Time::currentTimeMillis() - 48 * 3600000LL)) + "\"\r\n}";
    const auto size = (rlim_t) old.getNumBytesAsUTF8();
    ASSERT_TRUE (stamp().getParentDirectory().createDirectory() && stamp().replaceWithText (old));

    // Nothing written, cut in the middle, one byte short.
    for (const rlim_t room : { (rlim_t) 0, size / 2, size - 1 })
    {
        SCOPED_TRACE ("room for " + juce::String ((juce::int64) room) + " of " + juce::String ((juce::int64) size) + " bytes");

        {
            // The inner scope lifts the limit right after the write, so it does not affect the
            // checks and the test output that follow.
            ProcessorTest::ScopedFileSizeLimit fullDisk (room);
            AmalgoraProcessor::writeLastCheckStamp (stamp());
        }

        // Writing straight into the stamp would leave it empty or shortened here.
        EXPECT_EQ (stamp().loadFileAsString(), old);
        EXPECT_EQ (stamp().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
            << "a temporary file was left behind";
    }

    // The same call works once the limit is gone, so the failed writes above were due to the
    // limit. The check is no longer due because the two-day-old time has been replaced.
    AmalgoraProcessor::writeLastCheckStamp (stamp());
    EXPECT_FALSE (UpdateCheck::isCheckDue (stamp(), juce::Time::currentTimeMillis()));
}

TEST_F (UpdateCheckTest, StampTimeCarriesTheOffsetOfTheTimeZone)
{
    struct Case
    {
        const char* zone;
        const char* expected;
    };

    // 2024-03-05 06:07:08.009 UTC
    const juce::Time instant (1709618828009);
    // In these TZ strings the sign counts hours west of UTC, the reverse of the ISO form: IST-5:30
    // is ahead of UTC, so 06:07 becomes 11:37 with +05:30. XST+0:30 covers an offset below one
    // hour, where the hour part is 0 and cannot carry the minus: 06:07 becomes 05:37 with -00:30.
    const Case cases[] { { "UTC0", "2024-03-05T06:07:08.009Z" },
                         { "IST-5:30", "2024-03-05T11:37:08.009+05:30" },
                         { "NST+3:30", "2024-03-05T02:37:08.009-03:30" },
                         { "XST+0:30", "2024-03-05T05:37:08.009-00:30" },
                         { "EST+5", "2024-03-05T01:07:08.009-05:00" } };

    const char* previous = std::getenv ("TZ");
    // Copied because a later setenv may invalidate the text that getenv points to. The pointer
    // itself only tells whether TZ was set.
    const std::string saved = previous != nullptr ? previous : "";

    for (const auto& zone : cases)
    {
        SCOPED_TRACE (zone.zone);
        ::setenv ("TZ", zone.zone, 1);
        ::tzset();

        // Relies on the tzset call above; without it the C library may keep using the zone of the
        // case before.
        const auto text = UpdateCheck::formatStampTime (instant);
        EXPECT_EQ (text, zone.expected);
        // Reading the text back must give the same instant in each zone, which ties the local time
        // to its offset.
        EXPECT_EQ (juce::Time::fromISO8601 (text).toMilliseconds(), instant.toMilliseconds());
    }

    // An unset TZ differs from an empty one, so a variable that was missing is removed again
    // instead of being set to an empty text.
    if (previous != nullptr)
        ::setenv ("TZ", saved.c_str(), 1);
    else
        ::unsetenv ("TZ");

    ::tzset();
}

TEST (UpdateCheckAddresses, TestCertificatesAreTrustedOnlyForLoopbackServers)
{
    struct Case
    {
        const char* server;
        bool loopback;
    };

    const Case cases[] { { "https://127.0.0.1:8443", true },    { "https://localhost", true },
                         { "https://[::1]:9/", true },          { "https://127.8.9.10", true },
                         { "https://127.0.0.1.evil.example", false }, { "https://user@127.0.0.1", false },
                         { "https://www.example.com", false },  { "http://127.0.0.1", false },
                         { "https://10.0.0.1", false } };

    ::setenv ("VRX_UPDATE_TEST_CA_FILE", "/tmp/ca.pem", 1);

    // The certificate variable stays set for the whole loop, so the address alone decides whether
    // a file comes back.
    for (const auto& address : cases)
    {
        SCOPED_TRACE (address.server);
        EXPECT_EQ (UpdateCheck::isLoopbackServer (address.server), address.loopback);
        EXPECT_EQ (UpdateCheck::testCertificateAuthorities (address.server) != juce::File(), address.loopback);
    }

    ::unsetenv ("VRX_UPDATE_TEST_CA_FILE");
    // With the variable removed, even a loopback server gets no extra certificate.
    EXPECT_EQ (UpdateCheck::testCertificateAuthorities ("https://127.0.0.1"), juce::File());
}
