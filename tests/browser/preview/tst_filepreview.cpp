// The preview of the selected file in a result window: pictures, texts and
// hex views of a Quick Recovery of a generated HFS+ volume (pictures made by
// ImageMagick, a fragmented picture and file with extents-overflow records),
// and of a Deleted File Recovery of an image holding pictures and camera RAW
// files; the name rules, the scaling, the size cap, HTML that names local
// files, texts longer than a preview shows or with lines too long to lay
// out, a selection that changes while a file is read off the GUI thread, a
// window deleted meanwhile, geometry of 0, texts that begin like pictures,
// hostile picture headers, photos turned by their EXIF orientation, and a
// source that has gone.

#include "eventwait.h"
#include "hexrowlines.h"
#include "hfsgen.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "rawpicturegen.h"
#include "resultwindow.h"

#include "browser/preview/filepreview.h"
#include "browser/preview/pagecheck.h"
#include "browser/preview/previewpicture.h"
#include "browser/preview/previewread.h"
#include "browser/preview/previewtextedit.h"
#include "browser/preview/previewworker.h"
#include "browser/preview/qhexviewer.h"
#include "browser/qfileview.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "raw/rawglobals.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QDir>
#include <QLabel>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>
#include <QTreeWidgetItemIterator>
#include <QtEndian>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using resultwindow::RowNamed;

namespace {

const QString NoPreview = QStringLiteral("no preview");

// Reads of the sources while recording, made on the preview's own thread;
// and a read to hold there until the test lets it go.
QMutex requestedLock;
QList<QPair<quint64, quint64>> requested;
QByteArray watchedPath;
std::atomic<bool> holdNextRead{false};
std::atomic<bool> readHeld{false};
std::atomic<bool> readHeldTooLong{false};
QSemaphore releaseRead;
bool watchReads(const char *path, uint64_t offset, uint64_t size, uint64_t *)
{
    if (!watchedPath.isEmpty() && watchedPath != path)
        return false;
    {
        const QMutexLocker lock(&requestedLock);
        requested.append({offset, size});
    }
    if (holdNextRead.exchange(false)) {
        readHeld = true;
        if (!releaseRead.tryAcquire(1, 10000))
            readHeldTooLong = true;
    }
    return false;
}

QList<QPair<quint64, quint64>> requestedReads()
{
    const QMutexLocker lock(&requestedLock);
    return requested;
}

void clearRequested()
{
    const QMutexLocker lock(&requestedLock);
    requested.clear();
}

uint64_t requestedBytes()
{
    uint64_t bytes = 0;
    for (const auto &r : requestedReads())
        bytes += r.second;
    return bytes;
}

// Selects row afresh and waits for its preview (read and decoded off the GUI
// thread) to be on show.
bool selectRow(QFileView &view, QTreeWidgetItem *row)
{
    if (!row)
        return false;
    view.FileFolderTree->clearSelection();
    view.FileFolderTree->setCurrentItem(row);
    return resultwindow::WaitForPreview(view);
}

// What the preview frame shows: "picture WxH", "no preview", "text", "hex",
// the text of the picture label in quotes, or "nothing" when no widget is on
// show.
QString shown(QFileView &view)
{
    QStringList visible;
    if (!view.PreviewImageLabel->isHidden()) {
        const QImage image = view.PreviewImageLabel->pixmap().toImage();
        if (!view.PreviewImageLabel->text().isEmpty())
            visible << QStringLiteral("text \"%1\"").arg(view.PreviewImageLabel->text());
        else if (image.isNull())
            visible << QStringLiteral("empty picture");
        else if (image == QPixmap(QStringLiteral(":/images/img_NoPreview.png")).toImage())
            visible << NoPreview;
        else
            visible << QStringLiteral("picture %1x%2").arg(image.width()).arg(image.height());
    }
    if (!view.PreviewTextView->isHidden())
        visible << QStringLiteral("text");
    if (!view.HexView->isHidden())
        visible << QStringLiteral("hex");
    if (!view.MediaPanel->isHidden() || !view.MediaPictureLabel->isHidden())
        visible << QStringLiteral("media");
    return visible.isEmpty() ? QStringLiteral("nothing") : visible.join(QLatin1String(", "));
}


// What a text document shows of a page: "source", "page" (rendered) or
// "text".
QString formName(PreviewTextDocument::Form form)
{
    switch (form) {
    case PreviewTextDocument::Form::PageSource:
        return QStringLiteral("source");
    case PreviewTextDocument::Form::Page:
        return QStringLiteral("page");
    case PreviewTextDocument::Form::Plain:
    case PreviewTextDocument::Form::PageText:
        break;
    }
    return QStringLiteral("text");
}

hfsgen::Entry file(const QString &path, const QByteArray &data, int fragments = 1)
{
    hfsgen::Entry e;
    e.path = path;
    e.data = data;
    e.dataFragments = fragments;
    return e;
}

// A text file a classic Mac application wrote: Finder type 'TEXT'.
hfsgen::Entry macFile(const QString &path, const QByteArray &data)
{
    hfsgen::Entry e = file(path, data);
    e.finderInfo = QByteArray("TEXTttxt", 8);
    return e;
}

// text in UTF-16 after its byte-order mark.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

// An inotify watch of files: whether any of them was opened or read.
class OpenWatch
{
public:
    explicit OpenWatch(const QStringList &paths) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString &p : paths)
            inotify_add_watch(m_fd, QFile::encodeName(p).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(m_fd); }
    bool touched()
    {
        char buffer[4096];
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
};

// The processes this one started that are not reaped yet, running or not.
QList<int> childProcesses()
{
    QList<int> children;
    const int self = int(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // After the name in brackets: the state, then the parent.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == self)
            children << pid;
    }
    return children;
}

// The page check runs the stand-in of the test tools, answering as how
// says, while it lives.
class StandInHelper
{
public:
    explicit StandInHelper(const QByteArray &how) : m_program(PageCheckProgram())
    {
        PageCheckProgram() = qEnvironmentVariable("MZ_TOOLS_DIR") + QStringLiteral("/pagecheckstandin");
        qputenv("MZ_PAGECHECK_STANDIN", how);
    }
    ~StandInHelper()
    {
        PageCheckProgram() = m_program;
        qunsetenv("MZ_PAGECHECK_STANDIN");
    }

private:
    QString m_program;
};

// Counts the pages the reader of the window's process is given.
std::atomic<int> pagesReadHere{0};
void countPage()
{
    ++pagesReadHere;
}

} // namespace

class TestFilePreview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void catalogPreviews_data();
    void catalogPreviews();
    void sourceGone();
    void sourceHoldsAnotherVolume();
    void fragmentedFiles();
    void readVolumeBlocks();
    void sizeCap_data();
    void sizeCap();
    void htmlLoadsNothing();
    void textLimit_data();
    void textLimit();
    void textEncodings_data();
    void textEncodings();
    void encodedFiles_data();
    void encodedFiles();
    void longLines_data();
    void longLines();
    void textParts_data();
    void textParts();
    void viewLines_data();
    void viewLines();
    void partsKeepATurn_data();
    void partsKeepATurn();
    void costlyPages_data();
    void costlyPages();
    void markupNesting_data();
    void markupNesting();
    void pageLimits_data();
    void pageLimits();
    void newestSelectionPassesAPage();
    void staleReaders_data();
    void staleReaders();
    void hostilePages_data();
    void hostilePages();
    void failedChecks_data();
    void failedChecks();
    void helpersAtOnce();
    void longTextShown_data();
    void longTextShown();
    void newestSelectionWins_data();
    void newestSelectionWins();
    void emptySelection();
    void zeroGeometry_data();
    void zeroGeometry();
    void resumedScan();
    void cutSource();
    void windowDeletedWhileReading_data();
    void windowDeletedWhileReading();
    void helperEndsWithItsSelection_data();
    void helperEndsWithItsSelection();
    void hostilePictures_data();
    void hostilePictures();

    void rawFinds_data();
    void rawFinds();
    void rawNameRules_data();
    void rawNameRules();
    void rawRegionsAreRead();
    void rawSourceGone();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // A result window of its own over the test volume, its folder
    // folderName opened and its first preview shown; null on failure. The
    // volume's record, *volume, is the caller's to free after the window.
    QFileView *secondWindow(const char *folderName, DRIVEINFO **volume);
    QByteArray magick(const QString &name, const QStringList &arguments);
    // The list row of name in folder, made the current row (so previewed).
    QTreeWidgetItem *select(QFileView &view, const QString &folder, const QString &name);
    QTreeWidgetItem *select(const QString &folder, const QString &name)
    {
        return select(m_rawView ? *m_rawView : *m_view, folder, name);
    }
    // Where the file at path (one extent) lies in the volume's image, and
    // its size.
    QPair<uint64_t, uint64_t> bytesOnVolume(const QString &path) const;
    // The raw listing's row of name, in whatever format folder holds it.
    QTreeWidgetItem *selectRaw(const QString &name);
    QFileView &rawView();

    QTemporaryDir m_dir;
    QHash<QString, QByteArray> m_files;   // path on the volume -> bytes
    hfsgen::Layout m_layout;
    hfsgen::VolumePlan m_plan;
    DRIVEINFO *m_volume = nullptr;
    QFileView *m_view = nullptr;
    QLogReport *m_log = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;

    QFileView *m_rawView = nullptr;
    rawfix::SparseImage *m_image = nullptr;
    DRIVEINFO m_imageRecord{};
    QHash<QString, uint64_t> m_rawSectors;   // label -> start sector
    QHash<QString, uint64_t> m_rawSizes;     // label -> bytes
    QByteArray m_jpeg160;                    // a 160 x 120 JPEG
};

QPair<uint64_t, uint64_t> TestFilePreview::bytesOnVolume(const QString &path) const
{
    for (int i = 0; i < m_plan.entries.size(); ++i)
        if (m_plan.entries.at(i).path == path && m_layout.entries.at(i).dataExtents.size() == 1)
            return {m_layout.blockOffset(m_layout.entries.at(i).dataExtents.first().first),
                    uint64_t(m_plan.entries.at(i).data.size())};
    return {0, 0};
}

QByteArray TestFilePreview::magick(const QString &name, const QStringList &arguments)
{
    return rawpic::Magick(m_dir.path(), name, arguments);
}

void TestFilePreview::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
    m_log = new QLogReport;
    LogReportWindow = m_log;
    m_prompts = new ScopedScriptedPrompts;

    // Every picture from one run of ImageMagick: a drawing written at each
    // size and format the tests need.
    QStringList args = {"-size", "640x480", "pattern:checkerboard", "-fill", "blue", "-draw",
                        "circle 320,240 320,100", "-fill", "orange", "-draw", "rectangle 20,20 200,120"};
    const QList<QPair<QString, QString>> sizes = {
        {"small.jpg", "160x120"}, {"drawing.png", "300x200"}, {"anim.gif", "200x150"},
        {"bitmap.bmp", "320x240"}, {"scan.tif", "400x300"},  {"exact.png", "505x244"},
        {"wide.png", "506x100"},   {"raw.png", "515x245"},   {"raw.gif", "516x100"},
        {"raw.bmp", "200x100"},
    };
    for (const auto &s : sizes)
        args << "(" << "+clone" << "-resize" << s.second + QLatin1Char('!') << "-write" << path(s.first) << "+delete"
             << ")";
    const QByteArray photo = magick("photo.jpg", args);
    QVERIFY(!photo.isEmpty());
    auto picture = [&](const QString &name) { return rawpic::ReadFileBytes(path(name)); };
    m_jpeg160 = picture("small.jpg");
    const QByteArray png = picture("drawing.png");
    QVERIFY(!m_jpeg160.isEmpty() && !png.isEmpty());

    const QString watched = path(QStringLiteral("watched.png"));
    QVERIFY(rawpic::WriteFileBytes(watched, png));
    QVERIFY(rawpic::WriteFileBytes(path(QStringLiteral("style.css")), "body { color: red }"));
    const QByteArray html = QStringLiteral(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head>"
        "<body background=\"%2\"><h1>Recovered page</h1><p>Some <b>bold</b> text.</p>"
        "<img src=\"%2\"><img src=\"file://%2\">"
        "<a href=\"file://%2\">a local file</a></body></html>")
        .arg(path(QStringLiteral("style.css")), watched).toUtf8();

    // A camera's photo taken upright: stored 640 x 480, to be turned a
    // quarter clockwise.
    const QByteArray turned = rawpic::Exiftool(m_dir.path(), QStringLiteral("turned.jpg"), photo,
                                               {"-n", "-Orientation=6"});
    QVERIFY(!turned.isEmpty());

    const QList<hfsgen::Entry> entries = {
        file("/Pictures/photo.jpg", photo),
        file("/Pictures/drawing.png", png),
        file("/Pictures/anim.gif", picture("anim.gif")),
        file("/Pictures/bitmap.bmp", picture("bitmap.bmp")),
        file("/Pictures/scan.tif", picture("scan.tif")),
        file("/Pictures/exact.png", picture("exact.png")),
        file("/Pictures/wide.png", picture("wide.png")),
        file("/Pictures/camera.kdc", photo),
        file("/Pictures/camera.pef", photo),
        file("/Pictures/fragmented.jpg", photo, 12),
        file("/Pictures/truncated.png", png.left(png.size() / 2)),
        file("/Pictures/truncated.jpg", photo.left(photo.size() / 2)),
        file("/Pictures/damaged.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4) + rawpic::Filler(3000, 2)),
        file("/Pictures/turned.jpg", turned),
        file("/Pictures/large.bin", hfsgen::PatternBytes(5 * PreviewReadPiece / 2, 13)),
        file("/Text/bmw.txt", "BMW 320i service notes\n"),
        file("/Text/gif.txt", "GIF89a is a picture format.\n"),
        file("/Other/bm.bin", QByteArray("BM") + rawpic::Filler(600, 5)),
        file("/Other/jfif.bin", QByteArray("\xFF\xD8\xFF\xE0", 4) + rawpic::Filler(600, 6)),
        file("/Text/page.html", html),
        file("/Text/zero.html", "<html><body><p>Endless</p><img src=\"/dev/zero\"></body></html>"),
        file("/Text/notes.h", "#pragma once\nint notes();\n"),
        file("/Text/a.hqx.txt", "text, not an archive\n"),
        file("/Text/archive.hqx", "(This file must be converted with BinHex 4.0)\n"),
        file("/Text/empty.txt", QByteArray()),
        file("/Text/big.txt", "small for now\n"),
        file("/Text/long.txt", QByteArray(qsizetype(PreviewTextLimit) + 7000, 'w')),
        file("/Text/zeros.txt", "hello" + QByteArray(2400000, '\0')),
        file("/Text/mac.txt", QByteArray("ab\r").repeated(PreviewTextLines + 500)),
        file("/Text/oneword.html", "<html><body><h1>Title</h1><p>" + QByteArray(60000, 'w') + "</p></body></html>"),
        file("/Text/utf8.txt", "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xE2\x80\x93 caf\xC3\xA9\n"),
        file("/Text/latin1.txt", "caf\xE9 cr\xE8" "me\n"),
        // The same bytes as a classic Mac application's text and as a file
        // of no type; texts in UTF-16, and UTF-8 with a stray byte; pages
        // in UTF-16 and in Mac OS Roman.
        macFile("/Text/classic.txt", "Caf\x8E cr\x8Fme \xD2" "brul\x8E\xD3\n"),
        file("/Text/roman.txt", "Caf\x8E cr\x8Fme \xD2" "brul\x8E\xD3\n"),
        file("/Text/utf16.txt", utf16("Gr\u00fc\u00dfe\r\nzwei\r\n", false)),
        file("/Text/utf16be.txt", utf16("Gr\u00fc\u00dfe\n", true)),
        file("/Text/stray.txt", "na\xC3\xAFve caf\xC3\xA9 \x96 cr\xC3\xA8me\n"),
        file("/Text/utf16.html", utf16("<html><body><h1>Gr\u00fc\u00dfe</h1><p>aus K\u00f6ln</p></body></html>", true)),
        macFile("/Text/classic.html", "<html><body><h1>Caf\x8E</h1><p>cr\x8Fme br\x9El\x8E" "e</p></body></html>"),
        file("/Other/empty.bin", QByteArray()),
        file("/Other/data.bin", hfsgen::PatternBytes(3000, 9), 12),
        file("/Other/clip.avi", rawpic::Filler(1000, 3)),
        file("/Other/summer.avi.txt", "a text named like a movie\n"),
        file("/Other/song.mp3", rawpic::Filler(800, 4)),
    };
    m_plan.volumeName = QStringLiteral("Preview");
    m_plan.totalBytes = 64ull << 20;   // room for a file at the size cap (sparse)
    m_plan.blockSize = 512;
    m_plan.entries = entries;
    for (const hfsgen::Entry &e : entries)
        m_files.insert(e.path, e.data);
    QString error;
    QVERIFY2(hfsgen::WriteVolume(m_plan, path("preview.img"), 0, &m_layout, &error), qPrintable(error));

    resultwindow::ResetScanFlags();
    ClearResultItemList();
    m_volume = quickscan::WholeFileVolume(path("preview.img"), false);
    m_view = new QFileView;
    QVERIFY(resultwindow::RunQuickRecovery(*m_view, m_volume));
    QVERIFY(RowNamed(m_view->FolderTree, "Pictures"));
}

