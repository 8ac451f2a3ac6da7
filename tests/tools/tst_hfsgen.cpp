// Cross-checks of the volume writers against tools we did not write:
// fsck.hfsplus must find a healthy generated volume clean, The Sleuth Kit
// must list the tree of the manifest and give back the bytes of fragmented
// forks, and hfsutils must read back what the hfsutils helpers wrote.
#include "hfsgen.h"
#include "hfsutilsvolume.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <numeric>

using namespace hfsgen;

namespace {

// Outcome of one external program: exitCode stays -1 when it did not finish in time or did not
// exit normally, and output holds stdout followed by stderr.
struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

// Waits up to 60 seconds; on timeout the default ToolResult is returned with empty output, which
// callers then treat as an unclean or failed run.
ToolResult runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    ToolResult r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = p.readAllStandardOutput() + p.readAllStandardError();
    return r;
}

// Searches PATH first, then /usr/sbin and /sbin, where system checkers are often installed but
// missing from a normal user's PATH.
bool haveTool(const char *name)
{
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty()
           || !QStandardPaths::findExecutable(QLatin1String(name), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty();
}

// Falls back to the /usr/sbin path when PATH has no fsck.hfsplus; initTestCase then checks that
// this path exists before any fsck run.
QString fsckProgram()
{
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("fsck.hfsplus"));
    return inPath.isEmpty() ? QStringLiteral("/usr/sbin/fsck.hfsplus") : inPath;
}

// Returns an empty array when the file cannot be opened or the seek fails, and a short array when
// the range runs past the end of the file.
QByteArray readRange(const QString &path, uint64_t offset, uint64_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(offset)))
        return QByteArray();
    return f.read(qint64(size));
}

// fsck.hfsplus reads a whole file as the volume: a volume inside a bigger
// file is copied out first.
QByteArray fsck(const QString &image, uint64_t offset, uint64_t bytes, const QString &scratch)
{
    // With a zero offset the image itself is checked; otherwise bytes bytes starting at offset are
    // copied into a scratch file in 4 MiB chunks, stopping early if the image ends.
    QString target = image;
    if (offset) {
        target = scratch + QStringLiteral("/volume-only.img");
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return "cannot copy the volume";
        QFile in(image);
        in.open(QIODevice::ReadOnly);
        in.seek(qint64(offset));
        uint64_t left = bytes;
        while (left) {
            const QByteArray chunk = in.read(qint64(std::min<uint64_t>(left, 4u << 20)));
            if (chunk.isEmpty())
                break;
            out.write(chunk);
            left -= uint64_t(chunk.size());
        }
    }
    return runTool(fsckProgram(), {QStringLiteral("-n"), QStringLiteral("-f"), target}).output;
}

// The Sleuth Kit takes the start in sectors, so the byte offset is divided by the sector size: 64
// * 2048 bytes with 2048-byte sectors gives "-b 2048 -o 64"; a zero offset adds no arguments.
QStringList sleuthOffsetArgs(uint64_t offset, uint32_t sectorSize)
{
    if (!offset)
        return {};
    return {QStringLiteral("-b"), QString::number(sectorSize), QStringLiteral("-o"),
            QString::number(offset / sectorSize)};
}

// fls -r -p as "d path" / "r path" lines, the file system's own files aside.
QStringList flsTree(const QString &image, uint64_t offset, uint32_t sectorSize)
{
    // Each line of fls output is a type field, a tab, then the path; the first character of the
    // line is the type letter, so "d/d 18:\tMusic" becomes "d /Music" after the slash is added.
    const ToolResult r = runTool(QStringLiteral("fls"),
                                 QStringList{QStringLiteral("-r"), QStringLiteral("-p")}
                                     + sleuthOffsetArgs(offset, sectorSize) + QStringList{image});
    QStringList out;
    for (const QByteArray &line : r.output.split('\n')) {
        const int tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        const QString path = QString::fromUtf8(line.mid(tab + 1));
        if (path.startsWith(QLatin1Char('$')))
            continue;
        out << QString(QLatin1Char(line.at(0))) + QLatin1Char(' ') + QLatin1Char('/') + path;
    }
    out.sort();
    return out;
}

// Builds the same "d path" / "r path" form from the manifest and sorts it, so it can be compared
// line for line with flsTree.
QStringList manifestTree(const QList<ManifestRow> &rows)
{
    QStringList out;
    for (const ManifestRow &r : rows)
        out << QString(r.kind == Entry::Folder ? QStringLiteral("d ") : QStringLiteral("r ")) + r.path;
    out.sort();
    return out;
}

// Returns the tool's combined output, so a tool error message makes a byte comparison with the
// expected fork fail.
QByteArray icat(const QString &image, uint64_t offset, uint32_t sectorSize, const QString &inode)
{
    return runTool(QStringLiteral("icat"), sleuthOffsetArgs(offset, sectorSize) + QStringList{image, inode}).output;
}

// Big-endian reads as used by HFS structures: bytes 01 02 03 04 at the position give 0x01020304.
uint32_t be32(const QByteArray &b, int at)
{
    return uint32_t(uint8_t(b.at(at))) << 24 | uint32_t(uint8_t(b.at(at + 1))) << 16
           | uint32_t(uint8_t(b.at(at + 2))) << 8 | uint32_t(uint8_t(b.at(at + 3)));
}

uint16_t be16(const QByteArray &b, int at)
{
    return uint16_t(uint8_t(b.at(at)) << 8 | uint8_t(b.at(at + 1)));
}

// Looks for the phrase fsck.hfsplus prints for a volume it finds consistent; an empty report from
// a failed run counts as unclean.
bool fsckClean(const QByteArray &report)
{
    return report.contains("appears to be OK");
}

