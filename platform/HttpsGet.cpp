/*
 * Runs one HTTPS transfer to its end on the calling thread. get puts the request's limits on a
 * curl easy handle and drives it through a multi handle in short waits, while appendBody gathers
 * the body into the response by way of a BodySink. The body survives only a complete transfer; the
 * status and the flags tell how far any other one came. Curl's global set-up is the only state
 * that calls share.
 */
#include "platform/HttpsGet.h"

#include <curl/curl.h>

#include <memory>

namespace HttpsGet
{
namespace
{
constexpr int pollIntervalMs = 50;

// The static local makes the set-up run once even when several threads arrive together; the others
// wait for it.
void initialiseCurlOnce()
{
    // Never cleaned up: other code in the host process may use the library after us.
    static const auto result = curl_global_init (CURL_GLOBAL_DEFAULT);
    juce::ignoreUnused (result);
}

// Links appendBody to the running get: body points into that call's Response, and overflowed is
// read once the transfer is over.
struct BodySink
{
    std::string* body = nullptr;
    size_t limit = 0;
    bool overflowed = false;
};

size_t appendBody (char* data, size_t size, size_t count, void* userData)
{
    auto& sink = *static_cast<BodySink*> (userData);
    const size_t bytes = size * count;

    // The sink never holds more than limit, so the subtraction cannot wrap, whereas a sum could.
    // With a limit of 65536 and 65000 bytes held, 536 more fit and 537 end the transfer.
    if (bytes > sink.limit - sink.body->size())
    {
        // A short count makes curl end the transfer with an error.
        sink.overflowed = true;
        return 0;
    }

    sink.body->append (data, bytes);
    return bytes;
}

struct EasyDeleter
{
    void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
};

struct MultiDeleter
{
    void operator() (CURLM* handle) const { curl_multi_cleanup (handle); }
};
} // namespace

Response get (const Request& request)
{
    Response response;

    if (! request.url.startsWithIgnoreCase ("https://"))
        return response;

    initialiseCurlOnce();

    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());

    if (easy == nullptr || multi == nullptr)
        return response;

    BodySink sink { &response.body, request.maxBodyBytes, false };
    const auto caFile = request.certificateAuthorities.getFullPathName();
    auto* handle = easy.get();

    curl_easy_setopt (handle, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (handle, CURLOPT_MAXREDIRS, (long) request.maxRedirects);
    curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);
    curl_easy_setopt (handle, CURLOPT_TIMEOUT_MS, (long) request.totalTimeoutMs);
    // This refuses a body whose announced length is too large; appendBody enforces the same limit
    // on bytes that arrive unannounced.
    curl_easy_setopt (handle, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) request.maxBodyBytes);
    // Keeps curl from using signals for its timeouts, which would disturb a process with many
    // threads.
    curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt (handle, CURLOPT_WRITEDATA, &sink);

    if (request.certificateAuthorities != juce::File())
        curl_easy_setopt (handle, CURLOPT_CAINFO, caFile.toRawUTF8());

    if (curl_multi_add_handle (multi.get(), handle) != CURLM_OK)
        return response;

    // The multi interface lets the caller's abort flag be looked at while connecting, which a blocking
    // transfer would not.
    int running = 1;
    bool abandoned = false;

    while (running > 0)
    {
        // Asked before the first perform, so a flag that is already set ends the request before
        // any connection is tried.
        if (request.shouldAbort != nullptr && request.shouldAbort())
        {
            abandoned = true;
            break;
        }

        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
        {
            abandoned = true;
            break;
        }

        if (running > 0 && curl_multi_poll (multi.get(), nullptr, 0, pollIntervalMs, nullptr) != CURLM_OK)
        {
            abandoned = true;
            break;
        }
    }

    // Stays a failure unless curl reports this transfer as done, so a loop left early can never
    // count as success.
    CURLcode transferResult = CURLE_ABORTED_BY_CALLBACK;
    int messagesLeft = 0;

    while (auto* message = curl_multi_info_read (multi.get(), &messagesLeft))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            transferResult = message->data.result;

    long status = 0;
    curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);
    // The multi handle, declared last, is destroyed first, and curl wants easy handles detached
    // before that.
    curl_multi_remove_handle (multi.get(), handle);

    response.status = status;
    response.abandoned = abandoned;
    response.connected = status > 0;
    response.complete = ! abandoned && ! sink.overflowed && transferResult == CURLE_OK && status >= 200
                        && status < 300;

    // Drops partial bodies and error pages alike: a 404 gives connected true, complete false,
    // status 404 and an empty body.
    if (! response.complete)
        response.body.clear();

    return response;
}
} // namespace HttpsGet
