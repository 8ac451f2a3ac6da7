// partmapgen LAYOUT FILE [--sectors N] [--trailer]: writes one of the sample
// partition layouts into FILE, with the first structures of its volumes, so
// that mzbench volumes and the program can be tried without a device.
// --trailer closes the file with an image trailer (kind 9).

#include "partmapgen.h"

#include "media/driveinfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>

using namespace partmapgen;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // removeAll returns how many copies were dropped, so --trailer may appear anywhere, and
    // repeating it does no harm.
    const bool trailer = args.removeAll(QStringLiteral("--trailer")) > 0;
    uint64_t sectors = 65536;
    const qsizetype at = args.indexOf(QStringLiteral("--sectors"));
    if (at >= 0 && at + 1 < args.size()) {
        // A value that is not a number parses as 0 and then fails the 4096 check below. Removing
        // the pair leaves exactly LAYOUT and FILE when the command line is well formed.
        sectors = args.at(at + 1).toULongLong();
        args.remove(at, 2);
    }
    const QStringList layouts{"ipod", "apm-hfs", "apm-wrapper", "gpt", "gpt-noesp", "hybrid"};
    if (args.size() != 2 || !layouts.contains(args.at(0)) || sectors < 4096) {
        std::fprintf(stderr, "usage: partmapgen {%s} FILE [--sectors N (>= 4096)] [--trailer]\n",
                     qPrintable(layouts.join(QLatin1Char('|'))));
        return 2;
    }
    const QString layout = args.at(0);
    const QString file = args.at(1);
    // The file is removed first because WriteDisk leaves bytes it does not write untouched, so a
    // file from an earlier run would keep its old contents in the gaps.
    QFile::remove(file);

    Disk disk;
    bool ok = true;
    const uint64_t end = sectors - 40;   // leave room for the backup GUID table
    if (layout == QLatin1String("ipod")) {
        disk = IpodLayout(sectors, 1024, "iPod");
        // The HFS+ partition starts after 64 sectors of map and 1024 of firmware. With 4096-byte
        // blocks of 8 sectors each, 65536 sectors give (65536 - 1088) / 8 = 8056 blocks.
        ok = WriteDisk(disk, file) && WriteHfsPlusHeader(file, (64 + 1024) * 512ull,
                                                         {false, 4096, uint32_t((sectors - 1088) / 8)});
    } else if (layout == QLatin1String("apm-hfs")) {
        disk = ApmLayout(sectors, 64, "untitled");
        MasterDirectoryBlock mdb;
        mdb.allocationBlockSize = 4096;
        mdb.allocationStart = 3;
        mdb.name = "Plain HFS";
        ok = WriteDisk(disk, file) && WriteMasterDirectoryBlock(file, 64 * 512ull, mdb);
    } else if (layout == QLatin1String("apm-wrapper")) {
        disk = ApmLayout(sectors, 64, "untitled");
        MasterDirectoryBlock mdb;
        mdb.allocationBlockSize = 4096;
        mdb.allocationStart = 6;
        mdb.name = "Wrapped";
        mdb.embedSignature = 0x482B;
        mdb.embedStartBlock = 10;
        // The embedded volume begins 86 sectors into the partition (6 + 8 * 10, by WrapperBlock's
        // rule), and the count is capped because the field is 16 bits. With 65536 sectors this
        // gives (65536 - 150) / 8 = 8173 blocks.
        mdb.embedBlockCount = uint16_t(qMin<uint64_t>((sectors - 64 - 86) / 8, 0xFFFF));
        ok = WriteDisk(disk, file) && WriteMasterDirectoryBlock(file, 64 * 512ull, mdb)
             && WriteHfsPlusHeader(file, (64 + 86) * 512ull, {false, 4096, mdb.embedBlockCount});
    } else if (layout == QLatin1String("gpt") || layout == QLatin1String("gpt-noesp")) {
        QList<GptEntry> entries;
        if (layout == QLatin1String("gpt"))
            entries << EspEntry(40, 1063);
        entries << HfsPlusEntry(1064, end / 2, QStringLiteral("Apple_HFS_Untitled_1"))
                << BasicDataEntry(end / 2 + 1, end, QStringLiteral("Basic data"));
        disk = GptLayout(sectors, entries);
        ok = WriteDisk(disk, file) && WriteHfsPlusHeader(file, 1064 * 512ull,
                                                         {false, 4096, uint32_t((end / 2 - 1063) / 8)});
    } else {
        ApmEntry hfs;
        hfs.name = "Mac";
        // The Apple entry covers the second half, end/2+1..end, which no GUID entry uses. The HFS+
        // header below goes there, not into the GUID HFS+ partition.
        hfs.start = uint32_t(end / 2 + 1);
        hfs.count = uint32_t(end - end / 2);
        disk = HybridLayout(sectors, {EspEntry(40, 1063), HfsPlusEntry(1064, end / 2, "Apple_HFS_Untitled_1")},
                            {hfs});
        ok = WriteDisk(disk, file) && WriteHfsPlusHeader(file, uint64_t(hfs.start) * 512, {false, 4096, hfs.count / 8});
    }
    if (ok && trailer)
        ok = AppendImageTrailer(file, ImageKindIpod, uint32_t(sectors), 512);
    if (!ok) {
        std::fprintf(stderr, "partmapgen: cannot write %s\n", qPrintable(file));
        return 1;
    }
    return 0;
}