// A tree with folders several levels deep, files with both forks and Finder
// information, ASCII and Latin-1 names, and one fragmented file.
VolumePlan sampleSpec(int files, int dataFragments, int resourceFragments)
{
    // Folder entries all share one creation date; file i goes into folders.at(i % 4), so "/empty"
    // never receives a file.
    VolumePlan plan;
    plan.volumeName = QStringLiteral("Sample");
    const QStringList folders{QStringLiteral("/Music"), QStringLiteral("/Music/Album"),
                              QStringLiteral("/Documents/Deep/Er/Still"), QStringLiteral("/\u00c6r\u00f8"),
                              QStringLiteral("/empty")};
    for (const QString &f : folders) {
        Entry e;
        e.kind = Entry::Folder;
        e.path = f;
        e.createDate = 3'500'000'000u;
        plan.entries.append(e);
    }
    static const char *const names[] = {"Song", "song two", "Caf\xc3\xa9", "\xc3\x80 la carte", "a:b",
                                        "Zebra", "zz", "\xc3\x86sop", "readme.txt", "X"};
    // Worked example: i = 2 is "/Documents/Deep/Er/Still/Café 2", decomposed; i = 3 gets 111
    // literal data bytes (3 * 37); i = 1 gets a 53-byte pattern (1 * 53) and a 101-byte resource
    // pattern (100 + 1).
    for (int i = 0; i < files; ++i) {
        Entry e;
        const QString folder = folders.at(i % 4);
        e.path = QStringLiteral("%1/%2 %3").arg(folder, QString::fromUtf8(names[i % 10])).arg(i);
        if (i % 10 == 2)
            e.path = DecomposedName(e.path);   // as a Mac stores "Café"
        // Every third file carries literal bytes and the others only a pattern size and seed, so
        // both ways of describing data are exercised; i = 0 has empty data.
        if (i % 3 == 0) {
            e.data = PatternBytes(uint64_t(i * 37) % 5000, uint32_t(i));
        } else {
            e.dataPatternSize = uint64_t(i * 53) % 9000;
            e.patternSeed = uint32_t(i);
        }
        if (i % 4 == 1)
            e.resourcePatternSize = 100 + uint64_t(i) % 700;
        e.finderInfo = QByteArray("TEXTttxt", 8);
        e.createDate = 3'400'000'000u + uint32_t(i);
        e.modifyDate = 3'450'000'000u + uint32_t(i);
        plan.entries.append(e);
    }
    // The one file whose forks are split: a 300,000-byte data pattern and a 9000-byte resource
    // fork, each over the requested number of fragments.
    Entry frag;
    frag.path = QStringLiteral("/Music/Fragmented.bin");
    frag.dataPatternSize = 300'000;
    frag.patternSeed = 99;
    frag.dataFragments = dataFragments;
    frag.resource = PatternBytes(9000, 77);
    frag.resourceFragments = resourceFragments;
    plan.entries.append(frag);
    return plan;
}

// Position of the first entry with exactly this path, or -1; tests use it to find the same entry
// in Layout::entries, which is indexed like plan.entries.
int indexOfPath(const VolumePlan &plan, const QString &path)
{
    for (int i = 0; i < plan.entries.size(); ++i)
        if (plan.entries.at(i).path == path)
            return i;
    return -1;
}

} // namespace

// Each slot builds a volume with hfsgen or the hfsutils helpers, checks the layout the writer
// reports against the bytes on disk, then, when installed, asks fsck.hfsplus, The Sleuth Kit or
// hfsutils for an independent reading.
class TestHfsGen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shapes_data();
    void shapes();
    void orphansAndDeletedFiles();
    void hardLinks();
    void layoutMatchesTheDisk();
    void nameOrder_data();
    void nameOrder();
    void decomposedNames();
    void namesThatCollide();
    void rejectsBadDescriptions_data();
    void rejectsBadDescriptions();
    void formatOverKeepsOldNodes();
    void patternSlices();
    void commandLine();
    void hfsutilsFragmented();
    void hfsutilsFormatted();
    void hfsutilsForksAndNames();

private:
    // Holds every image and scratch file of the run; removed when the test object is destroyed.
    QTemporaryDir m_dir;
    // Set once in initTestCase; tests that need a tool either skip or leave out only that tool's
    // checks when its flag is false.
    bool m_fsck = false;
    bool m_sleuth = false;
    bool m_hfsutils = false;
};

void TestHfsGen::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_fsck = QFile::exists(fsckProgram());
    m_sleuth = haveTool("fls") && haveTool("icat");
    m_hfsutils = haveTool("hformat") && haveTool("hcopy") && haveTool("hls");
}

// Each row sets one volume shape; minDepth is the least catalog B-tree depth the row's file count
// must produce, and totalBytes of 16 MiB + 1536 checks a size that is not a whole number of
// blocks.
void TestHfsGen::shapes_data()
{
    QTest::addColumn<uint32_t>("blockSize");
    QTest::addColumn<uint32_t>("catalogNodeSize");
    QTest::addColumn<uint32_t>("extentsNodeSize");
    QTest::addColumn<bool>("hfsx");
    QTest::addColumn<int>("catalogFragments");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("dataFragments");
    QTest::addColumn<quint64>("totalBytes");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<uint32_t>("sectorSize");
    QTest::addColumn<uint32_t>("minDepth");

    QTest::newRow("HFS+ 4096/8192") << 4096u << 8192u << 4096u << false << 1 << 40 << 1 << (16ull << 20) << 0ull << 512u << 1u;
    QTest::newRow("HFSX") << 4096u << 8192u << 4096u << true << 1 << 40 << 1 << (16ull << 20) << 0ull << 512u << 1u;
    QTest::newRow("512-byte blocks, 4096 nodes") << 512u << 4096u << 4096u << false << 1 << 60 << 3 << (16ull << 20) << 0ull << 512u << 2u;
    QTest::newRow("64 KiB blocks, 32768 nodes") << 65536u << 32768u << 32768u << false << 1 << 60 << 1 << (64ull << 20) << 0ull << 512u << 1u;
    QTest::newRow("512-byte nodes, map nodes") << 512u << 512u << 512u << false << 1 << 2500 << 1 << (32ull << 20) << 0ull << 512u << 4u;
    QTest::newRow("overflow extents") << 1024u << 4096u << 512u << false << 1 << 30 << 40 << (16ull << 20) << 0ull << 512u << 1u;
    QTest::newRow("fragmented catalog") << 2048u << 4096u << 4096u << false << 12 << 300 << 1 << (16ull << 20) << 0ull << 512u << 2u;
    QTest::newRow("deep index") << 4096u << 4096u << 4096u << false << 1 << 2500 << 1 << (32ull << 20) << 0ull << 512u << 3u;
    QTest::newRow("2048-byte sectors at an offset") << 4096u << 4096u << 4096u << false << 1 << 40 << 10 << (16ull << 20) << (64ull * 2048) << 2048u << 1u;
    QTest::newRow("HFSX, 2048-byte sectors, fragmented catalog") << 2048u << 8192u << 4096u << true << 10 << 400 << 9 << (24ull << 20) << (100ull * 2048) << 2048u << 2u;
    QTest::newRow("size not a multiple of the block") << 4096u << 8192u << 4096u << false << 1 << 20 << 1 << ((16ull << 20) + 1536) << 0ull << 512u << 1u;
}

