#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Polls a condition every few milliseconds until it holds or the time is up.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

// A throwaway HTTPS server on 127.0.0.1 with a self-signed certificate made for this run, serving the
// version document from a folder; beside it a plain-HTTP server on another port. Python's own servers do
// the work; the script ends itself when the test process goes away or after five minutes.
class LocalHttpsServer
{
public:
    bool start();
    void stop();

    void serve (const juce::String& body) const
    {
        folder.getChildFile ("www/api/amalgora/version.json").replaceWithText (body);
    }

    void serveAt (const juce::String& relativePath, const juce::String& body) const
    {
        folder.getChildFile ("www").getChildFile (relativePath).replaceWithText (body);
    }

    // Answers the version path with a redirect to target from now on.
    void redirectTo (const juce::String& target) const
    {
        folder.getChildFile ("www/redirect").replaceWithText (target);
    }

    void stopRedirecting() const { folder.getChildFile ("www/redirect").deleteFile(); }

    juce::String address() const { return "https://127.0.0.1:" + juce::String (securePort); }
    juce::String plainAddress() const { return "http://127.0.0.1:" + juce::String (plainPort); }
    juce::File certificate() const { return folder.getChildFile ("cert.pem"); }

private:
    juce::File key() const { return folder.getChildFile ("key.pem"); }

    juce::File folder;
    juce::ChildProcess server;
    int securePort = 0, plainPort = 0;
};
