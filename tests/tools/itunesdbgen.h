// itunesdbgen: writes iPod iTunesDB databases for tests, from the public
// description of the format. A database header ("mhbd") is followed by
// sections ("mhsd", with a type: 1 tracks, 2 playlists, 3 podcasts, 4 albums,
// others), each holding one list: the track list ("mhlt") of track records
// ("mhit"), each followed by its string records ("mhod": 1 title, 2 location,
// 3 album, 4 artist, ...), the album list ("mhla") of album entries ("mhia")
// with their own string records, or a playlist list ("mhlp") holding the
// master playlist ("mhyp"). Numbers are 32-bit little-endian, strings UTF-16
// little-endian; every header carries its length at offset 4 and every
// record with children its total length at 8.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace itunesdbgen {

struct StringRecord {
    uint32_t type = 1;
    QString text;
};

struct Track {
    QList<StringRecord> strings;   // in record order
};

// A song: its title record (none when title is empty), its location, and an
// album and an artist after them, the way iTunes orders them.
Track Song(const QString &title, const QString &location);

enum SectionType : uint32_t {
    TrackSection = 1,
    PlaylistSection = 2,
    PodcastSection = 3,
    AlbumSection = 4,
};

struct Section {
    uint32_t type = TrackSection;
    QList<Track> tracks;           // type 1
    QStringList albums;            // type 4: one entry per album name
    // Types 2 and 3 hold the master playlist; any other type an empty list.
};

struct Database {
    QList<Section> sections;
    // Every number and string unit byte-reversed, as a host of the other
    // byte order would load them.
    bool reversed = false;
};

// Where the records landed, for tests that damage a database.
struct Layout {
    QList<uint64_t> sections;        // section headers
    QList<uint64_t> lists;           // the list header of each section
    QList<uint64_t> tracks;          // track records, in file order
    QList<QList<uint64_t>> strings;  // each track's string records
    QList<uint64_t> albums;          // album entries
};

QByteArray Write(const Database &database, Layout *layout = nullptr);

// Sets a 32-bit little-endian number in bytes (for damaging a database).
void PokeNumber(QByteArray &bytes, uint64_t offset, uint32_t value);

} // namespace itunesdbgen