void TestHfsGen::shapes()
{
    QFETCH(uint32_t, blockSize);
    QFETCH(uint32_t, catalogNodeSize);
    QFETCH(uint32_t, extentsNodeSize);
    QFETCH(bool, hfsx);
    QFETCH(int, catalogFragments);
    QFETCH(int, files);
    QFETCH(int, dataFragments);
    QFETCH(quint64, totalBytes);
    QFETCH(quint64, offset);
    QFETCH(uint32_t, sectorSize);
    QFETCH(uint32_t, minDepth);

    // Files with multiple data fragments also get an 11-fragment resource fork, so that fork needs
    // overflow extents too.
    VolumePlan plan = sampleSpec(files, dataFragments, dataFragments > 1 ? 11 : 1);
    plan.hfsx = hfsx;
    plan.blockSize = blockSize;
    plan.catalogNodeSize = catalogNodeSize;
    plan.extentsNodeSize = extentsNodeSize;
    plan.catalogFragments = catalogFragments;
    plan.totalBytes = totalBytes;
    if (hfsx) {
        // Names that differ only in case are two files on HFSX.
        Entry a, b;
        a.path = QStringLiteral("/Case/readme");
        a.data = "lower";
        b.path = QStringLiteral("/Case/README");
        b.data = "upper";
        plan.entries << a << b;
    }

    const QString image = m_dir.filePath(QStringLiteral("shape.img"));
    QFile::remove(image);
    // A non-zero offset puts the volume inside a bigger file; the filler bytes are written first
    // and must read back unchanged after WriteVolume.
    if (offset) {
        // Bytes before the volume (a partition map's place) are left alone.
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(offset), '\x5A'));
    }
    Layout layout;
    QString error;
    QVERIFY2(WriteVolume(plan, image, offset, &layout, &error), qPrintable(error));
    QCOMPARE(readRange(image, 0, offset), QByteArray(int(offset), '\x5A'));
    // The file must end exactly at the volume's end: offset plus totalBytes, with nothing padded
    // or cut.
    QCOMPARE(QFileInfo(image).size(), qint64(offset + totalBytes));
    QVERIFY(layout.catalogDepth >= minDepth);
    QCOMPARE(int(layout.catalogExtents.size()), catalogFragments);
    // With 512-byte nodes the header node's map cannot cover all nodes of a 2500-file catalog, so
    // map nodes must exist.
    if (catalogNodeSize == 512)
        QVERIFY(layout.catalogMapNodes > 0);
    const int fragIndex = indexOfPath(plan, QStringLiteral("/Music/Fragmented.bin"));
    QCOMPARE(int(layout.entries.at(fragIndex).dataExtents.size()), dataFragments);
    // A fork record holds eight extents and each overflow record eight more, so records(n) =
    // ceil((n - 8) / 8): for the "overflow extents" row, 40 data fragments give 4 records, 11
    // resource fragments 1, one catalog fragment 0, so 5 in all.
    auto records = [](int extents) { return extents > 8 ? uint32_t(extents - 8 + 7) / 8 : 0u; };
    const uint32_t expectedOverflow = records(catalogFragments) + records(dataFragments)
                                      + records(dataFragments > 1 ? 11 : 1);
    QCOMPARE(layout.extentsLeafRecords, expectedOverflow);

    // For "/Documents/Deep/Er/Still" the three added rows are /Documents, /Documents/Deep and
    // /Documents/Deep/Er.
    const QList<ManifestRow> rows = Manifest(plan);
    // The folders above "/Documents/Deep/Er/Still" (and "/Case") are made.
    QCOMPARE(rows.size(), plan.entries.size() + 3 + (hfsx ? 1 : 0));

    if (!m_fsck)
        QSKIP("fsck.hfsplus is not installed");
    // The fsck step needs the volume alone in a file, so an offset volume is copied into the
    // scratch folder first.
    const QByteArray report = fsck(image, offset, totalBytes, m_dir.path());
    QVERIFY2(fsckClean(report), report.constData());

    if (!m_sleuth)
        QSKIP("The Sleuth Kit is not installed");
    QCOMPARE(flsTree(image, offset, sectorSize), manifestTree(rows));
    // icat is given the file's catalog ID for the data fork, and the ID with "-4353" for the
    // attribute compared against the resource fork bytes.
    const QString cnid = QString::number(layout.entries.at(fragIndex).cnid);
    QVERIFY(icat(image, offset, sectorSize, cnid) == ForkBytes(plan.entries.at(fragIndex), false));
    QVERIFY(icat(image, offset, sectorSize, cnid + QStringLiteral("-4353")) == ForkBytes(plan.entries.at(fragIndex), true));
}

