#include "models/ModelWorker.h"

#include "diagnostics/DiagnosticsLogger.h"

ModelWorker::~ModelWorker()
{
    stop();
}

void ModelWorker::start()
{
    if (workerThread.joinable())
        return;

    workerStop = false;
    workerThread = std::thread ([this] { threadLoop(); });
}

void ModelWorker::stop()
{
    workerStop = true;
    workerStart.signal();

    if (workerThread.joinable())
        workerThread.join();
}

void ModelWorker::submit (Job job)
{
    workerJob = std::move (job);
    ranInline = ! workerThread.joinable();

    if (ranInline)
    {
        runJob();
        return;
    }

    workerStart.signal();
}

void ModelWorker::wait()
{
    if (ranInline)
    {
        ranInline = false;
        return;
    }

    auto& logger = DiagnosticsLogger::getInstance();

    if (! logger.enabled.load (std::memory_order_relaxed))
    {
        workerDone.wait (-1);
        return;
    }

    const double started = logger.now();
    workerDone.wait (-1);
    logger.record (DiagRecordKind::filmWait, (float) ((logger.now() - started) * 1000.0), 0.0f);
}

void ModelWorker::threadLoop()
{
    for (;;)
    {
        workerStart.wait (-1);

        if (workerStop)
            return;

        runJob();
        workerDone.signal();
    }
}

void ModelWorker::runJob() noexcept
{
    if (! workerJob)
        return;

    try
    {
        workerJob();
    }
    catch (...)
    {
        // A failing job must not leave the waiting audio thread stuck or take the host down.
    }
}