void TestFilePreview::init()
{
    clearRequested();
    watchedPath.clear();
    holdNextRead = false;
    readHeld = false;
    readHeldTooLong = false;
    WorkerBusy = 0;
    if (!m_rawView) {
        HfsListing = 1;
        RawListing = 0;
    } else {
        HfsListing = 0;
        RawListing = 1;
    }
}

void TestFilePreview::cleanup()
{
    // A read a failed test left held goes on.
    if (readHeld)
        releaseRead.release();
    for (QFileView *view : {m_view, m_rawView})
        if (view)
            view->Preview()->Worker().WaitForIdle();
    releaseRead.tryAcquire(releaseRead.available());
    SetSectorFaultHook(nullptr);
    WorkerBusy = 0;
}

void TestFilePreview::cleanupTestCase()
{
    delete m_view;
    delete m_rawView;
    ClearResultItemList();
    FreeDriveRecord(m_volume);
    delete m_image;
    delete m_prompts;
    LogReportWindow = nullptr;
    delete m_log;
}

QTreeWidgetItem *TestFilePreview::select(QFileView &view, const QString &folder, const QString &name)
{
    QTreeWidgetItem *folderRow = RowNamed(view.FolderTree, folder);
    if (!folderRow)
        return nullptr;
    view.OnRightTreeWidgetItemShow(folderRow, 0);
    QTreeWidgetItem *row = RowNamed(view.FileFolderTree, name);
    if (!row)
        return nullptr;
    // A fresh selection, so that the row's preview is made now.
    return selectRow(view, row) ? row : nullptr;
}

void TestFilePreview::catalogPreviews_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("expected");
    auto row = [](const char *folder, const char *name, const char *expected, bool busy = false) {
        QTest::addRow("%s%s", name, busy ? ", worker busy" : "") << folder << name << busy << expected;
    };
    // Pictures above 505 x 244 fit into 495 x 235.
    row("Pictures", "photo.jpg", "picture 313x235");
    row("Pictures", "drawing.png", "picture 300x200");
    row("Pictures", "anim.gif", "picture 200x150");
    row("Pictures", "bitmap.bmp", "picture 320x240");
    row("Pictures", "scan.tif", "picture 313x235");
    row("Pictures", "exact.png", "picture 505x244");
    row("Pictures", "wide.png", "picture 495x97");
    row("Pictures", "camera.kdc", "picture 133x100");
    // A camera RAW that decodes is shown in the hex view.
    row("Pictures", "camera.pef", "hex");
    // Qt decodes what survives of a truncated JPEG (the rest left grey);
    // PNG refuses a truncated file, and a picture header over junk decodes
    // as nothing: both are shown as files that are no pictures.
    row("Pictures", "truncated.jpg", "picture 313x235");
    row("Pictures", "truncated.png", "hex");
    row("Pictures", "damaged.jpg", "hex");
    // Its EXIF orientation turns it upright, then it is fitted.
    row("Pictures", "turned.jpg", "picture 176x235");
    // Texts and bytes that begin like pictures.
    row("Text", "bmw.txt", "text");
    row("Text", "gif.txt", "text");
    row("Other", "bm.bin", "hex");
    row("Other", "jfif.bin", "hex");
    row("Text", "notes.h", "text");
    row("Text", "a.hqx.txt", "text");
    row("Text", "archive.hqx", "hex");
    row("Text", "empty.txt", "text");
    row("Text", "utf8.txt", "text");
    row("Text", "latin1.txt", "text");
    row("Other", "empty.bin", "hex");
    row("Other", "data.bin", "hex");
    // Movie and audio names go to the media preview; the movie tests come
    // first and are substring tests.
    row("Other", "summer.avi.txt", "media");
    row("Other", "song.mp3", "media");
    row("Other", "clip.avi", "media");
    row("Other", "clip.avi", "hex", true);
}

void TestFilePreview::catalogPreviews()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, busy);
    QFETCH(QString, expected);
    WorkerBusy = busy ? 1 : 0;
    QVERIFY(select(folder, name));
    QCOMPARE(shown(*m_view), expected);

    const QByteArray bytes = m_files.value(QLatin1Char('/') + folder + QLatin1Char('/') + name);
    if (expected == QLatin1String("hex")) {
        QCOMPARE(m_view->HexView->Size(), quint64(bytes.size()));
        QCOMPARE(m_view->HexView->windowTitle(), name);
        m_view->HexView->verticalScrollBar->setValue(0);
        QCOMPARE(hexrows::RowLines(m_view->HexView->PageRows()), hexrows::ExpectedLines(bytes.left(512), 0));
        QCOMPARE(int(HfsListing), 1);
    } else if (expected == QLatin1String("text")) {
        // UTF-8 where the bytes are UTF-8, else one character per byte.
        const QHash<QString, QString> decoded = {
            {QStringLiteral("utf8.txt"), QStringLiteral("\u00fcn\u00efc\u00f6d\u00e9 \u2013 caf\u00e9\n")},
            {QStringLiteral("latin1.txt"), QStringLiteral("caf\u00e9 cr\u00e8me\n")}};
        QCOMPARE(m_view->PreviewTextView->toPlainText(), decoded.value(name, QString::fromLatin1(bytes)));
    }
}

void TestFilePreview::fragmentedFiles()
{
    // Both files lie in more than eight extents: the rest are in the
    // extents-overflow file.
    QStringList fragmented;
    for (int i = 0; i < m_plan.entries.size(); ++i)
        if (m_layout.entries.at(i).dataExtents.size() > 8)
            fragmented << m_plan.entries.at(i).path;
    QCOMPARE(fragmented, (QStringList{"/Pictures/fragmented.jpg", "/Other/data.bin"}));

    // The picture decodes as its original does.
    QVERIFY(select("Pictures", "fragmented.jpg"));
    QCOMPARE(shown(*m_view), QStringLiteral("picture 313x235"));
    const QByteArray photo = m_files.value("/Pictures/fragmented.jpg");
    const PreviewPicture original =
        DecodePreviewPicture(photo.constData(), uint64_t(photo.size()), QSize(505, 244), QSize(495, 235));
    QCOMPARE(m_view->PreviewImageLabel->pixmap().toImage(), QPixmap::fromImage(original.image).toImage());

    // The hex view pages through the extents: rows that cross from one
    // extent into the next show the file's bytes.
    QVERIFY(select("Other", "data.bin"));
    const QByteArray data = m_files.value("/Other/data.bin");
    QHexViewer *hex = m_view->HexView;
    for (int row : {0, 25, 100, hex->verticalScrollBar->maximum()}) {
        hex->verticalScrollBar->setValue(row);
        const int start = hex->FirstRow() * 16;
        QCOMPARE(hexrows::RowLines(hex->PageRows()), hexrows::ExpectedLines(data.mid(start, 512), uint64_t(start)));
    }
}

void TestFilePreview::readVolumeBlocks()
{
    // Blocks of the scanned volume by number, sectors into them.
    int index = -1;
    for (int i = 0; i < m_plan.entries.size(); ++i)
        if (m_plan.entries.at(i).path == QLatin1String("/Pictures/drawing.png"))
            index = i;
    QVERIFY(index >= 0);
    const uint32_t block = m_layout.entries.at(index).dataExtents.first().first;
    const QByteArray png = m_files.value("/Pictures/drawing.png");
    FilePreview *preview = m_view->Preview();
    QByteArray buffer(600, 'x');
    QVERIFY(preview->ReadVolumeBlocks(block, 0, 512, buffer.data()));
    QCOMPARE(buffer.left(512), png.left(512));
    QVERIFY(preview->ReadVolumeBlocks(block, 1, 600, buffer.data()));
    QCOMPARE(buffer, png.mid(512, 600));
    // Past the volume's end, or without a block size, nothing is read.
    QVERIFY(!preview->ReadVolumeBlocks(m_layout.totalBlocks, 0, 512, buffer.data()));
    QVERIFY(!preview->ReadVolumeBlocks(m_layout.totalBlocks - 1, 0, 1024, buffer.data()));
    QVERIFY(!preview->ReadVolumeBlocks(UINT64_MAX / 256, 0, 512, buffer.data()));
    const uint32_t sectorsPerBlock = SectorsPerBlock;
    SectorsPerBlock = 0;
    QVERIFY(!preview->ReadVolumeBlocks(block, 0, 512, buffer.data()));
    SectorsPerBlock = sectorsPerBlock;
}

void TestFilePreview::sizeCap_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("at the cap: read in full") << quint64(FilePreview::PreviewSizeCap) << true;
    QTest::newRow("one byte more: not read") << quint64(FilePreview::PreviewSizeCap + 1) << false;
}

void TestFilePreview::sizeCap()
{
    QFETCH(quint64, size);
    QFETCH(bool, read);
    // big.txt made as large as the volume's free blocks allow.
    QVERIFY(select("Text", "big.txt"));
    TREEITEM *item = QFileView::ItemOfRow(m_view->FileFolderTree->currentItem());
    QVERIFY(item);
    const ITEMINFO saved = item->info;
    const uint32_t first = 20000;
    const uint32_t blocks = uint32_t((size + 511) / 512);
    QVERIFY(first + blocks <= m_layout.totalBlocks);
    item->info.dataSize = size;
    std::memset(item->info.dataExtents, 0, sizeof item->info.dataExtents);
    item->info.dataExtents[0] = {first, blocks};

    QTreeWidgetItem *row = m_view->FileFolderTree->currentItem();
    watchedPath = QFile::encodeName(path("preview.img"));
    SetSectorFaultHook(watchReads);
    QVERIFY(selectRow(*m_view, row));
    SetSectorFaultHook(nullptr);
    item->info = saved;

    // A text name: the text of what was read (the free blocks hold zeros,
    // each shown as a mark, of which the first MiB), empty when nothing was.
    QCOMPARE(shown(*m_view), QStringLiteral("text"));
    const QString text = m_view->PreviewTextView->toPlainText();
    if (read) {
        QVERIFY(text.startsWith(QString(PreviewTextDocument::MaxBlockChars, QChar(PreviewNulMark)) + '\n'));
        QVERIFY(text.endsWith(QStringLiteral("\n[%L1 more bytes of this text are not shown.]").arg(size - PreviewTextLimit)));
    } else {
        QCOMPARE(text, QString());
    }
    if (read) {
        const uint64_t start = m_layout.blockOffset(first);
        quint64 end = 0;
        for (const auto &r : requestedReads()) {
            QVERIFY(r.first >= start);
            end = qMax(end, r.first + r.second);
        }
        QCOMPARE(requestedBytes(), size);
        QCOMPARE(end, start + size);
    } else {
        QCOMPARE(requestedBytes(), quint64(0));
    }
}

