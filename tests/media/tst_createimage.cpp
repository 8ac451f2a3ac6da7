// The image creation thread over source files whose sectors carry their own
// numbers: every sector of the image is compared with the sector it copies.

#include "filesizelimit.h"
#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "partmapgen.h"
#include "quickscan.h"

#include "media/byteview.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imageglobals.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/qcreateimagethread.h"
#include "media/sectorreader.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <functional>
#include <unistd.h>
#include <sys/stat.h>

namespace {

// Sector s: its number (64-bit little-endian), then bytes that depend on s
// and their position, so a shifted or repeated sector never matches.
QByteArray stampedSector(uint64_t s, uint32_t bps)
{
    // Each sector starts as bps zero bytes, so a sector shorter than the loop's start keeps only
    // its number.
    QByteArray b(int(bps), '\0');
    // The first 8 bytes hold s in little-endian order on any host, so the files and the expected
    // sectors are the same everywhere.
    qToLittleEndian<quint64>(s, b.data());
    // The fill starts at byte 8 so it never overwrites the number. It mixes s and k: for s = 2 and
    // k = 8, (262 + 56) & 0xFF = 62. Sectors 2 and 3 therefore differ at every byte, and a copy
    // from the wrong offset is caught.
    for (uint32_t k = 8; k < bps; ++k)
        b[int(k)] = char((s * 131 + k * 7) & 0xFF);
    return b;
}

// Builds the whole file in memory and writes it in one call. The largest file here, 20000 sectors
// of 512 bytes, is 10,240,000 bytes. Returns false when the file cannot be opened or when fewer
// bytes than built were written.
bool writeStampedFile(const QString &path, uint64_t sectors, uint32_t bps)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray all;
    // Reserving the full size keeps the per-sector appends from reallocating.
    all.reserve(int(sectors * bps));
    for (uint64_t s = 0; s < sectors; ++s)
        all += stampedSector(s, bps);
    // A short write leaves the file incomplete. Comparing the count written with the size turns
    // that into a false result, so the caller's QVERIFY stops the test.
    return f.write(all) == all.size();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unopenable file gives an empty array, so size checks and byte comparisons fail rather
    // than crash.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A device record for a file standing in for a non-removable disk.
DRIVEINFO deviceRecord(const QString &path, uint32_t bps, uint64_t sectors)
{
    // Value-initialised, so every field not set below is zero: removable, removableHfsDevice,
    // firstSector, parentId and the rest. Tests turn some of them on afterwards.
    DRIVEINFO r{};
    // The device path is the file's path in the file system's encoding. The copy job opens and
    // reads this path.
    SetPathField(r.devicePath, QFile::encodeName(path));
    CopyTextField(r.displayName, QByteArray("Test Disk, model X"));
    r.kind = DriveKindBlockStorage;
    r.bytesPerSector = bps;
    // The size in bytes is sectors times sector size: 5000 × 512 = 2,560,000.
    // sourceEndingInsideASector adds its tail bytes to this afterwards.
    r.sizeBytes = sectors * bps;
    // The size text is fixed, not computed from sizeBytes. signalsInOrder expects it verbatim in
    // the first log entry, "iPod Size : 1 MB".
    CopyTextField(r.sizeText, QByteArray("1 MB"));
    // A fixed id. imageRecord only checks that the image's record gets a larger id than a record
    // appended before the job.
    r.id = 900;
    return r;
}

// Every signal of a job in the order emitted, with the arguments that matter.
struct Recorder {
    // One name per signal received, in arrival order, so a test can compare the whole sequence.
    QStringList names;
    // The three strings of each log entry. endState reads the second string of the last one.
    QList<QStringList> logs;
    // Every progress value in order. copy expects 0, then 1, 2, … one per step, then 1538.
    QList<ulong> values;
    // Each sector-read signal's two texts joined by '|', so a test can split them again with
    // section('|').
    QStringList sectorTexts;
    // Only the last label is kept, because each label signal overwrites it.
    QVariantList label;
    // When set, it is called with each progress value. Tests use it to set AbortRequested once a
    // given value arrives, which stops the job at a known step.
    std::function<void(ulong)> onValue;

