// Dates in every time zone: HFS+ and HFSX volumes keep their catalog dates
// in GMT, plain HFS volumes in local time. For each kind of volume, scanned
// and saved with the process in several zones, the listing's date texts, the
// saved file's modification time and its "._" file's dates.
//
// A scan file keeps the dates as the volume stores them: a listing resumed
// from one shows and saves them by the kind of volume the file names.
//
// The zone is changed inside the process (TZ and tzset), which the C
// library's local time follows and Qt's too (it calls tzset at every
// local-time conversion); initTestCase checks Qt's first.

#include "hfsgen.h"
#include "hfsutilsvolume.h"
#include "quickscan.h"
#include "savingrun.h"

#include "browser/itemtexts.h"
#include "browser/saving/qsavingfilesthread.h"
#include "hfs/catalogfolderreceiver.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/hfsdate.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "platform/savedfiles.h"

#include <QtTest>

#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace {

// HFS seconds of a calendar time (the clock the volume counts by).
uint32_t hfsSeconds(int year, int month, int day, int hour, int minute, int second)
{
    const QDateTime t(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    return uint32_t(t.toSecsSinceEpoch() + HfsToUnixSeconds);
}

struct Dated {
    const char *name;
    uint32_t created;
    uint32_t modified;
};

// The summer file's dates are those of a file tried on a real volume.
const Dated Summer{"Summer.txt", hfsSeconds(2019, 5, 19, 17, 24, 35), hfsSeconds(2019, 5, 19, 16, 55, 4)};
const Dated Winter{"Winter.txt", hfsSeconds(2019, 1, 15, 23, 40, 10), hfsSeconds(2019, 1, 16, 8, 5, 59)};

enum Kind { HfsPlus, Hfsx, PlainHfs, HfsPlusResumed, PlainHfsResumed };

// Switches the process to zone and tells whether Qt follows: the offset of
// a July noon must be the zone's.
bool useZone(const QByteArray &zone, int julyOffset)
{
    qputenv("TZ", zone);
    tzset();
    const QDateTime july(QDate(2019, 7, 1), QTime(12, 0), Qt::LocalTime);
    return july.offsetFromUtc() == julyOffset;
}

QString utcText(int64_t unixSeconds)
{
    return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC).toString(Qt::ISODate);
}

// What The Sleuth Kit's istat reads as a file's modification date (in UTC),
// the file found by name with fls.
QString sleuthKitModified(const QString &image, const QString &name)
{
    auto run = [](const QString &program, const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        p.setProcessEnvironment(env);
        p.start(program, args);
        return p.waitForFinished(30000) && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput())
                                                             : QString();
    };
    QString inode;
    for (const QString &line : run(QStringLiteral("fls"), {QStringLiteral("-f"), QStringLiteral("hfs"), image})
                                   .split(QLatin1Char('\n')))
        if (line.endsWith(QLatin1Char('\t') + name))
            inode = line.section(QLatin1Char(' '), 1).section(QLatin1Char(':'), 0, 0);
    if (inode.isEmpty())
        return QString();
    const QString stat = run(QStringLiteral("istat"), {QStringLiteral("-f"), QStringLiteral("hfs"), image, inode});
    for (const QString &line : stat.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Content Modified:")))
            return line.section(QLatin1Char('\t'), 1);
    return QString();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSavingDates : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void datesInZones_data();
    void datesInZones();

private:
    bool list(int kind);
    // The record the listing's files are read from.
    DRIVEINFO *listedSource() const;
    QTemporaryDir m_dir;
    DRIVEINFO *m_volumes[3] = {};
    std::unique_ptr<CatalogFolderReceiver> m_receiver;
    std::unique_ptr<QMacFileSysThread> m_engine;
    int m_listed = -1;   // the kind of volume the engine's listing is of
    int m_destinations = 0;
};