void TestFilePreview::htmlLoadsNothing()
{
    OpenWatch watch({path("watched.png"), path("style.css")});
    QVERIFY(select("Text", "page.html"));
    QCOMPARE(shown(*m_view), QStringLiteral("text"));
    // Rendered, not shown as markup.
    const QString text = m_view->PreviewTextView->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("Recovered page")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("<h1>")));
    // Laid out and painted: the pictures and the style sheet it names are
    // never opened.
    m_view->grab();
    QCoreApplication::processEvents();
    QVERIFY(!watch.touched());
    QVERIFY(!m_view->PreviewTextView->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(path("watched.png")))
                 .isNull());
    // The watch itself sees an open.
    QFile probe(path("watched.png"));
    QVERIFY(probe.open(QIODevice::ReadOnly));
    probe.read(1);
    QVERIFY(watch.touched());

    // Nor /dev/zero, which would never end (only tried once the files
    // above were left alone).
    QVERIFY(select("Text", "zero.html"));
    m_view->grab();
    QCOMPARE(m_view->PreviewTextView->toPlainText().trimmed().left(7), QStringLiteral("Endless"));
}

void TestFilePreview::textLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("left");
    const qsizetype limit = qsizetype(PreviewTextLimit);
    const QString as = QString(limit, QLatin1Char('a'));
    QTest::newRow("a short text") << QByteArray("abc") << "abc" << quint64(0);
    const QChar mark(PreviewNulMark);
    QTest::newRow("a zero byte shown as a mark") << QByteArray("ab\0cd", 5) << QStringLiteral("ab") + mark + "cd" << quint64(0);
    QTest::newRow("at the limit") << QByteArray(limit, 'a') << as << quint64(0);
    QTest::newRow("past the limit") << QByteArray(limit + 10, 'a') << as << quint64(10);
    QTest::newRow("past the limit, zero bytes and all")
        << QByteArray(limit + 10, 'a') + QByteArray(5, '\0') + "tail" << as << quint64(19);
    QTest::newRow("zero bytes up to the limit")
        << "hello" + QByteArray(limit, '\0') << "hello" + QString(limit - 5, mark) << quint64(5);
    // No more lines than the view holds, counted as it counts them.
    const int most = PreviewTextLines;
    QTest::newRow("the most lines") << QByteArray(most, '\n') << QString(most, QLatin1Char('\n')) << quint64(0);
    QTest::newRow("lines past the most")
        << QByteArray(most + 3, '\n') + "end" << QString(most, QLatin1Char('\n')) << quint64(6);
    QTest::newRow("bare CR lines past the most")
        << QByteArray(most + 3, '\r') << QString(most, QLatin1Char('\r')) << quint64(3);
    QTest::newRow("a CR LF ends one line")
        << QByteArray("\r\n").repeated(most + 1) << QStringLiteral("\r\n").repeated(most) << quint64(2);
    QTest::newRow("U+2029 past the most, UTF-8 bytes counted")
        << QByteArray("\xC3\xA9\xE2\x80\xA9").repeated(most + 2)
        << QString::fromUtf8("\xC3\xA9\xE2\x80\xA9").repeated(most) << quint64(10);
    QTest::newRow("U+2028 past the most")
        << QByteArray("\xE2\x80\xA8").repeated(most + 1) << QString(most, QChar(0x2028)) << quint64(3);
    QTest::newRow("Latin-1 lines past the most")
        << QByteArray("\xE9\r").repeated(most + 1) << QString::fromLatin1("\xE9\r").repeated(most) << quint64(2);
    // A UTF-8 character that the limit would cut goes with what is left.
    QTest::newRow("a two-byte character across the limit")
        << QByteArray(limit - 1, 'a') + "\xC3\xA9" "bc" << as.left(limit - 1) << quint64(4);
    QTest::newRow("a three-byte character across the limit")
        << QByteArray(limit - 2, 'a') + "\xE2\x80\x93" "z" << as.left(limit - 2) << quint64(4);
    QTest::newRow("a four-byte character across the limit")
        << QByteArray(limit - 1, 'a') + "\xF0\x9F\x98\x80" << as.left(limit - 1) << quint64(4);
    // Latin-1 text is cut at the limit itself.
    QTest::newRow("Latin-1 bytes at the limit")
        << QByteArray(limit - 1, 'a') + "\xE9\xE9\xE9" << as.left(limit - 1) + QChar(0xE9) << quint64(2);
}

void TestFilePreview::textLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, left);
    uint64_t got = 99;
    QTEST(PreviewTextOf(bytes.constData(), uint64_t(bytes.size()), &got), "text");
    QCOMPARE(quint64(got), left);
}

void TestFilePreview::textEncodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("macText");   // Finder type 'TEXT'
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("left");
    const QChar mark(PreviewNulMark);
    const auto row = [](const char *name, const QByteArray &bytes, const QString &text, quint64 left = 0,
                        bool macText = false) { QTest::newRow(name) << bytes << macText << text << left; };
    const auto a = [](qsizetype n) { return QByteArray(n, 'a'); };
    const auto as = [](qsizetype n) { return QString(n, QLatin1Char('a')); };
    const qsizetype limit = qsizetype(PreviewTextLimit);
    const int most = PreviewTextLines;

    // One character a byte where the text is no UTF-8: Mac OS Roman for a
    // classic Mac application's text, Latin-1 for any other.
    row("UTF-8", "caf\xC3\xA9", QStringLiteral("caf\u00e9"));
    row("UTF-8, its byte-order mark not shown", "\xEF\xBB\xBF" "caf\xC3\xA9", QStringLiteral("caf\u00e9"));
    row("UTF-8 in a Mac text", "caf\xC3\xA9", QStringLiteral("caf\u00e9"), 0, true);
    row("Latin-1", "caf\xE9 cr\xE8me", QStringLiteral("caf\u00e9 cr\u00e8me"));
    row("Mac OS Roman bytes in a file of no type", "Caf\x8E", QStringLiteral("Caf\u008e"));
    row("Mac OS Roman in a Mac text", "Caf\x8E cr\x8Fme \xD2" "br\x9El\x8E" "e\xD3 \xF0",
        QStringLiteral("Caf\u00e9 cr\u00e8me \u201cbr\u00fbl\u00e9e\u201d \uf8ff"), 0, true);
    row("a Mac text's zero byte", QByteArray("a\0\x8E", 3), QStringLiteral("a") + mark + QChar(0xE9), 0, true);

    // Nearly all UTF-8: its stray bytes shown as marks, the rest as UTF-8.
    row("a stray byte in UTF-8", "na\xC3\xAFve caf\xC3\xA9 \x96 cr\xC3\xA8me",
        QStringLiteral("na\u00efve caf\u00e9 ") + mark + QStringLiteral(" cr\u00e8me"));
    row("as many strays as UTF-8 characters", "caf\xC3\xA9 \x96", QStringLiteral("caf\u00e9 ") + mark);
    row("more strays than UTF-8 characters", "caf\xC3\xA9 \x96\x96", QStringLiteral("caf\u00c3\u00a9 \u0096\u0096"));
    row("a stray and no UTF-8 character", "hello \xFF", QStringLiteral("hello \u00ff"));
    row("a stray and no UTF-8 character, a Mac text", "hello \x8E", QStringLiteral("hello \u00e9"), 0, true);
    row("one stray in 1,000 bytes", "\xC3\xA9" + a(997) + "\x96", QString(QChar(0xE9)) + as(997) + mark);
    row("two strays in 1,000 bytes", "\xC3\xA9\xC3\xA9" + a(994) + "\x96\x96",
        QStringLiteral("\u00c3\u00a9\u00c3\u00a9") + as(994) + QStringLiteral("\u0096\u0096"));
    row("two strays in 1,001 bytes", "\xC3\xA9\xC3\xA9" + a(995) + "\x96\x96",
        QStringLiteral("\u00e9\u00e9") + as(995) + mark + mark);
    // Forms that are no character are strays too, each byte of them.
    row("an overlong form", "\xC3\xA9\xC3\xA9\xC0\xAF" + a(2000), QStringLiteral("\u00e9\u00e9") + mark + mark + as(2000));
    row("a surrogate written in UTF-8", "\xC3\xA9\xC3\xA9\xC3\xA9\xED\xA0\x80" + a(3000),
        QStringLiteral("\u00e9\u00e9\u00e9") + mark + mark + mark + as(3000));
    row("a four-byte character", "\xF0\x9F\x98\x80 \x96", QStringLiteral("\U0001F600 ") + mark);

    // UTF-16 after its byte-order mark: zero bytes are part of it.
    row("UTF-16 LE, a CR LF one line", QByteArray("\xFF\xFE" "c\0a\0f\0\xE9\0\r\0\n\0x\0", 16),
        QStringLiteral("caf\u00e9\r\nx"));
    row("UTF-16 BE", QByteArray("\xFE\xFF\0c\0a\0f\0\xE9\x20\x13", 12), QStringLiteral("caf\u00e9\u2013"));
    row("UTF-16, a pair", QByteArray("\xFF\xFE\x3D\xD8\x00\xDE", 6), QStringLiteral("\U0001F600"));
    row("UTF-16, an odd last byte", QByteArray("\xFF\xFE" "a\0b", 5), QStringLiteral("a") + mark);
    row("UTF-16, a zero character", QByteArray("\xFF\xFE" "a\0\0\0b\0", 8), QStringLiteral("a") + mark + "b");
    row("UTF-16 in a Mac text", QByteArray("\xFE\xFF\0\x8E", 4), QStringLiteral("\u008e"), 0, true);
    row("a byte-order mark alone", "\xFF\xFE", QString());

    // The limit of bytes and lines, counted in the text's own bytes.
    const QByteArray bom("\xFF\xFE");
    const auto units = [](qsizetype n) { return QByteArray("a\0", 2).repeated(n); };
    const qsizetype fit = (limit - 2) / 2;
    row("UTF-16 at the limit", bom + units(fit), as(fit));
    row("UTF-16 past the limit", bom + units(fit + 5), as(fit), 10);
    row("UTF-16, an odd byte past the limit", bom + units(fit) + "b", as(fit), 1);
    row("a UTF-16 pair across the limit", bom + units(fit - 1) + QByteArray("\x3D\xD8\x00\xDE", 4), as(fit - 1), 4);
    row("UTF-16 lines past the most", bom + QByteArray("\r\0\n\0", 4).repeated(most + 1),
        QStringLiteral("\r\n").repeated(most), 4);
    // The limit cuts a character after a stray: the cut is no stray.
    row("a UTF-8 character across the limit after a stray", "\xC3\xA9\x96" + a(limit - 4) + "\xC3\xA9z",
        QString(QChar(0xE9)) + mark + as(limit - 4), 3);
    row("UTF-8 lines past the most after a stray", "\x96" + QByteArray("\xC3\xA9\n").repeated(most + 1),
        mark + QStringLiteral("\u00e9\n").repeated(most), 3);
    row("UTF-8 lines past the most after its byte-order mark", "\xEF\xBB\xBF" + QByteArray(most + 1, '\n'),
        QString(most, QLatin1Char('\n')), 1);
    row("Mac OS Roman lines past the most", QByteArray("\x8E\r").repeated(most + 1),
        QStringLiteral("\u00e9\r").repeated(most), 2, true);
}

void TestFilePreview::textEncodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, macText);
    QFETCH(quint64, left);
    uint64_t got = 99;
    QTEST(PreviewTextOf(bytes.constData(), uint64_t(bytes.size()), &got, macText), "text");
    QCOMPARE(quint64(got), left);
}

void TestFilePreview::encodedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("form");   // "text" or "page" (rendered)
    QTest::addColumn<QString>("text");   // what the view shows
    const QString mark(PreviewNulMark);
    QTest::newRow("a Mac text in Mac OS Roman")
        << "classic.txt" << "text" << QStringLiteral("Caf\u00e9 cr\u00e8me \u201cbrul\u00e9\u201d\n");
    QTest::newRow("the same bytes in a file of no type")
        << "roman.txt" << "text" << QStringLiteral("Caf\u008e cr\u008fme \u00d2brul\u008e\u00d3\n");
    QTest::newRow("UTF-16 LE") << "utf16.txt" << "text" << QStringLiteral("Gr\u00fc\u00dfe\nzwei\n");
    QTest::newRow("UTF-16 BE") << "utf16be.txt" << "text" << QStringLiteral("Gr\u00fc\u00dfe\n");
    QTest::newRow("UTF-8 with a stray byte")
        << "stray.txt" << "text" << QStringLiteral("na\u00efve caf\u00e9 ") + mark + QStringLiteral(" cr\u00e8me\n");
    // A page is read in its encoding, then told apart and rendered.
    QTest::newRow("a page in UTF-16") << "utf16.html" << "page" << QStringLiteral("Gr\u00fc\u00dfe\naus K\u00f6ln");
    QTest::newRow("a page of a Mac application")
        << "classic.html" << "page" << QStringLiteral("Caf\u00e9\ncr\u00e8me br\u00fbl\u00e9e");
}

void TestFilePreview::encodedFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, form);
    QVERIFY(select("Text", name));
    QCOMPARE(shown(*m_view), QStringLiteral("text"));
    QCOMPARE(formName(m_view->PreviewTextView->ShownForm()), form);
    QTEST(m_view->PreviewTextView->toPlainText().trimmed() + (form == QLatin1String("text") ? "\n" : ""), "text");
}

void TestFilePreview::longLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    const int most = PreviewTextDocument::MaxBlockChars;
    const auto run = [](int n, char c) { return QString(n, QLatin1Char(c)); };
    QTest::newRow("short lines stay") << "a\nb\n" << QStringList{"a", "b", ""};
    QTest::newRow("a line of the most characters stays") << run(most, 'x') << QStringList{run(most, 'x')};
    QTest::newRow("one more") << run(most + 1, 'x') << QStringList{run(most, 'x'), "x"};
    QTest::newRow("a long line in three")
        << run(5000, 'x') + "\nz" << QStringList{run(most, 'x'), run(most, 'x'), run(5000 - 2 * most, 'x'), "z"};
    QTest::newRow("after a space near the end")
        << run(most - 40, 'x') + ' ' + run(100, 'y') << QStringList{run(most - 40, 'x') + ' ', run(100, 'y')};
    QTest::newRow("not after a space far back")
        << run(1000, 'x') + ' ' + run(most, 'y')
        << QStringList{run(1000, 'x') + ' ' + run(most - 1001, 'y'), run(1001, 'y')};
    QTest::newRow("not inside a character")
        << run(most - 1, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80") + 'z'
        << QStringList{run(most - 1, 'x'), QString::fromUtf8("\xF0\x9F\x98\x80") + 'z'};
}

