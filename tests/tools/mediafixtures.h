// Fixtures for the audio and movie finders: runs the Debian tools that make
// real media files, writes the small formats no tool writes (Reason songs,
// Ogg files with chosen vendor texts, MIDI files with chosen track names,
// ID3v2 tags, ISO boxes) and places files in images for a scan.
#pragma once

#include "media/driveinfo.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace mediafix {

// Runs program with arguments in dir; true when it exits with 0 (error then
// holds its error output).
bool Run(const QString &dir, const QString &program, const QStringList &arguments, QString *error = nullptr);
// The first of programs that is not installed, or an empty text.
QString MissingTool(const QStringList &programs);
// Writes dir/name with ffmpeg: a short H.264 and AAC movie of the test
// pattern (160 x 120) and a tone, its index first so a player starts at once.
bool MakeTestMovie(const QString &dir, const QString &name, int seconds, QString *error = nullptr);
QByteArray ReadAll(const QString &path);

QByteArray Be16(uint16_t value);
QByteArray Be32(uint32_t value);
QByteArray Le16(uint16_t value);
QByteArray Le32(uint32_t value);
QByteArray Le64(uint64_t value);

// A QuickTime/ISO box: big-endian size (the box's own length unless given),
// four-character type, payload.
QByteArray Box(const QByteArray &type, const QByteArray &payload = QByteArray());
QByteArray BoxSized(uint32_t size, const QByteArray &type, const QByteArray &payload = QByteArray());
// A movie header (version 0) with the creation time in seconds since 1904.
QByteArray MovieHeader(uint32_t created);
// A user-data text entry ("\xA9nam" and the like): size, type, text length,
// language, text.
QByteArray UserDataText(const QByteArray &type, const QByteArray &text);

// One Ogg page holding the packets whole (the CRC field is left zero).
QByteArray OggPage(uint8_t headerType, uint32_t sequence, const QList<QByteArray> &packets);
// A Vorbis file of three pages: identification header, comment header with
// the vendor text and comments, then one audio packet.
QByteArray VorbisFile(const QByteArray &vendor, const QList<QByteArray> &comments);

// A Reason song: "FORM", length, "RPS2", a 12-byte header chunk, then the
// chunks given (id, payload).
QByteArray RpsFile(const QList<QPair<QByteArray, QByteArray>> &chunks);
// A standard MIDI file whose tracks start with the given names (an empty name
// gives a track without one).
QByteArray MidiFile(const QList<QByteArray> &trackNames);
// An ID3v2.3 tag of size bytes after its 10-byte header (synchsafe size).
QByteArray Id3v2Tag(uint32_t size);

// A file to put in an image at a sector, and what a scan should make of it.
struct Placed {
    QString label;
    QByteArray bytes;
    QString name;        // the found file's name; "%1" stands for its sector
    QString folder;      // its format folder; empty when it must not be found
    uint64_t sector = 0; // set by the layout
};

// Lays files out from firstSector on, each at the first whole sector after
// the one before it; returns the sector after the last.
uint64_t LayOut(QList<Placed> &files, uint64_t firstSector, uint32_t sectorSize);

struct Find {
    uint64_t sector;
    uint64_t size;
    QString name;
    QString folder;
};
// A Deleted File Recovery of the first sectorCount sectors of the image at
// path, with the signature table at HeaderFilePath: the files it found.
QList<Find> ScanImage(const QString &path, uint32_t sectorSize, uint64_t sectorCount);

// One line per find, "sector size name [folder]", and the lines the placed
// files that must be found should give, in the same order.
QStringList Describe(const QList<Find> &finds);
QStringList Expected(const QList<Placed> &files);
// A sparse image of sectors sectors with the files at their sectors.
bool WriteImage(const QString &path, uint64_t sectors, uint32_t sectorSize, const QList<Placed> &files);

// Sector reads are watched through the fault hook from WatchReads() (which
// resets both values) until UnwatchReads(): FurthestRead is the furthest byte
// any read asked for, and a stop is set once a read reaches past ReadStopAt.
extern uint64_t FurthestRead;
extern uint64_t ReadStopAt;
void WatchReads();
void UnwatchReads();

// Writes the files into an image of sectors sectors at path, scans it, and
// checks that the finds are what the files should give and that no read went
// past the image. drop, when given, first takes out of the finds those that
// are not the placed files' and returns the ones of them that must not be
// there, which are checked to be none.
void CheckScan(const QString &path, uint64_t sectors, uint32_t sectorSize, const QList<Placed> &files,
               const std::function<QStringList(QList<Find> &)> &drop = {});
// The rows of a test of each file alone at the very end of an image (columns
// "sectorSize" and "file", an index into files): those that must be found, at
// 512- and 4096-byte sectors.
void AddAtTheEndRows(const QList<Placed> &files);

// What the signature match makes of bytes written at sector of an image of
// imageSectors sectors (made anew at path), with the table at HeaderFilePath.
struct Match {
    bool found = false;
    QString extension;
    uint64_t size = 0;
    QString name;        // the name the scan would give the file
    bool skip = false;
};
Match MatchAt(const QString &path, const QByteArray &bytes, uint64_t imageSectors, uint32_t sectorSize,
              uint64_t sector);
// Checks what MatchAt makes of bytes at sector 4 of an image at 512- and
// 4096-byte sectors, sectorsFor(sector size) sectors long, and that no read
// went past the image. A size of -1 stands for what remains of the source
// after sector 4.
struct ExpectedMatch {
    bool found = false;
    QString name;
    qint64 size = 0;
    bool skip = false;
};
void CheckMatchAt(const QString &path, const QByteArray &bytes, const std::function<uint64_t(uint32_t)> &sectorsFor,
                  const ExpectedMatch &expected);

} // namespace mediafix
