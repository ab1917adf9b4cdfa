#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

// A bounded HTTPS GET: only https is spoken, redirects included; the connection, the whole transfer
// and the body size all have limits, and the caller can abandon the request at any moment. Peer
// certificates and host names are always verified.
namespace HttpsGet
{
struct Request
{
    juce::String url;
    int connectTimeoutMs = 3000;
    int totalTimeoutMs = 10000;
    int maxRedirects = 5;
    size_t maxBodyBytes = 65536;

    // A PEM file of certificate authorities to trust instead of the system's; empty for the system's.
    juce::File certificateAuthorities;

    // Polled about every 50 ms while the request runs; returning true abandons it.
    std::function<bool()> shouldAbort;
};

struct Response
{
    // A server answered with an HTTP status (after any redirects).
    bool connected = false;

    // The whole body arrived within every limit with a 2xx status.
    bool complete = false;

    // The caller's shouldAbort ended the request.
    bool abandoned = false;

    long status = 0;
    std::string body;
};

Response get (const Request& request);
}
