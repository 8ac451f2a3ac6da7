/*
 * Builds iTunesDB images in memory from Database, Section and Track descriptions. Writer assembles
 * each record from header(), which gives a zero-filled block holding the tag and header length.
 * number() then fills fields in little-endian, or big-endian when the database is reversed. Each
 * record's total length at offset 8 is patched only after its children are appended. When a Layout
 * is passed, the absolute offsets of sections, lists, tracks, their string records and album
 * entries are collected, and PokeNumber can overwrite values at such offsets afterwards.
 */
#include "itunesdbgen.h"

#include <QtEndian>
#include <cstring>

namespace itunesdbgen {

namespace {

// Header lengths of a recent iTunes.
constexpr uint32_t DatabaseHeaderBytes = 0xBC;
constexpr uint32_t SectionHeaderBytes = 0x60;
constexpr uint32_t ListHeaderBytes = 0x5C;
constexpr uint32_t TrackHeaderBytes = 0x184;
constexpr uint32_t AlbumHeaderBytes = 0x58;
constexpr uint32_t PlaylistHeaderBytes = 0x6C;
constexpr uint32_t StringHeaderBytes = 0x18;

class Writer
{
public:
    Writer(bool reversed, Layout *layout) : m_reversed(reversed), m_layout(layout) {}

    // Each section receives out.size() as its absolute offset, so the first section starts at 0xBC
    // and every Layout offset counts from the start of the file. The total length at offset 8 is
    // written last, once every section is in.
    QByteArray database(const QList<Section> &sections)
    {
        QByteArray out = header("mhbd", DatabaseHeaderBytes);
        number(out, 12, 1);
        number(out, 16, 0x19);                       // version
        number(out, 20, uint32_t(sections.size()));  // sections
        number(out, 24, 0x6D7A6462);                 // database ID
        number(out, 32, 2);
        for (const Section &s : sections)
            out += section(s, uint64_t(out.size()));
        number(out, 8, uint32_t(out.size()));
        return out;
    }

private:
    // Offset 8, the total length, stays zero here; every caller writes it after appending its
    // children.
    QByteArray header(const char *tag, uint32_t length)
    {
        QByteArray h(int(length), '\0');
        std::memcpy(h.data(), tag, 4);
        number(h, 4, length);
        return h;
    }

    void number(QByteArray &bytes, int offset, uint32_t value)
    {
        if (m_reversed)
            qToBigEndian(value, bytes.data() + offset);
        else
            qToLittleEndian(value, bytes.data() + offset);
    }

    // A string record is the 0x18-byte header, a 16-byte body (encoding 1, text byte count, then
    // 1) and the UTF-16 units in the database's byte order. For example, "iPod" gives 8 text
    // bytes, so the total is 0x18 + 16 + 8 = 48.
    QByteArray string(const StringRecord &s)
    {
        QByteArray out = header("mhod", StringHeaderBytes);
        QByteArray body(16, '\0');
        QByteArray text(int(s.text.size() * 2), '\0');
        for (qsizetype i = 0; i < s.text.size(); ++i) {
            const char16_t unit = s.text.at(i).unicode();
            if (m_reversed)
                qToBigEndian(unit, text.data() + 2 * i);
            else
                qToLittleEndian(unit, text.data() + 2 * i);
        }
        number(body, 0, 1);                          // UTF-16
        number(body, 4, uint32_t(text.size()));
        number(body, 8, 1);
        out += body + text;
        number(out, 8, uint32_t(out.size()));
        number(out, 12, s.type);
        return out;
    }

