/*
 * Builds fixtures for the raw recovery scan and runs it synchronously. Header rows become fixed
 * 321-byte records, written in sequence as a table file. SparseImage makes a sized image, writes
 * bytes at sector positions and describes the image as a drive record. Bitmap and PutRepeated
 * produce file bodies for the scan to find. RunRawScan sets the mode globals and clears the header
 * record and result item lists before starting QRawRecoveryThread, so each run starts from empty
 * lists.
 */
#include "rawfixtures.h"

#include "hfsgen.h"

#include "hfs/hfsglobals.h"
#include "media/mediaglobals.h"
#include "raw/qrawrecoverythread.h"
#include "raw/rawglobals.h"
#include "raw/rawresultreceiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

namespace rawfix {

// The value is written most significant byte first at the given position.
static void put32(QByteArray &bytes, int at, uint32_t value)
{
    bytes[at] = char(value >> 24);
    bytes[at + 1] = char(value >> 16);
    bytes[at + 2] = char(value >> 8);
    bytes[at + 3] = char(value);
}

HeaderRow Row(const QByteArray &name, uint32_t offset, const QByteArray &signature, uint32_t defaultKb)
{
    HeaderRow row;
    row.name = name;
    row.offset = offset;
    row.signature = signature;
    // The length always comes from the signature's own size.
    row.length = int(signature.size());
    row.defaultKb = defaultKb;
    return row;
}

QByteArray HeaderRecordBytes(const HeaderRow &row)
{
    // In the record, the name (up to 15 bytes) starts at 272, the offset at 292, the length byte
    // at 296, and the signature (up to 17 bytes) at 297. The stored id is at 314 and defaultKb at
    // 315; every other byte stays zero, and longer texts are cut off.
    QByteArray bytes(321, '\0');
    const QByteArray name = row.name.left(15);
    bytes.replace(272, int(name.size()), name);
    put32(bytes, 292, row.offset);
    bytes[296] = char(int8_t(row.length));
    const QByteArray signature = row.signature.left(17);
    bytes.replace(297, int(signature.size()), signature);
    bytes[314] = char(row.storedId);
    put32(bytes, 315, row.defaultKb);
    return bytes;
}

QList<HeaderRow> TableWith(const QList<QPair<int, HeaderRow>> &rows, int count)
{
    // The table starts as count default rows. Indices outside 0..count-1 are ignored, and a later
    // pair for the same index replaces an earlier one.
    QList<HeaderRow> table(count);
    for (const auto &entry : rows)
        if (entry.first >= 0 && entry.first < count)
            table[entry.first] = entry.second;
    return table;
}

bool WriteHeaderTable(const QString &path, const QList<HeaderRow> &rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const HeaderRow &row : rows)
        if (file.write(HeaderRecordBytes(row)) != 321)
            return false;
    return true;
}

SparseImage::SparseImage(const QString &path, uint64_t sectorCount, uint32_t sectorSize)
    : m_path(path), m_sectors(sectorCount), m_sectorSize(sectorSize)
{
    QFile file(path);
    // m_valid is false when the file cannot be created or sized. The resize gives the file its
    // full length without writing its contents.
    m_valid = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
              && file.resize(qint64(sectorCount * sectorSize));
}

bool SparseImage::put(uint64_t sector, const QByteArray &bytes, uint32_t offsetInSector)
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The file is opened again for each call. For example, sector 3 at 512 bytes with offset 10
    // writes from byte 1546.
    return file.seek(qint64(sector * m_sectorSize + offsetInSector)) && file.write(bytes) == bytes.size();
}

DRIVEINFO SparseImage::record() const
{
    DRIVEINFO record{};
    SetPathField(record.devicePath, QFile::encodeName(m_path));
    CopyTextField(record.displayName, QFile::encodeName(m_path));
    record.sizeBytes = m_sectors * m_sectorSize;
    record.kind = ImageKindHardDrive;
    record.bytesPerSector = m_sectorSize;
    return record;
}

QByteArray Bitmap(int width, int height, uint32_t seed)
{
    auto le = [](uint32_t value, int width) {
        QByteArray b(width, '\0');
        for (int i = 0; i < width; ++i)
            b[i] = char(value >> (8 * i));
        return b;
    };
    // Each row is padded to a multiple of 4 bytes, so a width of 3 pixels takes 9 bytes plus 3 of
    // padding, 12 in all. The file size is the 54-byte header plus every row.
    const int row = (width * 3 + 3) & ~3;
    const uint32_t pixels = uint32_t(row * height);
    QByteArray b = "BM" + le(54 + pixels, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(uint32_t(width), 4)
                   + le(uint32_t(height), 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(pixels, 4) + le(2835, 4)
                   + le(2835, 4) + le(0, 4) + le(0, 4);
    return b + hfsgen::PatternBytes(pixels, seed);
}

bool PutRepeated(const QString &path, uint64_t offset, const QByteArray &unit, uint64_t count)
{
    QFile file(path);
    if (unit.isEmpty() || !file.open(QIODevice::ReadWrite) || !file.seek(qint64(offset)))
        return false;
    // Whole units in pieces of about 4 MiB.
    const uint64_t perPiece = std::max<uint64_t>(1, (4u << 20) / uint64_t(unit.size()));
    // The piece is never longer than one write needs, and it holds at least one unit so that it is
    // not empty.
    const QByteArray piece = unit.repeated(qsizetype(std::min(perPiece, std::max<uint64_t>(count, 1))));
    while (count) {
        const uint64_t n = std::min(perPiece, count);
        const qint64 bytes = qint64(n * uint64_t(unit.size()));
        if (file.write(piece.constData(), bytes) != bytes)
            return false;
        count -= n;
    }
    return true;
}

bool RunRawScan(DRIVEINFO *volume)
{
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 1;
    OpenUsingScanInfo = 0;
    CurrentSectorSize = volume->bytesPerSector;
    SelectedDevicePath = TextField(volume->devicePath);
    ClearHeaderRecordList();
    ClearResultItemList();
    QRawRecoveryThread worker;
    RawResultReceiver receiver(QStringLiteral("volume"));
    receiver.Attach(&worker);
    bool ended = false;
    QObject context;
    QObject::connect(&worker, &QRawRecoveryThread::CheckIfNoDataFound, &context, [&] { ended = true; });
    QObject::connect(&worker, &QRawRecoveryThread::CheckAbortBeforeDataFound, &context, [&] { ended = true; });
    worker.SetTotalSectors(RawScanSectorCount(*volume));
    worker.StartRawScan(volume);
    // The worker thread has 30 s to end. After that, events are pumped for up to 10 s so that
    // either queued end signal can reach the context and set ended.
    if (!worker.wait(30000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The result is false when the thread did not end in time or neither end signal arrived.
    return ended;
}

} // namespace rawfix
