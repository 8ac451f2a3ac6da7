// Fixtures for the Deleted File Recovery tests: small signature tables written
// field by field, sparse source images with bytes at chosen sectors, and
// source records for them.
#pragma once

#include "media/driveinfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace rawfix {

struct HeaderRow {
    QByteArray name;
    uint32_t offset = 0;
    int length = -1;          // stored as a signed byte; -1 never matches
    QByteArray signature;     // the bytes stored (up to 17)
    uint32_t defaultKb = 0;
    uint8_t storedId = 0xEE;  // the format id byte as stored (the loader ignores it)
};

// A row whose length is the signature's.
HeaderRow Row(const QByteArray &name, uint32_t offset, const QByteArray &signature, uint32_t defaultKb = 0);
// The 321 stored bytes of a row, numbers big-endian.
QByteArray HeaderRecordBytes(const HeaderRow &row);
// A table of count rows, all "never" except the given positions.
QList<HeaderRow> TableWith(const QList<QPair<int, HeaderRow>> &rows, int count = 54);
bool WriteHeaderTable(const QString &path, const QList<HeaderRow> &rows);

// A sparse image of sectorCount sectors; put() writes bytes at a sector.
class SparseImage
{
public:
    SparseImage(const QString &path, uint64_t sectorCount, uint32_t sectorSize = 512);
    bool isValid() const { return m_valid; }
    bool put(uint64_t sector, const QByteArray &bytes, uint32_t offsetInSector = 0);
    QString path() const { return m_path; }
    uint64_t sectorCount() const { return m_sectors; }
    uint32_t sectorSize() const { return m_sectorSize; }
    // A hard-drive image record (kind 5) for it.
    DRIVEINFO record() const;

private:
    QString m_path;
    uint64_t m_sectors;
    uint32_t m_sectorSize;
    bool m_valid = false;
};

// A 24-bit Windows bitmap of width x height pixels of noise (the seed's
// pattern), which the bitmap finder measures by its header.
QByteArray Bitmap(int width, int height, uint32_t seed);

// Writes count copies of unit into the file at path from byte offset on (the
// file is made or grown as needed): long streams of identical frames.
bool PutRepeated(const QString &path, uint64_t offset, const QByteArray &unit, uint64_t count);

// A Deleted File Recovery scan of volume (its path and sector size made the
// selected source), its finds in a fresh ResultItemList, waited for to its
// end and its last queued signal; false when it did not end in time.
bool RunRawScan(DRIVEINFO *volume);

} // namespace rawfix
