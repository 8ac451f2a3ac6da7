// Song titles from an iPod's iTunesDB database. The iPod keeps its songs
// under four-letter names (iPod_Control/Music/F07/KXRT.mp3); only the
// database's track records know their titles. Each track record holds string
// records, among them the title (type 1) and the location (type 2, a path
// whose components are separated by ":"). A recovered music file whose name
// ends with a location's last component is given the track's title and the
// location's extension.
//
// Every length and count comes from a recovered file: a walk step shorter
// than the fields read from its record ends the walk, so the walk always
// moves forward and ends at the end of the file, whatever the counts say.
// Positions are 64-bit.
#pragma once

#include "media/resultitems.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// A file of at most this many bytes holds no track list worth reading.
enum : uint64_t { ITunesDBIgnoredBytes = 105 };

struct ITunesRename {
    TREEITEM *item;
    QString name;    // the track's title and the location's extension, at most 511 units
};

// The renames the database's track list gives the file items among items,
// in the order the tracks give them (a later track sees the names earlier
// ones gave). The numbers and UTF-16 units of the file are little-endian; a
// big-endian host (hostIsBigEndian) turns them round before use. Reads the
// items' names and kinds and changes nothing. recordsRead, when given, counts
// the records the walk read; namesLooked the names its look-ups compared
// (a logarithm's worth per track, whatever the names share).
QList<ITunesRename> ITunesTrackRenames(const QByteArray &database, bool hostIsBigEndian,
                                       const QList<TREEITEM *> &items, uint64_t *recordsRead = nullptr,
                                       uint64_t *namesLooked = nullptr);

// Writes the new names into their items, under the result list's lock.
void ApplyITunesRenames(const QList<ITunesRename> &renames);

// The whole title pass over a saved copy of the database: nothing happens
// when the file is missing or empty; otherwise the items of ResultItemList
// are renamed as its track list says (HostIsBigEndian giving the host's
// order) and the file is deleted, read or not. Returns the renamed items.
// The scan must have stopped appending to the list.
QList<TREEITEM *> RenameFromITunesDB(const QString &path);