void TestSavingDates::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(useZone("Europe/Berlin", 7200) && useZone("Australia/Lord_Howe", 37800),
             "Qt does not follow a time zone set in the process (is tzdata installed?)");
    QVERIFY(useZone("UTC", 0));

    for (const bool hfsx : {false, true}) {
        hfsgen::VolumePlan plan;
        plan.hfsx = hfsx;
        plan.volumeName = QStringLiteral("Dates");
        plan.totalBytes = 4ull << 20;
        for (const Dated &d : {Summer, Winter}) {
            hfsgen::Entry e;
            e.path = QLatin1Char('/') + QLatin1String(d.name);
            e.data = QByteArray(3000, 'd');
            e.createDate = d.created;
            e.modifyDate = d.modified;
            plan.entries << e;
        }
        const QString image = m_dir.filePath(hfsx ? QStringLiteral("hfsx.img") : QStringLiteral("hfsplus.img"));
        QString error;
        QVERIFY2(hfsgen::WriteVolume(plan, image, 0, nullptr, &error), qPrintable(error));
        // A reader we did not write sees the same GMT date.
        QCOMPARE(sleuthKitModified(image, QLatin1String(Summer.name)), QStringLiteral("2019-05-19 16:55:04 (UTC)"));
        m_volumes[hfsx ? Hfsx : HfsPlus] = quickscan::WholeFileVolume(image, false);
    }

    // hfsutils runs in UTC here, so the local seconds it stores are the
    // ones given.
    const QString plainImage = m_dir.filePath(QStringLiteral("plain.img"));
    hfsutilsvolume::Volume plain(plainImage);
    QVERIFY2(plain.create(2 << 20, QStringLiteral("Dates")), qPrintable(plain.error()));
    QList<hfsutilsvolume::Item> items;
    for (const Dated &d : {Summer, Winter}) {
        hfsutilsvolume::Item item;
        item.path = QLatin1Char('/') + QLatin1String(d.name);
        item.data = QByteArray(3000, 'p');
        item.createDate = d.created;
        item.modifyDate = d.modified;
        items << item;
    }
    QVERIFY2(plain.add(items), qPrintable(plain.error()));
    m_volumes[PlainHfs] = quickscan::WholeFileVolume(plainImage, true);

    m_receiver = std::make_unique<CatalogFolderReceiver>();
    m_engine = std::make_unique<QMacFileSysThread>();
    m_engine->SetFolderReceiver(m_receiver.get());
}

void TestSavingDates::cleanupTestCase()
{
    useZone("UTC", 0);
    m_engine.reset();
    m_receiver.reset();
    for (DRIVEINFO *&volume : m_volumes) {
        FreeDriveRecord(volume);
        volume = nullptr;
    }
    ClearResultItemList();
    FreeDriveList();
}

void TestSavingDates::cleanup()
{
    useZone("UTC", 0);
}

void TestSavingDates::datesInZones_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("julyOffset");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("listedCreated");
    QTest::addColumn<QString>("listedModified");
    QTest::addColumn<QString>("savedCreated");    // UTC, to the minute
    QTest::addColumn<QString>("savedModified");

    struct Zone {
        const char *name;
        int julyOffset;
        // HFS+ dates as the zone's clock reads them: summer created,
        // modified, winter created, modified.
        const char *shown[4];
        // Plain HFS dates as instants (UTC): the zone's clock read as they stand.
        const char *instants[4];
    };
    // Lord Howe is half an hour ahead in its summer (January), 10:30 ahead
    // of GMT in its winter (May).
    const Zone zones[] = {
        {"UTC", 0,
         {"05/19/2019 17:24:35  ", "05/19/2019 16:55:04  ", "01/15/2019 23:40:10  ", "01/16/2019 08:05:59  "},
         {"2019-05-19T17:24:00Z", "2019-05-19T16:55:00Z", "2019-01-15T23:40:00Z", "2019-01-16T08:05:00Z"}},
        {"Europe/Berlin", 7200,
         {"05/19/2019 19:24:35  ", "05/19/2019 18:55:04  ", "01/16/2019 00:40:10  ", "01/16/2019 09:05:59  "},
         {"2019-05-19T15:24:00Z", "2019-05-19T14:55:00Z", "2019-01-15T22:40:00Z", "2019-01-16T07:05:00Z"}},
        {"America/New_York", -14400,
         {"05/19/2019 13:24:35  ", "05/19/2019 12:55:04  ", "01/15/2019 18:40:10  ", "01/16/2019 03:05:59  "},
         {"2019-05-19T21:24:00Z", "2019-05-19T20:55:00Z", "2019-01-16T04:40:00Z", "2019-01-16T13:05:00Z"}},
        {"Australia/Lord_Howe", 37800,
         {"05/20/2019 03:54:35  ", "05/20/2019 03:25:04  ", "01/16/2019 10:40:10  ", "01/16/2019 19:05:59  "},
         {"2019-05-19T06:54:00Z", "2019-05-19T06:25:00Z", "2019-01-15T12:40:00Z", "2019-01-15T21:05:00Z"}},
    };
    // GMT dates are the same instants everywhere; plain HFS dates are
    // listed as they stand everywhere.
    const char *gmtInstants[4] = {"2019-05-19T17:24:00Z", "2019-05-19T16:55:00Z", "2019-01-15T23:40:00Z",
                                  "2019-01-16T08:05:00Z"};
    const char *plainShown[4] = {"05/19/2019 17:24:35  ", "05/19/2019 16:55:04  ", "01/15/2019 23:40:10  ",
                                 "01/16/2019 08:05:59  "};

    // Rows of one volume follow each other, so that it is scanned once.
    for (const int kind : {HfsPlus, Hfsx, PlainHfs, HfsPlusResumed, PlainHfsResumed}) {
        const char *kindName[] = {"HFS+", "HFSX", "plain HFS", "HFS+ resumed", "plain HFS resumed"};
        const bool plain = kind == PlainHfs || kind == PlainHfsResumed;
        for (const Zone &z : zones) {
            for (int season = 0; season < 2; ++season) {
                const int at = 2 * season;
                const char *const *shown = plain ? plainShown : z.shown;
                const char *const *instants = plain ? z.instants : gmtInstants;
                QTest::addRow("%s, %s, %s", kindName[kind], z.name, season ? "January" : "May")
                    << kind << QByteArray(z.name) << z.julyOffset
                    << QString::fromLatin1(season ? Winter.name : Summer.name) << QString::fromLatin1(shown[at])
                    << QString::fromLatin1(shown[at + 1]) << QString::fromLatin1(instants[at])
                    << QString::fromLatin1(instants[at + 1]);
            }
        }
    }
}

