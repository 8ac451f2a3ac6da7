/*
 * Loads the signature table into lists keyed by the folder title of each row, keeping only the
 * rows PrepareRow accepts for the sector size, then tests a find's start sector against its
 * folder's rows.
 */
#include "raw/findsignatures.h"

#include "raw/rawfilesys.h"

bool FindSignatures::Load(const QString &path, uint32_t sectorSize)
{
    m_rows.clear();
    m_sectorSize = sectorSize;
    for (HEADERRECORD &record : RawFileSys::ReadHeaderTable(path))
        if (RawFileSys::PrepareRow(record, sectorSize))
            m_rows[RawFileSys::FormatFolderTitle(record)].push_back(record);
    return !m_rows.isEmpty();
}

bool FindSignatures::Matches(const QString &folderTitle, const uint8_t *sector) const
{
    // An unknown folder or a null sector gives false; one matching row among the folder's rows is
    // enough.
    const auto rows = m_rows.constFind(folderTitle);
    if (rows == m_rows.cend() || !sector)
        return false;
    for (const HEADERRECORD &record : rows.value())
        if (RawFileSys::SignatureMatches(record, sector, m_sectorSize))
            return true;
    return false;
}