void TestFilePreview::longLines()
{
    QFETCH(QString, text);
    QTEST(PreviewTextDocument::CutLongLines(text).split(QLatin1Char('\n')), "lines");
}

void TestFilePreview::textParts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("parts");
    const int chars = PreviewTextDocument::PartChars;
    const int lines = PreviewTextDocument::PartLines;
    QTest::newRow("a short text") << "one line\ntwo" << 1;
    QTest::newRow("the most lines") << QStringLiteral("line\n").repeated(lines) << 1;
    QTest::newRow("one line more") << QStringLiteral("line\n").repeated(lines + 1) << 2;
    QTest::newRow("long lines, cut at a line's end")
        << QString(chars / 4 - 1, QLatin1Char('x')).append(QLatin1Char('\n')).repeated(9) << 3;
    QTest::newRow("one line of no end") << QString(chars * 2 + 5, QLatin1Char('x')) << 3;
    QTest::newRow("not inside a character")
        << QString(chars - 1, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") << 2;
}

void TestFilePreview::textParts()
{
    // A long text reaches the view in parts it lays out in a short turn:
    // none longer than the most characters or lines, each ending a line
    // where one ends in its second half, and all of them the whole text.
    QFETCH(QString, text);
    const QStringList parts = PreviewTextDocument::Parts(text);
    QTEST(int(parts.size()), "parts");
    QCOMPARE(parts.join(QString()), text);
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        QVERIFY(part.size() <= PreviewTextDocument::PartChars);
        QVERIFY(part.count(QLatin1Char('\n')) <= PreviewTextDocument::PartLines);
        QVERIFY(!part.back().isHighSurrogate());
        if (i + 1 < parts.size() && part.size() > PreviewTextDocument::PartChars / 2 && text.contains(QLatin1Char('\n')))
            QVERIFY(part.endsWith(QLatin1Char('\n')));
    }
}

void TestFilePreview::viewLines_data()
{
    QTest::addColumn<QString>("text");
    const int lines = PreviewTextDocument::PartLines;
    QTest::newRow("lines of LF") << QStringLiteral("a line\n").repeated(3 * lines);
    QTest::newRow("lines of a Mac (bare CR)") << QStringLiteral("a Mac line\r").repeated(3 * lines);
    QTest::newRow("empty lines of bare CR") << QString(6 * lines, QLatin1Char('\r'));
    QTest::newRow("lines of CR LF") << QStringLiteral("a DOS line\r\n").repeated(3 * lines);
    QTest::newRow("empty lines of CR LF") << QStringLiteral("\r\n").repeated(6 * lines);
    QTest::newRow("paragraphs of U+2029") << (QStringLiteral("x") + QChar(0x2029)).repeated(6 * lines);
    QTest::newRow("lines of U+2028") << (QStringLiteral("x") + QChar(0x2028)).repeated(6 * lines);
    QTest::newRow("all mixed")
        << (QStringLiteral("a\r\nb\rc\nd") + QChar(0x2029) + QStringLiteral("e") + QChar(0x2028)).repeated(lines);
}

void TestFilePreview::viewLines()
{
    // However a text's lines end, each turn hands the view one part, of at
    // most the part's lines as the view counts them (it starts a paragraph
    // at CR, CR LF, LF and U+2029) and characters, and the text reads as the
    // view would read it whole.
    QFETCH(QString, text);
    PreviewTextEdit view;
    PreviewTextDocument::Setting setting;
    setting.font = view.font();
    setting.width = 400;
    view.ShowDocument(PreviewTextDocument::Make(text, 0, setting));
    QTextDocument *document = view.document();
    QVERIFY(document->blockCount() <= PreviewTextDocument::PartLines + 1);
    QVERIFY(document->characterCount() <= PreviewTextDocument::PartChars + 1);
    QVERIFY(view.Feeding());
    int turns = 0;
    while (view.Feeding()) {
        const int blocks = document->blockCount();
        const int chars = document->characterCount();
        view.Feed(0);
        QVERIFY(document->blockCount() - blocks <= PreviewTextDocument::PartLines);
        QVERIFY(document->characterCount() - chars <= PreviewTextDocument::PartChars);
        QVERIFY(++turns < 100);
    }
    QVERIFY(turns >= 2);
    QTextDocument whole;
    whole.setPlainText(text);
    QCOMPARE(document->toPlainText(), whole.toPlainText());
}

void TestFilePreview::partsKeepATurn_data()
{
    // The texts the view lays out slowest a character: the script changes
    // at every one, so that it shapes every character on its own.
    QTest::addColumn<QString>("text");
    const QString cyrillic = QString::fromUtf8("a\xD1\x8F");
    const QString hebrew = QString::fromUtf8("a\xD7\x90");
    QTest::newRow("lines of 80 Latin and Cyrillic letters in turn") << (cyrillic.repeated(40) + '\n').repeated(8000);
    QTest::newRow("lines of 80 Latin and Hebrew letters in turn") << (hebrew.repeated(40) + '\n').repeated(8000);
    QTest::newRow("lines of 20 Latin and Cyrillic letters in turn") << (cyrillic.repeated(10) + '\n').repeated(30000);
}

void TestFilePreview::partsKeepATurn()
{
    // A part's characters are bounded so that a part of the costliest ones
    // keeps about the turn that a part of the most lines (256 short lines)
    // takes the view, some 1 ms here, well within the turn it is fed in:
    // at most five times that (here 2.2 to 2.4 times; parts of 8,192
    // characters took 6 to 10 times). Both are measured here, a part of
    // each in turn, so the bound holds on a slow or busy machine as on a
    // fast one; the middle of several parts is taken, which a moment of
    // other work does not move.
    QFETCH(QString, text);
    const auto view = [&](const QString &shown) {
        auto *edit = new PreviewTextEdit;
        edit->setFont(m_view->PreviewTextView->font());
        edit->resize(m_view->PreviewTextView->size());
        edit->show();
        QCoreApplication::processEvents();
        PreviewTextDocument::Setting setting;
        setting.font = edit->font();
        setting.width = edit->LayoutWidth();
        edit->ShowDocument(PreviewTextDocument::Make(shown, 0, setting));
        return std::unique_ptr<PreviewTextEdit>(edit);
    };
    const auto costly = view(text);
    const auto lines = view(QStringLiteral("x\n").repeated(100000));
    // One part, laid out as it is added; the view's own feeding is not let
    // run meanwhile.
    const auto feedOne = [](PreviewTextEdit &edit) {
        QElapsedTimer turn;
        turn.start();
        edit.Feed(0);
        return turn.nsecsElapsed() / 1e6;
    };
    QList<double> costlyMs;
    QList<double> linesMs;
    for (int i = 0; i < 9; ++i) {
        QVERIFY(costly->Feeding() && lines->Feeding());
        costlyMs << feedOne(*costly);
        linesMs << feedOne(*lines);
    }
    std::sort(costlyMs.begin(), costlyMs.end());
    std::sort(linesMs.begin(), linesMs.end());
    const double part = costlyMs.at(4);
    const double turn = linesMs.at(4);
    qInfo("a part laid out in %.2f ms, a part of the most lines in %.2f ms", part, turn);
    QVERIFY2(part <= 5 * turn, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(part).arg(turn)));
}

void TestFilePreview::costlyPages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("shown");   // "source", "page" (rendered) or "text"
    const auto times = [](const QString &s, int n) { return s.repeated(n); };
    // What the reader would take long over, told from the markup alone.
    QTest::newRow("elements nested 10,000 deep")
        << times("<div>", 10000) + "deep" + times("</div>", 10000) << "source";
    QTest::newRow("elements nested 1,000 deep") << times("<div>", 1000) + "deep" + times("</div>", 1000) << "page";
    QTest::newRow("a list of 40,000 items") << "<ul>" + times("<li>item</li>", 40000) + "</ul>" << "source";
    QTest::newRow("a list of 3,000 items, left open") << "<ol>" + times("<li>item", 3000) << "page";
    QTest::newRow("a list of 5,000 items") << "<ul>" + times("<li>item</li>", 5000) + "</ul>" << "source";
    QTest::newRow("100 lists of 1,999 items") << times("<ul>" + times("<li>x", 1999) + "</ul>", 100) << "source";
    QTest::newRow("5,000 items in lists of 100")
        << times("<ul>" + times("<li>item</li>", 100) + "</ul>", 50) << "page";
    QTest::newRow("200,000 paragraphs") << times("<p>x", 200000) << "source";
    QTest::newRow("a page of rules") << "<html>" + times("<hr>", 1 << 18) << "source";
    // Elements that the reader closes, or does not, where end tags are left
    // out.
    QTest::newRow("items holding a paragraph, left open") << "<ul>" + times("<li><p>item text", 200) << "page";
    QTest::newRow("2,000 items holding a paragraph, left open") << "<ul>" + times("<li><p>item text", 2000)
                                                               << "source";
    QTest::newRow("items holding a link, left open") << "<ul>" + times("<li><a href=\"x\">item text", 200) << "page";
    QTest::newRow("rows holding a paragraph, left open") << "<table>" + times("<tr><td><p>item text", 200) << "page";
    QTest::newRow("terms holding a paragraph, left open") << "<dl>" + times("<dt>term<dd><p>item text", 200) << "page";
    QTest::newRow("paragraphs, rows and cells left open")
        << times("<p>para", 3000) + "<table>" + times("<tr><td>a<td>b", 100) + "</table>" << "page";
    QTest::newRow("a page of ordinary depth with a small table")
        << "<html><body>" + times("<div><p>text</p></div>", 500) + "<table><tr><td>a</td><td>b</td></tr></table>"
        << "page";
    // What the view would surely take long to lay out, told before it is
    // laid out.
    QTest::newRow("a table of 1,200 cells") << "<table>" + times("<tr><td>c</td><td>c</td></tr>", 600) + "</table>"
                                             << "page";
    const auto nested = [&times](int depth, int cells) {
        return times("<table><tr>" + times("<td>c</td>", cells - 1) + "<td>x", depth) + "deep"
               + times("</td></tr></table>", depth);
    };
    QTest::newRow("16 nested one-cell tables") << nested(16, 1) << "text";
    QTest::newRow("20 nested one-cell tables") << nested(20, 1) << "text";
    QTest::newRow("tables nested 6 deep, 8 cells each") << nested(6, 8) << "page";
    QTest::newRow("tables nested 12 deep, 8 cells each") << nested(12, 8) << "text";
    QTest::newRow("a page laid out in tables 4 deep")
        << "<html><body>"
               + times("<table width=\"100%\" border=\"1\"><tr><td>Home<br>News<br>Links</td><td>", 4)
               + "<p>Welcome to our pages.</p>" + times("</td></tr></table>", 4) + "</body></html>"
        << "page";
    const QString words = times("words of an old page ", 50);
    QTest::newRow("a table of 200 rows of 1,000 characters")
        << "<table>" + times("<tr><td>" + words + "</td></tr>", 200) + "</table>" << "page";
    QTest::newRow("a table of 250 rows of 1,000 characters inside a table")
        << "<table><tr><td><table>" + times("<tr><td>" + words + "</td></tr>", 250) + "</table></td></tr></table>"
        << "text";
    // Style sheets, style attributes, pictures and table grids, counted
    // before the reader sees them.
    const auto styled = [](const QString &rules, const QString &elements) {
        return "<html><head><style>" + rules + "</style></head><body>" + elements + "</body></html>";
    };
    const auto numbered = [](const QString &pattern, int n) {
        QString made;
        for (int i = 0; i < n; ++i)
            made += pattern.arg(i);
        return made;
    };
    QTest::newRow("5,000 rules for every element over 20,000 paragraphs")
        << styled(times("* {color:red}\n", 5000), times("<p>x", 20000)) << "source";
    QTest::newRow("the same rules inside a media rule")
        << styled("@media screen {" + times("* {color:red}\n", 5000) + "}", times("<p>x", 20000)) << "source";
    QTest::newRow("rules inside a media query, which the reader passes over")
        << styled("@media (max-width: 600px) {" + times("* {color:red}\n", 1000) + "}", times("<p>x", 2000)) << "page";
    QTest::newRow("20,000 class rules over 20,000 paragraphs")
        << styled(numbered(".c%1 {color:red}\n", 20000), times("<p class=\"c1\">x", 20000)) << "source";
    QTest::newRow("5,000 attribute selectors over 20,000 paragraphs")
        << styled(numbered("[title=t%1] {color:red}\n", 5000), times("<p title=\"t1\">x", 20000)) << "source";
    QTest::newRow("1,000 paragraph rules over 2,000 paragraphs")
        << styled(times("p {color:red}\n", 1000), times("<p>x", 2000)) << "source";
    QTest::newRow("rules of 100 declarations over 2,000 paragraphs")
        << styled(times("* {" + times("color:red;", 100) + "}\n", 10), times("<p>x", 2000)) << "source";
    QTest::newRow("200 descendant rules over 2,000 paragraphs 50 deep")
        << styled(times("span div div div div p {color:red}\n", 200), times("<div>", 50) + times("<p>x", 2000))
        << "source";
    QTest::newRow("style attributes of 1 MB")
        << times("<p style=\"" + times("color:red;", 50) + "\">x", 2000) << "source";
    QTest::newRow("39,000 pictures") << times("<img src=\"a.png\">", 39000) << "source";
    QTest::newRow("5,000 pictures among words") << times("<img src=\"a.png\"> x ", 5000) << "source";
    QTest::newRow("a cell spanning 10,000 columns over 100 rows")
        << "<table><tr><td colspan=\"10000\">x</td></tr>" + times("<tr><td>y</td></tr>", 100) + "</table>"
        << "source";
    QTest::newRow("a page with a style sheet of 60 rules")
        << styled(numbered("h%1, .note%1 {color: navy; margin: 4px}\ndiv.box%1 p {font-weight: bold}\n", 30),
                  times("<div class=\"box1\"><h1>Title</h1><p class=\"note1\">text</p></div>", 300))
        << "page";
    QTest::newRow("pictures in paragraphs of their own") << times("<p><img src=\"a.png\"> caption", 2000)
                                                          << "page";
    QTest::newRow("a paragraph of 100 pictures") << "<p>" + times("<img src=\"a.png\" width=\"16\"> word ", 100)
                                                 << "page";
    QTest::newRow("a table whose cells span 20 columns")
        << "<table>" + times("<tr><td colspan=\"20\">wide</td></tr><tr>" + times("<td>c</td>", 20) + "</tr>", 50)
               + "</table>"
        << "page";
    QTest::newRow("paragraphs with style attributes")
        << times("<p style=\"color: #333; margin-left: 2em\">a styled paragraph</p>", 2000) << "page";
    QTest::newRow("a word of 40,000 characters") << "<p>" + QString(40000, QLatin1Char('w')) << "text";
    QTest::newRow("a paragraph of 100,000 characters") << "<p>" + times(words, 100) << "page";
}

