/*
 * Keeps one line, a path in the file system's encoding, in the user's application-data folder.
 * Writing replaces the record whole through QSaveFile; reading strips the line end.
 */
#include "gui/recentfile.h"

#include "media/sourcecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

QString RecentFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/RecentFile");
}

bool WriteRecentFile(const QString &path, QString *error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir dir(folder);
    if (!dir.exists()) {
        // The folder is made only when missing, and only a folder made here is narrowed to its
        // owner.
        if (!QDir().mkpath(folder)) {
            if (error)
                *error = QCoreApplication::translate("RecentFile", "The folder %1 cannot be made.").arg(folder);
            return false;
        }
        // The record names the user's files: only the user reads it.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QSaveFile file(RecentFilePath());
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        const QByteArray line = QFile::encodeName(path) + QByteArrayLiteral("\r\n");
        // written stays true only when every byte was written and commit then replaced the old
        // record.
        written = file.write(line) == line.size();
        written = file.commit() && written;
    }
    if (!written && error)
        *error = file.errorString();
    return written;
}

QString ReadRecentFile()
{
    QFile file;
    if (!OpenChosenFile(file, RecentFilePath()))
        return QString();
    // One line only, capped at 64 KiB.
    QByteArray line = file.readLine(64 * 1024);
    // Drops any trailing carriage returns and line feeds, so "path\r\n" comes back as "path".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QFile::decodeName(line);
}