void TestSavingDates::datesInZones()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, zone);
    QFETCH(int, julyOffset);
    QFETCH(QString, name);
    QFETCH(QString, listedCreated);
    QFETCH(QString, listedModified);
    QFETCH(QString, savedCreated);
    QFETCH(QString, savedModified);

    QVERIFY2(useZone(zone, julyOffset), zone.constData());
    QVERIFY(list(kind));

    // The listing's date columns.
    const TREEITEM *item = savingrun::FindItem(name);
    QVERIFY(item);
    const DateColumns dates = DateColumnsFor(m_engine->LoadedMode());
    QCOMPARE(DateColumnText(dates, item->info.creationDate), listedCreated);
    QCOMPARE(DateColumnText(dates, item->info.modificationDate), listedModified);

    // The saved file and its "._" file.
    savingrun::CheckAllItems();
    const QString dest = m_dir.filePath(QStringLiteral("out%1").arg(++m_destinations));
    QVERIFY(QDir().mkpath(dest));
    QSavingFilesThread saver;
    const savingrun::Result r = savingrun::RunSaving(saver, listedSource(), dest);
    QVERIFY(r.finished);
    QCOMPARE(r.states().last(), QStringLiteral("Process Completed"));

    const QString path = dest + QStringLiteral("/Root/") + name;
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(utcText(st.st_mtim.tv_sec), savedModified);
    APPLEDOUBLEINFO mac;
    QVERIFY(ParseAppleDouble(readFile(dest + QStringLiteral("/Root/._") + name), &mac));
    QCOMPARE(utcText(mac.createTime), savedCreated);
    QCOMPARE(utcText(mac.modifyTime), savedModified);
}

bool TestSavingDates::list(int kind)
{
    if (m_listed == kind)
        return true;
    m_listed = -1;
    OpenUsingScanInfo = 0;
    const bool resumed = kind == HfsPlusResumed || kind == PlainHfsResumed;
    DRIVEINFO *volume = m_volumes[kind == HfsPlusResumed ? HfsPlus : kind == PlainHfsResumed ? PlainHfs : kind];
    if (!quickscan::ScanOn(*m_engine, volume))
        return false;
    if (resumed) {
        // The scan file names its volume among the drive records it keeps.
        FreeDriveList();
        DRIVEINFO *record = NewDriveRecord();
        *record = *volume;
        record->next = nullptr;
        AppendDriveRecord(record);
        const QString scanFile = m_dir.filePath(QStringLiteral("resumed%1.scan").arg(kind));
        uint8_t nameBlock[32] = {'D', 'a', 't', 'e', 's'};
        QString error;
        if (!m_engine->WriteScanInfoFile(volume, scanFile, 0, QString::fromUtf8(TextField(volume->devicePath)),
                                         nameBlock, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        // What the listing held before must not decide.
        ClearResultItemList();
        PlainHfsVolume = kind == HfsPlusResumed ? 1 : 0;
        QuickRecoveryMode = AdvanceRecoveryMode = DeletedFileRecoveryMode = 0;
        OpenUsingScanInfo = 1;
        ScanInfoPath = scanFile;
        QSignalSpy finished(m_engine.get(), &QThread::finished);
        if (!m_engine->StartScanThread() || !(finished.size() || finished.wait(30000)) || !m_engine->wait(5000))
            return false;
        OpenUsingScanInfo = 0;
        if (int(PlainHfsVolume) != (kind == PlainHfsResumed ? 1 : 0) || !DriveListHead)
            return false;
    }
    m_listed = kind;
    return true;
}

DRIVEINFO *TestSavingDates::listedSource() const
{
    if (m_listed == HfsPlusResumed || m_listed == PlainHfsResumed)
        return DriveListHead;
    return m_volumes[m_listed];
}

QTEST_GUILESS_MAIN(TestSavingDates)
#include "tst_savingdates.moc"
