#pragma once

#include "platform/ThreadSampler.h"

#include <atomic>
#include <functional>
#include <thread>

// A thread that runs a body until told to stop and tells its operating-system id, so that tests can
// sample it. The body must return soon after `stop` is set.
class SampledThread
{
public:
    explicit SampledThread (std::function<void (const std::atomic<bool>& stop)> body)
        : thread ([this, body = std::move (body)]
                  {
                      id.store (ThreadSampler::currentThreadId());
                      body (stop);
                  })
    {
        while (id.load() == 0)
            std::this_thread::yield();
    }

    ~SampledThread() { finish(); }

    void finish()
    {
        stop.store (true);

        if (thread.joinable())
            thread.join();
    }

    std::uint32_t getId() const noexcept { return id.load(); }

private:
    std::atomic<bool> stop { false };
    std::atomic<std::uint32_t> id { 0 };
    std::thread thread;
};