void TestFilePreview::costlyPages()
{
    // With no time bound, what the markup and the document tell alone.
    QFETCH(QString, page);
    QFETCH(QString, shown);
    // A page shown as its source is told by its markup, never read.
    QCOMPARE(PreviewTextDocument::Markup(page).cost > PreviewTextDocument::MaxHtmlImportCost,
             shown == QLatin1String("source"));
    PreviewTextDocument::Setting setting;
    setting.width = 500;
    setting.limits = {60000, 1e9, 60000, 120000};
    const std::unique_ptr<PreviewTextDocument> document(PreviewTextDocument::Make(page, 0, setting));
    QVERIFY(document);
    const PreviewTextDocument::Form form = document->TextForm();
    QTEST(formName(form), "shown");
    // A page shown as its source shows its markup, one shown as its text
    // does not.
    if (form == PreviewTextDocument::Form::PageSource)
        QVERIFY(document->toPlainText().contains(QLatin1Char('<')));
    if (form == PreviewTextDocument::Form::PageText)
        QVERIFY(!document->toPlainText().contains(QLatin1Char('<')));
}

void TestFilePreview::markupNesting_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("longestList");
    QTest::newRow("closed elements") << "<html><body><div><p>a</p><p>b</p></div></body></html>" << 4 << 0;
    QTest::newRow("a paragraph closes the one it follows") << "<p>a<p>b<p>c" << 1 << 0;
    QTest::newRow("a paragraph closes one holding inline elements") << "<p><b><i>a<p>b<p>c" << 3 << 0;
    QTest::newRow("not one holding a block") << "<p><div>a<p>b" << 3 << 0;
    QTest::newRow("an item closes the item it follows") << "<ul><li>a<li>b<li>c</ul>" << 2 << 3;
    QTest::newRow("but not a paragraph inside it") << "<ul><li><p>a<li><p>b<li><p>c" << 7 << 3;
    QTest::newRow("nor a link inside it") << "<ul><li><a>a<li><a>b" << 5 << 2;
    QTest::newRow("a row closes the cells and rows before it") << "<table><tr><td><p>a<tr><td><p>b" << 4 << 0;
    QTest::newRow("a cell outside a table is given one") << "<td>a" << 3 << 0;
    QTest::newRow("a term closes what its list held") << "<dl><dt>t<dd><p>a<dt>u<dd><p>b" << 4 << 0;
    QTest::newRow("elements the reader knows of no content") << "<p>a<br>b<img src=x>c<hr>d" << 1 << 0;
    QTest::newRow("others hold what follows") << "<p><input><link><col>x" << 4 << 0;
    QTest::newRow("a closing tag of nothing open") << "<div></span></b><p>a" << 2 << 0;
    QTest::newRow("a closing tag closes all inside") << "<div><b><i><u></div><p>x<p>y" << 4 << 0;
    QTest::newRow("self-closed and commented out") << "<div/><span/><!-- <div><div><div> --><p>a" << 1 << 0;
    QTest::newRow("an attribute holding tags") << "<a title=\"<b><b>\"><i>z" << 2 << 0;
    QTest::newRow("items of a list inside an item") << "<ul><li>a<ul><li>b<li>c<li>d</ul><li>e</ul>" << 4 << 3;
}

void TestFilePreview::markupNesting()
{
    // The depth the reader nests a page's elements to, as its own document
    // shows where it can: an item inside a paragraph inside an item is a
    // list nested that deep.
    QFETCH(QString, page);
    const PreviewTextDocument::MarkupShape shape = PreviewTextDocument::Markup(page);
    QTEST(shape.depth, "depth");
    QTEST(shape.longestList, "longestList");
}

// Holds the reader's next page until the test lets it go.
std::atomic<bool> holdNextPage{false};
std::atomic<bool> pageHeld{false};
std::atomic<bool> pageHeldTooLong{false};
QSemaphore releasePage;
void holdPage()
{
    if (!holdNextPage.exchange(false))
        return;
    pageHeld = true;
    if (!releasePage.tryAcquire(1, 20000))
        pageHeldTooLong = true;
    pageHeld = false;
}

void TestFilePreview::pageLimits_data()
{
    QTest::addColumn<int>("importMs");
    QTest::addColumn<double>("turnMs");
    QTest::addColumn<int>("layoutMs");
    QTest::addColumn<int>("layoutWaitMs");
    QTest::addColumn<QString>("held");   // what is held until the page is shown: "reader", "layout" or nothing
    QTest::addColumn<QString>("shown");
    QTest::newRow("within every bound") << 60000 << 1e9 << 60000 << 60000 << "" << "page";
    QTest::newRow("the reader past its time") << 300 << 1e9 << 60000 << 60000 << "reader" << "source";
    QTest::newRow("a part of the layout past its time") << 60000 << 0.0 << 60000 << 60000 << "" << "text";
    QTest::newRow("the whole layout past its time") << 60000 << 1e9 << 0 << 60000 << "" << "text";
    QTest::newRow("the layout held past the wait") << 60000 << 1e9 << 60000 << 50 << "layout" << "text";
}

