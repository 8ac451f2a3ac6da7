// The preview's work that the media decide the cost of (reading a file's
// bytes from its source, decoding its picture, making a page of its text,
// making the media copy) runs here, never on the GUI thread. The newest job
// wins and never waits for an older one: starting a job tells the one
// before it to stop and drops what it would have shown, and a job that
// cannot stop at once (a read a failing device holds, a page the HTML
// reader takes long over) is left to end on its own thread, unwaited. A job
// holds copies of what it needs, never a pointer to a window, so it can
// outlive the window that started it.
#pragma once

#include <QObject>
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
    // newer job, Stop or the worker's end came first.
    using Done = std::function<void()>;

    explicit PreviewWorker(QObject *parent = nullptr);
    // Stops the job under way and drops its done; does not wait for it.
    ~PreviewWorker() override;

    // Stops the job before (its done is dropped), then runs job and done.
    void Start(Job job, Done done);
    // The job under way stops and its done is dropped.
    void Stop();
    // A job was started whose done has neither run nor been dropped.
    bool Pending() const { return m_pending; }
    // Waits until the last job started has ended (for the tests).
    void WaitForIdle();

    struct Link;
    struct Run;

private:
    std::shared_ptr<Link> m_link;
    std::shared_ptr<Run> m_run;
    uint64_t m_generation = 0;
    bool m_pending = false;
};

// Runs work on one of the preview's threads at once, whatever runs on the
// others; nothing waits for it.
void RunPreviewThread(std::function<void()> work);
// Waits up to ms milliseconds until nothing runs on the preview's threads;
// true when nothing does. At the program's end: a preview still under way
// then holds nothing that must be kept.
bool WaitForPreviewThreads(int ms);
