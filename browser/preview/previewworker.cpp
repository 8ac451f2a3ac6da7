#include "browser/preview/previewworker.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

namespace {

// The preview's threads, and how many of them run work. Made once and never
// deleted: work left running at a window's end goes on after it, and no
// destructor may wait for it.
struct PreviewThreads {
    QThreadPool *pool = nullptr;
    QMutex mutex;
    QWaitCondition idle;
    int running = 0;
};

PreviewThreads &previewThreads()
{
    static PreviewThreads *threads = [] {
        auto *made = new PreviewThreads;
        made->pool = new QThreadPool;
        // A thread for each job under way, stale ones too, so the newest
        // never queues behind them.
        made->pool->setMaxThreadCount(64);
        made->pool->setObjectName(QStringLiteral("preview"));
        return made;
    }();
    return *threads;
}

} // namespace

void RunPreviewThread(std::function<void()> work)
{
    PreviewThreads &threads = previewThreads();
    {
        QMutexLocker lock(&threads.mutex);
        ++threads.running;
    }
    threads.pool->start([&threads, work = std::move(work)]() mutable {
        {
            // What the work holds goes with it, before it counts as ended.
            std::function<void()> mine = std::move(work);
            work = nullptr;
            mine();
        }
        QMutexLocker lock(&threads.mutex);
        if (--threads.running == 0)
            threads.idle.wakeAll();
    });
}

bool WaitForPreviewThreads(int ms)
{
    PreviewThreads &threads = previewThreads();
    QDeadlineTimer deadline(ms);
    QMutexLocker lock(&threads.mutex);
    while (threads.running > 0)
        if (!threads.idle.wait(&threads.mutex, deadline))
            break;
    return threads.running == 0;
}

// Where a job hands its done over: the worker while it lives, nothing once
// it is gone. The lock keeps a hand-over and the worker's end apart.
struct PreviewWorker::Link {
    QMutex mutex;
    PreviewWorker *owner = nullptr;
};

// One job: told to stop, and tells when it has ended.
struct PreviewWorker::Run {
    std::atomic<bool> stop{false};
    QMutex mutex;
    QWaitCondition ended;
    bool done = false;
};

PreviewWorker::PreviewWorker(QObject *parent) : QObject(parent), m_link(std::make_shared<Link>())
{
    m_link->owner = this;
}

PreviewWorker::~PreviewWorker()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->owner = nullptr;
    }
    Stop();
}

void PreviewWorker::Stop()
{
    ++m_generation;
    m_pending = false;
    if (m_run)
        m_run->stop.store(true);
}

void PreviewWorker::WaitForIdle()
{
    if (!m_run)
        return;
    QMutexLocker lock(&m_run->mutex);
    while (!m_run->done)
        m_run->ended.wait(&m_run->mutex);
}

void PreviewWorker::Start(Job job, Done done)
{
    Stop();
    auto run = std::make_shared<Run>();
    m_run = run;
    m_pending = true;
    const uint64_t generation = m_generation;
    RunPreviewThread([run, link = m_link, generation, job = std::move(job), done = std::move(done)]() mutable {
        if (!run->stop.load())
            job(run->stop);
        job = nullptr;
        {
            QMutexLocker lock(&link->mutex);
            if (!run->stop.load() && link->owner) {
                // What done holds goes with the posted call: on the worker's
                // thread, or with the worker when it is deleted first.
                PreviewWorker *owner = link->owner;
                QMetaObject::invokeMethod(
                    owner,
                    [owner, generation, done = std::move(done)] {
                        if (generation != owner->m_generation)
                            return;
                        owner->m_pending = false;
                        done();
                    },
                    Qt::QueuedConnection);
            }
        }
        // A done that was dropped goes here, on this thread.
        done = nullptr;
        QMutexLocker lock(&run->mutex);
        run->done = true;
        run->ended.wakeAll();
    });
}
