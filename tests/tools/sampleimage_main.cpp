// sampleimage: writes a small iPod-like disk image for trying the program
// without a device: an Apple partition map with a firmware partition and an
// HFS+ volume holding folders, pictures, a note, a device file and songs
// under the four-letter names an iPod gives them, with the iTunesDB that holds
// their titles, some deleted pictures and a song whose contents still lie on
// free blocks, and the image trailer of an iPod image, so the Resume tab opens it.
//
//   sampleimage OUT.dmg
//
// Everything is made here: the pictures by QtGui's JPEG and PNG writers, the
// songs as WAV files from generated tones. The same program writes the same
// bytes every time.

#include "hfsgen.h"
#include "itunesdbgen.h"
#include "partmapgen.h"

#include "media/driveinfo.h"
#include "media/imagetrailer.h"

#include <QBuffer>
#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t FirmwareSectors = 2048;
constexpr uint64_t VolumeBytes = 24ull << 20;
// 2018-01-30 (HFS seconds) and days after it.
constexpr uint32_t BaseDate = 3'600'000'000u;
constexpr uint32_t Day = 86400;

// A picture of smooth colour bands and rings, different for every seed.
QImage picture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    const double cx = width * (0.3 + 0.1 * (seed % 5));
    const double cy = height * (0.6 - 0.05 * (seed % 4));
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const double ring = 0.5 + 0.5 * std::sin(d / (9.0 + seed) + seed);
            const int r = int(255 * (double(y) / height) * (0.6 + 0.4 * ring));
            const int g = int(180 * ring * (1.0 - double(x) / (2.0 * width)));
            const int b = int(255 * (1.0 - double(y) / height) * (0.5 + 0.5 * std::cos(x / 37.0 + seed)));
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        return QByteArray();
    return bytes;
}

// A WAV file (16-bit mono PCM, 22050 Hz) playing the notes (Hz) in turn.
QByteArray song(const QList<double> &notes, double noteSeconds)
{
    constexpr int Rate = 22050;
    const int perNote = int(Rate * noteSeconds);
    QByteArray samples(notes.size() * perNote * 2, '\0');
    int at = 0;
    for (double frequency : notes) {
        for (int i = 0; i < perNote; ++i, ++at) {
            // A soft start and end on every note, so it does not click.
            const double envelope = std::min(1.0, std::min(i, perNote - i) / 800.0);
            const double value = 0.4 * envelope
                                 * (std::sin(2 * M_PI * frequency * i / Rate)
                                    + 0.3 * std::sin(4 * M_PI * frequency * i / Rate));
            qToLittleEndian<qint16>(qint16(value * 32767 / 1.3), samples.data() + 2 * at);
        }
    }
    QByteArray wav(44, '\0');
    char *h = wav.data();
    std::memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + samples.size()), h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);              // PCM
    qToLittleEndian<quint16>(1, h + 22);              // mono
    qToLittleEndian<quint32>(Rate, h + 24);
    qToLittleEndian<quint32>(Rate * 2, h + 28);       // bytes per second
    qToLittleEndian<quint16>(2, h + 32);              // bytes per frame
    qToLittleEndian<quint16>(16, h + 34);             // bits per sample
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(samples.size()), h + 40);
    return wav + samples;
}

hfsgen::Entry file(const QString &path, const QByteArray &data, int day, bool deleted = false)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = data;
    e.createDate = BaseDate + uint32_t(day) * Day;
    e.modifyDate = e.createDate + 3600;
    e.deleted = deleted;
    return e;
}

// The trailer of an iPod image of sectorCount sectors, dated like the volume.
QByteArray iPodTrailer(uint32_t sectorCount)
{
    IMAGETRAILER trailer = NewImageTrailer();
    trailer.sectorCount = sectorCount;
    trailer.kind = ImageKindIpod;
    trailer.bytesPerSector = 512;
    CopyTextField(trailer.sourceName, QByteArray("Sample iPod"));
    const QDateTime made = QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC).addSecs(BaseDate + 30 * Day);
    CopyTextField(trailer.creationText, (made.date().toString(Qt::TextDate) + QStringLiteral(" , ")
                                         + made.time().toString(Qt::TextDate)).toLatin1());
    return ImageTrailerToBytes(trailer);
}

const char WelcomeText[] =
    "This is a sample iPod image made for trying Morvane Zandrel iPod Recovery\n"
    "without a device.\n"
    "\n"
    "Quick Recovery lists the folders and files of its volume: pictures under\n"
    "Photos, this note, and the songs under iPod_Control/Music. The iPod keeps\n"
    "its songs under four-letter names; the result window names them by the\n"
    "titles in the iPod's database, iPod_Control/iTunes/iTunesDB.\n"
    "Advance Recovery finds the same tree by searching every sector for the\n"
    "volume's catalog.\n"
    "Deleted File Recovery searches every sector for pictures and songs and\n"
    "also finds the ones that were deleted: two pictures and a song whose\n"
    "contents are still on the volume's free blocks.\n"
    "\n"
    "Check the files you want in the result window and press Recover to save\n"
    "them into a folder of your choice; the image itself is only ever read.\n"
    "A real iPod is imaged the same way from the Create Image tab, and the\n"
    "image is then opened from the Resume Recovery tab like this one.\n";