    void attach(QCreateImageThread &t)
    {
        using T = QCreateImageThread;
        QObject::connect(&t, &T::CreateImageProgressReset, [this] { names << "Reset"; });
        QObject::connect(&t, &T::SetLogItemData, [this](const QString &a, const QString &b, const QString &c) {
            names << "Log";
            logs << QStringList{a, b, c};
        });
        QObject::connect(&t, &T::MaximumCreateImageProgress, [this] { names << "Maximum"; });
        QObject::connect(&t, &T::CreateImageProgressValue, [this](ulong v) {
            names << "Value";
            values << v;
            if (onValue)
                onValue(v);
        });
        QObject::connect(&t, &T::CreateImageDisplayLable, [this](const QString &n, ulong f, ulong e, uint s) {
            names << "Label";
            // The ulong arguments are widened to qulonglong so the list compares equal to one
            // built from the qulonglong range ends in copy. The sector-size argument stays a uint.
            label = {n, qulonglong(f), qulonglong(e), s};
        });
        QObject::connect(&t, &T::CreateImageSectorRead, [this](const QString &a, const QString &b) {
            names << "Sector";
            sectorTexts << a + QLatin1Char('|') + b;
        });
        QObject::connect(&t, &T::ShowImageTree, [this] { names << "Tree"; });
        QObject::connect(&t, &T::toolBarOptionsForCreateImage, [this] { names << "ToolBar"; });
        QObject::connect(&t, &T::DiskSpaceFullWarning, [this] { names << "DiskFull"; });
    }
    // The names without the repeated middle (sector texts and values).
    QStringList shape() const
    {
        QStringList out;
        for (const QString &n : names)
            if (out.isEmpty() || n != out.last() || n == QLatin1String("Log"))
                out << n;
        return out;
    }
    // Returns the status text of the final log entry, such as "Process Completed" or "Process
    // Failed". It is empty when no entry was logged; value(1) also gives an empty string for an
    // entry with fewer than two strings.
    QString endState() const { return logs.isEmpty() ? QString() : logs.last().value(1); }
};

// Passes the range as decimal text, then starts the job on source, writing to path. The result is
// whether the thread finished within 60 seconds, so a hung job fails a QVERIFY instead of blocking
// the run.
bool runJob(QCreateImageThread &thread, const DRIVEINFO &source, const QString &path, uint64_t first,
            uint64_t end)
{
    thread.SetSectorRangeText(QString::number(first), QString::number(end));
    thread.SetSourceAndStart(&source, path);
    return thread.wait(60000);
}

// Observes or fails reads through the sector reader's fault hook.
std::atomic<uint64_t> highestByteRead{0};
// UINT64_MAX means no bad byte. No read range can contain it, because bad < offset + size would
// then be needed.
std::atomic<uint64_t> badByte{UINT64_MAX};
// UINT64_MAX means never stop. Otherwise the first read that starts at or after this byte sets
// AbortRequested.
std::atomic<uint64_t> abortAtByte{UINT64_MAX};

bool readHook(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    // Raises highestByteRead to the end of this read unless it is already higher. On failure,
    // compare_exchange_weak reloads seen, so the loop rechecks against the newer value and stops
    // once a larger end is stored.
    uint64_t seen = highestByteRead.load();
    while (offset + size > seen && !highestByteRead.compare_exchange_weak(seen, offset + size)) {
    }
    // The stop is requested from inside the read. stop with duringStep uses this to stop while a
    // step is only partly read.
    if (offset >= abortAtByte.load())
        AbortRequested = 1;
    const uint64_t bad = badByte.load();
    // Reports the byte as unreadable when it lies in [offset, offset + size). unreadableSector
    // puts it 100 bytes into sector 3001 and expects only that sector zeroed in the image.
    if (bad >= offset && bad < offset + size) {
        *firstBad = bad;
        return true;
    }
    return false;
}

// The source goes away at the read that crosses goneAtByte: cut to nothing
// or to cutTo bytes, removed, or read with "no such device or address"
// from then on.
enum class Loss { CutToNothing, CutInside, Removed, NoSuchDevice };
// The encoded path of the source to damage. The hooks act only on reads of this path.
QByteArray gonePath;
std::atomic<int> lossKind{-1};
// The byte whose read makes the source go. sourceGone puts it at 5003 × 512 + 100 = 2,561,636.
std::atomic<uint64_t> goneAtByte{UINT64_MAX};
std::atomic<uint64_t> cutTo{0};
// Set by the first read that crosses the byte, so the damage is done once and later reads see a
// source that has already gone.
std::atomic<bool> gone{false};

bool crossesLoss(const char *path, uint64_t offset, uint64_t size)
{
    const uint64_t at = goneAtByte.load();
    // Tests whether at lies in [offset, offset + size) using at - offset < size, which cannot
    // overflow the way offset + size could. Example: the 4-sector chunk at sector 5002 (offset
    // 2,561,024, size 2048) gives 612 < 2048, so it crosses.
    return gonePath == path && at >= offset && at - offset < size;
}

// Never reports a bad byte; it always returns false. It only changes the file at the crossing
// read, and sourceGone's rows expect the read under way to see that change.
bool lossHook(const char *path, uint64_t offset, uint64_t size, uint64_t *)
{
    // A device that has gone is noSuchDeviceHook's.
    if (Loss(lossKind.load()) == Loss::NoSuchDevice || !crossesLoss(path, offset, size) || gone.exchange(true))
        return false;
    bool done = true;
    switch (Loss(lossKind.load())) {
    case Loss::CutToNothing:
        done = ::truncate(path, 0) == 0;
        break;
    case Loss::CutInside:
        // cutTo is 5003 × 512 + 300. The file then holds sectors 0 to 5002 whole and 300 bytes of
        // sector 5003.
        done = ::truncate(path, off_t(cutTo.load())) == 0;
        break;
    case Loss::Removed:
        // Removing the name does not close a descriptor already open, so the read under way goes
        // on and, per the data rows, only the next read fails to open the source.
        done = ::unlink(path) == 0;
        break;
    case Loss::NoSuchDevice:
        break;
    }
    // A failed change is only reported with a warning. The test's expectations about the image
    // then decide the result.
    if (!done)
        qWarning("the source could not be changed");
    return false;
}

// Returns an errno for the read to fail with, or 0 for none. It acts only in the no-such-device
// case and only on the chosen path.
int noSuchDeviceHook(const char *path, uint64_t offset, uint64_t size)
{
    if (Loss(lossKind.load()) != Loss::NoSuchDevice || gonePath != path)
        return 0;
    // The crossing read fails as well as every later one. No byte of the chunk from sector 5002 on
    // arrives, so that data row keeps 5002 sectors.
    if (gone.load() || crossesLoss(path, offset, size)) {
        gone = true;
        return ENXIO;
    }
    return 0;
}

} // namespace

// The Qt Test cases for QCreateImageThread. Each private slot is one test or its _data table; init
// and cleanup run around every test.
class TestCreateImage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void copy_data();
    void copy();
    void signalsInOrder();
    void stop_data();
    void stop();
    void startWhileRunningStops();
    void diskFull_data();
    void diskFull();
    void unreadableSector();
    void sourceGone_data();
    void sourceGone();
    void sourceEndingInsideASector_data();
    void sourceEndingInsideASector();
    void refused_data();
    void refused();
    void refusedOnSourceDevice();
    void trailerByteOrder_data();
    void trailerByteOrder();
    void imageRecord();
    void volumeImage_data();
    void volumeImage();

private:
    // Every file a test makes lies in one temporary folder that is removed with the object.
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // Compares the image's sectors with the stamps of [first, first + count).
    void compareSectors(const QString &image, uint64_t first, uint64_t count, uint32_t bps,
                        uint64_t zeroSector = UINT64_MAX);
    // Created when the test object is built and shared by every test. File names carry the data
    // tag so rows do not collide.
    QTemporaryDir m_dir;
};

// The job works through process-wide state: the drive list, the stop and write-failure flags, the
// fault hook and the buffer size. Resetting it here keeps one test's leftovers from steering the
// next.
void TestCreateImage::init()
{
    FreeDriveList();
    AbortRequested = 0;
    ImageWriteFailed = 0;
    SetSectorFaultHook(nullptr);
    highestByteRead = 0;
    badByte = UINT64_MAX;
    abortAtByte = UINT64_MAX;
    // Zero restores the job's own 4 MiB copy buffer.
    QCreateImageThread::SetCopyBufferBytesForTests(0);
}

void TestCreateImage::cleanup()
{
    SetSectorFaultHook(nullptr);
    // The read-error hook is cleared only here, and sourceGone also clears it itself after its
    // job.
    SetReadErrorHook(nullptr);
    gonePath.clear();
    lossKind = -1;
    goneAtByte = UINT64_MAX;
    gone = false;
    QCreateImageThread::SetCopyBufferBytesForTests(0);
    // trailerByteOrder changes the host flag. It is put back from the build's byte order even when
    // that test fails midway.
    HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;
    FreeDriveList();
}

void TestCreateImage::compareSectors(const QString &image, uint64_t first, uint64_t count, uint32_t bps,
                                     uint64_t zeroSector)
{
    // The image holds its sectors first and a 512-byte trailer after them, so the sectors start at
    // byte 0 and the file is at least count × bps long.
    const QByteArray bytes = readAll(image);
    QVERIFY(uint64_t(bytes.size()) >= count * bps);
    const QByteArray zeros(int(bps), '\0');
    for (uint64_t k = 0; k < count; ++k) {
        const QByteArray got = bytes.mid(int(k * bps), int(bps));
        // Image sector k should be source sector first + k. The one sector named by zeroSector
        // should be all zeros instead; the UINT64_MAX default names none.
        const QByteArray want = first + k == zeroSector ? zeros : stampedSector(first + k, bps);
        // Fails at the first differing sector, naming both numbers so a shift, such as an
        // off-by-one in the start, is easy to spot.
        if (got != want)
            QFAIL(qPrintable(QStringLiteral("image sector %1 (source sector %2) differs").arg(k).arg(first + k)));
    }
}

