// mzbench scanfile [--write] FILE: checks FILE as the resume page does, or
// writes the scan file of an empty Deleted File Recovery listing to it.
// mzbench overflowchain IMAGE [--leaves N]: writes an extents tree whose root
// leads to a chain of N leaves (100,000 by default) whose keys all sort
// before the fork looked up, then times one lookup of that fork and counts
// the bytes it reads.

#include "bench/benchcommand.h"

#include "btreenodes.h"

#include "hfs/hfsglobals.h"
#include "hfs/hfsondisk.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

static int runScanFile(const QStringList &arguments)
{
    QStringList args = arguments;
    const bool write = TakeFlag(args, QStringLiteral("--write"));
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: mzbench scanfile [--write] FILE\n");
        return 2;
    }
    const QString path = QFileInfo(args.first()).absoluteFilePath();
    QMacFileSysThread engine;
    QString error;
    if (write) {
        DeletedFileRecoveryMode = 1;
        CurrentSectorSize = 512;
        DRIVEINFO source{};
        uint8_t name[32] = {'B', 'e', 'n', 'c', 'h'};
        if (!engine.WriteScanInfoFile(&source, path, 0, QStringLiteral("/dev/null"), name, &error)) {
            std::fprintf(stderr, "mzbench scanfile: %s\n", qPrintable(error));
            return 1;
        }
        PrintFigure(QStringLiteral("scanfile_bytes"), uint64_t(QFileInfo(path).size()), QStringLiteral("B"));
        return 0;
    }
    CurrentSectorSize = 512;
    QElapsedTimer timer;
    timer.start();
    const bool valid = engine.ReadScanInfoHeader(path);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("scanfile\t%s\t%s\n", valid ? "valid" : "refused", qPrintable(engine.LastScanInfoError()));
    PrintFigure(QStringLiteral("scanfile_check"), seconds * 1000, QStringLiteral("ms"));
    return 0;
}

namespace {

constexpr uint32_t ChainNodeSize = 512;
constexpr uint32_t ChainFork = 100;   // the file looked up; every leaf holds file 50

uint64_t chainBytesRead = 0;
QByteArray chainPath;

bool countChainRead(const char *path, uint64_t, uint64_t size, uint64_t *)
{
    if (chainPath == path)
        chainBytesRead += size;
    return false;
}

} // namespace

static int runOverflowChain(const QStringList &arguments)
{
    QStringList args = arguments;
    bool ok = false;
    const int leaves = TakeOption(args, QStringLiteral("--leaves"), QStringLiteral("100000")).toInt(&ok);
    if (!ok || leaves < 1 || args.size() != 1) {
        std::fprintf(stderr, "usage: mzbench overflowchain IMAGE [--leaves N]\n");
        return 2;
    }
    using namespace btreenodes;
    QFile image(args.first());
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "mzbench overflowchain: %s\n", qPrintable(image.errorString()));
        return 1;
    }
    // Node 0 (the header, not read by a lookup), the root, then the chain.
    image.write(QByteArray(ChainNodeSize, 0));
    image.write(Node(NodeKindIndex, 2, 0, {ExtentIndexRecord(0, 50, 8, 2)}, ChainNodeSize));
    for (int i = 0; i < leaves; ++i) {
        const uint32_t next = i + 1 < leaves ? uint32_t(i + 3) : 0;
        image.write(Node(NodeKindLeaf, 1, next, {ExtentLeafRecord(0, 50, uint32_t(8 + 8 * i), {{7000, 1}})},
                         ChainNodeSize));
    }
    image.close();

    // The mounted volume as a lookup sees it: 512-byte blocks, the tree
    // file from block 0.
    CurrentSectorSize = 512;
    PlainHfsVolume = 0;
    VolumeStartSector = 0;
    std::memset(VolumeHeaderCopy, 0, sizeof VolumeHeaderCopy);
    const uint32_t blockSize = 512;
    std::memcpy(VolumeHeaderCopy + VhBlockSize, &blockSize, 4);
    FreeExtentList(ExtentsFileExtentList);
    ExtentsFileExtentList = NewExtentNode(0, uint32_t(leaves + 2));
    ExtentsNodeSize = ChainNodeSize;
    ExtentsRootNode = 1;
    ScanTotalSectors = uint64_t(leaves + 2);
    chainPath = QFile::encodeName(QFileInfo(args.first()).absoluteFilePath());
    SelectedDevicePath = chainPath;

    QMacFileSysThread engine;
    SetSectorFaultHook(countChainRead);
    QElapsedTimer timer;
    timer.start();
    EXTENTNODE *found = engine.GetOverflowExtentsHFSPlus(ChainFork, 0);
    const double seconds = timer.nsecsElapsed() / 1e9;
    SetSectorFaultHook(nullptr);
    uint64_t extents = 0;
    for (const EXTENTNODE *e = found; e; e = e->next)
        ++extents;
    FreeExtentList(found);
    PrintFigure(QStringLiteral("overflow_leaves"), uint64_t(leaves), QStringLiteral("nodes"));
    PrintFigure(QStringLiteral("overflow_lookup"), seconds * 1000, QStringLiteral("ms"));
    PrintFigure(QStringLiteral("overflow_bytes_read"), chainBytesRead, QStringLiteral("B"));
    PrintFigure(QStringLiteral("overflow_extents"), extents, QStringLiteral("extents"));
    return 0;
}

static BenchCommandRegistration scanFile({"scanfile", "[--write] FILE", runScanFile});
static BenchCommandRegistration overflowChain({"overflowchain", "IMAGE [--leaves N]", runOverflowChain});
