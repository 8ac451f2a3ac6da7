// Waiting in a test for work that reports through queued signals: events keep
// flowing while it runs (a worker's folder requests are carried out here), and
// what it posted before it ended is delivered before the wait returns.
#pragma once

#include <functional>

class QThread;

namespace eventwait {

// Until done answers true; false when it does not within timeoutMs.
bool ProcessEventsUntil(const std::function<bool()> &done, int timeoutMs = 30000);
// Until worker has finished.
bool WaitForWorker(QThread &worker, int timeoutMs = 30000);

} // namespace eventwait