void TestCreateImage::copy_data()
{
    QTest::addColumn<uint>("bps");
    QTest::addColumn<qulonglong>("sourceSectors");
    QTest::addColumn<qulonglong>("first");
    QTest::addColumn<qulonglong>("end");
    QTest::addColumn<uint>("bufferBytes");   // 0: the program's 4 MiB
    // Progress runs in 1538 units, and each step covers ceil(count / 1538) sectors. Its last step
    // reports 1538 rather than its own number, so this column is the number of steps minus one.
    // For 7004 sectors, a step is (7004 + 1537) / 1538 = 5 sectors, giving 1401 steps and 1400
    // values in between.
    QTest::addColumn<int>("steps");          // progress values between 0 and 1538
    // 5000 sectors fit the 4 MiB buffer: one read.
    QTest::newRow("one read") << 512u << 5000ull << 0ull << 5000ull << 0u << 0;
    // 7004 sectors give steps of 5 against a buffer of 4: above the buffer,
    // the last step is clamped to the 4 sectors left.
    QTest::newRow("steps above the buffer, last one clamped") << 512u << 7004ull << 0ull << 7004ull << 2048u << 1400;
    // 7000 / 5 = 1400 steps that end exactly with the range, so 1399 values in between.
    QTest::newRow("steps ending with the range") << 512u << 7000ull << 0ull << 7000ull << 2048u << 1399;
    // The range 1234 to 8238 is 7004 sectors, the same count as the first clamped row, but read
    // from inside the source.
    QTest::newRow("range inside the source") << 512u << 9000ull << 1234ull << 8238ull << 2048u << 1400;
    // Steps of 14 sectors in chunks of 4, 4, 4 and 2.
    QTest::newRow("steps of several chunks") << 512u << 20000ull << 0ull << 20000ull << 2048u << 1428;
    // 3100 sectors give steps of (3100 + 1537) / 1538 = 3, so 1034 steps. The 8192-byte buffer
    // holds two 4096-byte sectors.
    QTest::newRow("4096-byte sectors") << 4096u << 3100ull << 0ull << 3100ull << 8192u << 1033;
}

void TestCreateImage::copy()
{
    QFETCH(uint, bps);
    QFETCH(qulonglong, sourceSectors);
    QFETCH(qulonglong, first);
    QFETCH(qulonglong, end);
    QFETCH(uint, bufferBytes);
    QFETCH(int, steps);

    const QString source = file(QStringLiteral("source-%1.bin").arg(QTest::currentDataTag()));
    QVERIFY(writeStampedFile(source, sourceSectors, bps));
    const QString image = file(QStringLiteral("copy-%1.dmg").arg(QTest::currentDataTag()));
    // Set before the job starts so every read of this row uses the chosen buffer.
    QCreateImageThread::SetCopyBufferBytesForTests(bufferBytes);
    // The hook records how far reads reach, for the check that nothing past the range is read.
    SetSectorFaultHook(readHook);

    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    const DRIVEINFO record = deviceRecord(source, bps, sourceSectors);
    QVERIFY(runJob(thread, record, image, first, end));

    const uint64_t count = end - first;
    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Completed);
    QCOMPARE(rec.endState(), QStringLiteral("Process Completed"));
    QCOMPARE(thread.SectorsCopied(), uint32_t(count));
    // Nothing past the range was read.
    QVERIFY(highestByteRead.load() <= end * bps);

    IMAGETRAILER trailer;
    uint64_t size = 0;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(image).constData(), trailer, &size), ImageTrailerStatus::Ok);
    QCOMPARE(trailer.sectorCount, uint32_t(count));
    QCOMPARE(trailer.kind, uint32_t(ImageKindHardDrive));
    QCOMPARE(trailer.bytesPerSector, uint32_t(bps));
    // The trailer flag is 1 for a little-endian writer and 0 for a big-endian one;
    // trailerByteOrder checks the same byte directly.
    QCOMPARE(trailer.byteOrderFlag, uint8_t(HostIsBigEndian ? 0 : 1));
    QCOMPARE(QByteArray(trailer.sourceName), QByteArray("Test Disk, model X"));
    // Data plus the 512-byte trailer. For 7004 sectors of 512 bytes, 3,586,048 + 512 = 3,586,560.
    QCOMPARE(size, count * bps + 512);
    compareSectors(image, first, count, bps);

    // 0, one value per step, then 1538 for the end of the data.
    QCOMPARE(rec.values.size(), steps + 2);
    QCOMPARE(rec.values.first(), 0ul);
    QCOMPARE(rec.values.last(), 1538ul);
    for (int k = 1; k + 1 < rec.values.size(); ++k)
        QCOMPARE(rec.values.at(k), ulong(k));
    // The same step size the progress uses. For every row here it is at most 14, so the label's
    // last argument, step / 2048, is 0.
    const uint64_t step = (count + 1537) / 1538;
    QCOMPARE(rec.label, QVariantList({QStringLiteral("Test Disk, model X"), first, end, uint(step / 2048)}));
    // One text per step, the last one included. The one-read row has no step values and exactly
    // one text.
    QCOMPARE(rec.sectorTexts.size(), steps + 1);
    // Each text names the last sector of the step just copied, in order;
    // the page ends on the range's last sector.
    QVERIFY(rec.sectorTexts.last().startsWith(QStringLiteral("Reading Sector  %1 of  %2|").arg(end - 1).arg(end)));
    // The processed figure is the sector number divided by 2048 whatever the sector size: sector
    // 4999 of 5000 gives 2 MB of 2MB.
    const QRegularExpression text(QStringLiteral("^Reading Sector  (\\d+) of  %1\\|Processed (\\d+) MB of %2MB$")
                                      .arg(end).arg(end / 2048));
    // Starting from first, the loop checks that the named sectors never go back and stay inside
    // the range.
    qulonglong previous = first;
    for (const QString &t : std::as_const(rec.sectorTexts)) {
        const QRegularExpressionMatch m = text.match(t);
        QVERIFY2(m.hasMatch(), qPrintable(t));
        const qulonglong sector = m.captured(1).toULongLong();
        QVERIFY(sector >= previous && sector < end);
        QCOMPARE(m.captured(2).toULongLong(), sector / 2048);
        previous = sector;
    }
    // After the job the busy flag is cleared and the range texts are emptied, so a later job
    // starts from a clean state.
    QCOMPARE(WorkerBusy.load(), uint8_t(0));
    QVERIFY(ImageStartSectorText.isEmpty() && ImageEndSectorText.isEmpty());
}