    // `at` is the track's absolute offset, and each string's offset is `at` plus the bytes written
    // so far, so the first string is at at + 0x184. Layout gets one string list per track, even
    // when the track has no strings.
    QByteArray track(const Track &t, uint32_t id, uint64_t at)
    {
        QByteArray out = header("mhit", TrackHeaderBytes);
        number(out, 12, uint32_t(t.strings.size()));
        number(out, 16, id);
        number(out, 20, 1);                          // visible
        number(out, 24, 0x4D503320);                 // file type "MP3 "
        number(out, 40, 180000);                     // length in ms
        if (m_layout) {
            m_layout->tracks << at;
            m_layout->strings << QList<uint64_t>();
        }
        for (const StringRecord &s : t.strings) {
            if (m_layout)
                m_layout->strings.last() << at + uint64_t(out.size());
            out += string(s);
        }
        number(out, 8, uint32_t(out.size()));
        return out;
    }

    QByteArray section(const Section &s, uint64_t at)
    {
        QByteArray out = header("mhsd", SectionHeaderBytes);
        number(out, 12, s.type);
        if (m_layout) {
            m_layout->sections << at;
            // The list header follows the section header directly, so it starts 0x60 bytes in.
            m_layout->lists << at + SectionHeaderBytes;
        }
        if (s.type == TrackSection) {
            QByteArray list = header("mhlt", ListHeaderBytes);
            number(list, 8, uint32_t(s.tracks.size()));
            out += list;
            // Track IDs begin at 0x34 and rise by one per track in section order.
            uint32_t id = 0x34;
            for (const Track &t : s.tracks)
                out += track(t, id++, at + uint64_t(out.size()));
        } else if (s.type == AlbumSection) {
            QByteArray list = header("mhla", ListHeaderBytes);
            number(list, 8, uint32_t(s.albums.size()));
            out += list;
            uint32_t id = 1;
            for (const QString &name : s.albums) {
                if (m_layout)
                    m_layout->albums << at + uint64_t(out.size());
                QByteArray entry = header("mhia", AlbumHeaderBytes);
                number(entry, 12, 2);
                number(entry, 16, id++);
                // Every album entry carries exactly two strings, matching the count of 2 written
                // at offset 12: type 200 with the name and type 201 with "Artist".
                entry += string({200, name}) + string({201, QStringLiteral("Artist")});
                number(entry, 8, uint32_t(entry.size()));
                out += entry;
            }
        } else if (s.type == PlaylistSection || s.type == PodcastSection) {
            // Playlist and podcast sections both hold a single master playlist named "iPod" with
            // no tracks.
            QByteArray list = header("mhlp", ListHeaderBytes);
            number(list, 8, 1);
            QByteArray playlist = header("mhyp", PlaylistHeaderBytes);
            number(playlist, 12, 1);                 // string records
            number(playlist, 20, 1);                 // the master playlist
            playlist += string({1, QStringLiteral("iPod")});
            number(playlist, 8, uint32_t(playlist.size()));
            out += list + playlist;
        } else {
            // Any other section type gets an empty mhlt list.
            out += header("mhlt", ListHeaderBytes);
        }
        number(out, 8, uint32_t(out.size()));
        return out;
    }

    bool m_reversed;
    Layout *m_layout;
};

} // namespace

Track Song(const QString &title, const QString &location)
{
    Track t;
    // An empty title adds no type-1 record, so the track then has three strings instead of four.
    if (!title.isEmpty())
        t.strings << StringRecord{1, title};
    t.strings << StringRecord{2, location} << StringRecord{3, QStringLiteral("Album")}
              << StringRecord{4, QStringLiteral("Artist")};
    return t;
}

QByteArray Write(const Database &database, Layout *layout)
{
    // Clearing the layout keeps offsets from an earlier call out of the new result.
    if (layout)
        *layout = Layout();
    return Writer(database.reversed, layout).database(database.sections);
}

void PokeNumber(QByteArray &bytes, uint64_t offset, uint32_t value)
{
    // The value is always written little-endian, whatever the database's byte order. An offset
    // whose four bytes would run past the end is ignored: in a 10-byte array, offset 7 needs bytes
    // up to 11, so nothing is written.
    if (offset + 4 <= uint64_t(bytes.size()))
        qToLittleEndian(value, bytes.data() + offset);
}

} // namespace itunesdbgen