// Two entries name parent ID 777, which no entry has, and one file is marked deleted; the manifest
// and the written volume must treat each as described below.
void TestHfsGen::orphansAndDeletedFiles()
{
    VolumePlan plan;
    Entry keep;
    keep.path = QStringLiteral("/Music/Keep.mp3");
    keep.data = PatternBytes(10000, 1);
    Entry lost;
    lost.kind = Entry::Folder;
    lost.path = QStringLiteral("/Lost/Orphan");
    lost.orphanParentId = 777;
    Entry child;
    child.path = QStringLiteral("/Lost/Orphan/Child.txt");
    child.data = "child";
    Entry lostFile;
    lostFile.path = QStringLiteral("/Stray.txt");
    lostFile.data = "stray";
    lostFile.orphanParentId = 777;
    Entry gone;
    gone.path = QStringLiteral("/Gone/Deleted.bin");
    gone.data = PatternBytes(20000, 2);
    gone.deleted = true;
    plan.entries << keep << lost << child << lostFile << gone;

    const QList<ManifestRow> rows = Manifest(plan);
    QStringList paths;
    for (const ManifestRow &r : rows)
        paths << r.path;
    // No folders are made for an orphan's path or for a deleted file.
    QCOMPARE(paths, QStringList({QStringLiteral("/Lost/Orphan"), QStringLiteral("/Lost/Orphan/Child.txt"),
                                 QStringLiteral("/Music"), QStringLiteral("/Music/Keep.mp3"),
                                 QStringLiteral("/Stray.txt")}));
    // Rows are sorted by path: 0 is /Lost/Orphan (parent 777), 1 its child, 2 /Music under folder
    // ID 2, 3 Keep.mp3, 4 /Stray.txt (parent 777).
    QCOMPARE(rows.at(0).parentId, 777u);
    QCOMPARE(rows.at(1).parentId, rows.at(0).cnid);
    QCOMPARE(rows.at(4).parentId, 777u);
    QCOMPARE(rows.at(2).parentId, 2u);

    const QString image = m_dir.filePath(QStringLiteral("orphans.img"));
    QFile::remove(image);
    Layout layout;
    QString error;
    QVERIFY2(WriteVolume(plan, image, 0, &layout, &error), qPrintable(error));
    // The deleted file gets no catalog ID yet still has extents, so its bytes are written but no
    // record points to them.
    QCOMPARE(layout.entries.at(4).cnid, 0u);
    QVERIFY(!layout.entries.at(4).dataExtents.isEmpty());

    // The deleted file's bytes are on the volume, on blocks the bitmap calls free.
    const auto deletedRun = layout.entries.at(4).dataExtents.at(0);
    QCOMPARE(readRange(image, layout.blockOffset(deletedRun.first), 20000), gone.data);
    const QByteArray bitmap = readRange(image, layout.blockOffset(layout.allocationExtents.at(0).first),
                                        (layout.totalBlocks + 7) / 8);
    // The allocation bitmap is most significant bit first: block 10 is bit 0x20 of byte 1.
    auto used = [&bitmap](uint32_t block) { return (uint8_t(bitmap.at(int(block / 8))) & (0x80 >> (block % 8))) != 0; };
    // Every block of the deleted run must read as free, while the kept file's first and last
    // blocks read as used.
    for (uint32_t b = deletedRun.first; b < deletedRun.first + deletedRun.second; ++b)
        QVERIFY(!used(b));
    const auto keptRun = layout.entries.at(0).dataExtents.at(0);
    QVERIFY(used(keptRun.first) && used(keptRun.first + keptRun.second - 1));

    if (m_fsck) {
        // The orphans' missing parent is the one thing fsck finds.
        const QByteArray report = fsck(image, 0, plan.totalBytes, m_dir.path());
        QVERIFY2(report.contains("Missing thread record (id = 777)"), report.constData());
    }
    // With parent 777 missing, fls cannot reach the orphans from the root, so only /Music and its
    // file are listed.
    if (m_sleuth) {
        QCOMPARE(flsTree(image, 0, 512), QStringList({QStringLiteral("d /Music"), QStringLiteral("r /Music/Keep.mp3")}));
    }
}

// The file records of a volume's catalog leaves, by their key's name.
QHash<QString, QByteArray> catalogFileRecords(const QString &image, const Layout &layout)
{
    // Node 0 is the header node, so scanning starts at 1; only nodes with kind byte -1 at offset 8
    // (leaves) are read.
    QHash<QString, QByteArray> out;
    const uint32_t size = layout.catalogNodeSize;
    for (uint32_t n = 1; n < layout.catalogNodes; ++n) {
        const QByteArray node = readRange(image, layout.catalogNodeOffset(n), size);
        if (node.size() != int(size) || int8_t(node.at(8)) != -1)
            continue;
        // The record count is at offset 10 and record offsets are stored from the node's end
        // backwards: record k's offset is at size - 2 - 2k.
        for (int k = 0; k < be16(node, 10); ++k) {
            const int at = be16(node, int(size) - 2 - 2 * k);
            // The key is a 16-bit key length, a 32-bit parent ID, then a name of units UTF-16 code
            // units starting at key offset 8.
            const int units = be16(node, at + 6);
            QString name;
            for (int u = 0; u < units; ++u)
                name += QChar(be16(node, at + 8 + 2 * u));
            // The record begins after the key length field and key, rounded up to an even offset;
            // only records whose first 16-bit field is 2 are kept, as their first 248 bytes.
            const int record = (at + 2 + be16(node, at) + 1) & ~1;
            if (be16(node, record) == 2)
                out.insert(name, node.mid(record, 248));
        }
    }
    return out;
}