// The device description a player keeps beside its music; a file with no
// name extension, so the preview shows its bytes.
const char SysInfoText[] =
    "ModelNumStr: xSAMPLE\n"
    "pszSerialNumber: 0000SAMPLE0\n"
    "visibleBuildID: 0x01208000 (1.2)\n"
    "boardHwSwInterfaceRev: 0x000B0005\n";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1 || args.first().startsWith(QLatin1String("-"))) {
        std::fprintf(stderr, "usage: sampleimage OUT.dmg\n");
        return 2;
    }
    const QString out = QFileInfo(args.first()).absoluteFilePath();

    struct Picture {
        QString path;
        int width, height, seed;
        const char *format;
        int day;
        bool deleted;
    };
    const QList<Picture> pictures{
        {QStringLiteral("/Photos/Holiday/Beach.jpg"), 800, 600, 1, "JPG", 10, false},
        {QStringLiteral("/Photos/Holiday/Sunset.jpg"), 640, 480, 2, "JPG", 11, false},
        {QStringLiteral("/Photos/Holiday/Harbour.jpg"), 1024, 768, 3, "JPG", 12, false},
        {QStringLiteral("/Photos/Family/Garden.jpg"), 640, 480, 4, "JPG", 20, false},
        {QStringLiteral("/Photos/Family/Drawing.png"), 400, 300, 5, "PNG", 21, false},
        {QStringLiteral("/Photos/Holiday/Boat.jpg"), 800, 600, 6, "JPG", 13, true},
        {QStringLiteral("/Photos/Family/Map.png"), 500, 400, 7, "PNG", 22, true},
    };
    struct Song {
        QString path;
        QString title;
        QList<double> notes;
        double noteSeconds;
        int day;
        bool deleted;
    };
    const QList<Song> songs{
        {QStringLiteral("/iPod_Control/Music/F00/KXRT.wav"), QStringLiteral("Morning"),
         {262, 330, 392, 523, 392, 330}, 0.5, 1, false},
        {QStringLiteral("/iPod_Control/Music/F00/QBLN.wav"), QStringLiteral("Evening"),
         {440, 392, 349, 330, 294, 262}, 0.6, 2, false},
        {QStringLiteral("/iPod_Control/Music/F01/ZDWA.wav"), QStringLiteral("Dance"),
         {392, 494, 587, 494, 392, 587, 784}, 0.3, 3, false},
        {QStringLiteral("/iPod_Control/Music/F01/HMSU.wav"), QStringLiteral("Lullaby"),
         {330, 294, 262, 294, 330, 330, 330}, 0.7, 4, true},
    };
    // The iPod's database: a track for every song still on it, with its title
    // and its location in the iPod's own form (":iPod_Control:Music:F00:KXRT.wav").
    itunesdbgen::Section trackList;
    for (const Song &s : songs)
        if (!s.deleted)
            trackList.tracks << itunesdbgen::Song(s.title, QString(s.path).replace(QLatin1Char('/'), QLatin1Char(':')));
    itunesdbgen::Section playlists;
    playlists.type = itunesdbgen::PlaylistSection;
    itunesdbgen::Database database;
    database.sections = {trackList, playlists};

    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Sample iPod");
    plan.totalBytes = VolumeBytes;
    plan.createDate = BaseDate;
    plan.entries << hfsgen::FolderEntry(QStringLiteral("/iPod_Control/iTunes"))
                 << hfsgen::FolderEntry(QStringLiteral("/iPod_Control/Music/F00"))
                 << hfsgen::FolderEntry(QStringLiteral("/iPod_Control/Music/F01"))
                 << hfsgen::FolderEntry(QStringLiteral("/Photos/Holiday"))
                 << hfsgen::FolderEntry(QStringLiteral("/Photos/Family"))
                 << hfsgen::FolderEntry(QStringLiteral("/Notes"));
    plan.entries << file(QStringLiteral("/Notes/Welcome.txt"), QByteArray(WelcomeText), 0);
    plan.entries << file(QStringLiteral("/iPod_Control/iTunes/iTunesDB"), itunesdbgen::Write(database), 5);
    plan.entries << file(QStringLiteral("/iPod_Control/Device/SysInfo"), QByteArray(SysInfoText), 0);
    for (const Song &s : songs)
        plan.entries << file(s.path, song(s.notes, s.noteSeconds), s.day, s.deleted);
    for (const Picture &p : pictures) {
        const QByteArray bytes = encoded(picture(p.width, p.height, p.seed), p.format, 85);
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "sampleimage: Qt could not write a %s picture (is its image plug-in installed?)\n",
                         p.format);
            return 1;
        }
        plan.entries << file(p.path, bytes, p.day, p.deleted);
    }

    QDir().mkpath(QFileInfo(out).path());
    const QString part = out + QStringLiteral(".part");
    QFile::remove(part);
    const uint64_t volumeSectors = VolumeBytes / 512;
    const partmapgen::Disk disk = partmapgen::IpodLayout(64 + FirmwareSectors + volumeSectors, FirmwareSectors,
                                                         "Sample iPod");
    QString error;
    if (!partmapgen::WriteDisk(disk, part, &error)
        || !hfsgen::WriteVolume(plan, part, (64ull + FirmwareSectors) * 512, nullptr, &error)
        || !QFile::resize(part, qint64(disk.sectorCount * 512))
        || !partmapgen::WriteAt(part, disk.sectorCount * 512, iPodTrailer(uint32_t(disk.sectorCount)))) {
        std::fprintf(stderr, "sampleimage: %s\n", qPrintable(error.isEmpty() ? QStringLiteral("cannot write ") + part
                                                                            : error));
        QFile::remove(part);
        return 1;
    }
    QFile::remove(out);
    if (!QFile::rename(part, out)) {
        std::fprintf(stderr, "sampleimage: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s\n", qPrintable(out));
    return 0;
}