void TestFilePreview::pageLimits()
{
    // Whether a page is read in good time and laid out a part at a time
    // within one turn is timed on the page itself, against bounds of the
    // caller's.
    QFETCH(int, importMs);
    QFETCH(double, turnMs);
    QFETCH(int, layoutMs);
    QFETCH(int, layoutWaitMs);
    QFETCH(QString, held);
    const QString page = "<html><body><h1>Notes</h1>" + QStringLiteral("<p>a paragraph of the notes</p>").repeated(300)
                         + "<table><tr><td>a</td><td>b</td></tr></table></body></html>";
    PreviewTextDocument::Setting setting;
    setting.width = 500;
    setting.limits = {importMs, turnMs, layoutMs, layoutWaitMs};
    PreviewTextDocument::SetImportHook(held == QLatin1String("reader") ? holdPage : nullptr);
    PreviewTextDocument::SetLayoutHook(held == QLatin1String("layout") ? holdPage : nullptr);
    holdNextPage = !held.isEmpty();
    pageHeldTooLong = false;
    const std::unique_ptr<PreviewTextDocument> document(PreviewTextDocument::Make(page, 0, setting));
    // The reader or its layout held past its time is left to end alone.
    if (!held.isEmpty()) {
        QVERIFY(pageHeld);
        releasePage.release();
    }
    QVERIFY(WaitForPreviewThreads(10000));
    PreviewTextDocument::SetImportHook(nullptr);
    PreviewTextDocument::SetLayoutHook(nullptr);
    QVERIFY(!pageHeldTooLong);
    QVERIFY(document);
    const PreviewTextDocument::Form form = document->TextForm();
    QTEST(formName(form), "shown");
    const QString text = document->toPlainText();
    QVERIFY(text.contains(QStringLiteral("a paragraph of the notes")));
    QCOMPARE(text.contains(QStringLiteral("<p>")), form == PreviewTextDocument::Form::PageSource);

    // A stop ends the wait for a held reader at once, with nothing to show.
    std::atomic<bool> stop{false};
    holdNextPage = true;
    std::thread stopper([&stop] {
        while (!pageHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
    });
    setting.limits = {60000, 1e9, 60000, 60000};
    PreviewTextDocument::SetImportHook(holdPage);
    QVERIFY(!PreviewTextDocument::Make(page, 0, setting, &stop));
    stopper.join();
    releasePage.release();
    QVERIFY(WaitForPreviewThreads(10000));
    PreviewTextDocument::SetImportHook(nullptr);
    QVERIFY(!pageHeldTooLong);
}

// Holds every page the reader is given until the test lets it go.
std::atomic<int> pagesEntered{0};
QSemaphore releasePages;
void holdEveryPage()
{
    ++pagesEntered;
    if (!releasePages.tryAcquire(1, 20000))
        pageHeldTooLong = true;
}

void TestFilePreview::staleReaders_data()
{
    QTest::addColumn<bool>("inLayout");   // held in the layout of the page read, else before reading it
    QTest::newRow("held before reading") << false;
    QTest::newRow("held in the layout") << true;
}

void TestFilePreview::staleReaders()
{
    // The readers of pages whose selection moved on run to their ends, their
    // layouts too. While MaxReaders of them run, the next page is shown as
    // its source at once, neither helper nor reader started; once they have
    // ended, pages are read again.
    QFETCH(bool, inLayout);
    QVERIFY(WaitForPreviewThreads(10000));
    const QString page = QStringLiteral("<html><body><p>a paragraph of the notes</p></body></html>");
    PreviewTextDocument::Setting setting;
    setting.width = 500;
    setting.limits = {60000, 1e9, 60000};
    (inLayout ? PreviewTextDocument::SetLayoutHook : PreviewTextDocument::SetImportHook)(holdEveryPage);
    pagesEntered = 0;
    pageHeldTooLong = false;
    for (int k = 0; k < PreviewTextDocument::MaxReaders; ++k) {
        std::atomic<bool> stop{false};
        std::thread stopper([&stop, k] {
            while (pagesEntered.load() <= k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stop = true;
        });
        QVERIFY(!PreviewTextDocument::Make(page, 0, setting, &stop));
        stopper.join();
    }
    const std::unique_ptr<PreviewTextDocument> meanwhile(PreviewTextDocument::Make(page, 0, setting));
    QVERIFY(meanwhile);
    QCOMPARE(formName(meanwhile->TextForm()), QStringLiteral("source"));
    QVERIFY(meanwhile->toPlainText().contains(QStringLiteral("<p>a paragraph of the notes</p>")));
    QVERIFY(childProcesses().isEmpty());
    releasePages.release(PreviewTextDocument::MaxReaders);
    QVERIFY(WaitForPreviewThreads(10000));
    PreviewTextDocument::SetImportHook(nullptr);
    PreviewTextDocument::SetLayoutHook(nullptr);
    QVERIFY(!pageHeldTooLong);
    QCOMPARE(pagesEntered.load(), PreviewTextDocument::MaxReaders);
    const std::unique_ptr<PreviewTextDocument> after(PreviewTextDocument::Make(page, 0, setting));
    QVERIFY(after);
    QCOMPARE(formName(after->TextForm()), QStringLiteral("page"));
}

void TestFilePreview::hostilePages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("shown");   // "source" (not read within the bound) or "text" (not laid out within it)
    const auto times = [](const QString &s, int n) { return s.repeated(n); };
    const auto numbered = [](const QString &pattern, int from, int to) {
        QString made;
        for (int i = from; i <= to; ++i)
            made += pattern.arg(i);
        return made;
    };
    // Pages the markup's count lets through, whose reading or layout runs far
    // past the bound, some of them for good.
    QTest::newRow("paragraphs with a line height of 100,000 pixels")
        << times("<p style=\"line-height:100000px\">words set far apart, one line after another, on and on, and more "
                 "words of it here to fill the line and the next one and the one after that, long enough</p>",
                 100)
        << "text";
    // Its text is nothing but the pictures' marks: its source is shown.
    QTest::newRow("pictures of 20,000 x 20,000 pixels")
        << times("<p><img src=\"a.png\" width=20000 height=20000></p> ", 1000) << "source";
    QTest::newRow("pictures of 20,000 x 20,000 pixels, and words")
        << times("<p><img src=\"a.png\" width=20000 height=20000> a word</p> ", 1000) << "text";
    QTest::newRow("50,000 empty style sheets") << times("<style></style>", 50000) << "source";
    QTest::newRow("50,000 imports of names of their own")
        << "<html><head><style>" + numbered("@import \"s%1\";\n", 1, 50000) + "</style></head><body><p>x</p></body></html>"
        << "source";
    QTest::newRow("10,000 linked style sheets")
        << "<html><head>" + numbered("<link rel=\"stylesheet\" type=\"text/css\" href=\"s%1.css\" />\n", 1, 10000)
               + "</head><body><p>x</p></body></html>"
        << "source";
    QTest::newRow("1 MB of words that never break")
        << "<html><body><nobr>" + times("words of a line that never breaks ", 30000) + "</nobr></body></html>" << "text";
    QTest::newRow("120,000 words joined by no-break spaces")
        << "<html><body><p>" + times("w&nbsp;", 120000) + "</p></body></html>" << "text";
    QTest::newRow("a chain of 50 siblings over 20,000 paragraphs")
        << "<html><head><style>p" + times(" + p", 50) + " {color:red}</style></head><body>" + times("<p>x", 20000)
               + "</body></html>"
        << "source";
    QTest::newRow("15,000 paragraphs with ids")
        << "<html><body>" + numbered("<p id=\"p%1\">x\n", 1, 15000) + "</body></html>" << "source";
}

void TestFilePreview::hostilePages()
{
    // The helper is ended at its deadline: the page is shown as its source
    // or as the text the helper's reader made of it, never read or laid out
    // in this process, and nothing goes on afterwards: no helper, no reader,
    // and the next page is rendered.
    QFETCH(QString, page);
    QVERIFY(PreviewTextDocument::Markup(page).cost <= PreviewTextDocument::MaxHtmlImportCost);
    QVERIFY(WaitForPreviewThreads(10000));
    PreviewTextDocument::Setting setting;
    setting.font = m_view->PreviewTextView->font();
    setting.width = m_view->PreviewTextView->LayoutWidth();
    setting.dpi = m_view->PreviewTextView->viewport()->logicalDpiY();
    setting.limits = PreviewTextDocument::PageLimits();
    pagesReadHere = 0;
    PreviewTextDocument::SetImportHook(countPage);
    const int helpersBefore = PageChecksRun();
    const std::unique_ptr<PreviewTextDocument> document(PreviewTextDocument::Make(page, 0, setting));
    QVERIFY(document);
    QTEST(formName(document->TextForm()), "shown");
    QCOMPARE(PageChecksRun(), helpersBefore + 1);
    QVERIFY(childProcesses().isEmpty());
    QVERIFY(WaitForPreviewThreads(30000));
    PreviewTextDocument::SetImportHook(nullptr);
    QCOMPARE(pagesReadHere.load(), 0);
    if (document->TextForm() == PreviewTextDocument::Form::PageText)
        QVERIFY(!document->toPlainText().contains(QLatin1Char('<')));
    const std::unique_ptr<PreviewTextDocument> next(
        PreviewTextDocument::Make(QStringLiteral("<html><body><p>the next page</p></body></html>"), 0, setting));
    QVERIFY(next);
    QCOMPARE(formName(next->TextForm()), QStringLiteral("page"));
}

void TestFilePreview::failedChecks_data()
{
    QTest::addColumn<QByteArray>("helper");   // how the stand-in answers; empty: no helper at all
    QTest::addColumn<QString>("shown");
    QTest::newRow("no helper") << QByteArray() << "source";
    QTest::newRow("a helper that crashes") << QByteArray("crash") << "source";
    QTest::newRow("a crash after the answer") << QByteArray("answer-then-crash") << "source";
    QTest::newRow("a failure after the answer") << QByteArray("answer-then-fail") << "source";
    QTest::newRow("an answer no helper gives") << QByteArray("garbled") << "source";
    QTest::newRow("a helper that never reads the page") << QByteArray("hang") << "source";
    QTest::newRow("a helper that reads the page and hangs") << QByteArray("hang-after-read") << "text";
}

void TestFilePreview::failedChecks()
{
    // Where the helper tells nothing sound, the page is shown as its source
    // (as its text where it was read in time), not read in this process,
    // and the helper is gone.
    QFETCH(QByteArray, helper);
    QFETCH(QString, shown);
    const QString page = QStringLiteral("<html><body><p>a paragraph of the notes</p></body></html>");
    QVERIFY(WaitForPreviewThreads(10000));
    std::unique_ptr<StandInHelper> standIn;
    const QString program = PageCheckProgram();
    if (helper.isEmpty())
        PageCheckProgram() = m_dir.filePath(QStringLiteral("no-such-helper"));
    else
        standIn = std::make_unique<StandInHelper>(helper);
    PreviewTextDocument::Setting setting;
    setting.width = 500;
    setting.limits = {300, 1e9, 300, 60000};
    pagesReadHere = 0;
    PreviewTextDocument::SetImportHook(countPage);
    const std::unique_ptr<PreviewTextDocument> document(PreviewTextDocument::Make(page, 0, setting));
    PreviewTextDocument::SetImportHook(nullptr);
    standIn.reset();
    PageCheckProgram() = program;
    QVERIFY(document);
    QCOMPARE(formName(document->TextForm()), shown);
    QCOMPARE(document->toPlainText(),
             shown == QLatin1String("text") ? QStringLiteral("stand-in text") : page);
    QCOMPARE(pagesReadHere.load(), 0);
    QVERIFY(childProcesses().isEmpty());
    // The real helper renders the page again.
    const std::unique_ptr<PreviewTextDocument> after(PreviewTextDocument::Make(page, 0, setting));
    QVERIFY(after);
    QCOMPARE(formName(after->TextForm()), QStringLiteral("page"));
}

void TestFilePreview::helpersAtOnce()
{
    // Pages checked at once, each by a helper that never answers: while
    // MaxReaders of them run, the next page is shown as its source at once,
    // no helper started for it; stopped, the helpers are ended.
    QVERIFY(WaitForPreviewThreads(10000));
    const QString page = QStringLiteral("<html><body><p>a paragraph of the notes</p></body></html>");
    StandInHelper standIn("hang");
    PreviewTextDocument::Setting setting;
    setting.width = 500;
    setting.limits = {60000, 1e9, 60000, 60000};
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    // Stopped and waited for however the test ends.
    struct Checks {
        std::atomic<bool> &stop;
        std::vector<std::thread> threads;
        void join()
        {
            stop = true;
            for (std::thread &check : threads)
                if (check.joinable())
                    check.join();
        }
        ~Checks() { join(); }
    } checks{stop, {}};
    for (int k = 0; k < PreviewTextDocument::MaxReaders; ++k)
        checks.threads.emplace_back([&] {
            if (!PreviewTextDocument::Make(page, 0, setting, &stop))
                ++made;
        });
    QVERIFY(QTest::qWaitFor([] { return childProcesses().size() == PreviewTextDocument::MaxReaders; }, 20000));
    const int helpersBefore = PageChecksRun();
    const std::unique_ptr<PreviewTextDocument> meanwhile(PreviewTextDocument::Make(page, 0, setting));
    QVERIFY(meanwhile);
    QCOMPARE(formName(meanwhile->TextForm()), QStringLiteral("source"));
    QCOMPARE(PageChecksRun(), helpersBefore);
    QCOMPARE(childProcesses().size(), PreviewTextDocument::MaxReaders);
    checks.join();
    QCOMPARE(made.load(), PreviewTextDocument::MaxReaders);
    QVERIFY(childProcesses().isEmpty());
}

void TestFilePreview::helperEndsWithItsSelection_data()
{
    QTest::addColumn<bool>("deleteWindow");   // else the selection moves on
    QTest::newRow("the selection moves on") << false;
    QTest::newRow("the window is deleted") << true;
}

QFileView *TestFilePreview::secondWindow(const char *folderName, DRIVEINFO **volume)
{
    resultwindow::ResetScanFlags();
    SelectedDevicePath = QFile::encodeName(path("preview.img"));
    *volume = quickscan::WholeFileVolume(path("preview.img"), false);
    auto *view = new QFileView;
    if (!resultwindow::RunQuickRecovery(*view, *volume))
        return nullptr;
    HfsListing = 1;
    RawListing = 0;
    QTreeWidgetItem *folder = RowNamed(view->FolderTree, folderName);
    if (!folder)
        return nullptr;
    view->OnRightTreeWidgetItemShow(folder, 0);
    return resultwindow::WaitForPreview(*view) ? view : nullptr;
}

void TestFilePreview::helperEndsWithItsSelection()
{
    // A window of its own over the same volume; its page's helper never
    // answers, and its deadline is a minute away. When the selection moves
    // on the next file is shown, and when the window is deleted the
    // deletion does not wait: either way the helper is ended at once.
    QFETCH(bool, deleteWindow);
    QVERIFY(WaitForPreviewThreads(10000));
    DRIVEINFO *volume = nullptr;
    QFileView *view = secondWindow("Text", &volume);
    QVERIFY(view);
    QTreeWidgetItem *page = RowNamed(view->FileFolderTree, "page.html");
    QTreeWidgetItem *notes = RowNamed(view->FileFolderTree, "bmw.txt");
    QVERIFY(page && notes);

    const PreviewTextDocument::Limits limits = PreviewTextDocument::PageLimits();
    PreviewTextDocument::PageLimits() = {60000, 1e9, 60000, 60000};
    {
        StandInHelper standIn("hang");
        view->FileFolderTree->clearSelection();
        view->FileFolderTree->setCurrentItem(page);
        QVERIFY(QTest::qWaitFor([] { return childProcesses().size() == 1; }, 20000));
    }
    PreviewTextDocument::PageLimits() = limits;
    QVERIFY(view->Preview()->Pending());
    if (deleteWindow) {
        delete view;
        view = nullptr;
    } else {
        view->FileFolderTree->setCurrentItem(notes);
        QVERIFY(resultwindow::WaitForPreview(*view));
        QCOMPARE(view->PreviewTextView->toPlainText(), QStringLiteral("BMW 320i service notes\n"));
    }
    QVERIFY(QTest::qWaitFor([] { return childProcesses().isEmpty(); }, 10000));
    QVERIFY(WaitForPreviewThreads(10000));
    QCoreApplication::processEvents();
    if (view)
        QCOMPARE(view->PreviewTextView->toPlainText(), QStringLiteral("BMW 320i service notes\n"));
    delete view;
    FreeDriveRecord(volume);
}

void TestFilePreview::longTextShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");    // what the file holds, as text
    QTest::addColumn<QString>("last");    // the last line shown
    const QString limit(qsizetype(PreviewTextLimit), QLatin1Char('w'));
    QTest::newRow("a text above the limit, of one line")
        << "long.txt" << limit << "[7,000 more bytes of this text are not shown.]";
    QTest::newRow("a text past its zero bytes")
        << "zeros.txt" << "hello" + QString(qsizetype(PreviewTextLimit) - 5, QChar(PreviewNulMark))
        << "[1,351,429 more bytes of this text are not shown.]";
    QTest::newRow("a Mac text of more lines than the view holds")
        << "mac.txt" << QStringLiteral("ab\n").repeated(PreviewTextLines)
        << "[1,500 more bytes of this text are not shown.]";
    QTest::newRow("a page with a paragraph of one word")
        << "oneword.html" << QStringLiteral("Title\n") + QString(60000, QLatin1Char('w'))
        << QString(60000 % PreviewTextDocument::MaxBlockChars, QLatin1Char('w'));
}

void TestFilePreview::longTextShown()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, last);
    // Its first part, in lines the view can lay out, and a last line saying
    // how much more there is; a page the view cannot lay out is shown as
    // its text.
    QVERIFY(select("Text", name));
    QCOMPARE(shown(*m_view), QStringLiteral("text"));
    const QStringList lines = m_view->PreviewTextView->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines)
        QVERIFY(line.size() <= PreviewTextDocument::MaxBlockChars);
    QCOMPARE(lines.last(), last);
    const QString shownText = QString(text).remove(QLatin1Char('\n'));
    QCOMPARE(lines.join(QString()).left(shownText.size()), shownText);
    // The next text shows only itself, also when it comes while the parts
    // of the long one are still being handed to the view.
    QVERIFY(select("Text", "bmw.txt"));
    QCOMPARE(m_view->PreviewTextView->toPlainText(), QStringLiteral("BMW 320i service notes\n"));
    QTreeWidgetItem *longRow = RowNamed(m_view->FileFolderTree, name);
    QVERIFY(longRow);
    QSignalSpy shownSpy(m_view->Preview(), &FilePreview::PreviewShown);
    m_view->FileFolderTree->setCurrentItem(longRow);
    QVERIFY(shownSpy.wait(10000));
    QVERIFY(m_view->PreviewTextView->Feeding());
    QVERIFY(select("Text", "bmw.txt"));
    QCoreApplication::processEvents();
    QCOMPARE(m_view->PreviewTextView->toPlainText(), QStringLiteral("BMW 320i service notes\n"));
}

void TestFilePreview::newestSelectionWins_data()
{
    QTest::addColumn<bool>("olderWhole");   // the older read has ended, its result not yet taken
    QTest::newRow("the older held in a read") << false;
    QTest::newRow("the older read whole, not yet shown") << true;
}

void TestFilePreview::newestSelectionWins()
{
    QFETCH(bool, olderWhole);
    // large.bin is read off the GUI thread a piece at a time; its first
    // piece is held there. Meanwhile the window goes on: it says what it is
    // reading, and the selection moves to drawing.png, whose preview is the
    // one shown, while the older read is still held. The older read stops
    // after the piece it was in and shows nothing of its own; nor does one
    // that ended before the selection moved on.
    QVERIFY(select("Pictures", "anim.gif"));
    QTreeWidgetItem *large = RowNamed(m_view->FileFolderTree, "large.bin");
    QTreeWidgetItem *drawing = RowNamed(m_view->FileFolderTree, "drawing.png");
    QVERIFY(large && drawing);
    const QPair<uint64_t, uint64_t> largeBytes = bytesOnVolume("/Pictures/large.bin");
    QVERIFY(largeBytes.second > 2 * PreviewReadPiece);
    QSignalSpy previews(m_view->Preview(), &FilePreview::PreviewShown);
    watchedPath = QFile::encodeName(path("preview.img"));
    SetSectorFaultHook(watchReads);
    holdNextRead = true;
    m_view->FileFolderTree->setCurrentItem(large);
    QVERIFY(QTest::qWaitFor([] { return readHeld.load(); }, 10000));
    QCOMPARE(shown(*m_view), QStringLiteral("text \"%1\"").arg(FilePreview::ReadingText("large.bin")));
    QVERIFY(m_view->Preview()->Pending());
    QCOMPARE(previews.count(), 0);

    if (olderWhole) {
        releaseRead.release();
        m_view->Preview()->Worker().WaitForIdle();
    }
    clearRequested();
    m_view->FileFolderTree->setCurrentItem(drawing);
    QVERIFY(resultwindow::WaitForPreview(*m_view));
    QCOMPARE(shown(*m_view), QStringLiteral("picture 300x200"));
    QVERIFY(!readHeldTooLong);
    if (!olderWhole)
        releaseRead.release();
    QVERIFY(WaitForPreviewThreads(10000));
    QCoreApplication::processEvents();
    QCOMPARE(shown(*m_view), QStringLiteral("picture 300x200"));
    QCOMPARE(previews.count(), 1);
    QVERIFY(!readHeldTooLong);
    // Nothing more of large.bin was read.
    QVERIFY(!requestedReads().isEmpty());
    for (const auto &r : requestedReads())
        QVERIFY2(r.first + r.second <= largeBytes.first || r.first >= largeBytes.first + largeBytes.second,
                 qPrintable(QStringLiteral("%1 +%2").arg(r.first).arg(r.second)));
}

