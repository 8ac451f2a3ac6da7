// Plain HFS volumes made with hfsutils (hformat, hmkdir, hcopy, hattrib,
// hdel), for tests of the HFS side. hfsutils keeps its current volume in
// $HOME/.hcwd, so every command runs with HOME set to a scratch folder of
// the Volume object.
//
// Files are copied in as MacBinary (hcopy -m), which carries both forks, the
// type and creator and the two dates, so a file's dates are exactly the ones
// asked for. hfsutils stamps folders (and raw copies, hcopy -r) with the time
// of the command; their rows give the range of seconds that time lies in.
// Dates are HFS seconds in local time, as hfsutils writes them (UTC in the
// tests). Names are 1 to 31 characters of Mac OS Roman without ':'; they are
// passed to hfsutils as their Mac OS Roman bytes, which is how the volume
// stores them (hfsutils takes and lists names as bytes).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class QTemporaryDir;

namespace hfsutilsvolume {

// Text as Mac OS Roman bytes; a character the encoding lacks becomes '?' and
// clears encodable.
QByteArray MacRomanBytes(const QString &text, bool *encodable = nullptr);
// hfsutils output (hls) as text.
QString MacRomanText(const QByteArray &bytes);

struct Item {
    enum Kind { Folder, File };
    Kind kind = File;
    QString path;                   // "/Music/Song"; parents are made when missing
    QByteArray data;
    QByteArray resource;
    QByteArray type = "BINA";       // four bytes each
    QByteArray creator = "hfsu";
    uint32_t createDate = 0;        // 0: the time of the copy
    uint32_t modifyDate = 0;        // 0: the creation date
    bool raw = false;               // hcopy -r (data fork only, dates of the moment), then hattrib
};

struct ManifestRow {
    Item::Kind kind = Item::File;
    QString path;
    uint64_t dataSize = 0;
    uint64_t resourceSize = 0;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
    // The latest second the dates can hold: equal to createDate for files
    // copied as MacBinary, later for folders and raw copies.
    uint32_t latestDate = 0;
    QByteArray type;
    QByteArray creator;
};

// What hcopy -m reads back from the volume for one file.
struct ReadBack {
    QByteArray data;
    QByteArray resource;
    QByteArray type;
    QByteArray creator;
    uint32_t createDate = 0;
    uint32_t modifyDate = 0;
};

class Volume
{
public:
    explicit Volume(const QString &imagePath);
    ~Volume();
    Volume(const Volume &) = delete;
    Volume &operator=(const Volume &) = delete;

    QString imagePath() const { return m_image; }
    QString error() const { return m_error; }

    // A new zero-filled image of `bytes` bytes, formatted as one HFS volume.
    bool create(uint64_t bytes, const QString &label = QStringLiteral("Untitled"));
    // hformat over what the file holds (its partition `partition` when it has a
    // map, -1 for none): the old blocks outside the new volume's structures
    // stay. The manifest starts empty.
    bool format(const QString &label = QStringLiteral("Untitled"), int partition = -1);
    // Makes an existing volume current, for adding to it (the manifest then
    // knows only what this object adds).
    bool mount(int partition = -1);

    bool add(const Item &item);
    // One hcopy per folder for the MacBinary files, so hundreds of files take
    // a fraction of a second. Stops at the first failure.
    bool add(const QList<Item> &items);
    // Copies as many of the files as fit: a file that hfsutils could not
    // complete ("volume full") is deleted again. Returns the paths kept.
    QStringList addUntilFull(const QList<Item> &items);
    bool remove(const QStringList &paths);
    bool setTypeCreator(const QString &path, const QByteArray &type, const QByteArray &creator);

    // Everything added and not removed, in path order (the root aside).
    QList<ManifestRow> manifest() const;
    // hcopy -m of one file back out of the volume.
    bool readBack(const QString &path, ReadBack *out);
    // hls output, one entry per line (options such as -l, -R, -a, -i, -c).
    QByteArray list(const QStringList &options, const QString &path = QStringLiteral("/"));

    // Runs an hfsutils program with HOME at the scratch folder; false (with
    // the output in error()) when it exits with a non-zero status.
    bool run(const QString &program, const QList<QByteArray> &args, QByteArray *output = nullptr);

    // HFS seconds of this moment, in local time as hfsutils computes them.
    static uint32_t NowHfs();
    static QByteArray HfsPath(const QString &path);
    static QByteArray MacBinary(const QByteArray &name, const Item &item, uint32_t createDate,
                                uint32_t modifyDate);

private:
    bool makeParents(const QString &path);
    bool writeMacBinaryFile(const Item &item, uint32_t created, uint32_t modified, QString *file);
    QString m_image;
    std::unique_ptr<QTemporaryDir> m_home;
    QMap<QString, ManifestRow> m_rows;
    QString m_error;
    int m_counter = 0;
};

// An 800 KiB volume (512-byte blocks) filled with 1 KiB files in /Fill, every
// other one deleted, then a 20 KiB file /Fragmented written into the holes:
// that file has extents-overflow records and the catalog has grown into
// overflow extents. `fragmentedPath` gets "/Fragmented".
bool MakeFragmentedVolume(const QString &imagePath, QList<ManifestRow> *manifest, QString *error,
                          QString *fragmentedPath = nullptr);

// A volume of `bytes` bytes holding `items` (a default set of folders and
// files with both forks when empty), then formatted over with hformat: the
// returned manifest is what the volume held before; most of its catalog
// leaf nodes survive on the disk.
bool MakeFormattedVolume(const QString &imagePath, uint64_t bytes, const QList<Item> &items,
                         QList<ManifestRow> *before, QString *error);

// The default contents of MakeFormattedVolume: `files` files spread over a
// few folders, every fifth one with a resource fork.
QList<Item> SampleItems(int files, uint32_t seed = 1);

} // namespace hfsutilsvolume
