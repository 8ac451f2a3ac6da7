// The hex viewer's rows as texts for comparing: what a page shows against
// what the rows of a piece of a file should read.
#pragma once

#include "browser/preview/qhexviewer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstdint>

namespace hexrows {

// One text per row: offset | left | right | characters.
inline QStringList RowLines(const QList<QHexViewer::RowTexts> &rows)
{
    QStringList lines;
    for (const QHexViewer::RowTexts &r : rows)
        lines << r.offset + QLatin1Char('|') + r.leftHex + QLatin1Char('|') + r.rightHex + QLatin1Char('|')
                     + r.characters;
    return lines;
}

// What the rows of data, the file's bytes from offset on, should read.
inline QStringList ExpectedLines(const QByteArray &data, uint64_t offset)
{
    QList<QHexViewer::RowTexts> rows;
    for (qsizetype at = 0; at < data.size(); at += 16) {
        const QByteArray row = data.mid(at, 16);
        rows << QHexViewer::HexRowTexts(reinterpret_cast<const uint8_t *>(row.constData()), int(row.size()),
                                        offset + uint64_t(at));
    }
    return RowLines(rows);
}

} // namespace hexrows
