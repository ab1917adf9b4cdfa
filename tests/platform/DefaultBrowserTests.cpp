#include <gtest/gtest.h>

#include "platform/DefaultBrowser.h"
#include "support/StandInBrowser.h"
#include "support/TestHome.h"

#include <cerrno>

#include <sys/wait.h>

// The address goes to xdg-open as it is, one argument that no shell reads: an update's address comes from a
// server. Opening leaves this process no child, running or finished, to reap.
TEST (DefaultBrowser, HandsTheAddressOverWordForWordAndLeavesNoChildProcess)
{
    const auto mark = TestHome::folder().getChildFile ("shell-ran");
    const auto markPath = mark.getFullPathName();

    const juce::String addresses[] {
        "https://www.orvelle.com/manual/vrx-707-amalgora",
        "https://downloads.example/$(touch " + markPath + ")",
        "https://downloads.example/`touch " + markPath + "`",
        "https://downloads.example/?a=\"1\";touch${IFS}" + markPath + "&b='2' -c",
    };

    for (const auto& address : addresses)
    {
        mark.deleteFile();
        StandInBrowser browser;
        ASSERT_TRUE (browser.isReady());
        EXPECT_TRUE (DefaultBrowser::open (address)) << address;
        EXPECT_EQ (browser.addresses(), juce::StringArray (address));
        EXPECT_FALSE (mark.exists()) << "a shell ran part of " << address;

        errno = 0;
        EXPECT_EQ (waitpid (-1, nullptr, WNOHANG), -1) << "a child process is left after opening " << address;
        EXPECT_EQ (errno, ECHILD);
    }
}
