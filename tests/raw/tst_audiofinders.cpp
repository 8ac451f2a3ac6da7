// The audio finders on real files made by sox, lame, oggenc, ffmpeg and
// csvmidi and on hand-made ones: exact sizes and titles back to back and at
// the very end of an image, at 512- and 4096-byte sectors; hostile lengths
// that must end their walks inside the source.

#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "raw/finders/dispatch.h"
#include "raw/rawfilesys.h"
#include "raw/rawglobals.h"
#include "mediafixtures.h"
#include "rawfixtures.h"

#include <QtTest>

using namespace mediafix;

namespace {

// Drops from finds those that are not at a placed file's sector and returns
// them: none may be there (an MP3 measured by its Xing count skips its own
// frames as any other MP3 does).
QStringList keepPlaced(QList<Find> &finds, const QList<Placed> &files, uint32_t sectorSize)
{
    Q_UNUSED(sectorSize);
    QStringList wrong;
    QList<Find> kept;
    for (const Find &f : finds) {
        bool placed = false;
        // A find counts as placed only at the sector of a file with a non-empty folder. Files
        // given no folder, such as "MP3 too short", expect no find, so a find at their sector is
        // listed as wrong.
        for (const Placed &p : files)
            placed = placed || (p.sector == f.sector && !p.folder.isEmpty());
        if (placed)
            kept.append(f);
        else
            wrong.append(QStringLiteral("%1 %2 %3 [%4]").arg(f.sector).arg(f.size).arg(f.name, f.folder));
    }
    // finds is overwritten with the placed ones, and the rest are returned as "sector size name
    // [folder]" lines.
    finds = kept;
    return wrong;
}

// A track chunk of exactly length bytes, starting with its name when it has one.
QByteArray midiTrack(const QByteArray &name, int length)
{
    QByteArray events;
    // A track-name meta event at delta time 0, with the name's length in one byte.
    if (!name.isEmpty())
        events += QByteArray("\x00\xFF\x03", 3) + char(name.size()) + name;
    // Zero bytes fill the body so that the name event, the padding and the 4-byte end-of-track
    // event total length. For "Piano" and 100, the 9 name bytes leave 87 bytes of padding.
    events += QByteArray(length - int(events.size()) - 4, '\0');
    events += QByteArray("\x00\xFF\x2F\x00", 4);
    // The chunk is 8 bytes longer than length, so tracks of 100 and 200 give 108 and 208 bytes.
    return QByteArray("MTrk") + Be32(uint32_t(length)) + events;
}

QByteArray id3v1(const QByteArray &title)
{
    // Titles longer than 30 bytes are cut. "Tail" gives 7 bytes, and 121 zeros then fill the
    // 128-byte tag.
    QByteArray tag = QByteArray("TAG") + title.left(30);
    return tag + QByteArray(128 - int(tag.size()), '\0');
}

} // namespace

// initTestCase generates the fixtures once into m_dir and m_files. init and cleanup reset the
// abort flag, the size finders, read watching and the result list around each test, so state set
// by one test does not leak into the next.
class TestAudioFinders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void backToBack_data();
    void backToBack();
    void atTheEnd_data();
    void atTheEnd();
    void handMade_data();
    void handMade();
    void mp3WalkReadsInLargePieces();
    void longStreamsAreListedOnce_data();
    void longStreamsAreListedOnce();
    void stopEndsTheMp3Walk();

