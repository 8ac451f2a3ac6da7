// mzbench resume FILE [--table PATH] [--save DIR [--filter PATTERNS [--exclude]]]: Resume
// Recovery of a scan file, headless. Continue's check first: the file, then
// its source, which must still be the device or image that was scanned and
// hold the volume that was scanned; a refusal is printed and ends the run
// with status 1. The scan is then loaded as the result window loads it and
// its items printed; with --save every item is checked and saved into DIR as
// Recover saves them, and timed against cp. The finds of a Deleted File
// Recovery are looked at with the signature table (--table, else the one in
// the Resources folder beside the program's).

#include "bench/benchcommand.h"
#include "bench/benchhfs.h"
#include "bench/benchsave.h"

#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/mediaglobals.h"
#include "media/sourcecheck.h"
#include "raw/rawglobals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <cstdio>

static int runResume(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString saveDir = TakeOption(args, QStringLiteral("--save"));
    HeaderFilePath = TakeOption(args, QStringLiteral("--table"),
                                QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/HeaderFile.cfg"));
    if (!TakeSaveFilterOptions("resume", args, !saveDir.isEmpty()))
        return 2;
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "usage: mzbench resume FILE [--table PATH] [--save DIR [--filter PATTERNS [--exclude]]]\n");
        return 2;
    }
    const QString path = args.first();

    // Continue: the file is checked as the resume page checks it, then its source.
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;
    CurrentSectorSize = 512;
    {
        QMacFileSysThread checker;
        if (!checker.ReadScanInfoHeader(path)) {
            const QString why = checker.LastScanInfoError();
            std::fprintf(stderr, "mzbench resume: %s is not a scan file that can be resumed%s%s\n",
                         qPrintable(path), why.isEmpty() ? "" : ": ", qPrintable(why));
            return 1;
        }
        LISTINGSOURCE source;
        QString reason;
        if (checker.LastScanInfoSource(&source) && !CheckListingSource(source, &reason)) {
            std::fprintf(stderr, "mzbench resume: the files of this scan cannot be read: %s\n", qPrintable(reason));
            return 1;
        }
    }

    CatalogFolderReceiver receiver;
    QMacFileSysThread thread;
    thread.SetFolderReceiver(&receiver);
    PrintHfsLog(thread);
    QString refusal;
    QObject::connect(&thread, &QMacFileSysThread::ScanInfoRefused,
                     [&](const QString &, const QString &reason) { refusal = reason; });
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    // The result window of a saved scan has no source record: the scan
    // file's drive list and paths say what it reads.
    HfsListing = 0;
    RawListing = 0;
    OpenUsingScanInfo = 1;
    ScanInfoPath = path;
    if (!thread.StartScanThread()) {
        std::fprintf(stderr, "mzbench resume: the load could not start\n");
        return 1;
    }
    loop.exec();
    thread.wait();
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "mzbench resume: the scan file cannot be used: %s\n", qPrintable(refusal));
        return 1;
    }
    PrintResultItems();
    PrintFigure(QStringLiteral("folders"), uint64_t(FoundFolderCount), QStringLiteral("items"));
    PrintFigure(QStringLiteral("files"), uint64_t(FoundFileCount), QStringLiteral("items"));
    PrintFigure(QStringLiteral("bytes"), uint64_t(FoundBytesTotal), QStringLiteral("B"));
    if (saveDir.isEmpty())
        return 0;
    const SaveFigures saved = SaveListedItems(nullptr, saveDir);
    PrintSaveFigures(saved, QFile::decodeName(SelectedDevicePath), saveDir);
    return saved.finished && saved.completed ? 0 : 1;
}

static BenchCommandRegistration resume(
    {"resume", "FILE [--table PATH] [--save DIR [--filter PATTERNS [--exclude]]]", runResume});
