/*
 * Attaches a disk image read-only to a free loop device by running losetup, and detaches it again
 * when the object is destroyed. FindSystemTool and RunTool are general helpers that the loop code
 * builds on. The constructor checks Unavailable first, reads the device path that losetup prints,
 * opens that path and sets the autoclear flag through the loop status ioctls. The destructor asks
 * losetup to detach before it closes its descriptor.
 */
#include "attachedloop.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

QString FindSystemTool(const QString &name)
{
    QString found = QStandardPaths::findExecutable(name);
    // The second lookup searches only the two sbin directories, not PATH.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

bool RunTool(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    // On timeout the child is killed and reaped before returning false, and *output is left
    // untouched.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // A crash counts as failure whatever exit code is read back.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

namespace {

QString losetupPath()
{
    return FindSystemTool(QStringLiteral("losetup"));
}

bool runLosetup(const QStringList &arguments, QByteArray *output = nullptr)
{
    return RunTool(losetupPath(), arguments, output);
}

} // namespace

QString AttachedLoop::Unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("attaching a loop device needs root");
    if (losetupPath().isEmpty())
        return QStringLiteral("losetup is not installed");
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("this system has no /dev/loop-control");
    return QString();
}

AttachedLoop::AttachedLoop(const QString &image)
{
    QByteArray output;
    // -r attaches read-only, -f picks the first free device and --show prints its path. On any
    // failure m_device stays empty and m_fd stays -1.
    if (!Unavailable().isEmpty()
        || !runLosetup({QStringLiteral("-r"), QStringLiteral("-f"), QStringLiteral("--show"), image}, &output))
        return;
    m_device = QString::fromLocal8Bit(output.trimmed());
    m_fd = ::open(QFile::encodeName(m_device).constData(), O_RDONLY | O_CLOEXEC);
    loop_info64 info {};
    // If the open or the status read fails, autoclear is never set and only the destructor's
    // detach remains. The result of the set call is ignored.
    if (m_fd >= 0 && ::ioctl(m_fd, LOOP_GET_STATUS64, &info) == 0) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        ::ioctl(m_fd, LOOP_SET_STATUS64, &info);
    }
}

AttachedLoop::~AttachedLoop()
{
    // Nothing was attached, so there is nothing to detach.
    if (m_device.isEmpty())
        return;
    // With the descriptor still open the kernel detaches at its close.
    runLosetup({QStringLiteral("-d"), m_device});
    if (m_fd >= 0)
        ::close(m_fd);
}