void TestCreateImage::signalsInOrder()
{
    const QString source = file(QStringLiteral("order.bin"));
    QVERIFY(writeStampedFile(source, 5000, 512));
    const QString image = file(QStringLiteral("order.dmg"));

    QCreateImageThread thread;
    QSignalSpy logs(&thread, &QCreateImageThread::SetLogItemData);
    QSignalSpy values(&thread, &QCreateImageThread::CreateImageProgressValue);
    QSignalSpy sectors(&thread, &QCreateImageThread::CreateImageSectorRead);
    QSignalSpy warnings(&thread, &QCreateImageThread::DiskSpaceFullWarning);
    Recorder rec;
    rec.attach(thread);
    const DRIVEINFO record = deviceRecord(source, 512, 5000);
    QVERIFY(runJob(thread, record, image, 0, 5000));

    // The exact order for a range that fits one read: Reset, three log entries, Maximum, the
    // initial value, the label, one sector text, the final value, the tree and toolbar signals,
    // then the end entry.
    QCOMPARE(rec.names, QStringList({"Reset", "Log", "Log", "Log", "Maximum", "Value", "Label", "Sector", "Value",
                                     "Tree", "ToolBar", "Log"}));
    QCOMPARE(logs.size(), 4);
    QCOMPARE(logs.at(0).at(0).toString(), QStringLiteral("iPod : Test Disk Selected"));
    QCOMPARE(logs.at(0).at(1).toString(), QStringLiteral("iPod Size : 1 MB"));
    QCOMPARE(logs.at(1).at(0).toString(), QStringLiteral("Creating Image"));
    QCOMPARE(logs.at(1).at(1).toString(), QStringLiteral("Starting Sector: 0,Ending Sector: 5000"));
    QCOMPARE(logs.at(1).at(2).toString(), QStringLiteral("Path: ") + image);
    QCOMPARE(logs.at(2).at(1).toString(), QStringLiteral("Process Started "));
    QVERIFY(logs.at(2).at(2).toString().startsWith(QStringLiteral("Started On : ")));
    // The end entry has an empty first string; only its status and time are filled.
    QCOMPARE(logs.at(3).at(0).toString(), QString());
    QCOMPARE(logs.at(3).at(1).toString(), QStringLiteral("Process Completed"));
    QVERIFY(logs.at(3).at(2).toString().startsWith(QStringLiteral("Completed on : ")));
    QCOMPARE(values.size(), 2);
    QCOMPARE(values.at(1).at(0).value<ulong>(), 1538ul);
    // One read: its text names the last sector read.
    QCOMPARE(sectors.size(), 1);
    QCOMPARE(sectors.at(0).at(0).toString(), QStringLiteral("Reading Sector  4999 of  5000"));
    QCOMPARE(sectors.at(0).at(1).toString(), QStringLiteral("Processed 2 MB of 2MB"));
    QCOMPARE(warnings.size(), 0);
    // 5000 × 512 = 2,560,000 bytes of data plus the 512-byte trailer.
    QCOMPARE(QFileInfo(image).size(), 2560000 + 512);
}

void TestCreateImage::stop_data()
{
    QTest::addColumn<bool>("duringStep");
    // Steps of 14 sectors (7168 bytes) in chunks of 4 sectors.
    QTest::newRow("between steps") << false;
    QTest::newRow("during a step") << true;
}

void TestCreateImage::stop()
{
    QFETCH(bool, duringStep);
    const QString source = file(QStringLiteral("stop.bin"));
    QVERIFY(writeStampedFile(source, 20000, 512));
    const QString image = file(QStringLiteral("stop-%1.dmg").arg(duringStep));
    // Four-sector chunks give 14-sector steps over 20000 sectors, so each step needs four reads.
    QCreateImageThread::SetCopyBufferBytesForTests(2048);

    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    if (duringStep) {
        // The second chunk of step 701 (sectors 9800..9813).
        abortAtByte = (700 * 14 + 4) * 512ull;
        SetSectorFaultHook(readHook);
    } else {
        // Value 700 arrives when step 700 is complete, so the stop comes before step 701 reads
        // anything.
        rec.onValue = [](ulong v) {
            if (v == 700)
                AbortRequested = 1;
        };
    }
    const DRIVEINFO record = deviceRecord(source, 512, 20000);
    QVERIFY(runJob(thread, record, image, 0, 20000));
    SetSectorFaultHook(nullptr);

    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Aborted);
    QCOMPARE(rec.endState(), QStringLiteral("Process Aborted by User"));
    QCOMPARE(rec.names.last(), QStringLiteral("Log"));
    // Only the 700 whole steps count; a stopped step's chunks may follow them.
    IMAGETRAILER trailer;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(image).constData(), trailer), ImageTrailerStatus::Ok);
    // Only complete steps count: 700 × 14 = 9800 sectors.
    QCOMPARE(trailer.sectorCount, uint32_t(700 * 14));
    compareSectors(image, 0, 700 * 14, 512);
    // The stop comes while the second chunk of step 701 is read: that chunk
    // and the first are written, not counted.
    QCOMPARE(QFileInfo(image).size(), qint64((700 * 14 + (duringStep ? 8 : 0)) * 512 + 512));
    // The job clears the stop request when it finishes, so it does not leak into the next job.
    QCOMPARE(AbortRequested.load(), uint8_t(0));
    QCOMPARE(WorkerBusy.load(), uint8_t(0));
}

void TestCreateImage::startWhileRunningStops()
{
    const QString source = file(QStringLiteral("twice.bin"));
    QVERIFY(writeStampedFile(source, 20000, 512));
    // A one-sector buffer makes the 20000-sector job take thousands of reads, so the second
    // request arrives while it is still running.
    QCreateImageThread::SetCopyBufferBytesForTests(512);
    const DRIVEINFO record = deviceRecord(source, 512, 20000);
    {
        QCreateImageThread thread;
        Recorder rec;
        rec.attach(thread);
        thread.SetSectorRangeText(QStringLiteral("0"), QStringLiteral("20000"));
        thread.SetSourceAndStart(&record, file(QStringLiteral("twice-1.dmg")));
        // A second request while the job runs stops it and starts nothing.
        thread.SetSectorRangeText(QStringLiteral("0"), QStringLiteral("10"));
        thread.SetSourceAndStart(&record, file(QStringLiteral("twice-2.dmg")));
        QVERIFY(thread.wait(60000));
        // Exactly one Tree signal shows that only the first job reached its end.
        QCOMPARE(rec.names.count(QStringLiteral("Tree")), 1);
        QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Aborted);
        // The second request must not even create its destination.
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("twice-2.dmg"))));
    }
    // The destructor of a running thread stops the job and waits for it.
    auto *thread = new QCreateImageThread;
    thread->SetSectorRangeText(QStringLiteral("0"), QStringLiteral("20000"));
    thread->SetSourceAndStart(&record, file(QStringLiteral("twice-3.dmg")));
    delete thread;
    QCOMPARE(AbortRequested.load(), uint8_t(0));
    QCOMPARE(WorkerBusy.load(), uint8_t(0));
    // A thread that never ran leaves no stop request behind.
    delete new QCreateImageThread;
    QCOMPARE(AbortRequested.load(), uint8_t(0));
}

void TestCreateImage::diskFull_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<bool>("trailerFits");
    // Steps of 14 sectors: 139 steps end at byte 996,352.
    QTest::newRow("room for the trailer") << 1000000ull << true;
    // 996,452 bytes leaves only 100 bytes after the last whole step, too few for the 512-byte
    // trailer.
    QTest::newRow("no room for the trailer") << 996352ull + 100 << false;
}

