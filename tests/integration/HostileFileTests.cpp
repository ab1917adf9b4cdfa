// What the plug-in finds in the user's preset folder is not always a file it wrote: a user may link a
// preset from elsewhere, and anything may stand under a preset's name.

#include "BundleUnderTest.h"

#include "support/TestHome.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File presetFolder()
{
    return TestHome::appDataFolder().getChildFile ("Orvelle").getChildFile ("VRX-707").getChildFile ("Presets");
}

juce::String presetWithHysteresis (const char* value)
{
    return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters><PARAM id=\"hysteresis\" value=\"")
           + value + "\"/></Parameters>";
}

bool isPipe (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

// Stands ready at a pipe: the moment the plug-in opens it for reading (which alone would wait for a
// writer for ever), opens and closes it, so the plug-in reads an empty file and goes on. `stop` tells
// whether that happened.
class PipeWriter
{
public:
    explicit PipeWriter (const juce::File& pipeToWatch) : pipe (pipeToWatch), writer ([this] { run(); }) {}

    ~PipeWriter() { stop(); }

    bool stop()
    {
        done.store (true);

        if (writer.joinable())
            writer.join();

        return opened.load();
    }

private:
    void run()
    {
        while (! done.load())
        {
            // Fails at once while no reader has the pipe open. The plug-in may meanwhile have replaced the
            // pipe with a file of its own (an update check writes its stamp), which opens at once and says
            // nothing about a reader.
            if (const int descriptor = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); descriptor >= 0)
            {
                struct stat info {};

                if (::fstat (descriptor, &info) == 0 && S_ISFIFO (info.st_mode))
                    opened.store (true);

                ::close (descriptor);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    juce::File pipe;
    std::atomic<bool> done { false }, opened { false };
    std::thread writer;
};

void makePipe (const juce::File& path)
{
    ASSERT_EQ (::mkfifo (path.getFullPathName().toRawUTF8(), 0600), 0);
}

// Loads the bundle, with a writer standing ready when the user default is a pipe. Returns whether the
// plug-in opened a pipe.
bool loadOpensPipe (const juce::File& pipe, std::unique_ptr<AmalgoraHost::PluginHost>& host)
{
    if (! isPipe (pipe))
    {
        host = BundleUnderTest::load();
        return false;
    }

    PipeWriter writer (pipe);
    host = BundleUnderTest::load();
    return writer.stop();
}

TEST (HostileFiles, TheUserDefaultIsReadOnlyWhenItIsARegularFileOrALinkToOne)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& userDefault, const juce::File& elsewhere)> make;
        const char* hysteresis;
    };

    const Case cases[] {
        { "a link to a preset kept elsewhere",
          [] (const juce::File& userDefault, const juce::File& elsewhere)
          {
              ASSERT_TRUE (elsewhere.replaceWithText (presetWithHysteresis ("7.5")));
              ASSERT_TRUE (elsewhere.createSymbolicLink (userDefault, true));
          },
          "7.5" },
        { "a pipe", [] (const juce::File& userDefault, const juce::File&) { makePipe (userDefault); }, "2.5" },
        { "a link to a pipe",
          [] (const juce::File& userDefault, const juce::File& elsewhere)
          {
              makePipe (elsewhere);
              ASSERT_TRUE (elsewhere.createSymbolicLink (userDefault, true));
          },
          "2.5" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestHome::wipe();
        ASSERT_TRUE (presetFolder().createDirectory());
        const auto userDefault = presetFolder().getChildFile ("User Default.orvp");
        const auto elsewhere = TestHome::folder().getChildFile ("dotfiles").getChildFile ("amalgora.orvp");
        ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory());
        c.make (userDefault, elsewhere);

        std::unique_ptr<AmalgoraHost::PluginHost> host;
        const bool opened = loadOpensPipe (userDefault, host);
        ASSERT_NE (host, nullptr);
        EXPECT_FALSE (opened) << "the plug-in waited on a pipe";
        EXPECT_EQ (host->findParameter ("hysteresis")->getCurrentValueAsText(), c.hysteresis);
    }

    TestHome::wipe();
}
// The plug-in reads its update-check stamp on its own message thread just after it is created. The
// command-line host creates the plug-in twice in `info`, and the second creation waits for that thread, so
// a stamp that blocks the reading hangs the host. Each row runs in a process of its own, as a process
// checks only once.
TEST (HostileFiles, TheUpdateCheckStampIsReadOnlyWhenItIsARegularFileOrALinkToOne)
{
    for (const bool throughLink : { false, true })
    {
        SCOPED_TRACE (throughLink ? "a link to a pipe" : "a pipe");
        TestHome::wipe();
        const auto productFolder = TestHome::appDataFolder().getChildFile ("Orvelle").getChildFile ("VRX-707");
        const auto stamp = productFolder.getChildFile ("update_check.json");
        const auto elsewhere = TestHome::folder().getChildFile ("dotfiles").getChildFile ("update_check.json");
        ASSERT_TRUE (productFolder.createDirectory());
        ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory());
        const auto pipe = throughLink ? elsewhere : stamp;
        makePipe (pipe);

        if (throughLink)
        {
            ASSERT_TRUE (elsewhere.createSymbolicLink (stamp, true));
        }

        PipeWriter writer (pipe);
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (juce::StringArray { AMALGORA_HOST_EXECUTABLE, "info",
                                                        BundleUnderTest::bundle().getFullPathName() },
                                    juce::ChildProcess::wantStdErr));
        const auto errors = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        EXPECT_EQ (process.getExitCode(), 0u) << errors;
        EXPECT_FALSE (writer.stop()) << "the plug-in waited on a pipe";
    }

    TestHome::wipe();
}
} // namespace
