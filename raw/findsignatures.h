// Whether a find of a Deleted File Recovery still begins as its format does:
// the signatures of the signature table, by the format folder their finds
// are filed under. A source that no longer holds a find where it was found
// (another disk of the same size in its place, the area written over) would
// otherwise give a file of the right size holding something else.
#pragma once

#include "raw/headerrecord.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

class FindSignatures
{
public:
    // Reads the table at path for sectors of sectorSize bytes; false when it
    // cannot be read or holds no row that matches.
    bool Load(const QString &path, uint32_t sectorSize);
    uint32_t SectorSize() const { return m_sectorSize; }
    // True when finds of some format of the table are filed under folderTitle.
    bool Knows(const QString &folderTitle) const { return m_rows.contains(folderTitle); }
    // True when sector (SectorSize() bytes, a find's start sector) holds the
    // signature of a format filed under folderTitle.
    bool Matches(const QString &folderTitle, const uint8_t *sector) const;

private:
    uint32_t m_sectorSize = 0;
    QHash<QString, std::vector<HEADERRECORD>> m_rows;
};