void TestCreateImage::diskFull()
{
    QFETCH(qulonglong, limit);
    QFETCH(bool, trailerFits);
    const QString source = file(QStringLiteral("full.bin"));
    QVERIFY(writeStampedFile(source, 20000, 512));
    const QString image = file(QStringLiteral("full-%1.dmg").arg(trailerFits));

    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    const DRIVEINFO record = deviceRecord(source, 512, 20000);
    {
        // The size limit holds only while the guard lives, so the checks on the image below run
        // without it.
        FileSizeLimit guard(limit);
        QVERIFY(guard.set);
        QVERIFY(runJob(thread, record, image, 0, 20000));
    }

    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Failed);
    QCOMPARE(ImageWriteFailed.load(), uint8_t(1));
    QVERIFY(thread.LastFailureText().startsWith(QStringLiteral("Writing the image failed: ")));
    // 139 × 14 = 1946 sectors: the failing step is not counted.
    QCOMPARE(thread.SectorsCopied(), uint32_t(139 * 14));
    // The end entry, then the warning, last; never "Process Completed".
    QCOMPARE(rec.names.mid(rec.names.size() - 4), QStringList({"Tree", "ToolBar", "Log", "DiskFull"}));
    QCOMPARE(rec.endState(), QStringLiteral("Process Failed"));
    for (const QStringList &entry : std::as_const(rec.logs))
        QVERIFY(entry.value(1) != QLatin1String("Process Completed"));

    IMAGETRAILER trailer;
    const ImageTrailerStatus status = ReadImageTrailerFile(QFile::encodeName(image).constData(), trailer);
    if (trailerFits) {
        // The partial image is usable: its trailer counts what was written.
        QCOMPARE(status, ImageTrailerStatus::Ok);
        QCOMPARE(trailer.sectorCount, uint32_t(139 * 14));
        QCOMPARE(QFileInfo(image).size(), qint64(139 * 14 * 512 + 512));
        compareSectors(image, 0, 139 * 14, 512);
        // A usable partial image also gets a drive record.
        QVERIFY(DriveListHead);
    } else {
        QVERIFY(status != ImageTrailerStatus::Ok);
        bool trailerEntry = false;
        for (const QStringList &entry : std::as_const(rec.logs))
            trailerEntry |= entry.value(1).startsWith(QLatin1String("Writing the image trailer failed: "));
        QVERIFY(trailerEntry);
        QVERIFY(!DriveListHead);   // no record for an image that cannot be opened
    }
}

void TestCreateImage::unreadableSector()
{
    const QString source = file(QStringLiteral("bad.bin"));
    QVERIFY(writeStampedFile(source, 7004, 512));
    const QString image = file(QStringLiteral("bad.dmg"));
    // Sixteen-sector chunks, so the bad sector shares its chunk with readable neighbours.
    QCreateImageThread::SetCopyBufferBytesForTests(16 * 512);
    // 3001 × 512 + 100 = 1,536,612, a byte inside sector 3001.
    badByte = 3001 * 512ull + 100;
    SetSectorFaultHook(readHook);

    QCreateImageThread thread;
    const DRIVEINFO record = deviceRecord(source, 512, 7004);
    QVERIFY(runJob(thread, record, image, 0, 7004));
    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Completed);
    // The unreadable sector is counted apart, while SectorsCopied still counts all 7004, the
    // zeroed one included.
    QCOMPARE(thread.UnreadableSectors(), uint64_t(1));
    QCOMPARE(thread.SectorsCopied(), uint32_t(7004));
    // Only the unreadable sector is zeros; its neighbours in the chunk are copied.
    compareSectors(image, 0, 7004, 512, 3001);
}

void TestCreateImage::sourceGone_data()
{
    QTest::addColumn<int>("loss");
    QTest::addColumn<uint>("bufferBytes");
    QTest::addColumn<qulonglong>("kept");   // sectors the image holds
    // Steps of 14 sectors in chunks of 4: the chunk of sectors 5002 to 5005
    // reads across byte 100 of sector 5003.
    QTest::newRow("cut to nothing") << int(Loss::CutToNothing) << 2048u << 5002ull;
    // The chunk delivers sector 5002 and 300 bytes of 5003: the whole
    // sector is kept, not the part.
    QTest::newRow("cut inside a chunk") << int(Loss::CutInside) << 2048u << 5003ull;
    // The chunk under way reads on through its open descriptor; the next
    // one cannot open the source.
    QTest::newRow("removed") << int(Loss::Removed) << 2048u << 5006ull;
    // The crossing read itself fails with ENXIO, so nothing from sector 5002 on arrives.
    QTest::newRow("no such device or address") << int(Loss::NoSuchDevice) << 2048u << 5002ull;
    // The whole range in one read, cut inside it.
    QTest::newRow("cut inside the one read") << int(Loss::CutInside) << 0u << 5003ull;
}

void TestCreateImage::sourceGone()
{
    QFETCH(int, loss);
    QFETCH(uint, bufferBytes);
    QFETCH(qulonglong, kept);
    const QString source = file(QStringLiteral("gone-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-'));
    // With a buffer, 20000 sectors give the 14-sector steps in 4-sector chunks. With 0, the
    // default 4 MiB buffer takes all 7000 sectors (3,584,000 bytes) in one read.
    QVERIFY(writeStampedFile(source, bufferBytes ? 20000 : 7000, 512));
    const uint64_t end = bufferBytes ? 20000 : 7000;
    const QString image = file(QStringLiteral("gone-%1.dmg").arg(QTest::currentDataTag()).replace(' ', '-'));
    QCreateImageThread::SetCopyBufferBytesForTests(bufferBytes);
    gonePath = QFile::encodeName(source);
    lossKind = loss;
    // The loss is triggered 100 bytes into sector 5003, inside the chunk covering sectors 5002 to
    // 5005.
    goneAtByte = 5003 * 512ull + 100;
    cutTo = 5003 * 512ull + 300;
    SetSectorFaultHook(lossHook);
    // Both hooks are installed for every row; each acts only for its own kind of loss.
    SetReadErrorHook(noSuchDeviceHook);

    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    const DRIVEINFO record = deviceRecord(source, 512, end);
    QVERIFY(runJob(thread, record, image, 0, end));
    SetSectorFaultHook(nullptr);
    SetReadErrorHook(nullptr);

    // Never finished as if whole: the job fails, and the image holds the
    // sectors read before the source went, which its trailer counts.
    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Failed);
    QVERIFY(thread.LastSourceGone());
    QCOMPARE(rec.endState(), QStringLiteral("Process Failed"));
    for (const QStringList &entry : std::as_const(rec.logs))
        QVERIFY(!entry.value(1).startsWith(QLatin1String("Process Completed")));
    // The expected reason depends on the loss. A cut reports the size found (0 or cutTo bytes)
    // against the end × 512 bytes there at the start: 10,240,000 or 3,584,000.
    const QString why =
        Loss(loss) == Loss::Removed
            ? QStringLiteral("The source %1 is no longer there: it has been moved, renamed or deleted, or the device "
                             "is no longer attached.")
                  .arg(source)
        : Loss(loss) == Loss::NoSuchDevice
            ? QStringLiteral("The source %1 is no longer there: reading it fails with \"No such device or address\".")
                  .arg(source)
            : QStringLiteral("The source %1 holds %2 bytes, but it held %3 when the copy began: it has been cut short "
                             "or replaced.")
                  .arg(source)
                  .arg(Loss(loss) == Loss::CutToNothing ? 0 : cutTo.load())
                  .arg(end * 512);
    // The failure text is the reason plus the number of sectors kept from sector 0 and the range's
    // end.
    QCOMPARE(thread.LastFailureText(),
             why + QStringLiteral(" The copy stopped there: the image holds only the %1 sectors from sector 0 that "
                                  "were read before it went (the range ends at sector %2).")
                       .arg(kept)
                       .arg(end));
    QCOMPARE(thread.SectorsCopied(), uint32_t(kept));
    // A source that has gone is not counted as unreadable sectors; the copy stops instead.
    QCOMPARE(thread.UnreadableSectors(), uint64_t(0));
    IMAGETRAILER trailer;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(image).constData(), trailer), ImageTrailerStatus::Ok);
    QCOMPARE(trailer.sectorCount, uint32_t(kept));
    // The kept sectors plus the 512-byte trailer. For "removed", 5006 × 512 + 512 = 2,563,584.
    QCOMPARE(QFileInfo(image).size(), qint64(kept * 512 + 512));
    compareSectors(image, 0, kept, 512);
    // The page ends on the last sector read.
    QCOMPARE(rec.sectorTexts.last().section(QLatin1Char('|'), 0, 0),
             QStringLiteral("Reading Sector  %1 of  %2").arg(kept - 1).arg(end));
}

