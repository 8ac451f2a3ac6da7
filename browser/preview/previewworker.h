// The preview's work that the media decide the cost of (reading a file's
// bytes from its source, decoding its picture, making the media copy) runs
// here, on one thread of its own, never on the GUI thread. One job at a
// time and the newest wins: starting a job tells the one before it to stop
// and drops what it would have shown. A job holds copies of what it needs,
// never a pointer to a window.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class PreviewWorker : public QObject
{
    Q_OBJECT
public:
    // Runs off the GUI thread; polls stop between pieces of its work and
    // ends soon once it is set.
    using Job = std::function<void(const std::atomic<bool> &stop)>;
    // Runs on the worker object's thread once the job has ended, unless a
    // newer job or Stop came first.
    using Done = std::function<void()>;

    explicit PreviewWorker(QObject *parent = nullptr);
    // Stops the job under way and waits for it to end.
    ~PreviewWorker() override;

    // Stops the job before (its done is dropped), then runs job and done.
    void Start(Job job, Done done);
    // The job under way stops and its done is dropped; jobs not begun yet
    // never run.
    void Stop();
    // A job was started whose done has neither run nor been dropped.
    bool Pending() const { return m_pending; }
    // Waits until no job runs (for the tests and the window's end).
    void WaitForIdle();

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stop;
    uint64_t m_generation = 0;
    bool m_pending = false;
};