void TestFilePreview::newestSelectionPassesAPage()
{
    // The reader holds page.html on its thread. The next selection is shown
    // while it holds it, and so is the one after that.
    // Let go, its page is dropped.
    QTreeWidgetItem *page = select("Text", "page.html");
    QVERIFY(page);
    QTreeWidgetItem *notes = RowNamed(m_view->FileFolderTree, "bmw.txt");
    QVERIFY(notes);
    PreviewTextDocument::SetImportHook(holdPage);
    pageHeldTooLong = false;
    holdNextPage = true;
    m_view->FileFolderTree->clearSelection();
    m_view->FileFolderTree->setCurrentItem(page);
    QVERIFY(QTest::qWaitFor([] { return pageHeld.load(); }, 10000));
    QCOMPARE(shown(*m_view), QStringLiteral("text \"%1\"").arg(FilePreview::ReadingText("page.html")));
    m_view->FileFolderTree->setCurrentItem(notes);
    QVERIFY(resultwindow::WaitForPreview(*m_view));
    QVERIFY(pageHeld);
    QCOMPARE(m_view->PreviewTextView->toPlainText(), QStringLiteral("BMW 320i service notes\n"));
    QVERIFY(select("Pictures", "drawing.png"));
    QVERIFY(pageHeld);
    QCOMPARE(shown(*m_view), QStringLiteral("picture 300x200"));
    releasePage.release();
    QVERIFY(WaitForPreviewThreads(10000));
    QCoreApplication::processEvents();
    QCOMPARE(shown(*m_view), QStringLiteral("picture 300x200"));
    PreviewTextDocument::SetImportHook(nullptr);
    QVERIFY(!pageHeldTooLong);
}

void TestFilePreview::emptySelection()
{
    QVERIFY(select("Pictures", "drawing.png"));
    m_view->FileFolderTree->clearSelection();
    QCOMPARE(shown(*m_view), NoPreview);

    // A folder of the list shows the no-preview picture too.
    QVERIFY(select(m_view->FolderTree->topLevelItem(0)->text(0), "Text"));
    QCOMPARE(shown(*m_view), NoPreview);
}

void TestFilePreview::zeroGeometry_data()
{
    QTest::addColumn<bool>("sectorSizeZero");
    QTest::newRow("sector size 0") << true;
    QTest::newRow("blocks of 0 sectors") << false;
}

void TestFilePreview::zeroGeometry()
{
    QFETCH(bool, sectorSizeZero);
    QVERIFY(select("Other", "data.bin"));
    QVERIFY(!m_view->HexView->PageRows().isEmpty());
    const uint32_t bytesPerSector = m_volume->bytesPerSector;
    const uint32_t sectorsPerBlock = SectorsPerBlock;
    if (sectorSizeZero)
        m_volume->bytesPerSector = 0;   // the preview takes it as the sector size
    else
        SectorsPerBlock = 0;
    QVERIFY(select("Pictures", "photo.jpg"));
    const QString photo = shown(*m_view);
    QVERIFY(select("Other", "data.bin"));
    const QString data = shown(*m_view);
    const bool rows = !m_view->HexView->PageRows().isEmpty();
    m_view->HexView->show();
    m_view->grab();   // paints without a fault
    m_volume->bytesPerSector = bytesPerSector;
    SectorsPerBlock = sectorsPerBlock;
    CurrentSectorSize = bytesPerSector;

    QCOMPARE(photo, NoPreview);
    QCOMPARE(data, NoPreview);
    // Without a sector size the hex view has no rows either.
    if (sectorSizeZero)
        QVERIFY(!rows);
}

void TestFilePreview::resumedScan()
{
    // The listing saved, then loaded in a new window: the scan file's
    // geometry places the blocks, with no drive record.
    const QString scanPath = path("preview.scan");
    m_prompts->paths = {scanPath};
    m_view->SaveScanButton->click();
    QVERIFY(QFile::exists(scanPath));
    const uint32_t sectorsPerBlock = SectorsPerBlock;
    SectorsPerBlock = 7;
    SelectedDevicePath.clear();
    QMacFileSysThread checker;
    QVERIFY(checker.ReadScanInfoHeader(scanPath));
    QFileView resumed;
    resumed.show();
    resumed.StartOpenUsingScanInfo();
    QVERIFY(eventwait::WaitForWorker(resumed.MacFileSysThread()));
    QCOMPARE(SectorsPerBlock, sectorsPerBlock);
    QCOMPARE(int(HfsListing), 1);
    // The preview takes the sector size from the scan file, whatever was set since.
    CurrentSectorSize = 2048;

    QVERIFY(select(resumed, "Pictures", "photo.jpg"));
    QCOMPARE(shown(resumed), QStringLiteral("picture 313x235"));
    QCOMPARE(CurrentSectorSize.load(), 512u);
    QVERIFY(select(resumed, "Other", "data.bin"));
    QCOMPARE(shown(resumed), QStringLiteral("hex"));
    const QByteArray data = m_files.value("/Other/data.bin");
    resumed.HexView->verticalScrollBar->setValue(100);
    QCOMPARE(hexrows::RowLines(resumed.HexView->PageRows()), hexrows::ExpectedLines(data.mid(1600, 512), 1600));
}

void TestFilePreview::cutSource()
{
    // A copy of the volume that stopped inside bitmap.bmp, scanned as the
    // volume it was (its record counts every sector): the files before the
    // cut show as before, the bitmap as far as it goes, the one past the cut
    // shows nothing of its own; none is refused. Once another file takes
    // the copy's place, every preview is.
    const QString cut = path("cut.img");
    QFile::remove(cut);
    QVERIFY(QFile::copy(path("preview.img"), cut));
    int bitmapIndex = -1;
    for (int i = 0; i < m_plan.entries.size(); ++i)
        if (m_plan.entries.at(i).path == QLatin1String("/Pictures/bitmap.bmp"))
            bitmapIndex = i;
    QVERIFY(bitmapIndex > 0);
    const auto &bitmap = m_layout.entries.at(bitmapIndex).dataExtents.first();
    const uint64_t cutAt = m_layout.blockOffset(bitmap.first) + m_files.value("/Pictures/bitmap.bmp").size() / 2 + 77;
    QVERIFY(QFile::resize(cut, qint64(cutAt)));
    DRIVEINFO *volume = quickscan::VolumeRecord(cut, 0, m_volume->sectorCount, false);
    resultwindow::ResetScanFlags();
    SelectedDevicePath = QFile::encodeName(cut);
    QFileView view;
    QVERIFY(resultwindow::RunQuickRecovery(view, volume));

    watchedPath = QFile::encodeName(cut);
    SetSectorFaultHook(watchReads);
    for (const char *name : {"photo.jpg", "drawing.png", "anim.gif", "bitmap.bmp", "scan.tif"}) {
        QVERIFY(select(view, "Pictures", QString::fromLatin1(name)));
        QVERIFY2(view.Preview()->UnreadableReason().isEmpty(), qPrintable(view.Preview()->UnreadableReason()));
    }
    // Nothing is read at or past the cut.
    QVERIFY(!requestedReads().isEmpty());
    for (const auto &r : requestedReads())
        QVERIFY(r.first + r.second <= cutAt);
    SetSectorFaultHook(nullptr);
    QVERIFY(select(view, "Pictures", "drawing.png"));
    QCOMPARE(shown(view), QStringLiteral("picture 300x200"));
    QVERIFY(select(view, "Pictures", "bitmap.bmp"));
    QCOMPARE(shown(view), QStringLiteral("picture 320x240"));
    QVERIFY(select(view, "Pictures", "scan.tif"));
    QCOMPARE(shown(view), QStringLiteral("hex"));

    // The same bytes under the same name, but another file.
    QVERIFY(QFile::copy(cut, cut + QStringLiteral(".new")));
    QVERIFY(QFile::remove(cut));
    QVERIFY(QFile::rename(cut + QStringLiteral(".new"), cut));
    QVERIFY(select(view, "Pictures", "photo.jpg"));
    QVERIFY2(view.Preview()->UnreadableReason().startsWith(
                 QStringLiteral("The source %1 is not the one that was scanned").arg(cut)),
             qPrintable(view.Preview()->UnreadableReason()));
    FreeDriveRecord(volume);
}

void TestFilePreview::windowDeletedWhileReading_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a file held in a read") << "large.bin";
    QTest::newRow("a page the reader holds") << "page.html";
}

void TestFilePreview::windowDeletedWhileReading()
{
    QFETCH(QString, name);
    const bool page = name.endsWith(QLatin1String(".html"));
    // A window of its own over the same volume, deleted while its preview
    // is held in a read, or while the reader holds its page: the deletion
    // stops the preview without waiting for it, and nothing is shown or read
    // for it afterwards.
    DRIVEINFO *volume = nullptr;
    QFileView *view = secondWindow(page ? "Text" : "Pictures", &volume);
    QVERIFY(view);
    QTreeWidgetItem *row = RowNamed(view->FileFolderTree, name);
    QVERIFY(row);

    watchedPath = QFile::encodeName(path("preview.img"));
    SetSectorFaultHook(watchReads);
    PreviewTextDocument::SetImportHook(holdPage);
    holdNextRead = !page;
    holdNextPage = page;
    readHeldTooLong = false;
    pageHeldTooLong = false;
    view->FileFolderTree->clearSelection();
    view->FileFolderTree->setCurrentItem(row);
    QVERIFY(QTest::qWaitFor([page] { return page ? pageHeld.load() : readHeld.load(); }, 10000));
    QVERIFY(view->Preview()->Pending());
    clearRequested();
    // Let go only once the window is gone: a deletion that waited for it
    // would have waited until the hold gave up.
    delete view;
    (page ? releasePage : releaseRead).release();
    QVERIFY(WaitForPreviewThreads(10000));
    QVERIFY(!readHeldTooLong && !pageHeldTooLong);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(requestedReads().isEmpty());
    SetSectorFaultHook(nullptr);
    PreviewTextDocument::SetImportHook(nullptr);
    FreeDriveRecord(volume);
}

// ---------------------------------------------------------------------------
// Deleted File Recovery

QFileView &TestFilePreview::rawView()
{
    if (m_rawView)
        return *m_rawView;
    // One listing at a time: the catalog window goes first.
    delete m_view;
    m_view = nullptr;
    ClearResultItemList();
    resultwindow::ResetScanFlags();
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");

    // The preview JPEG of the camera files starts 0x00 0xD8 in an MRW, as
    // Minolta writes it; the preview restores the 0xFF.
    QByteArray minolta = m_jpeg160;
    minolta[0] = '\0';
    const QList<QPair<QString, QByteArray>> files = {
        {"jpeg", rawpic::ReadFileBytes(path("photo.jpg"))},
        {"png", rawpic::ReadFileBytes(path("raw.png"))},
        {"gif", rawpic::ReadFileBytes(path("raw.gif"))},
        {"bmp", rawpic::ReadFileBytes(path("raw.bmp"))},
        {"tiff", rawpic::MagickTiff(m_dir.path(), "raw.tif", false, 16, "96x64")},
        {"pef", rawpic::MakePef(m_jpeg160, rawpic::ReadFileBytes(path("photo.jpg"))).file},
        {"mrw", rawpic::MakeMrw(minolta).file},
        {"text", QByteArray("int main() { return 0; }\n")},
        {"filler", rawpic::Filler(4000, 8)},
    };
    uint64_t sector = 100;
    m_image = new rawfix::SparseImage(path("raw.img"), 20000);
    for (const auto &f : files) {
        if (f.second.isEmpty() || !m_image->put(sector, f.second))
            qFatal("raw fixture %s not made", qPrintable(f.first));
        m_rawSectors.insert(f.first, sector);
        m_rawSizes.insert(f.first, uint64_t(f.second.size()));
        sector += uint64_t(f.second.size() + 511) / 512 + 8;
    }
    m_imageRecord = m_image->record();
    m_rawView = new QFileView;
    if (!resultwindow::RunDeletedFileRecovery(*m_rawView, &m_imageRecord))
        qFatal("raw scan did not end");
    HfsListing = 0;
    RawListing = 1;
    return *m_rawView;
}

QTreeWidgetItem *TestFilePreview::selectRaw(const QString &name)
{
    QFileView &view = rawView();
    for (QTreeWidgetItemIterator it(view.FolderTree); *it; ++it) {
        if ((*it)->text(2) == QLatin1String("0"))
            continue;
        view.OnRightTreeWidgetItemShow(*it, 0);
        if (QTreeWidgetItem *row = RowNamed(view.FileFolderTree, name))
            return selectRow(view, row) ? row : nullptr;
    }
    return nullptr;
}

