/*
 * Pumps the calling thread's event loop until a condition holds or time runs out, letting queued
 * signals from other threads arrive here; on success it drains the queue twice more before
 * returning, so the test sees what the work posted.
 */
#include "eventwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace eventwait {

bool ProcessEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Everything the work sent was posted before it ended.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return true;
}

bool WaitForWorker(QThread &worker, int timeoutMs)
{
    return ProcessEventsUntil([&worker] { return worker.isFinished(); }, timeoutMs);
}

} // namespace eventwait