void TestCreateImage::sourceEndingInsideASector_data()
{
    QTest::addColumn<uint>("bps");
    QTest::addColumn<qulonglong>("tailBytes");   // bytes after the whole sectors
    QTest::addColumn<qulonglong>("end");         // the range's end; the range starts at 0
    QTest::addColumn<QString>("endState");
    QTest::addColumn<QString>("note");            // the entry before the end entry; empty: none
    QTest::newRow("260 bytes into a sector") << 512u << 260ull << 3ull
                                             << "Process Completed without the source's last 260 bytes"
                                             << "The image was created without the source's last 260 bytes: the "
                                                "source ends 260 bytes into a sector, and an image holds whole "
                                                "sectors only.";
    QTest::newRow("1 byte into a 4096-byte sector") << 4096u << 1ull << 3ull
                                                    << "Process Completed without the source's last byte"
                                                    << "The image was created without the source's last byte: the "
                                                       "source ends 1 byte into a sector, and an image holds whole "
                                                       "sectors only.";
    QTest::newRow("whole sectors") << 512u << 0ull << 3ull << "Process Completed" << QString();
    // A range chosen short of the end leaves out what it was meant to.
    QTest::newRow("range short of the end") << 512u << 260ull << 2ull << "Process Completed" << QString();
}

void TestCreateImage::sourceEndingInsideASector()
{
    QFETCH(uint, bps);
    QFETCH(qulonglong, tailBytes);
    QFETCH(qulonglong, end);
    QFETCH(QString, endState);
    QFETCH(QString, note);

    const QString source = file(QStringLiteral("tail-%1.bin").arg(QTest::currentDataTag()));
    // Three whole stamped sectors, then the first tailBytes bytes of sector 3's stamp, so the file
    // ends inside a sector.
    QVERIFY(writeStampedFile(source, 3, bps));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(stampedSector(3, bps).left(int(tailBytes))), qint64(tailBytes));
    }
    const QString image = file(QStringLiteral("tail-%1.dmg").arg(QTest::currentDataTag()));
    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    DRIVEINFO record = deviceRecord(source, bps, 3);
    // The device record reports the true size, tail included, so the job can see the partial
    // sector.
    record.sizeBytes += tailBytes;
    QVERIFY(runJob(thread, record, image, 0, end));

    // The image holds the whole sectors only, as its trailer counts them.
    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Completed);
    IMAGETRAILER trailer;
    uint64_t size = 0;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(image).constData(), trailer, &size), ImageTrailerStatus::Ok);
    // The trailer counts whole sectors only: end, never the partial fourth.
    QCOMPARE(trailer.sectorCount, uint32_t(end));
    QCOMPARE(size, end * bps + 512);
    compareSectors(image, 0, end, bps);

    // The end entry says what was left out, after an entry saying why.
    QCOMPARE(rec.endState(), endState);
    QVERIFY(rec.logs.last().value(2).startsWith(QStringLiteral("Completed on : ")));
    const QStringList before = rec.logs.value(rec.logs.size() - 2);
    // Without a note there are the usual four entries. With one, a fifth comes before the end
    // entry, its middle string replacing the range text.
    if (note.isEmpty()) {
        QCOMPARE(rec.logs.size(), 4);
        QCOMPARE(thread.LeftOutBytes(), uint64_t(0));
    } else {
        QCOMPARE(rec.logs.size(), 5);
        QCOMPARE(before, QStringList({QStringLiteral("Creating Image"), note, QStringLiteral("Path: ") + image}));
        QCOMPARE(thread.LeftOutBytes(), uint64_t(tailBytes));
        QCOMPARE(QCreateImageThread::LeftOutText(tailBytes), note);
    }

    // A stop before the end leaves nothing to say of the source's last bytes.
    if (!note.isEmpty()) {
        // One-sector reads over 3 sectors: the step is (3 + 1537) / 1538 = 1, so value 1 arrives
        // after the first sector and the stop comes before the end.
        QCreateImageThread::SetCopyBufferBytesForTests(bps);
        Recorder stopped;
        stopped.attach(thread);
        stopped.onValue = [](ulong v) {
            if (v == 1)
                AbortRequested = 1;
        };
        QVERIFY(runJob(thread, record, image, 0, end));
        QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Aborted);
        QCOMPARE(stopped.endState(), QStringLiteral("Process Aborted by User"));
        // A stopped job never reached the end of the source, so it reports no left-out bytes.
        QCOMPARE(thread.LeftOutBytes(), uint64_t(0));
    }
}

void TestCreateImage::refused_data()
{
    // A leading "@" names a path inside the test's own folder; anything else is used as given.
    QTest::addColumn<QString>("destination");   // "@" + name: made by the test in the folder
    QTest::addColumn<qulonglong>("first");
    QTest::addColumn<qulonglong>("end");
    QTest::addColumn<uint>("bps");
    QTest::addColumn<QString>("reason");
    QTest::newRow("device node") << "/dev/null" << 0ull << 100ull << 512u << "not a device or a pipe";
    QTest::newRow("symbolic link") << "@link" << 0ull << 100ull << 512u << "symbolic link";
    QTest::newRow("folder") << "@folder" << 0ull << 100ull << 512u << "is a folder";
    QTest::newRow("the source itself") << "@source" << 0ull << 100ull << 512u << "the source being imaged";
    QTest::newRow("hard link to the source") << "@hardlink" << 0ull << 100ull << 512u << "the source being imaged";
    QTest::newRow("missing folder") << "@missing/x.dmg" << 0ull << 100ull << 512u << "cannot be created";
    // 130 letters plus ".dmg" make a name alone longer than 127 bytes.
    QTest::newRow("path over 127 bytes") << "@" + QString(130, QLatin1Char('p')) + ".dmg" << 0ull << 100ull << 512u
                                         << "longer than 127 bytes";
    // The count is 2^32 sectors, one more than a 32-bit count can hold.
    QTest::newRow("range over 32-bit counts") << "@big.dmg" << 5ull << 5ull + (1ull << 32) << 512u << "at most 4294967295";
    QTest::newRow("end before first") << "@back.dmg" << 100ull << 50ull << 512u << "range is not valid";
    QTest::newRow("sector size 0") << "@zero.dmg" << 0ull << 100ull << 0u << "sector size 0";
}

