// A disk image attached read-only as a real loop device for one test, the
// way the README tells a user to (losetup -r -f --show), and detached again
// whatever happens.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The path of a system tool, also where /usr/sbin and /sbin are not on the
// PATH; empty when it is not installed.
QString FindSystemTool(const QString &name);
// Runs program to its end (a minute at most); true when it exits with 0,
// its standard output then in *output.
bool RunTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

class AttachedLoop
{
public:
    // Why loop devices cannot be attached here (not root, no losetup, no
    // /dev/loop-control); empty when they can.
    static QString Unavailable();

    // Attaches image; device() stays empty when that fails. Besides the
    // detach in the destructor, the device is made to clear itself when the
    // last descriptor on it closes (this object holds one), so a test that
    // dies leaves nothing attached.
    explicit AttachedLoop(const QString &image);
    ~AttachedLoop();
    AttachedLoop(const AttachedLoop &) = delete;
    AttachedLoop &operator=(const AttachedLoop &) = delete;

    QString device() const { return m_device; }   // "/dev/loop0"

private:
    QString m_device;
    int m_fd = -1;
};