void TestHfsGen::hardLinks()
{
    // Links as Linux's hfsplus driver writes them: fsck.hfsplus counts each
    // file's links and finds the volume clean, and The Sleuth Kit follows
    // every name to its data's iNode file.
    VolumePlan plan;
    Entry song;
    song.path = QStringLiteral("/Music/Song.mp3");
    song.data = PatternBytes(200000, 5);
    song.dataFragments = 10;
    song.resource = PatternBytes(3000, 6);
    song.finderInfo = "MPG3hook";
    song.createDate = plan.createDate + 100;
    // The link ID written into each link record; in decimal it is 717020673, which is why the data
    // file below is named "iNode717020673".
    song.linkId = 0x2ABCDE01;
    song.links << QStringLiteral("/Song.mp3") << QStringLiteral("/Backup/Copy.mp3");
    Entry note;
    note.path = QStringLiteral("/Docs/Note.txt");
    note.data = "note";
    note.links << QStringLiteral("/Docs/Again.txt");
    Entry plain;
    plain.path = QStringLiteral("/Docs/Plain.txt");
    plain.data = "plain";
    plan.entries << song << note << plain;

    const QString image = m_dir.filePath(QStringLiteral("links.img"));
    QFile::remove(image);
    Layout layout;
    QString error;
    QVERIFY2(WriteVolume(plan, image, 0, &layout, &error), qPrintable(error));
    const EntryLayout &songAt = layout.entries.at(0);
    // Song has its own name plus two links, so three link IDs; note has no linkId, and the writer
    // then uses its catalog ID as its link number.
    QCOMPARE(songAt.linkId, song.linkId);
    QCOMPARE(songAt.linkCnids.size(), 3);
    QCOMPARE(layout.entries.at(1).linkId, layout.entries.at(1).cnid);   // numbered as Mac OS X does
    QVERIFY(layout.extentsLeafRecords > 0);

    // Every name is listed with the data's ID; the data sit in the hidden folder.
    const QString hidden = LinkDataFolderPath();
    // The hidden folder's name is four U+0000 characters followed by "HFS+ Private Data".
    QCOMPARE(hidden, QLatin1Char('/') + QString(4, QChar(0)) + QStringLiteral("HFS+ Private Data"));
    QHash<QString, ManifestRow> rows;
    for (const ManifestRow &row : Manifest(plan))
        rows.insert(row.path, row);
    const QString songData = hidden + QStringLiteral("/iNode717020673");
    QVERIFY(rows.contains(songData));
    for (const QString &name : {QStringLiteral("/Music/Song.mp3"), QStringLiteral("/Song.mp3"), QStringLiteral("/Backup/Copy.mp3")}) {
        QCOMPARE(rows.value(name).cnid, songAt.cnid);
        QCOMPARE(rows.value(name).dataSize, uint64_t(200000));
        QCOMPARE(rows.value(name).createDate, song.createDate);
    }

    // The records, field by field.
    const QHash<QString, QByteArray> records = catalogFileRecords(image, layout);
    QList<uint32_t> linkIds;
    // Both link records must carry the link type and creator bytes at 48, the song's link number
    // at 44, the hidden folder's creation date, and all-zero fork data from offset 88.
    for (const QString &name : {QStringLiteral("Song.mp3"), QStringLiteral("Copy.mp3")}) {
        const QByteArray r = records.value(name);
        QCOMPARE(r.size(), 248);
        QCOMPARE(r.mid(48, 10), QByteArray("hlnkhfs+\x01\x00", 10));
        QCOMPARE(be32(r, 44), song.linkId);
        QCOMPARE(be32(r, 12), plan.createDate);    // created with the hidden folder
        QCOMPARE(r.mid(88), QByteArray(160, 0));    // empty forks
        linkIds << be32(r, 8);
    }
    QVERIFY(songAt.linkCnids.contains(linkIds.at(0)) && songAt.linkCnids.contains(linkIds.at(1)));
    // The data record in the hidden folder carries the real catalog ID at 8, the link count at 44,
    // the song's Finder bytes at 48 and the data fork's low 32 size bits at 92.
    const QByteArray data = records.value(QStringLiteral("iNode717020673"));
    QCOMPARE(data.size(), 248);
    QCOMPARE(be32(data, 8), songAt.cnid);
    QCOMPARE(be32(data, 44), 3u);                    // the link count
    QCOMPARE(data.mid(48, 8), QByteArray("MPG3hook"));
    QCOMPARE(be32(data, 92), 200000u);

    if (m_fsck) {
        const QByteArray report = fsck(image, 0, plan.totalBytes, m_dir.path());
        QVERIFY2(fsckClean(report), report.constData());
        // It does count them: a wrong link count is found.
        const QString wrong = m_dir.filePath(QStringLiteral("links-miscounted.img"));
        QFile::remove(wrong);
        QVERIFY(QFile::copy(image, wrong));
        // The data record's bytes are found in the image by search, then the value at its offset
        // 44 is overwritten with 2 in the copy, so only the link count differs.
        const QByteArray bytes = readRange(image, 0, plan.totalBytes);
        const qsizetype at = bytes.indexOf(data);
        QVERIFY(at > 0);
        QVERIFY(PokeBigEndian(wrong, uint64_t(at) + 44, 2, 4));
        QVERIFY(!fsckClean(fsck(wrong, 0, plan.totalBytes, m_dir.path())));
    }
    if (m_sleuth) {
        // fls names each link with the inode it leads to. It takes a link's
        // number for its data's catalog ID, as Mac OS X numbers them (a
        // number Linux picked at random fails its whole listing), so the
        // song is numbered so here.
        plan.entries[0].linkId = 0;
        QVERIFY2(WriteVolume(plan, image, 0, &layout, &error), qPrintable(error));
        const ToolResult r = runTool(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), image});
        QCOMPARE(r.exitCode, 0);
        QHash<QString, QString> inodeOf;
        for (const QByteArray &line : r.output.split('\n')) {
            const int tab = line.indexOf('\t');
            // Lines look like "r/r 123:<tab>path": the part before the tab is split on spaces and
            // the second field, "123:", loses its colon to become "123".
            if (tab > 0)
                inodeOf.insert(QString::fromUtf8(line.mid(tab + 1)),
                               QString::fromUtf8(line.left(tab).split(' ').value(1)).remove(QLatin1Char(':')));
        }
        const QString cnid = QString::number(layout.entries.at(0).cnid);
        for (const char *name : {"Music/Song.mp3", "Song.mp3", "Backup/Copy.mp3"})
            QCOMPARE(inodeOf.value(QLatin1String(name)), cnid);
        QCOMPARE(inodeOf.value(QStringLiteral("Docs/Again.txt")), QString::number(layout.entries.at(1).cnid));
        QVERIFY(icat(image, 0, 512, cnid) == song.data);
        QVERIFY(icat(image, 0, 512, cnid + QStringLiteral("-4353")) == song.resource);
    }
}

void TestHfsGen::layoutMatchesTheDisk()
{
    // 400 files with 1024-byte blocks, 4096-byte nodes, ten catalog fragments and 7 spare nodes,
    // written 4096 bytes into the file, so every position below includes that offset.
    VolumePlan plan = sampleSpec(400, 20, 1);
    plan.catalogNodeSize = 4096;
    plan.blockSize = 1024;
    plan.catalogFragments = 10;
    plan.catalogSpareNodes = 7;
    const QString image = m_dir.filePath(QStringLiteral("layout.img"));
    QFile::remove(image);
    Layout layout;
    QString error;
    QVERIFY2(WriteVolume(plan, image, 4096, &layout, &error), qPrintable(error));

    // The volume header sits 1024 bytes into the volume: signature "H+", version 4 at 2, block
    // size at 40, total and free blocks at 44 and 48, and the catalog fork's first extent start at
    // 272 + 16; the same 512 bytes must appear 1024 bytes before the volume's end.
    const QByteArray header = readRange(image, 4096 + 1024, 512);
    QCOMPARE(header.left(2), QByteArray("H+"));
    QCOMPARE(be16(header, 2), uint16_t(4));
    QCOMPARE(be32(header, 40), 1024u);
    QCOMPARE(be32(header, 44), layout.totalBlocks);
    QCOMPARE(be32(header, 48), layout.freeBlocks);
    QCOMPARE(be32(header, 272 + 16), layout.catalogExtents.at(0).first);
    QCOMPARE(readRange(image, 4096 + plan.totalBytes - 1024, 512), header);

    // In the header node, kind 1 and three records; the header record starts at 14 with depth,
    // root, first and last leaf, node size and total nodes, and the last two bytes give the first
    // record's offset, 14.
    const QByteArray node0 = readRange(image, layout.catalogNodeOffset(0), 4096);
    QCOMPARE(int8_t(node0.at(8)), int8_t(1));
    QCOMPARE(be16(node0, 10), uint16_t(3));
    QCOMPARE(be16(node0, 14), uint16_t(layout.catalogDepth));
    QCOMPARE(be32(node0, 16), layout.catalogRootNode);
    QCOMPARE(be32(node0, 24), layout.catalogFirstLeafNode);
    QCOMPARE(be32(node0, 28), layout.catalogLastLeafNode);
    QCOMPARE(be16(node0, 32), uint16_t(4096));
    QCOMPARE(be32(node0, 36), layout.catalogNodes);
    QCOMPARE(be16(node0, 4094), uint16_t(14));
    // The catalog's node count times 4096 must equal the sum of its extents' block counts times
    // 1024, so the nodes fill their extents exactly.
    QCOMPARE(uint64_t(layout.catalogNodes) * 4096,
             uint64_t(std::accumulate(layout.catalogExtents.begin(), layout.catalogExtents.end(), 0u,
                                      [](uint32_t s, const QPair<uint32_t, uint32_t> &e) { return s + e.second; }))
                 * 1024);
    // Every leaf, wherever its extent lies, is a leaf linked to its neighbours.
    uint32_t seen = 0;
    // Walks the leaf chain through each leaf's forward link at offset 0; leaves must be numbered
    // consecutively, and the seen check stops the walk if the links loop.
    for (uint32_t n = layout.catalogFirstLeafNode; n; ++seen) {
        const QByteArray node = readRange(image, layout.catalogNodeOffset(n), 4096);
        QCOMPARE(int8_t(node.at(8)), int8_t(-1));
        QCOMPARE(be16(node, 4094), uint16_t(14));
        const uint32_t next = be32(node, 0);
        if (next)
            QCOMPARE(next, n + 1);
        n = next;
        QVERIFY(seen <= layout.catalogLeafNodes);
    }
    QCOMPARE(seen, layout.catalogLeafNodes);
    // The root's kind byte is 0 (an index node) and its height byte at 9 equals the tree depth.
    const QByteArray root = readRange(image, layout.catalogNodeOffset(layout.catalogRootNode), 4096);
    QCOMPARE(int8_t(root.at(8)), int8_t(0));
    QCOMPARE(uint32_t(uint8_t(root.at(9))), layout.catalogDepth);

    // In the extents tree header, 16 is the root node and 20 the leaf record count, which must
    // match the overflow records the writer reported.
    const QByteArray extentsHeader = readRange(image, layout.extentsNodeOffset(0), layout.extentsNodeSize);
    QCOMPARE(be32(extentsHeader, 20), layout.extentsLeafRecords);
    QCOMPARE(be32(extentsHeader, 16), layout.extentsRootNode);
    // The catalog's own overflow record comes first (file 4 before user files).
    const QByteArray extentsLeaf = readRange(image, layout.extentsNodeOffset(be32(extentsHeader, 24)), layout.extentsNodeSize);
    QCOMPARE(be32(extentsLeaf, 14 + 4), 4u);
    QCOMPARE(be32(extentsLeaf, 14 + 12), layout.catalogExtents.at(8).first);
}