private:
    QByteArray media(const QString &file) const { return ReadAll(m_dir.filePath(file)); }
    QString imagePath() const { return m_dir.filePath(QStringLiteral("image.bin")); }
    // Each entry holds a label, its bytes, the expected name (where %1 stands for the sector) and
    // the expected folder, which is left empty when no find is expected.
    QList<Placed> m_files;
    // Generated media and image.bin stay here until the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestAudioFinders::initTestCase()
{
    // A skip in initTestCase skips every test, since all fixtures come from these tools.
    const QString missing = MissingTool({"sox", "lame", "oggenc", "ffmpeg", "csvmidi"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    QVERIFY(m_dir.isValid());
    const QString dir = m_dir.path();
    // Shared ffmpeg options for a one-second sine from lavfi; each command appends its own
    // metadata and output name.
    const QStringList ff = {"-loglevel", "error", "-y", "-fflags", "+bitexact", "-f", "lavfi", "-i", "sine=d=1"};
    QFile csv(m_dir.filePath(QStringLiteral("tune.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    // Format 1, two tracks, 96 ticks per quarter note. Track 1 is named Piano and track 2 is named
    // Ba/ss with one note; the later name gives Ba_ss.MIDI.
    csv.write("0, 0, Header, 1, 2, 96\n1, 0, Start_track\n1, 0, Title_t, \"Piano\"\n1, 0, End_track\n"
              "2, 0, Start_track\n2, 0, Title_t, \"Ba/ss\"\n2, 0, Note_on_c, 0, 60, 90\n"
              "2, 96, Note_off_c, 0, 60, 0\n2, 96, End_track\n0, 0, End_of_file\n");
    csv.close();

    // Commands run in this order in the temporary directory. oggenc and lame read WAVs made by
    // earlier sox runs, so reordering the list breaks them.
    const QList<QPair<QString, QStringList>> commands = {
        {"sox", {"-n", "-r", "8000", "-c", "1", "plain.wav", "synth", "1", "sine", "440"}},
        {"ffmpeg", ff + QStringList{"-metadata", "title=Wave/Title", "title.wav"}},
        {"ffmpeg", ff + QStringList{"-metadata", "artist=Arti", "-metadata", "album=Alb", "album.wav"}},
        {"sox", {"-n", "-r", "8000", "-c", "1", "a.aiff", "synth", "1", "sine", "440"}},
        {"sox", {"-n", "-r", "8000", "-c", "1", "a.aifc", "synth", "1", "sine", "440"}},
        {"sox", {"-n", "-r", "8000", "-c", "1", "a.au", "synth", "1", "sine", "440"}},
        {"csvmidi", {"tune.csv", "tune.mid"}},
        {"sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "short.wav", "synth", "2", "sine", "440"}},
        {"sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "noise14.wav", "synth", "14", "pinknoise", "vol", "0.5"}},
        {"sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "noise30.wav", "synth", "30", "pinknoise", "vol", "0.5"}},
        {"oggenc", {"-Q", "-t", "Ogg/Title", "-o", "title.ogg", "short.wav"}},
        {"oggenc", {"-Q", "-o", "plain.ogg", "short.wav"}},
        {"lame", {"--quiet", "--cbr", "-b", "320", "-t", "noise14.wav", "cbr.mp3"}},
        {"lame", {"--quiet", "-V", "0", "noise30.wav", "xing.mp3"}},
        {"sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "noise120.wav", "synth", "120", "pinknoise"}},
        {"lame", {"--quiet", "-V", "2", "--id3v1-only", "--tt", "Pink", "noise120.wav", "vbr120.mp3"}},
        {"lame", {"--quiet", "-V", "0", "--id3v2-only", "--tt", "Two", "noise30.wav", "id3v2.mp3"}},
        {"lame", {"--quiet", "--cbr", "-b", "320", "--id3v1-only", "--tt", "Song/One", "noise14.wav", "id3v1.mp3"}},
        {"lame", {"--quiet", "--resample", "22.05", "-b", "160", "-t", "noise30.wav", "mpeg2.mp3"}},
        {"lame", {"--quiet", "--cbr", "-b", "128", "-t", "short.wav", "short.mp3"}},
        {"lame", {"--quiet", "--cbr", "-b", "128", "--resample", "48", "-t", "short.wav", "48k.mp3"}},
        // 8-bit mono with an odd number of samples: an odd FORM length.
        {"sox", {"-n", "-r", "8000", "-c", "1", "-b", "8", "odd.aiff", "synth", "0.125125", "sine", "300"}},
        {"sox", {"-n", "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned", "odd.wav", "synth", "0.125125", "sine",
                 "300"}},
    };
    for (const auto &command : commands) {
        QString error;
        // A failing tool stops setup and reports the tool's own error text.
        QVERIFY2(Run(dir, command.first, command.second, &error), qPrintable(error));
    }

    // The configuration file is found through MZ_RESOURCES_DIR, which must be set when the test
    // runs.
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    QVERIFY2(QFile::exists(HeaderFilePath), qPrintable(HeaderFilePath));

    // The AIFF's FORM length is odd; its pad byte ends the file.
    const QByteArray oddAiff = media("odd.aiff");
    // The FORM length counts everything after the 8-byte header but not the pad byte. An odd
    // length N therefore gives a file of 8 + N + 1 bytes, so N is the size minus 9.
    QVERIFY(oddAiff.mid(4, 4) == Be32(uint32_t(oddAiff.size() - 9)));
    // RIFF WAVEs whose odd data chunk is padded: one whose RIFF length
    // leaves the pad byte out, one with a title after the padded chunk.
    const QByteArray oddWav = media("odd.wav");
    // 0.125125 s at 8000 samples per second of 8-bit mono is 1001 bytes of data, whose length
    // field sits at offset 40. With the pad byte, that is 1002 bytes after the 44-byte header.
    QVERIFY(oddWav.mid(40, 4) == Le32(1001) && oddWav.size() == 44 + 1002);
    // A RIFF length normally covers the size minus 8; the size minus 9 leaves the pad byte out.
    const QByteArray unpadded = QByteArray(oddWav).replace(4, 4, Le32(uint32_t(oddWav.size() - 9)));
    // The LIST length 22 is 4 for INFO plus INAM's 8-byte header and 10 bytes. Those 10 are nine
    // letters and the terminating zero that the explicit length keeps.
    QByteArray titled = oddWav + "LIST" + Le32(22) + "INFOINAM" + Le32(10) + QByteArray("Odd/Title", 10);
    // The RIFF length is then raised to take in the appended LIST.
    titled.replace(4, 4, Le32(uint32_t(titled.size() - 8)));

    const QString wav = QStringLiteral("WAV Files");
    const QString mp3 = QStringLiteral("MP3 Audio File");
    const QString aiff = QStringLiteral("AIFF Files");
    const QString ogg = QStringLiteral("OGG Files");
    // Every bare MP3 stream is followed by a file of another kind: streams of
    // frames back to back are one stream.
    m_files = {
        {"WAV by sox", media("plain.wav"), "%1.WAV", wav},
        {"MP3 CBR", media("cbr.mp3"), "%1.MP3", mp3},
        {"AIFF", media("a.aiff"), "%1.AIFF", aiff},
        {"MP3 MPEG-2 Layer III", media("mpeg2.mp3"), "%1.MP3", mp3},
        {"AIFF-C", media("a.aifc"), "%1.AIFF", aiff},
        {"MP3 VBR with Xing", media("xing.mp3"), "%1.MP3", mp3},
        {"MP3 VBR of 120 s with an ID3v1 title", media("vbr120.mp3"), "Pink.MP3", mp3},
        {"MP3 ID3v2 and Xing", media("id3v2.mp3"), "%1.MP3", mp3},
        {"AU", media("a.au"), "%1.AU", "AU Files"},
        {"MP3 ID3v1 title", media("id3v1.mp3"), "Song_One.MP3", mp3},
        {"MIDI by csvmidi", media("tune.mid"), "Ba_ss.MIDI", "MIDI Sound"},
        {"Ogg with a title", media("title.ogg"), "Ogg_Title.OGG", ogg},
        {"Reason song", RpsFile({{"BODY", QByteArray(700, 'b')}, {"FORM", QByteArray(300, 'f')}}), "%1.RPS",
         "Reason Song"},
        {"Ogg by oggenc", media("plain.ogg"), "%1.OGG", ogg},
        {"WAV with a title", media("title.wav"), "Wave_Title.WAV", wav},
        {"Ogg with a dated vendor", VorbisFile("Xiph.Org libVorbis I 20020717", {"ARTIST=Me"}), "07-17-2002.OGG", ogg},
        {"MP3 too short", media("short.mp3"), QString(), QString()},
        {"WAV artist and album", media("album.wav"), "Alb.WAV", wav},
        {"AIFF of odd length by sox", oddAiff, "%1.AIFF", aiff},
        {"WAV whose RIFF length leaves out the pad byte", unpadded, "%1.WAV", wav},
        {"WAV with a title after a padded data chunk", titled, "Odd_Title.WAV", wav},
    };
    // An empty fixture fails here under its label rather than as a puzzling scan result later.
    for (const Placed &p : m_files)
        QVERIFY2(!p.bytes.isEmpty(), qPrintable(p.label));
}

void TestAudioFinders::init()
{
    // AbortRequested is global and stopEndsTheMp3Walk sets it, so each test starts with it
    // cleared.
    AbortRequested = 0;
    RestoreSizeFinders();
    WatchReads();
}

void TestAudioFinders::cleanup()
{
    UnwatchReads();
    AbortRequested = 0;
    // Without this, results of one scan would show up among the next test's finds.
    ClearResultItemList();
}

void TestAudioFinders::backToBack_data()
{
    QTest::addColumn<uint32_t>("sectorSize");
    QTest::newRow("512-byte sectors") << 512u;
    QTest::newRow("4096-byte sectors") << 4096u;
}

void TestAudioFinders::backToBack()
{
    QFETCH(uint32_t, sectorSize);
    QList<Placed> files = m_files;
    // Files are laid out from sector 3, and the image runs five sectors past the value LayOut
    // returns.
    const uint64_t end = LayOut(files, 3, sectorSize);
    // Finds at no placed file's sector are removed and reported as wrong.
    CheckScan(imagePath(), end + 5, sectorSize, files,
              [&](QList<Find> &finds) { return keepPlaced(finds, files, sectorSize); });
}

void TestAudioFinders::atTheEnd_data()
{
    // The rows carry the sectorSize and file columns that atTheEnd fetches.
    AddAtTheEndRows(m_files);
}

// The file's last byte stands in the image's last sector.
void TestAudioFinders::atTheEnd()
{
    QFETCH(uint32_t, sectorSize);
    QFETCH(int, file);
    QList<Placed> files = {m_files[file]};
    // Unlike backToBack, no spare sectors follow LayOut's result, so each finder must stop at the
    // image's last byte; file indexes m_files.
    const uint64_t sectors = LayOut(files, 2, sectorSize);
    CheckScan(imagePath(), sectors, sectorSize, files,
              [&](QList<Find> &finds) { return keepPlaced(finds, files, sectorSize); });
}

void TestAudioFinders::handMade_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("imageSectors");   // the file stands at sector 4
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");            // -1: what remains of the source after sector 4
    QTest::addColumn<bool>("skip");

    // A 24-byte fmt chunk of filler bytes, shared by the WAV rows.
    const QByteArray fmt = QByteArray("fmt ") + Le32(16) + QByteArray(16, '\1');
    // 8 + 1000 gives 1008 bytes. The title Lost lies beyond them, so the name falls back to the
    // sector, 4.WAV.
    QTest::newRow("WAV: the RIFF length is the size, whatever the chunks hold")
        << QByteArray("RIFF") + Le32(1000) + "WAVE" + fmt + "data" + Le32(0xFFFFFFF8) + "LIST" + Le32(20)
               + "INFOINAM" + Le32(4) + "Lost"
        << quint64(64) << true << "4.WAV" << qint64(1008) << false;
    // Here the title is reached and names the file, while the size is whatever lies in the source
    // after sector 4.
    QTest::newRow("WAV claiming 4 GiB: cut at the source's end")
        << QByteArray("RIFF") + Le32(0xFFFFFFF7) + "WAVE" + fmt + "LIST" + Le32(20) + "INFOINAM" + Le32(5) + "Kept"
        << quint64(64) << true << "Kept.WAV" << qint64(-1) << false;
    QTest::newRow("AIFF claiming 4 GiB: cut at the source's end")
        << QByteArray("FORM") + Be32(0xFFFFFFF0) + "AIFFCOMM" << quint64(64) << true << "4.AIFF" << qint64(-1) << false;
    // 8 header bytes, 1001 bytes of FORM body and the pad byte make 1010.
    QTest::newRow("AIFF whose FORM length is odd: the pad byte is the file's")
        << QByteArray("FORM") + Be32(1001) + "AIFFCOMM" << quint64(64) << true << "4.AIFF" << qint64(1010) << false;
    QTest::newRow("WAV whose RIFF length is odd: the pad byte is the file's")
        << QByteArray("RIFF") + Le32(1001) + "WAVE" + fmt + "data" + Le32(900) << quint64(64) << true << "4.WAV"
        << qint64(1010) << false;
    QTest::newRow("FORM of another kind is no AIFF")
        << QByteArray("FORM") + Be32(100) + "ILBMBMHD" << quint64(64) << false << QString() << qint64(0) << false;
    // 24 + 0xFFFFFFFF is 0x100000017, which wraps to 23 in 32 bits.
    QTest::newRow("AU whose size is not recorded: header length - 1, as the 32-bit sum wraps")
        << QByteArray(".snd") + Be32(24) + Be32(0xFFFFFFFF) + Be32(3) + Be32(8000) + Be32(1)
        << quint64(64) << true << "4.AU" << qint64(23) << false;

    // 14 header bytes plus tracks of 108 and 208 bytes give 330.
    QTest::newRow("MIDI: tracks of 100 and 200 bytes, the last name wins")
        << QByteArray("MThd") + Be32(6) + Be16(1) + Be16(2) + Be16(96) + midiTrack("Piano", 100) + midiTrack("Bass", 200)
        << quint64(64) << true << "Bass.MIDI" << qint64(330) << true;
    // The slash and the control byte each become an underscore, and the name is 2 bytes longer
    // than "a/b", hence the +2. The literal is split so that \x01 does not swallow the c as a hex
    // digit.
    QTest::newRow("MIDI track name with a slash and a control character")
        << MidiFile({"a/b\x01" "c"}) << quint64(64) << true << "a_b_c.MIDI" << qint64(MidiFile({"a/b"}).size() + 2) << true;
    // The track starts after 22 bytes, so a length of 0xFFFFFFF8 runs past 32 bits; the name Wrap
    // is still read.
    QTest::newRow("MIDI track of 0xFFFFFFF8 bytes: the walk ends at the source's end")
        << QByteArray("MThd") + Be32(6) + Be16(1) + Be16(1) + Be16(96) + "MTrk" + Be32(0xFFFFFFF8)
               + QByteArray("\x00\xFF\x03\x04Wrap", 8)
        << quint64(64) << true << "Wrap.MIDI" << qint64(-1) << true;
    QTest::newRow("MIDI header without tracks")
        << QByteArray("MThd") + Be32(6) + Be16(0) + Be16(0) + Be16(96) << quint64(64) << false << QString()
        << qint64(0) << false;

    // A 4-byte form type and a HEAD chunk of 4 bytes holding 1, 16 bytes in all.
    const QByteArray rpsHead = QByteArray("RPS2HEAD") + Be32(4) + Be32(1);
    // The FORM length caps the file at 8 + 1000 = 1008 bytes.
    QTest::newRow("RPS chunk of 0xFFFFFFF8 bytes: the FORM's end")
        << QByteArray("FORM") + Be32(1000) + rpsHead + "BODY" + Be32(0xFFFFFFF8) << quint64(64) << true << "4.RPS"
        << qint64(1008) << true;
    // The FORM length 134 is the head's 16 bytes, BODY's 108 and 10 more, so the file is 8 + 134 =
    // 142 bytes.
    QTest::newRow("RPS whose FORM ends just past its chunks, in the same 512 bytes")
        << QByteArray("FORM") + Be32(16 + 8 + 100 + 10) + rpsHead + "BODY" + Be32(100) + QByteArray(100, 'x')
        << quint64(64) << true << "4.RPS" << qint64(8 + 16 + 8 + 100 + 10) << true;
    // The chunks end at 24 + 108 = 132 bytes, far short of the claimed 8 + 5000.
    QTest::newRow("RPS whose FORM claims far more than its chunks: the chunks' end")
        << QByteArray("FORM") + Be32(5000) + rpsHead + "BODY" + Be32(100) + QByteArray(100, 'x')
        << quint64(64) << true << "4.RPS" << qint64(24 + 108) << true;
    QTest::newRow("RPS without chunks")
        << QByteArray("FORM") + Be32(100) + rpsHead << quint64(64) << false << QString() << qint64(0) << false;

    // Each Ogg row expects a find on the 64-sector image, the whole file's size and skip set.
    const auto ogg = [](const char *row, const QByteArray &bytes, const QString &name) {
        QTest::newRow(row) << bytes << quint64(64) << true << name << qint64(bytes.size()) << true;
    };
    // The vendor's trailing date 20020717 is rewritten as month, day and year: 07-17-2002.
    ogg("Ogg: a vendor ending in a date titles the file", VorbisFile("Xiph.Org libVorbis I 20020717", {}),
        "07-17-2002.OGG");
    ogg("Ogg: a vendor ending in other text gives no date",
        VorbisFile("Xiph.Org libVorbis I 20200704 (Reducing Environment)", {}), "4.OGG");
    ogg("Ogg: seven digits and a letter are no date", VorbisFile("Xiph.Org libVorbis I 2002071x", {}), "4.OGG");
    ogg("Ogg: the title comment wins over the date",
        VorbisFile("Xiph.Org libVorbis I 20020717", {"ARTIST=x", "TITLE=Over"}), "Over.OGG");
    // This vendor's title comment is present but leaves the name at the sector.
    ogg("Ogg: another vendor's comments are not read", VorbisFile("Lavf59.27.100", {"title=Skipped"}), "4.OGG");
    // The comment count follows the vendor string, which ends in 0717. Setting the count to
    // 0xFFFFFFFF must not walk past the header, and the date name still holds.
    ogg("Ogg: a comment count far beyond the header ends the list",
        VorbisFile("Xiph.Org libVorbis I 20020717", {}).replace(QByteArray("0717") + Le32(0),
                                                               QByteArray("0717") + Le32(0xFFFFFFFF)),
        "07-17-2002.OGG");

    const QByteArray cbr = media("cbr.mp3");
    // An ID3v2 tag of size 257 takes 10 + 257 = 267 bytes; an image of 4096 sectors of 512 bytes
    // leaves room for the stream.
    QTest::newRow("MP3 after an ID3v2 tag of synchsafe size 257: the stream starts at 267")
        << Id3v2Tag(257) + cbr << quint64(4096) << true << "4.MP3" << qint64(267 + cbr.size()) << true;
    // The tag of size 20 takes 30 bytes. Then come the stream, 3 stray bytes and the 128-byte
    // ID3v1 tag.
    QTest::newRow("MP3: bytes between the frames and the ID3v1 tag stay in the file")
        << Id3v2Tag(20) + cbr + "xyz" + id3v1("Tail") << quint64(4096) << true << "Tail.MP3"
        << qint64(30 + cbr.size() + 3 + 128) << true;
    QTest::newRow("MP3 whose ID3v1 title is empty: named by its sector")
        << cbr + id3v1("") << quint64(4096) << true << "4.MP3" << qint64(cbr.size() + 128) << true;
    // A stream keeps its MPEG version, layer and sampling rate: frames of
    // another format right after it are not its own.
    QTest::newRow("MP3 directly followed by MPEG-2 frames: the song ends where they begin")
        << cbr + media("mpeg2.mp3").left(20000) << quint64(4096) << true << "4.MP3" << qint64(cbr.size()) << true;
    // The size stops before the 48 kHz frames: 30 tag bytes plus the stream.
    QTest::newRow("MP3 after an ID3v2 tag, directly followed by 48 kHz frames")
        << Id3v2Tag(20) + cbr + media("48k.mp3").left(20000) << quint64(4096) << true << "4.MP3"
        << qint64(30 + cbr.size()) << true;
    // Only the 4 bytes 12 past the Xing tag change, so the frames still parse while the claimed
    // length outruns the image.
    QByteArray claim = media("xing.mp3");
    claim.replace(claim.indexOf("Xing") + 12, 4, Be32(0xFFFFFFFF));
    QTest::newRow("MP3 whose Xing count runs past the source: cut")
        << claim << quint64(4096) << true << "4.MP3" << qint64(-1) << true;
    // The full stream, 14 s at 320 kbit/s, is about 560,000 bytes and is expected to be found in
    // m_files; its first 400,000 bytes are not.
    QTest::newRow("MP3 stream of 400 kB: too short")
        << cbr.left(400 * 1000) << quint64(4096) << false << QString() << qint64(0) << false;
}

void TestAudioFinders::handMade()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, imageSectors);
    QFETCH(bool, found);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, skip);

    CheckMatchAt(
        imagePath(), bytes,
        [&](uint32_t ss) {
            // imageSectors counts 512-byte sectors and is scaled to ss, but the image always holds
            // sector 4 plus the file rounded up to whole sectors. For example, 64 at ss 4096 is 8
            // sectors, and a 1010-byte file needs 5, so the image gets 8.
            return qMax<uint64_t>(imageSectors * 512 / ss, 4 + (uint64_t(bytes.size()) + ss - 1) / ss);
        },
        {found, name, size, skip});
}

// The frames of a song are walked in the bytes read in a few large pieces,
// not read again frame by frame.
void TestAudioFinders::mp3WalkReadsInLargePieces()
{
    const QByteArray song = media("cbr.mp3");
    const uint32_t ss = 512;
    // Most of the song lies beyond the scan's first block.
    const uint64_t at = 4000;
    // The song is laid out from sector 4000, and the image has at + size/ss + 8 sectors.
    const uint64_t sectors = at + uint64_t(song.size()) / ss + 8;
    QList<Placed> files = {{"song", song, "%1.MP3", "MP3 Audio File"}};
    LayOut(files, at, ss);
    QVERIFY(WriteImage(imagePath(), sectors, ss, files));

    // The global sector size is set to match the source's bytesPerSector before the scan.
    CurrentSectorSize = ss;
    // Zero-initialized, then given only the image path and the sector size.
    DRIVEINFO source{};
    SetPathField(source.devicePath, QFile::encodeName(imagePath()));
    source.bytesPerSector = ss;
    ClearResultItemList();
    RawFileSys engine;
    engine.ScanRawSectors(sectors, &source);
    const QList<TREEITEM *> items = ResultItemSnapshot();
    // Exactly one item: the song found whole, not pieces of it found again at later frames.
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0]->info.dataSize, uint64_t(song.size()));
    // About 1,700 frames; a handful of reads.
    QVERIFY2(engine.cacheStats().deviceReads <= 8, qPrintable(QString::number(engine.cacheStats().deviceReads)));
}

// Streams longer than any read window: each is measured whole, listed once,
// and the scan skips it.
void TestAudioFinders::longStreamsAreListedOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("MP3 of 140 MiB of constant frames and an ID3v1 tag") << "mp3" << "Long.MP3";
    QTest::newRow("Ogg of 140 MiB of pages") << "ogg" << "%1.OGG";
}

void TestAudioFinders::longStreamsAreListedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    const uint32_t ss = 512;
    const uint64_t sector = 3;
    const uint64_t start = sector * ss;
    // 140 MiB is 146,800,640 bytes.
    const uint64_t length = 140ull << 20;
    const QString path = imagePath();
    QFile::remove(path);
    uint64_t size = 0;
    if (kind == QLatin1String("mp3")) {
        // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
        QByteArray frame(417, '\0');
        frame[0] = char(0xFF);
        frame[1] = char(0xFB);
        frame[2] = char(0x90);
        // 146,800,640 / 417 gives 352,039 frames, or 146,800,263 bytes. With the tag, the stream
        // is 146,800,391 bytes.
        const uint64_t frames = length / 417;
        QVERIFY(rawfix::PutRepeated(path, start, frame, frames));
        QVERIFY(rawfix::PutRepeated(path, start + frames * 417, id3v1("Long"), 1));
        size = frames * 417 + 128;
    } else {
        // Pages of 255 segments of 255 bytes, their payload left sparse.
        QByteArray page = OggPage(0, 0, {QByteArray(255 * 255 - 1, '\0')});
        // 27 header bytes, a 255-entry segment table and 65,024 payload bytes make 65,306 bytes
        // per page, so there are 2,247 pages and 146,742,582 bytes.
        QCOMPARE(page.size(), 27 + 255 + 255 * 255 - 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const uint64_t pages = length / uint64_t(page.size());
        for (uint64_t i = 0; i < pages; ++i) {
            // Byte 5 is the page's header type: 2 on the first page, 4 on the last and 0 in
            // between.
            page[5] = char(i == 0 ? 2 : i + 1 == pages ? 4 : 0);
            QVERIFY(file.seek(qint64(start + i * uint64_t(page.size()))));
            // Only the header and segment table are written; the payloads stay unwritten gaps
            // between them.
            QCOMPARE(file.write(page.constData(), 27 + 255), qint64(27 + 255));
        }
        size = pages * uint64_t(page.size());
        // Resizing reaches the last page's end, whose payload the loop never wrote.
        QVERIFY(file.resize(qint64(start + size)));
    }
    // Enough sectors to hold the stream, rounded up, plus two.
    const uint64_t sectors = (start + size + ss - 1) / ss + 2;
    QVERIFY(QFile::resize(path, qint64(sectors * ss)));

    const QList<Find> finds = ScanImage(path, ss, sectors);
    const QStringList expected = {QStringLiteral("%1 %2 %3 [%4]")
                                      .arg(sector)
                                      .arg(size)
                                      .arg(QString(name).replace(QLatin1String("%1"), QString::number(sector)),
                                           kind == QLatin1String("mp3") ? "MP3 Audio File" : "OGG Files")};
    // For the MP3 this is "3 146800391 Long.MP3 [MP3 Audio File]", and for the Ogg it is "3
    // 146742582 3.OGG [OGG Files]".
    QCOMPARE(Describe(finds), expected);
    // The 140 MiB image is removed at once instead of staying in m_dir until the test object ends.
    QFile::remove(path);
}

void TestAudioFinders::stopEndsTheMp3Walk()
{
    const QByteArray song = media("cbr.mp3");
    ReadStopAt = 300 * 1024;   // the stop comes once the walk reads that far
    const Match match = MatchAt(imagePath(), song, 4096, 512, 4);
    // Stopped partway, the walk gives no match and leaves the abort flag raised, which cleanup
    // clears.
    QVERIFY(!match.found);
    QVERIFY(AbortRequested.load());
    // No read reached the song's end at 4 * 512 + its size, so the walk ended once the stop came.
    QVERIFY(FurthestRead < 4 * 512 + uint64_t(song.size()));
}

QTEST_GUILESS_MAIN(TestAudioFinders)
#include "tst_audiofinders.moc"
