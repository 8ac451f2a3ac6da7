// Counts the opens of files, whoever opens them (the sector reader, the
// source checks, the device enumeration), as the kernel reports them through
// inotify: a test of how often a refresh or a scan opens a source needs no
// hook in the code it tests.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class OpenWatch
{
public:
    // Watches each path (files that exist); isValid() false when one cannot
    // be watched.
    explicit OpenWatch(const QStringList &paths);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool isValid() const { return m_fd >= 0 && m_watches.size() == m_paths.size(); }
    // Opens of path since the watch began or the last reset(). Two opens of
    // the same file with no close between them count once (the kernel
    // merges the like events), so the count is exact for opens that each
    // close before the next.
    int opens(const QString &path);
    void reset();

private:
    void drain();

    int m_fd = -1;
    QStringList m_paths;
    QHash<int, QString> m_watches;   // watch descriptor -> path
    QHash<QString, int> m_opens;
};