void TestHfsGen::nameOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("hfsx");
    QTest::addColumn<int>("order");

    // order is the sign CompareNames must give: -1 when a sorts first, 0 when the names are the
    // same key, 1 when b sorts first.
    QTest::newRow("ASCII case folds") << "apple" << "Banana" << false << -1;
    QTest::newRow("HFSX is binary") << "apple" << "Banana" << true << 1;
    QTest::newRow("same but case") << "README" << "readme" << false << 0;
    QTest::newRow("prefix first") << "abc" << "abcd" << false << -1;
    QTest::newRow("\u00c6 folds to \u00e6") << QString::fromUtf8("\xc3\x86" "b") << QString::fromUtf8("\xc3\xa6" "a") << false << 1;
    QTest::newRow("\u00c0 does not fold") << QString::fromUtf8("\xc3\x80" "b") << QString::fromUtf8("\xc3\xa0" "a") << false << -1;
    QTest::newRow("\u00d7 is no capital") << QString::fromUtf8("\xc3\x97") << QString::fromUtf8("\xc3\xb7") << false << -1;
    QTest::newRow("ignorable joiner") << QString::fromUtf8("a\xe2\x80\x8c" "b") << "ab" << false << 0;
    QTest::newRow("null sorts last") << QString(QChar(0)) << "z" << false << 1;
    QTest::newRow("Cyrillic folds") << QString::fromUtf8("\xd0\x91" "b") << QString::fromUtf8("\xd0\xb1" "a") << false << 1;
    QTest::newRow("Cherokee does not fold") << QString(QChar(0x13A0)) + QLatin1Char('b') << QString(QChar(0xAB70)) + QLatin1Char('a') << false << -1;
}

void TestHfsGen::nameOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, hfsx);
    QFETCH(int, order);
    const int got = CompareNames(a, b, hfsx);
    // Only the sign of CompareNames is checked, so any negative or positive magnitude passes.
    QCOMPARE(got < 0 ? -1 : got > 0 ? 1 : 0, order);
}

void TestHfsGen::decomposedNames()
{
    QCOMPARE(DecomposedName(QString::fromUtf8("Caf\xc3\xa9")), QString::fromUtf8("Cafe\xcc\x81"));
    QCOMPARE(DecomposedName(QString(QChar(0x01F8))), QStringLiteral("N") + QChar(0x0300));
    // The ranges HFS+ leaves alone: U+2126 OHM SIGN would become U+03A9.
    QCOMPARE(DecomposedName(QString(QChar(0x2126)) + QChar(0xE9)), QString(QChar(0x2126)) + QLatin1Char('e') + QChar(0x0301));
    QCOMPARE(DecomposedName(QStringLiteral("plain")), QStringLiteral("plain"));
}

void TestHfsGen::namesThatCollide()
{
    // Two names differing only in case are one key on plain HFS+, so the manifest fails with an
    // error naming the same key; on HFSX both rows are kept.
    VolumePlan plan;
    Entry a, b;
    a.path = QStringLiteral("/Readme");
    b.path = QStringLiteral("/README");
    plan.entries << a << b;
    QString error;
    QVERIFY(Manifest(plan, &error).isEmpty());
    QVERIFY(error.contains(QLatin1String("same key")));
    plan.hfsx = true;
    QCOMPARE(Manifest(plan).size(), 2);
}

void TestHfsGen::rejectsBadDescriptions_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("message");
    QTest::newRow("block size not a power of two") << 0 << "block size";
    QTest::newRow("node size too large") << 1 << "node size";
    QTest::newRow("volume too small") << 2 << "too small";
    QTest::newRow("path listed twice") << 3 << "twice";
    QTest::newRow("name too long") << 4 << "255";
    QTest::newRow("file below a file") << 5 << "below a file";
    QTest::newRow("reserved catalog ID") << 6 << "reserved";
    QTest::newRow("record too large for 512-byte nodes") << 7 << "does not fit";
}

