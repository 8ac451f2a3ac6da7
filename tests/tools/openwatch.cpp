/*
 * Counts inotify open events per watched path. The constructor adds one watch per path. opens()
 * and reset() first drain all pending events into the counts, so the counts are only current when
 * read through them.
 */
#include "openwatch.h"

#include <QFile>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

OpenWatch::OpenWatch(const QStringList &paths) : m_paths(paths)
{
    // Non-blocking, so drain's read returns an error instead of waiting once the queue is empty.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    for (const QString &path : paths) {
        // The closes keep two opens from reading as one.
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE_NOWRITE);
        if (wd >= 0)
            m_watches.insert(wd, path);
    }
}

OpenWatch::~OpenWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void OpenWatch::drain()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (const char *p = buffer; p < buffer + n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(p);
            // Events are variable-length records walked by their name length. A descriptor not in
            // m_watches counts under an empty path, and close events are read and skipped.
            if (event->mask & IN_OPEN)
                ++m_opens[m_watches.value(event->wd)];
            p += sizeof(struct inotify_event) + event->len;
        }
    }
}

int OpenWatch::opens(const QString &path)
{
    drain();
    return m_opens.value(path);
}

void OpenWatch::reset()
{
    drain();
    m_opens.clear();
}