void TestCreateImage::refused()
{
    QFETCH(QString, destination);
    QFETCH(qulonglong, first);
    QFETCH(qulonglong, end);
    QFETCH(uint, bps);
    QFETCH(QString, reason);

    // A folder of its own, so links and the folder made here do not meet other tests' files.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QVERIFY(writeStampedFile(source, 200, 512));
    const QByteArray sourceBytes = readAll(source);
    const QString target = dir.filePath(QStringLiteral("target.dmg"));
    // An existing 3-sector file. The symbolic link points at it, and the check below proves it was
    // not rewritten.
    QVERIFY(writeStampedFile(target, 3, 512));
    QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("link"))));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A hard link gives the source a second name, to be refused just like the source itself.
    QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(dir.filePath("hardlink")).constData()), 0);
    const QString path = destination.startsWith(QLatin1Char('@')) ? dir.filePath(destination.mid(1)) : destination;

    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    DRIVEINFO record = deviceRecord(source, bps, 200);
    QVERIFY(runJob(thread, record, path, first, end));

    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Failed);
    QVERIFY2(thread.LastFailureText().contains(reason), qPrintable(thread.LastFailureText()));
    QCOMPARE(rec.endState(), QStringLiteral("Process Failed"));
    for (const QStringList &entry : std::as_const(rec.logs))
        QVERIFY(entry.value(1) != QLatin1String("Process Completed"));
    QVERIFY(!rec.names.contains(QStringLiteral("DiskFull")));
    // Even a refused job emits its label before failing.
    QVERIFY(rec.names.contains(QStringLiteral("Label")));
    QCOMPARE(ImageWriteFailed.load(), uint8_t(0));
    // No drive record is added for a refused job.
    QVERIFY(!DriveListHead);
    // Nothing was written anywhere.
    QCOMPARE(readAll(source), sourceBytes);
    QCOMPARE(readAll(target).size(), 3 * 512);
    // For a new .dmg path the refusal must leave no file behind.
    if (destination.startsWith(QLatin1Char('@')) && destination.endsWith(QLatin1String(".dmg")))
        QVERIFY(!QFileInfo::exists(path));
}

void TestCreateImage::refusedOnSourceDevice()
{
    // The device node of the disk holding the test folder, when this system
    // shows it: an image there would overwrite the disk being imaged.
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(m_dir.path()).constData(), &folder), 0);
    QString node;
    const QDir dev(QStringLiteral("/dev"));
    // Looks for a block device in /dev whose device number is that of the file system holding the
    // test folder.
    for (const QString &name : dev.entryList(QDir::System | QDir::Files)) {
        struct stat st {};
        if (::stat(QFile::encodeName(dev.filePath(name)).constData(), &st) == 0 && S_ISBLK(st.st_mode)
            && st.st_rdev == folder.st_dev) {
            node = dev.filePath(name);
            break;
        }
    }
    if (node.isEmpty())
        QSKIP("the test folder's file system has no device node in /dev here");

    const QString image = file(QStringLiteral("on-device.dmg"));
    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    // The record's source is that device node. Any image in the test folder would then lie on the
    // disk being imaged.
    const DRIVEINFO record = deviceRecord(node, 512, 1000);
    QVERIFY(runJob(thread, record, image, 0, 100));
    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Failed);
    QVERIFY2(thread.LastFailureText().contains(QLatin1String("lie on the device being imaged")),
             qPrintable(thread.LastFailureText()));
    QVERIFY(!QFileInfo::exists(image));
}

void TestCreateImage::trailerByteOrder_data()
{
    QTest::addColumn<int>("bigEndianHost");
    QTest::newRow("little-endian writer") << 0;
    QTest::newRow("big-endian writer") << 1;
}

void TestCreateImage::trailerByteOrder()
{
    QFETCH(int, bigEndianHost);
    const QString source = file(QStringLiteral("order-%1.bin").arg(bigEndianHost));
    QVERIFY(writeStampedFile(source, 300, 512));
    const QString image = file(QStringLiteral("order-%1.dmg").arg(bigEndianHost));
    // The writer stores its numbers in the order its host flag names.
    HostIsBigEndian = uint8_t(bigEndianHost);
    QCreateImageThread thread;
    DRIVEINFO record = deviceRecord(source, 512, 300);
    record.removable = 1;
    // removable with removableHfsDevice gives a trailer of kind ImageKindIpod, as checked below.
    record.removableHfsDevice = 1;
    QVERIFY(runJob(thread, record, image, 0, 300));
    // Restored at once so later steps and tests read trailers with the true host order; cleanup
    // restores it again.
    HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;

    // The last 512 bytes are the trailer.
    const QByteArray bytes = readAll(image).right(512);
    // Byte 511 holds the flag: 1 for little-endian, 0 for big-endian.
    QCOMPARE(int(uint8_t(bytes.at(511))), bigEndianHost ? 0 : 1);
    const ByteView view(bytes);
    // The sector count sits at byte 0 and the sector size at byte 507, both in the writer's order.
    QCOMPARE(bigEndianHost ? view.be32(0) : view.le32(0), uint32_t(300));
    QCOMPARE(bigEndianHost ? view.be32(507) : view.le32(507), uint32_t(512));
    IMAGETRAILER trailer;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(image).constData(), trailer), ImageTrailerStatus::Ok);
    QCOMPARE(trailer.sectorCount, uint32_t(300));
    QCOMPARE(trailer.kind, uint32_t(ImageKindIpod));
    QCOMPARE(trailer.bytesPerSector, uint32_t(512));
}

void TestCreateImage::imageRecord()
{
    const QString source = file(QStringLiteral("record.bin"));
    QVERIFY(writeStampedFile(source, 400, 512));
    const QString image = file(QStringLiteral("record.dmg"));
    DRIVEINFO device = deviceRecord(source, 512, 400);
    device.removable = 1;

    // A record appended before the job, so the image's record becomes the second in the list and
    // must get a larger id.
    DRIVEINFO *other = NewDriveRecord();
    CopyTextField(other->displayName, QByteArray("Another disk"));
    other->id = NextDriveId++;
    AppendDriveRecord(other);

    QCreateImageThread thread;
    QVERIFY(runJob(thread, device, image, 0, 400));
    QCOMPARE(DriveRecordCount(), 2);
    DRIVEINFO *r = DriveListHead->next;
    const QByteArray path = QFile::encodeName(image);
    QCOMPARE(TextField(r->displayName), path);
    QCOMPARE(TextField(r->devicePath), path);
    QCOMPARE(r->kind, uint32_t(ImageKindRemovable));
    QCOMPARE(r->sizeBytes, uint64_t(400 * 512));
    QCOMPARE(r->bytesPerSector, uint32_t(512));
    QCOMPARE(r->parentId, uint32_t(0));
    QVERIFY(r->id > other->id);
    QVERIFY(!TextField(r->creationText).isEmpty());

    // A second image at the same path updates the record: same id and
    // creation text, the new kind and size.
    const uint32_t id = r->id;
    // The creation text is overwritten here to show that the second run keeps the record's text
    // rather than writing a new one.
    CopyTextField(r->creationText, QByteArray("first run"));
    device.removableHfsDevice = 1;
    // Range 100 to 300 is 200 sectors, 102,400 bytes, and removableHfsDevice now gives kind
    // ImageKindIpod.
    QVERIFY(runJob(thread, device, image, 100, 300));
    QCOMPARE(DriveRecordCount(), 2);
    QCOMPARE(r->id, id);
    QCOMPARE(r->kind, uint32_t(ImageKindIpod));
    QCOMPARE(r->sizeBytes, uint64_t(200 * 512));
    QCOMPARE(TextField(r->creationText), QByteArray("first run"));

    // An empty range makes a file holding only its trailer, and no record.
    const QString empty = file(QStringLiteral("empty.dmg"));
    // An empty range still completes, writing just the 512-byte trailer with a count of 0.
    QVERIFY(runJob(thread, device, empty, 50, 50));
    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Completed);
    QCOMPARE(QFileInfo(empty).size(), 512);
    IMAGETRAILER trailer;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(empty).constData(), trailer), ImageTrailerStatus::Ok);
    QCOMPARE(trailer.sectorCount, 0u);
    QCOMPARE(DriveRecordCount(), 2);
}