// Each case starts from one valid file "/a" and breaks one rule; WriteVolume must fail and its
// error must contain the row's message fragment.
void TestHfsGen::rejectsBadDescriptions()
{
    QFETCH(int, which);
    QFETCH(QString, message);
    VolumePlan plan;
    Entry e;
    e.path = QStringLiteral("/a");
    plan.entries << e;
    switch (which) {
    case 0: plan.blockSize = 3000; break;
    case 1: plan.catalogNodeSize = 65536; break;
    case 2: plan.entries[0].dataPatternSize = 20ull << 20; break;
    case 3: plan.entries << e; break;
    // A 256-character name, one more than the 255-unit limit the message names.
    case 4: plan.entries[0].path = QLatin1Char('/') + QString(256, QLatin1Char('n')); break;
    case 5: e.path = QStringLiteral("/a/b"); plan.entries << e; break;
    case 6: plan.entries[0].cnid = 7; break;
    // A 200-character name alone takes 400 bytes of UTF-16 in the key, which with the rest of the
    // record does not fit a 512-byte node.
    case 7: plan.catalogNodeSize = 512; plan.entries[0].path = QLatin1Char('/') + QString(200, QLatin1Char('n')); break;
    }
    const QString image = m_dir.filePath(QStringLiteral("bad.img"));
    QFile::remove(image);
    QString error;
    QVERIFY(!WriteVolume(plan, image, 0, nullptr, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestHfsGen::formatOverKeepsOldNodes()
{
    // A full 600-file volume is written first, and its leaf nodes are saved so they can be
    // compared after a fresh, empty volume is written over the same file.
    VolumePlan old = sampleSpec(600, 1, 1);
    old.catalogNodeSize = 4096;
    old.totalBytes = 16ull << 20;
    const QString image = m_dir.filePath(QStringLiteral("formatted.img"));
    QFile::remove(image);
    Layout before;
    QString error;
    QVERIFY2(WriteVolume(old, image, 0, &before, &error), qPrintable(error));
    QList<QByteArray> oldLeaves;
    for (uint32_t n = before.catalogFirstLeafNode; n <= before.catalogLastLeafNode; ++n)
        oldLeaves << readRange(image, before.catalogNodeOffset(n), 4096);

    VolumePlan fresh;
    fresh.catalogNodeSize = 4096;
    fresh.totalBytes = old.totalBytes;
    fresh.volumeName = QStringLiteral("Fresh");
    Layout after;
    QVERIFY2(WriteVolume(fresh, image, 0, &after, &error), qPrintable(error));
    // Old leaves that lie past the end of the new catalog must be unchanged byte for byte, and
    // more than half of them must fall there.
    const uint64_t freshCatalogEnd = after.blockOffset(after.catalogExtents.last().first + after.catalogExtents.last().second);
    int survived = 0;
    for (uint32_t i = 0; i < uint32_t(oldLeaves.size()); ++i) {
        const uint64_t at = before.catalogNodeOffset(before.catalogFirstLeafNode + i);
        if (at < freshCatalogEnd)
            continue;
        QCOMPARE(readRange(image, at, 4096), oldLeaves.at(int(i)));
        ++survived;
    }
    QVERIFY(survived > oldLeaves.size() / 2);
    if (m_fsck) {
        const QByteArray report = fsck(image, 0, fresh.totalBytes, m_dir.path());
        QVERIFY2(fsckClean(report), report.constData());
    }
    // The fresh volume's catalog has no user entries, so fls lists nothing despite the old nodes
    // left on disk.
    if (m_sleuth)
        QCOMPARE(flsTree(image, 0, 512), QStringList());
}

void TestHfsGen::patternSlices()
{
    const QByteArray whole = PatternBytes(1000, 5);
    QCOMPARE(whole.size(), 1000);
    QCOMPARE(PatternSlice(333, 444, 5), whole.mid(333, 444));
    QVERIFY(PatternBytes(1000, 6) != whole);
    // A block shifted by one sector must not compare equal.
    QVERIFY(PatternSlice(512, 512, 5) != PatternSlice(0, 512, 5));
    Entry e;
    e.resourcePatternSize = 50;
    e.patternSeed = 5;
    QCOMPARE(ForkSize(e, true), uint64_t(50));
    QVERIFY(ForkBytes(e, true) != PatternBytes(50, 5));
}

void TestHfsGen::commandLine()
{
    // The command-line program is looked up under MZ_TOOLS_DIR; the test is skipped when it is not
    // there.
    const QString tool = qEnvironmentVariable("MZ_TOOLS_DIR") + QStringLiteral("/hfsgen");
    if (!QFile::exists(tool))
        QSKIP("the hfsgen program is not built");
    const QString image = m_dir.filePath(QStringLiteral("cli.img"));
    const QString manifest = m_dir.filePath(QStringLiteral("cli.tsv"));
    QFile::remove(image);
    ToolResult r = runTool(tool, {image, QStringLiteral("--size"), QStringLiteral("24M"), QStringLiteral("--files"),
                                  QStringLiteral("300"), QStringLiteral("--folders"), QStringLiteral("30"),
                                  QStringLiteral("--block-size"), QStringLiteral("1024"), QStringLiteral("--hfsx"),
                                  QStringLiteral("--catalog-fragments"), QStringLiteral("9"),
                                  QStringLiteral("--manifest"), manifest});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QFile m(manifest);
    QVERIFY(m.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = m.readAll().trimmed().split('\n');
    // 300 files plus 30 folders make 330 manifest lines, each with 8 tab-separated columns, and
    // fls must list the same 330 entries.
    QCOMPARE(lines.size(), 330);
    QCOMPARE(lines.at(0).split('\t').size(), 8);
    if (m_fsck) {
        const QByteArray report = fsck(image, 0, 24ull << 20, m_dir.path());
        QVERIFY2(fsckClean(report), report.constData());
    }
    if (m_sleuth)
        QCOMPARE(flsTree(image, 0, 512).size(), 330);

    // The second run formats over the existing image with 4096-byte nodes; the result must be a
    // clean, empty volume.
    r = runTool(tool, {image, QStringLiteral("--format-over"), QStringLiteral("--node-size"), QStringLiteral("4096")});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    if (m_fsck) {
        const QByteArray report = fsck(image, 0, 24ull << 20, m_dir.path());
        QVERIFY2(fsckClean(report), report.constData());
    }
    if (m_sleuth)
        QCOMPARE(flsTree(image, 0, 512), QStringList());
}

void TestHfsGen::hfsutilsFragmented()
{
    if (!m_hfsutils)
        QSKIP("hfsutils is not installed");
    const QString image = m_dir.filePath(QStringLiteral("fragmented-hfs.img"));
    QList<hfsutilsvolume::ManifestRow> rows;
    QString error, fragmented;
    // The helper reports which path it fragmented; it must be "/Fragmented", created last after
    // the "/Fill" files.
    QVERIFY2(hfsutilsvolume::MakeFragmentedVolume(image, &rows, &error, &fragmented), qPrintable(error));
    QCOMPARE(fragmented, QStringLiteral("/Fragmented"));
    QVERIFY(rows.size() > 200);
    QCOMPARE(rows.first().path, QStringLiteral("/Fill"));
    QCOMPARE(rows.last().path, QStringLiteral("/Fragmented"));
    QCOMPARE(rows.last().dataSize, uint64_t(20480));

    hfsutilsvolume::Volume volume(image);
    QVERIFY2(volume.mount(), qPrintable(volume.error()));
    hfsutilsvolume::ReadBack back;
    QVERIFY2(volume.readBack(fragmented, &back), qPrintable(volume.error()));
    QVERIFY(back.data == PatternBytes(20480, 4242));
    QCOMPARE(back.createDate, rows.last().createDate);
    QCOMPARE(back.modifyDate, rows.last().modifyDate);
    QCOMPARE(back.creator, QByteArray("frag"));
    QVERIFY2(volume.readBack(rows.at(1).path, &back), qPrintable(volume.error()));
    QCOMPARE(back.createDate, rows.at(1).createDate);

    // The catalog has outgrown the three extents of the master directory block.
    const QByteArray mdb = readRange(image, 1024, 162);
    QCOMPARE(mdb.left(2), QByteArray("BD"));
    const uint32_t blockSize = be32(mdb, 20);
    uint32_t catalogBlocks = 0;
    for (int i = 0; i < 3; ++i)
        catalogBlocks += be16(mdb, 150 + 4 * i + 2);
    // The catalog is larger than its three extents cover, so part of it must be in overflow
    // extents that hfsutils still read.
    QVERIFY(uint64_t(be32(mdb, 146)) > uint64_t(catalogBlocks) * blockSize);

    // hls sees the same files.
    QStringList listed;
    // hls lists names of /Fill without their folder, so the prefix is added and the list sorted
    // before it is compared with the manifest rows under /Fill/.
    for (const QByteArray &line : volume.list({}, QStringLiteral("/Fill")).split('\n'))
        if (!line.isEmpty())
            listed << QStringLiteral("/Fill/") + QString::fromLatin1(line);
    QStringList expected;
    for (const auto &row : rows)
        if (row.path.startsWith(QLatin1String("/Fill/")))
            expected << row.path;
    listed.sort();
    QCOMPARE(listed, expected);
}

void TestHfsGen::hfsutilsFormatted()
{
    if (!m_hfsutils)
        QSKIP("hfsutils is not installed");
    const QString image = m_dir.filePath(QStringLiteral("formatted-hfs.img"));
    QList<hfsutilsvolume::ManifestRow> before;
    QString error;
    // 66 entries are written, then the volume is formatted over; hls must list nothing while the
    // old names are still among the raw bytes.
    QVERIFY2(hfsutilsvolume::MakeFormattedVolume(image, 4ull << 20, {}, &before, &error), qPrintable(error));
    QCOMPARE(before.size(), 66);
    hfsutilsvolume::Volume volume(image);
    QVERIFY2(volume.mount(), qPrintable(volume.error()));
    QCOMPARE(volume.list({}).trimmed(), QByteArray());
    // The old catalog's records are still on the disk.
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.contains("File 001.dat"));
    QVERIFY(bytes.contains(QByteArray("Caf\x8e 3")));
}

void TestHfsGen::hfsutilsForksAndNames()
{
    if (!m_hfsutils)
        QSKIP("hfsutils is not installed");
    const QString image = m_dir.filePath(QStringLiteral("forks-hfs.img"));
    hfsutilsvolume::Volume volume(image);
    QVERIFY2(volume.create(2ull << 20, QStringLiteral("Forks")), qPrintable(volume.error()));
    hfsutilsvolume::Item both;
    both.path = QStringLiteral("/Musique/Caf\u00e9");
    both.data = PatternBytes(5000, 1);
    both.resource = PatternBytes(1556, 2);
    both.type = "MP3 ";
    both.creator = "hook";
    both.createDate = 3'500'000'000u;
    both.modifyDate = 3'500'000'060u;
    hfsutilsvolume::Item raw;
    raw.path = QStringLiteral("/Musique/Raw");
    raw.data = "raw data";
    raw.raw = true;
    raw.type = "TEXT";
    raw.creator = "ttxt";
    // One file with both forks, type, creator and dates, and one raw file without given dates, are
    // added to /Musique in one call.
    QVERIFY2(volume.add({both, raw}), qPrintable(volume.error()));

    const QList<hfsutilsvolume::ManifestRow> rows = volume.manifest();
    // Three rows: the folder /Musique and the two files; a folder's latest date is at least its
    // creation date.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).kind, hfsutilsvolume::Item::Folder);
    QVERIFY(rows.at(0).latestDate >= rows.at(0).createDate);

    hfsutilsvolume::ReadBack back;
    QVERIFY2(volume.readBack(both.path, &back), qPrintable(volume.error()));
    QVERIFY(back.data == both.data);
    QVERIFY(back.resource == both.resource);
    QCOMPARE(back.type + back.creator, QByteArray("MP3 hook"));
    QCOMPARE(back.createDate, both.createDate);
    QCOMPARE(back.modifyDate, both.modifyDate);
    QVERIFY2(volume.readBack(raw.path, &back), qPrintable(volume.error()));
    QCOMPARE(back.data, raw.data);
    QCOMPARE(back.type + back.creator, QByteArray("TEXTttxt"));
    // The raw file gets its dates when added, so its creation date must lie between the row's
    // creation and latest dates.
    QVERIFY(back.createDate >= rows.at(2).createDate && back.createDate <= rows.at(2).latestDate);
    // The name is stored as its Mac OS Roman bytes (é is 0x8E).
    QVERIFY(volume.list({}, QStringLiteral("/Musique")).contains(QByteArray("Caf\x8e\n")));

    // After removal only the folder and the file with both forks remain, and hls no longer lists
    // "Raw".
    QVERIFY2(volume.remove({raw.path}), qPrintable(volume.error()));
    QCOMPARE(volume.manifest().size(), 2);
    QVERIFY(!volume.list({}, QStringLiteral("/Musique")).contains("Raw"));
}

// Runs the test class without a GUI application object, since none of the tests use widgets.
QTEST_GUILESS_MAIN(TestHfsGen)
#include "tst_hfsgen.moc"
