#include "browser/preview/previewworker.h"

#include <QMetaObject>
#include <QPointer>

PreviewWorker::PreviewWorker(QObject *parent) : QObject(parent)
{
    // One job at a time: a stopped job ends before the next one reads, so
    // the memory of no more than one preview is held.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("preview"));
}

PreviewWorker::~PreviewWorker()
{
    Stop();
    m_pool.waitForDone();
}

void PreviewWorker::Stop()
{
    ++m_generation;
    m_pending = false;
    if (m_stop)
        m_stop->store(true);
    m_stop.reset();
    m_pool.clear();
}

void PreviewWorker::WaitForIdle()
{
    m_pool.waitForDone();
}

void PreviewWorker::Start(Job job, Done done)
{
    Stop();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stop = stop;
    m_pending = true;
    const uint64_t generation = m_generation;
    m_pool.start([this, stop, generation, job = std::move(job), done = std::move(done)]() mutable {
        if (!stop->load())
            job(*stop);
        if (stop->load())
            return;
        // What done holds goes with the posted call: on this object's
        // thread, or with the object when it is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this, generation, done = std::move(done)] {
                if (generation != m_generation)
                    return;
                m_pending = false;
                done();
            },
            Qt::QueuedConnection);
    });
}