void TestCreateImage::volumeImage_data()
{
    QTest::addColumn<bool>("plainHfs");
    QTest::newRow("plain HFS volume") << true;
    QTest::newRow("HFS+ volume") << false;
}

void TestCreateImage::volumeImage()
{
    QFETCH(bool, plainHfs);
    const QString disk = file(QStringLiteral("volume-disk-%1.img").arg(plainHfs));
    const QString volumeFile = disk + QStringLiteral(".volume");
    // The partition starts at sector 64 of 8192, so the volume gets (8192 − 64) × 512 = 4,161,536
    // bytes.
    constexpr uint32_t partStart = 64;
    constexpr uint64_t diskSectors = 8192;
    const QByteArray songData = hfsgen::PatternBytes(5000, 7);
    if (plainHfs) {
        if (QStandardPaths::findExecutable(QStringLiteral("hformat")).isEmpty())
            QSKIP("hfsutils is not installed");
        hfsutilsvolume::Volume volume(volumeFile);
        QVERIFY2(volume.create((diskSectors - partStart) * 512, QStringLiteral("Old Mac")), qPrintable(volume.error()));
        hfsutilsvolume::Item song;
        song.path = QStringLiteral("/Song");
        song.data = songData;
        song.createDate = 3'500'000'000u;
        QVERIFY2(volume.add(song), qPrintable(volume.error()));
    } else {
        hfsgen::VolumePlan plan;
        plan.totalBytes = (diskSectors - partStart) * 512;
        hfsgen::Entry song;
        song.path = QStringLiteral("/Song");
        song.data = songData;
        plan.entries << song;
        QString error;
        QVERIFY2(hfsgen::WriteVolume(plan, volumeFile, 0, nullptr, &error), qPrintable(error));
    }
    QVERIFY(partmapgen::WriteDisk(partmapgen::ApmLayout(diskSectors, partStart), disk));
    // The volume's bytes are placed at the partition's start, 64 × 512 = 32,768 bytes into the
    // disk file.
    QVERIFY(partmapgen::PlaceFile(disk, partStart * 512ull, volumeFile));

    const DRIVEINFO *device = quickscan::ScannedDisk(disk, diskSectors);
    // The scan lists the device, then a stub, then the volume; the volume's parent id names the
    // device.
    const DRIVEINFO *volume = device->next ? device->next->next : nullptr;   // behind its stub
    QVERIFY(volume && volume->parentId == device->id);
    QCOMPARE(bool(volume->plainHfs), plainHfs);

    // The range the creation page gives for a volume.
    const QString image = file(QStringLiteral("volume-%1.dmg").arg(plainHfs));
    const DRIVEINFO source = *volume;
    QCreateImageThread thread;
    Recorder rec;
    rec.attach(thread);
    // The range passed is the volume's own; the job may widen it, as checked below.
    QVERIFY(runJob(thread, source, image, source.firstSector, source.firstSector + source.sectorCount));
    QCOMPARE(thread.LastOutcome(), QCreateImageThread::Outcome::Completed);

    // A plain HFS volume is imaged from its partition start, so the master
    // directory block is inside; any other volume from its first sector.
    // Both end where the volume and its partition end.
    const uint64_t imageFirst = plainHfs ? partStart : source.firstSector;
    const uint64_t imageEnd = source.firstSector + source.sectorCount;
    QCOMPARE(imageEnd, diskSectors);
    const uint64_t imageSectors = imageEnd - imageFirst;
    // The label's second argument and the second log entry both give the range actually imaged,
    // not the range passed in.
    QCOMPARE(rec.label.value(1).toULongLong(), imageFirst);
    QCOMPARE(rec.logs.value(1).value(1), QStringLiteral("Starting Sector: %1,Ending Sector: %2")
                                            .arg(imageFirst).arg(imageEnd));
    QCOMPARE(rec.logs.value(0).value(0), QStringLiteral("Volume : %1 Selected").arg(QString::fromUtf8(source.displayName)));
    IMAGETRAILER trailer;
    QCOMPARE(ReadImageTrailerFile(QFile::encodeName(image).constData(), trailer), ImageTrailerStatus::Ok);
    QCOMPARE(trailer.kind, uint32_t(ImageKindVolume));
    QCOMPARE(bool(trailer.plainHfs), plainHfs);
    QCOMPARE(uint64_t(trailer.sectorCount), imageSectors);
    const QByteArray diskBytes = readAll(disk);
    const QByteArray imageBytes = readAll(image);
    // The image's data must equal the disk's bytes from imageFirst, sector for sector.
    QCOMPARE(imageBytes.left(int(imageSectors * 512)), diskBytes.mid(int(imageFirst * 512), int(imageSectors * 512)));

    // The record of the image read back addresses the volume inside it.
    DRIVEINFO *back = NewImageRecord(QFile::encodeName(image), trailer);
    QVERIFY(back);
    QCOMPARE(back->firstSector, uint64_t(0));
    // The volume header is read from sector base + 2 of the image.
    const QByteArray headerBytes = imageBytes.mid(int((uint64_t(back->hfsBaseSector) + 2) * 512), 512);
    const ByteView header(headerBytes);
    if (plainHfs) {
        QCOMPARE(back->hfsBaseSector, 0u);
        QVERIFY(header.matches(0, "BD"));
        // The allocation area lies where the master directory block says,
        // from the base sector, as on the disk.
        const uint64_t allocation = uint64_t(header.be16(28)) * 512;
        // The first 64 KiB of the allocation area must sit at the same distance from the base in
        // the image as on the disk.
        QCOMPARE(imageBytes.mid(int(allocation), 65536),
                 diskBytes.mid(int(source.hfsBaseSector * 512ull + allocation), 65536));
        // hfsutils, which we did not write, reads the file back out of the image.
        hfsutilsvolume::Volume check(image);
        QVERIFY2(check.mount(), qPrintable(check.error()));
        hfsutilsvolume::ReadBack song;
        QVERIFY2(check.readBack(QStringLiteral("/Song"), &song), qPrintable(check.error()));
        QCOMPARE(song.data, songData);
    } else {
        QCOMPARE(back->hfsBaseSector, 2u);
        // For HFS+, the volume header's signature lies at byte 1024 of the image.
        QVERIFY(ByteView(imageBytes.mid(1024, 512)).matches(0, "H+"));
    }
    // The record from NewImageRecord is freed here; it was not appended to the drive list.
    FreeDriveRecord(back);
}

QTEST_GUILESS_MAIN(TestCreateImage)
#include "tst_createimage.moc"