void TestFilePreview::hostilePictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sizesHold");    // the header's sizes fit the bytes
    QTest::addColumn<QString>("expected");  // "none", or the picture "WxH (full WxH)"

    auto be32 = [](uint32_t v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    const auto chunk = rawpic::PngChunk;
    const QByteArray png = rawpic::ReadFileBytes(path("drawing.png"));
    // A text chunk after the header that declares 2 GiB the file does not hold.
    QByteArray bigText = png.left(33) + chunk("tEXt", "Comment", 0x7FFFFFFF).left(20) + png.mid(33);
    QTest::newRow("PNG text chunk of 2 GiB") << bigText << false << "none";
    QTest::newRow("PNG cut short in its image data") << png.left(png.size() / 2) << true << "none";
    QTest::newRow("PNG whole") << png << true << "300x200 (300x200)";

    // 6000 x 5600 RGBA: more than the decoder may allocate at full size.
    {
        const int width = 6000, height = 5600;
        QByteArray raw(qsizetype(height) * (1 + width * 4), '\0');
        QByteArray z = qCompress(raw, 9).mid(4);   // the zlib stream without Qt's length
        QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
        QByteArray big = png.left(8) + chunk("IHDR", header, 13) + chunk("IDAT", z, uint32_t(z.size()))
                         + chunk("IEND", QByteArray(), 0);
        // Read scaled, row by row, it would pass the allocation limit; but
        // every row would pass through: more pixels than a preview decodes.
        QTest::newRow("PNG larger than the allocation limit") << big << false << "none";
    }

    // An LZW TIFF whose SamplesPerPixel says 769.
    QByteArray tiff = rawpic::Magick(m_dir.path(), QStringLiteral("lzw.tif"),
                                     {"-size", "16x16", "xc:red", "-compress", "LZW"});
    QVERIFY(tiff.startsWith("II*"));
    QByteArray samples = tiff;
    {
        const uint32_t ifd = qFromLittleEndian<uint32_t>(samples.constData() + 4);
        const uint16_t count = qFromLittleEndian<uint16_t>(samples.constData() + ifd);
        bool patched = false;
        for (uint16_t e = 0; e < count; ++e) {
            char *entry = samples.data() + ifd + 2 + e * 12;
            if (qFromLittleEndian<uint16_t>(entry) == 277) {
                qToLittleEndian<uint16_t>(769, entry + 8);
                patched = true;
            }
        }
        QVERIFY(patched);
    }
    QTest::newRow("TIFF of 769 samples a pixel") << samples << false << "none";
    QTest::newRow("TIFF whole") << tiff << true << "16x16 (16x16)";

    // A GIF whose screen is 8 x 56319 around one 8 x 8 frame: the reader's
    // size follows the frame, its decode the screen, which is cut to the
    // frame.
    const QByteArray tallGif("GIF89a"
                             "\x08\x00\xFF\xDB\x80\x00\x00"                          // screen, 2 colours
                             "\x00\x00\x00\xFF\xFF\xFF"                                // black, white
                             "\x2C\x00\x00\x00\x00\x08\x00\x08\x00\x00"            // the frame at 0,0
                             "\x02\x0C\x44\x8C\x71\x8B\x99\xCC\xDC\x82\x8D\x2A\x09\x0A\x00"  // LZW
                             "\x3B",
                             45);
    QTest::newRow("GIF screen taller than its frame") << tallGif << true << "8x8 (8x8)";

    QTest::newRow("text that begins like a BMP") << QByteArray("BMW 320i service notes\n") << true << "none";
    // Its screen, " is ", is 26912 x 8307.
    QTest::newRow("text that begins like a GIF") << QByteArray("GIF89a is a picture format.\n") << false << "none";
}

void TestFilePreview::hostilePictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sizesHold);
    QFETCH(QString, expected);
    QCOMPARE(PreviewSizesHold(bytes.constData(), uint64_t(bytes.size())), sizesHold);
    const PreviewPicture picture =
        DecodePreviewPicture(bytes.constData(), uint64_t(bytes.size()), QSize(505, 244), QSize(495, 235));
    const QString got = picture.outcome != PreviewPicture::Decoded
                            ? QStringLiteral("none")
                            : QStringLiteral("%1x%2 (%3x%4)")
                                  .arg(picture.image.width())
                                  .arg(picture.image.height())
                                  .arg(picture.fullSize.width())
                                  .arg(picture.fullSize.height());
    QCOMPARE(got, expected);
}

void TestFilePreview::sourceGone()
{
    // The image moved away after the scan: every preview says why there is
    // none, as Recover does, instead of showing zeros.
    const QString image = QFile::decodeName(m_view->ListingSourcePath());
    QVERIFY(QFileInfo::exists(image));
    const QString moved = image + QStringLiteral(".moved");
    QVERIFY(QFile::rename(image, moved));
    for (const char *name : {"photo.jpg", "data.bin", "notes.h"}) {
        const QString folder = QString::fromLatin1(name) == QLatin1String("data.bin") ? "Other"
                               : QString::fromLatin1(name) == QLatin1String("notes.h") ? "Text"
                                                                                        : "Pictures";
        QVERIFY(select(folder, QString::fromLatin1(name)));
        const QString reason = m_view->Preview()->UnreadableReason();
        QVERIFY2(reason.contains(QLatin1String("is no longer there")), qPrintable(reason));
        QVERIFY(reason.contains(image));
        QCOMPARE(m_view->PreviewImageLabel->toolTip(), reason);
        QVERIFY(!m_view->PreviewImageLabel->isHidden());
        QVERIFY(m_view->HexView->isHidden() && m_view->PreviewTextView->isHidden());
    }
    QVERIFY(QFile::rename(moved, image));
    QVERIFY(select("Pictures", "photo.jpg"));
    QCOMPARE(shown(*m_view), QStringLiteral("picture 313x235"));
    QVERIFY(m_view->Preview()->UnreadableReason().isEmpty());
    QVERIFY(m_view->PreviewImageLabel->toolTip().isEmpty());
}

void TestFilePreview::sourceHoldsAnotherVolume()
{
    // The image overwritten in place by another volume of the same size (its
    // header's creation date differs): the previews refuse it as Recover
    // does, instead of showing the other volume's bytes.
    const QString image = QFile::decodeName(m_view->ListingSourcePath());
    QFile file(image);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 created = 1024 + 16;
    QVERIFY(file.seek(created));
    const QByteArray original = file.read(4);
    QByteArray other = original;
    other[3] = char(other[3] ^ 0x5A);
    QVERIFY(file.seek(created) && file.write(other) == 4 && file.flush());
    for (const char *name : {"photo.jpg", "notes.h"}) {
        QVERIFY(select(QString::fromLatin1(name) == QLatin1String("notes.h") ? "Text" : "Pictures",
                       QString::fromLatin1(name)));
        const QString reason = m_view->Preview()->UnreadableReason();
        QVERIFY2(reason.contains(QLatin1String("does not hold the volume that was scanned")), qPrintable(reason));
        QVERIFY(m_view->HexView->isHidden() && m_view->PreviewTextView->isHidden());
    }
    QVERIFY(file.seek(created) && file.write(original) == 4 && file.flush());
    file.close();
    QVERIFY(select("Pictures", "photo.jpg"));
    QCOMPARE(shown(*m_view), QStringLiteral("picture 313x235"));
    QVERIFY(m_view->Preview()->UnreadableReason().isEmpty());
}

void TestFilePreview::rawFinds_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("expected");
    // Pictures above 515 x 245 fit into 515 x 245.
    QTest::newRow("JPEG") << "jpeg" << "JPEG" << "picture 326x245";
    QTest::newRow("PNG of 515 x 245") << "png" << "PNG" << "picture 515x245";
    QTest::newRow("GIF of 516 x 100") << "gif" << "GIF" << "picture 515x99";
    QTest::newRow("BMP") << "bmp" << "BMP" << "picture 200x100";
    QTest::newRow("TIFF") << "tiff" << "TIFF" << "picture 96x64";
    // Camera RAW finds show their embedded preview JPEG.
    QTest::newRow("PEF") << "pef" << "PEF" << "picture 160x120";
    QTest::newRow("MRW, its preview's first byte restored") << "mrw" << "MRW" << "picture 160x120";
}

void TestFilePreview::rawFinds()
{
    QFETCH(QString, label);
    QFETCH(QString, extension);
    rawView();
    const QString name = QStringLiteral("%1.%2").arg(m_rawSectors.value(label)).arg(extension);
    QVERIFY2(selectRaw(name), qPrintable(name));
    QTEST(shown(*m_rawView), "expected");
}

void TestFilePreview::rawNameRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a .c name is text") << "report.c" << "text" << "text";
    QTest::newRow(".html is text") << "page.html" << "text" << "text";
    QTest::newRow(".cr2 is no text: not a picture, hex") << "image.cr2" << "filler" << "hex";
    QTest::newRow(".crw likewise") << "image.crw" << "filler" << "hex";
    QTest::newRow("photo.MRW: first byte 0xFF") << "photo.MRW" << "mrwPreview" << "picture 160x120";
    QTest::newRow("photo.mrw: the suffix test is exact") << "photo.mrw" << "mrwPreview" << "hex";
    QTest::newRow(".kdc: to 100 high") << "shot.kdc" << "jpeg" << "picture 133x100";
    QTest::newRow("a picture whatever its name") << "noname" << "jpeg" << "picture 326x245";
    QTest::newRow(".mov: media preview") << "clip.mov" << "jpeg" << "media";
    QTest::newRow(".aiff: media preview") << "tune.aiff" << "jpeg" << "media";
    QTest::newRow(".mid is no audio here: hex") << "tune.mid" << "filler" << "hex";
}

void TestFilePreview::rawNameRules()
{
    QFETCH(QString, name);
    QFETCH(QString, region);
    QFileView &view = rawView();

    // A find of the given region in the JPEG folder, listed again.
    TREEITEM *folder = nullptr;
    for (TREEITEM *item : ResultItemSnapshot())
        if (item->info.kind == ItemKindFolder && TreeItemName(item).startsWith(QLatin1String("JPEG")))
            folder = item;
    QVERIFY(folder && folder->treeRow);
    ITEMINFO info{};
    info.kind = ItemKindFile;
    info.parentId = folder->info.itemId;
    info.checkState = CheckStateChecked;
    if (region == QLatin1String("mrwPreview")) {
        // The MRW find's own preview region.
        TREEITEM *mrw = nullptr;
        for (TREEITEM *item : ResultItemSnapshot())
            if (TreeItemName(item).endsWith(QLatin1String(".MRW")))
                mrw = item;
        QVERIFY(mrw);
        info.startSector = mrw->info.startSector;
        info.previewOffset = mrw->info.previewOffset;
        info.previewLength = mrw->info.previewLength;
        info.dataSize = mrw->info.dataSize;
    } else {
        info.startSector = m_rawSectors.value(region);
        info.dataSize = m_rawSizes.value(region);
        info.previewLength = uint32_t(info.dataSize);
    }
    static uint32_t nextId = 900000;
    info.itemId = ++nextId;
    AppendResultItem(info, name);
    view.OnRightTreeWidgetItemShow(folder->treeRow, 0);
    QTreeWidgetItem *row = RowNamed(view.FileFolderTree, name);
    QVERIFY(selectRow(view, row));
    QTEST(shown(view), "expected");
    if (shown(view) == QLatin1String("hex")) {
        QCOMPARE(view.HexView->Size(), info.dataSize);
        QCOMPARE(int(RawListing), 1);
    }
    if (region == QLatin1String("text") && shown(view) == QLatin1String("text"))
        QCOMPARE(view.PreviewTextView->toPlainText(), QStringLiteral("int main() { return 0; }\n"));
}

void TestFilePreview::rawRegionsAreRead()
{
    QFileView &view = rawView();
    TREEITEM *folder = nullptr;
    for (TREEITEM *item : ResultItemSnapshot())
        if (item->info.kind == ItemKindFolder && TreeItemName(item).startsWith(QLatin1String("JPEG")))
            folder = item;
    QVERIFY(folder);
    auto add = [&](const QString &name, uint64_t startSector, uint32_t offset, uint32_t length) {
        ITEMINFO info{};
        info.kind = ItemKindFile;
        info.parentId = folder->info.itemId;
        static uint32_t nextId = 800000;
        info.itemId = ++nextId;
        info.startSector = startSector;
        info.previewOffset = offset;
        info.previewLength = length;
        info.dataSize = length;
        AppendResultItem(info, name);
    };
    const uint64_t far = 0x100000010ULL;   // past 2^32 sectors
    add("far.bin", far, 700, 4096);
    add("capped.bin", 100, 0, uint32_t(FilePreview::PreviewSizeCap + 1));
    const uint32_t jpegSize = uint32_t(m_rawSizes.value("jpeg"));
    add("photo.iphoto", m_rawSectors.value("jpeg"), 0, jpegSize);
    add("shifted.jpg", m_rawSectors.value("jpeg") - 3, 3 * 512, jpegSize);
    view.OnRightTreeWidgetItemShow(folder->treeRow, 0);
    watchedPath = QFile::encodeName(path("raw.img"));
    SetSectorFaultHook(watchReads);

    // The region is read at 64-bit offsets: far past 2 TiB, not wrapped.
    QVERIFY(selectRow(view, RowNamed(view.FileFolderTree, "far.bin")));
    QCOMPARE(shown(view), QStringLiteral("hex"));
    // (The hex view shown before may paint its page meanwhile.)
    bool farRead = false;
    for (const auto &r : requestedReads())
        farRead = farRead || r.first == far * 512 + 700;
    QVERIFY(farRead);

    // A region above the size cap is not read: no picture, the hex view.
    clearRequested();
    QVERIFY(selectRow(view, RowNamed(view.FileFolderTree, "capped.bin")));
    QCOMPARE(shown(view), QStringLiteral("hex"));
    // Only what the hex view has drawn since: its first page, two sectors.
    for (const auto &r : requestedReads())
        QVERIFY(r.first >= 100 * 512 && r.first + r.second <= 102 * 512);

    // A picture preview offset within the find.
    QVERIFY(selectRow(view, RowNamed(view.FileFolderTree, "shifted.jpg")));
    QCOMPARE(shown(view), QStringLiteral("picture 326x245"));

    // An iPhoto name is not previewed: what was shown stays.
    clearRequested();
    QVERIFY(selectRow(view, RowNamed(view.FileFolderTree, "photo.iphoto")));
    QCOMPARE(shown(view), QStringLiteral("picture 326x245"));
    QCOMPARE(requestedBytes(), quint64(0));

    // An empty selection changes nothing in a raw listing.
    view.FileFolderTree->clearSelection();
    QCOMPARE(shown(view), QStringLiteral("picture 326x245"));
}

void TestFilePreview::rawSourceGone()
{
    QFileView &view = rawView();
    const QString image = QFile::decodeName(view.ListingSourcePath());
    QVERIFY(QFile::rename(image, path("raw-moved.img")));
    const QString name = QStringLiteral("%1.JPEG").arg(m_rawSectors.value("jpeg"));
    QVERIFY(selectRaw(name));
    QVERIFY(view.Preview()->UnreadableReason().contains(QLatin1String("is no longer there")));
    QVERIFY(view.HexView->isHidden() && !view.PreviewImageLabel->isHidden());
    QVERIFY(QFile::rename(path("raw-moved.img"), image));
    QVERIFY(selectRaw(name));
    QCOMPARE(shown(view), QStringLiteral("picture 326x245"));
}

QTEST_MAIN(TestFilePreview)
#include "tst_filepreview.moc"
