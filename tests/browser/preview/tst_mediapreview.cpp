// The audio and movie preview of a result window, with a fake player that
// counts its loads: a Quick Recovery of a generated HFS+ volume holding a WAV
// made by sox, an MP4 made by ffmpeg, a text named .mp3 and other files, and
// a Deleted File Recovery of an image holding the same WAV and MP4. The
// copies' bytes and caps, their names and folder, the layouts and the loads
// that follow one another, and that no copy is ever left behind: after a
// load, a stop, a full folder, a selection changed during a load, during
// the copy (made off the GUI thread) or once it is made but not yet loaded,
// or the window going away. Last, Qt Multimedia's player: readied off the
// window's thread once a window is made, and playing the first song and
// movie after that.

#include "eventwait.h"
#include "fakemovieplayer.h"
#include "filesizelimit.h"
#include "hfsgen.h"
#include "mediafixtures.h"
#include "quickscan.h"
#include "rawfixtures.h"
#include "resultwindow.h"

#include "browser/preview/filepreview.h"
#include "browser/preview/mediapreview.h"
#include "browser/preview/movieplayer.h"
#include "browser/preview/previewworker.h"
#include "browser/preview/moviewidget.h"
#include "browser/preview/previewtextedit.h"
#include "browser/preview/qhexviewer.h"
#include "browser/qfileview.h"
#include "gui/qlogreport.h"
#include "gui/scriptedprompts.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "platform/savedfiles.h"
#include "raw/rawglobals.h"

#include <QDir>
#include <QLabel>
#include <QSemaphore>
#include <QRegularExpression>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

using resultwindow::RowNamed;

namespace {

bool stopOnRead(const char *, uint64_t, uint64_t, uint64_t *)
{
    AbortRequested = 1;
    return false;
}

// A read of the copy held on the preview's thread until the test lets it go.
std::atomic<bool> holdNextRead{false};
std::atomic<bool> readHeld{false};
std::atomic<bool> readHeldTooLong{false};
QSemaphore releaseRead;
bool holdRead(const char *, uint64_t, uint64_t, uint64_t *)
{
    if (holdNextRead.exchange(false)) {
        readHeld = true;
        if (!releaseRead.tryAcquire(1, 10000))
            readHeldTooLong = true;
    }
    return false;
}

// The preview copies in the program's temporary folder.
QStringList copiesLeft()
{
    const QString folder = PrivateTemporaryFolder();
    if (folder.isEmpty())
        return {QStringLiteral("(no temporary folder)")};
    return QDir(folder).entryList({QLatin1String(MediaPreview::CopyNamePrefix) + QLatin1Char('*')},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

bool pictureIs(const QLabel *label, const char *resource)
{
    return label->pixmap().toImage() == QPixmap(QLatin1String(resource)).toImage();
}

// How the media panel is laid out: "audio", "audio failed", "movie",
// "movie failed", "no movie view", or what else it shows.
QString layout(QFileView &view)
{
    if (!view.HexView->isHidden())
        return QStringLiteral("hex");
    MovieWidget *movie = view.MovieView;
    if (!movie)
        return QStringLiteral("no movie view");
    if (view.MediaPanel->isHidden() || movie->isHidden() || !view.PreviewImageLabel->isHidden()
        || !view.PreviewTextView->isHidden())
        return QStringLiteral("media panel hidden");
    const QRect g = movie->geometry();
    const QLabel *picture = view.MediaPictureLabel;
    const bool audioPicture = !picture->isHidden() && pictureIs(picture, ":/images/img_Audio.png");
    const bool noPreview = !picture->isHidden() && pictureIs(picture, ":/images/img_AudioNoPreview.png");
    if (g == QRect(60, 210, 350, 15) && (audioPicture || noPreview))
        return noPreview ? QStringLiteral("audio failed") : QStringLiteral("audio");
    if (g == QRect(60, 5, 350, 225) && picture->isHidden() && movie->nativeControlsVisible())
        return QStringLiteral("movie");
    if (g == QRect(60, 225, 350, 5) && noPreview)
        return QStringLiteral("movie failed");
    return QStringLiteral("geometry %1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

} // namespace

class TestMediaPreview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void catalogCopies_data();
    void catalogCopies();
    void copyNames_data();
    void copyNames();
    void layouts_data();
    void layouts();
    void stopLeavesNoCopy_data();
    void stopLeavesNoCopy();
    void fullFolderLeavesNoCopy();
    void selectionChangedDuringLoad_data();
    void selectionChangedDuringLoad();
    void copyStoppedByANewerSelection_data();
    void copyStoppedByANewerSelection();
    void closedWindowEndsThePlayer();
    void windowDeletedWhileCopying_data();
    void windowDeletedWhileCopying();

    void rawCopies_data();
    void rawCopies();
    void rawLayouts();
    void rawStopLeavesNoCopy();
    void leavingTheResultsEndsThePlayer();
    void playerWarmedUpOffTheWindowsThread();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QFileView &view() { return m_rawView ? *m_rawView : *m_view; }
    // The row of name in the listed folder, made the current row (so
    // previewed).
    QTreeWidgetItem *select(const QString &name);
    // The bytes of a file on the volume or in the image.
    QByteArray bytesOf(const QString &name) const { return m_files.value(name); }
    QFileView &rawView();
    void listMediaFolder();

    QTemporaryDir m_dir;
    QHash<QString, QByteArray> m_files;   // name -> bytes
    DRIVEINFO *m_volume = nullptr;
    QFileView *m_view = nullptr;
    QLogReport *m_log = nullptr;
    ScopedScriptedPrompts *m_prompts = nullptr;

    QFileView *m_rawView = nullptr;
    rawfix::SparseImage *m_image = nullptr;
    DRIVEINFO m_imageRecord{};
    QHash<QString, QString> m_rawNames;   // fixture name -> the find's name
};

void TestMediaPreview::initTestCase()
{
    Q_INIT_RESOURCE(images);
    QVERIFY(m_dir.isValid());
    const QString missing = mediafix::MissingTool({"sox", "ffmpeg"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    FakeMoviePlayer::Install();
    m_log = new QLogReport;
    LogReportWindow = m_log;
    m_prompts = new ScopedScriptedPrompts;

    // A WAV above the 2 MiB cap, a short MP4 with pictures and sound.
    QString error;
    QVERIFY2(mediafix::Run(m_dir.path(), "sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "tone.wav", "synth", "14",
                                                 "sine", "440"}, &error),
             qPrintable(error));
    QVERIFY2(mediafix::MakeTestMovie(m_dir.path(), QStringLiteral("clip.mp4"), 2, &error), qPrintable(error));
    const QByteArray wav = mediafix::ReadAll(path("tone.wav"));
    const QByteArray mp4 = mediafix::ReadAll(path("clip.mp4"));
    QVERIFY(uint64_t(wav.size()) > MediaPreview::OtherCopyCap);
    QVERIFY(mp4.mid(4, 4) == "ftyp");

    m_files = {
        {"tone.wav", wav},
        {"fragmented.wav", wav},
        {"clip.mp4", mp4},
        {"clip2.mp4", mp4},
        {"big.mov", hfsgen::PatternBytes(int(MediaPreview::MovieCopyCap + 300000), 5)},
        {"notes.mp3", "These are notes, not a song.\n"},
        {"broken.mp4", "Not a movie either.\n"},
        {"empty.wav", QByteArray()},
        {"data.bin", hfsgen::PatternBytes(3000, 9)},
    };
    hfsgen::VolumePlan plan;
    plan.volumeName = QStringLiteral("Media");
    plan.totalBytes = 40ull << 20;
    plan.blockSize = 4096;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        hfsgen::Entry e;
        e.path = QStringLiteral("/Media/") + it.key();
        e.data = it.value();
        // Past eight extents the rest are in the extents-overflow file.
        e.dataFragments = it.key() == QLatin1String("fragmented.wav") ? 12 : it.key() == QLatin1String("tone.wav") ? 3 : 1;
        plan.entries << e;
    }
    QVERIFY2(hfsgen::WriteVolume(plan, path("media.img"), 0, nullptr, &error), qPrintable(error));

    resultwindow::ResetScanFlags();
    ClearResultItemList();
    m_volume = quickscan::WholeFileVolume(path("media.img"), false);
    m_view = new QFileView;
    QVERIFY(resultwindow::RunQuickRecovery(*m_view, m_volume));
    listMediaFolder();
    QVERIFY(RowNamed(m_view->FileFolderTree, "tone.wav"));
}

void TestMediaPreview::listMediaFolder()
{
    QTreeWidgetItem *folder = RowNamed(view().FolderTree, m_rawView ? QString() : QStringLiteral("Media"));
    if (m_rawView) {
        // The raw listing's finds lie in one folder per format: the WAV's
        // and the MP4's are listed as they are selected.
        return;
    }
    QVERIFY(folder);
    view().OnRightTreeWidgetItemShow(folder, 0);
}

void TestMediaPreview::init()
{
    AbortRequested = 0;
    WorkerBusy = 0;
    if (!m_rawView) {
        HfsListing = 1;
        RawListing = 0;
    } else {
        HfsListing = 0;
        RawListing = 1;
    }
    FakeMoviePlayer::finish() = FakeMoviePlayer::Finish::AtOnce;
    FakeMoviePlayer::duringLoad() = {};
    holdNextRead = false;
    readHeld = false;
    readHeldTooLong = false;
    // Each test from a preview without a movie view.
    if (m_view || m_rawView) {
        view().Preview()->Media().RemoveMovieView();
        view().FileFolderTree->clearSelection();
    }
    AudioLayoutShown = 0;
    FakeMoviePlayer::counts().loads = 0;
    FakeMoviePlayer::counts().paths.clear();
    FakeMoviePlayer::counts().sizes.clear();
}

void TestMediaPreview::cleanup()
{
    // A read a failed test left held goes on.
    if (readHeld)
        releaseRead.release();
    if (m_view || m_rawView)
        view().Preview()->Worker().WaitForIdle();
    releaseRead.tryAcquire(releaseRead.available());
    SetSectorFaultHook(nullptr);
    AbortRequested = 0;
    // Never a copy left behind.
    QCOMPARE(copiesLeft(), QStringList());
}

void TestMediaPreview::cleanupTestCase()
{
    delete m_view;
    delete m_rawView;
    ClearResultItemList();
    FreeDriveRecord(m_volume);
    delete m_image;
    delete m_prompts;
    LogReportWindow = nullptr;
    delete m_log;
    SetMoviePlayerFactory({});
}

QTreeWidgetItem *TestMediaPreview::select(const QString &name)
{
    QFileView &v = view();
    QTreeWidget *list = v.FileFolderTree;
    const QString shown = m_rawView ? m_rawNames.value(name, name) : name;
    QTreeWidgetItem *row = RowNamed(list, shown);
    if (!row && m_rawView) {
        // The format folder of the find, listed first: the listing makes
        // its first row the current one, which previews it.
        uint32_t parentId = 0;
        for (const TREEITEM *item : ResultItemSnapshot())
            if (TreeItemName(item) == shown)
                parentId = item->info.parentId;
        for (QTreeWidgetItemIterator it(v.FolderTree); *it && parentId; ++it) {
            if ((*it)->text(1).toUInt() == parentId) {
                v.OnRightTreeWidgetItemShow(*it, 0);
                row = RowNamed(list, shown);
                break;
            }
        }
        if (row && list->currentItem() == row)
            return resultwindow::WaitForPreview(v) ? row : nullptr;
    }
    if (!row)
        return nullptr;
    // The same row again: a fresh selection, so that it is previewed anew.
    if (list->currentItem() == row)
        list->clearSelection();
    list->setCurrentItem(row);
    // The copy is made off the GUI thread; the player loads it after.
    return resultwindow::WaitForPreview(v) ? row : nullptr;
}

void TestMediaPreview::catalogCopies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint64>("copied");
    QTest::newRow("WAV above the cap: its first 2 MiB") << "tone.wav" << quint64(MediaPreview::OtherCopyCap);
    QTest::newRow("WAV in twelve extents") << "fragmented.wav" << quint64(MediaPreview::OtherCopyCap);
    QTest::newRow("MP4 below the cap: whole") << "clip.mp4" << quint64(bytesOf("clip.mp4").size());
    QTest::newRow("MOV above the cap: its first 10 MiB") << "big.mov" << quint64(MediaPreview::MovieCopyCap);
}

void TestMediaPreview::catalogCopies()
{
    QFETCH(QString, name);
    QFETCH(quint64, copied);
    QTreeWidgetItem *row = RowNamed(m_view->FileFolderTree, name);
    QVERIFY(row);
    MediaPreview &media = m_view->Preview()->Media();
    const QString copy = media.MakeMediaPreviewCopy(row);
    QVERIFY(!copy.isEmpty());
    QCOMPARE(mediafix::ReadAll(copy), bytesOf(name).left(qsizetype(copied)));
    media.RemovePreviewCopy();
    QVERIFY(!QFile::exists(copy));
}

void TestMediaPreview::copyNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");
    // Only the extension of a recovered name is used, and only when it is
    // letters and digits.
    QTest::newRow("climbing out") << "../../escape.wav" << ".wav";
    QTest::newRow("a slash") << "songs/evil.mp3" << ".mp3";
    QTest::newRow("capitals") << "TUNE.WAV" << ".WAV";
    QTest::newRow("no extension") << "tune" << "";
    QTest::newRow("a space in it") << "tune.w av" << "";
    QTest::newRow("a long one") << "tune.wavewavewave" << "";
    QTest::newRow("a link's name") << "tune.wav/../../../tmp/x" << "";
}

void TestMediaPreview::copyNames()
{
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    // A catalog item of that name holding tone.wav's data.
    const TREEITEM *tone = QFileView::ItemOfRow(RowNamed(m_view->FileFolderTree, "tone.wav"));
    QVERIFY(tone);
    ITEMINFO info = tone->info;
    static uint32_t nextId = 700000;
    info.itemId = ++nextId;
    TREEITEM *item = AppendResultItem(info, name);
    QVERIFY(item);
    QTreeWidgetItem row;
    row.setText(0, name);
    row.setText(3, QString::number(info.itemId));
    QFileView::SetItemOfRow(&row, item);

    MediaPreview &media = m_view->Preview()->Media();
    const QString copy = media.MakeMediaPreviewCopy(&row);
    const QFileInfo file(copy);
    QCOMPARE(file.absolutePath(), QFileInfo(PrivateTemporaryFolder()).absoluteFilePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^preview-[A-Za-z0-9]{6}") + QRegularExpression::escape(suffix)
                                + QLatin1Char('$'))
                 .match(file.fileName())
                 .hasMatch(),
             qPrintable(file.fileName()));
    QCOMPARE(mediafix::ReadAll(copy), bytesOf("tone.wav").left(int(MediaPreview::OtherCopyCap)));
    // Owner only, in a folder of the owner only.
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    media.RemovePreviewCopy();
}

void TestMediaPreview::layouts_data()
{
    QTest::addColumn<QStringList>("selections");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("loads");
    QTest::addColumn<int>("audioLayoutShown");
    auto row = [](const char *tag, const QStringList &selections, const char *expected, int loads, int shown) {
        QTest::newRow(tag) << selections << QString::fromLatin1(expected) << loads << shown;
    };
    row("a song", {"tone.wav"}, "audio", 1, 1);
    row("a movie", {"clip.mp4"}, "movie", 1, 0);
    // After the audio layout a movie that loads is loaded once more.
    row("a song, then a movie", {"tone.wav", "clip.mp4"}, "movie", 3, 0);
    row("a song, then two movies", {"tone.wav", "clip.mp4", "clip2.mp4"}, "movie", 4, 0);
    row("a movie, then a song", {"clip.mp4", "tone.wav"}, "audio", 2, 1);
    row("a text named .mp3", {"notes.mp3"}, "audio failed", 1, 1);
    row("a failed movie", {"broken.mp4"}, "movie failed", 1, 1);
    row("a failed movie, then a good one", {"broken.mp4", "clip.mp4"}, "movie", 3, 0);
    // An empty file is neither copied nor loaded.
    row("an empty song", {"empty.wav"}, "audio failed", 0, 1);
    row("a song, then an empty one", {"tone.wav", "empty.wav"}, "audio failed", 1, 1);
    // Any other preview removes the movie view.
    row("a movie, then another file", {"clip.mp4", "data.bin"}, "hex", 1, 0);
}

void TestMediaPreview::layouts()
{
    QFETCH(QStringList, selections);
    QFETCH(int, loads);
    const int made = FakeMoviePlayer::counts().made;
    for (const QString &name : selections) {
        QVERIFY2(select(name), qPrintable(name));
        QCOMPARE(copiesLeft(), QStringList());
    }
    QTEST(layout(*m_view), "expected");
    QCOMPARE(FakeMoviePlayer::counts().loads, loads);
    QTEST(int(AudioLayoutShown), "audioLayoutShown");
    // One movie view for media previews that follow one another.
    const QString last = selections.last();
    QCOMPARE(FakeMoviePlayer::counts().made - made, 1);
    QCOMPARE(FakeMoviePlayer::counts().alive, last == QLatin1String("data.bin") ? 0 : 1);
    // The player got the copy whole: the first bytes up to the cap.
    for (int i = 0; i < FakeMoviePlayer::counts().sizes.size(); ++i)
        QVERIFY(FakeMoviePlayer::counts().sizes.at(i) > 0);
    if (last == QLatin1String("tone.wav"))
        QCOMPARE(FakeMoviePlayer::counts().sizes.last(), qint64(MediaPreview::OtherCopyCap));
    if (layout(*m_view) == QLatin1String("movie")) {
        QCOMPARE(FakeMoviePlayer::counts().sizes.last(), qint64(bytesOf("clip.mp4").size()));
        // It plays.
        m_view->MovieView->PlayButton()->click();
        QVERIFY(m_view->MovieView->Player()->IsPlaying());
    }
}

void TestMediaPreview::stopLeavesNoCopy_data()
{
    QTest::addColumn<bool>("atEntry");
    QTest::newRow("stop requested before") << true;
    QTest::newRow("stop requested during the copy") << false;
}

void TestMediaPreview::stopLeavesNoCopy()
{
    QFETCH(bool, atEntry);
    MediaPreview &media = m_view->Preview()->Media();
    QTreeWidgetItem *row = RowNamed(m_view->FileFolderTree, "tone.wav");
    if (atEntry)
        AbortRequested = 1;
    else
        SetSectorFaultHook(stopOnRead);
    const QString copy = media.MakeMediaPreviewCopy(row);
    // Stopped before: nothing tried (a null path); during: no whole copy.
    QCOMPARE(copy.isNull(), atEntry);
    QVERIFY(copy.isEmpty());
    QCOMPARE(copiesLeft(), QStringList());

    AbortRequested = 0;
    if (atEntry)
        AbortRequested = 1;
    QVERIFY(select("tone.wav"));
    QCOMPARE(layout(*m_view), QStringLiteral("audio failed"));
    QCOMPARE(FakeMoviePlayer::counts().loads, 0);
}

void TestMediaPreview::fullFolderLeavesNoCopy()
{
    {
        const FileSizeLimit limit(8 * 1024);
        QVERIFY(limit.set);
        QVERIFY(select("tone.wav"));
        QCOMPARE(copiesLeft(), QStringList());
        QVERIFY(select("clip.mp4"));
        QCOMPARE(copiesLeft(), QStringList());
    }
    QCOMPARE(layout(*m_view), QStringLiteral("movie failed"));
    QCOMPARE(FakeMoviePlayer::counts().loads, 0);
    // With room again, it plays.
    QVERIFY(select("clip2.mp4"));
    QCOMPARE(layout(*m_view), QStringLiteral("movie"));
}

void TestMediaPreview::selectionChangedDuringLoad_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("loads");
    QTest::newRow("a song, then a movie") << "tone.wav" << "clip.mp4" << "movie" << 2;
    QTest::newRow("a movie, then a song") << "clip.mp4" << "tone.wav" << "audio" << 2;
    QTest::newRow("a movie, then another movie") << "clip.mp4" << "clip2.mp4" << "movie" << 2;
    QTest::newRow("a song, then another file") << "tone.wav" << "data.bin" << "hex" << 1;
}

void TestMediaPreview::selectionChangedDuringLoad()
{
    QFETCH(QString, first);
    QFETCH(QString, then);
    QFETCH(int, loads);
    // The player loads in the background; while the preview waits, the
    // selection changes: the newer preview is the one shown.
    FakeMoviePlayer::finish() = FakeMoviePlayer::Finish::Later;
    QTreeWidgetItem *next = RowNamed(m_view->FileFolderTree, then);
    QVERIFY(next);
    FakeMoviePlayer::duringLoad() = [this, next] {
        m_view->FileFolderTree->clearSelection();
        m_view->FileFolderTree->setCurrentItem(next);
    };
    QVERIFY(select(first));
    QVERIFY(!FakeMoviePlayer::duringLoad());   // the change was made
    QCOMPARE(m_view->FileFolderTree->currentItem(), next);
    QTEST(layout(*m_view), "expected");
    QCOMPARE(FakeMoviePlayer::counts().loads, loads);
    QCOMPARE(copiesLeft(), QStringList());
    // What the first preview set aside goes once nothing waits any more.
    QTRY_COMPARE(FakeMoviePlayer::counts().alive, then == QLatin1String("data.bin") ? 0 : 1);
    if (m_view->MovieView)
        QCOMPARE(m_view->MovieView->Player()->State(), MoviePlayer::LoadState::Loaded);
}

void TestMediaPreview::copyStoppedByANewerSelection_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("firstWhole");   // the first copy is made whole before the selection moves on
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("loads");
    QTest::newRow("a song, then a movie") << "tone.wav" << "clip.mp4" << false << "movie" << 1;
    QTest::newRow("a movie, then a song") << "clip.mp4" << "tone.wav" << false << "audio" << 1;
    QTest::newRow("a song, then another file") << "tone.wav" << "data.bin" << false << "hex" << 0;
    QTest::newRow("a song copied whole, then a movie") << "tone.wav" << "clip.mp4" << true << "movie" << 1;
    QTest::newRow("a song copied whole, then another file") << "tone.wav" << "data.bin" << true << "hex" << 0;
}

void TestMediaPreview::copyStoppedByANewerSelection()
{
    QFETCH(QString, first);
    QFETCH(QString, then);
    QFETCH(bool, firstWhole);
    QFETCH(int, loads);
    // The copy of the first file is made off the GUI thread; its first read
    // is held there. The window goes on meanwhile: it says what it reads,
    // and the selection moves on, shown while the first read is still held.
    // The first copy stops (or, made whole already, is never handed to the
    // player), is removed, and is never loaded.
    QTreeWidget *list = m_view->FileFolderTree;
    QTreeWidgetItem *firstRow = RowNamed(list, first);
    QTreeWidgetItem *thenRow = RowNamed(list, then);
    QVERIFY(firstRow && thenRow);
    SetSectorFaultHook(holdRead);
    holdNextRead = true;
    list->clearSelection();
    list->setCurrentItem(firstRow);
    QVERIFY(QTest::qWaitFor([] { return readHeld.load(); }, 10000));
    QVERIFY(m_view->Preview()->Pending());
    QCOMPARE(m_view->MediaPictureLabel->text(), FilePreview::ReadingText(first));
    QVERIFY(!m_view->MediaPictureLabel->isHidden());

    if (firstWhole) {
        // Made and closed; the window has not yet taken it.
        releaseRead.release();
        m_view->Preview()->Worker().WaitForIdle();
        QCOMPARE(copiesLeft().size(), 1);
        list->setCurrentItem(thenRow);
    } else {
        list->setCurrentItem(thenRow);
        QVERIFY(resultwindow::WaitForPreview(*m_view));
        QTEST(layout(*m_view), "expected");
        QVERIFY(!readHeldTooLong);
        releaseRead.release();
    }
    QVERIFY(resultwindow::WaitForPreview(*m_view));
    QVERIFY(WaitForPreviewThreads(10000));
    QCoreApplication::processEvents();
    QVERIFY(!readHeldTooLong);
    QTEST(layout(*m_view), "expected");
    QCOMPARE(FakeMoviePlayer::counts().loads, loads);
    QCOMPARE(copiesLeft(), QStringList());
}

void TestMediaPreview::closedWindowEndsThePlayer()
{
    QVERIFY(select("tone.wav"));
    m_view->MovieView->PlayButton()->click();
    QCOMPARE(FakeMoviePlayer::counts().alive, 1);
    delete m_view;
    m_view = nullptr;
    QCOMPARE(FakeMoviePlayer::counts().alive, 0);
}

void TestMediaPreview::windowDeletedWhileCopying_data()
{
    QTest::addColumn<bool>("copyWhole");
    QTest::newRow("the copy held in a read") << false;
    QTest::newRow("the copy made, not yet loaded") << true;
}

void TestMediaPreview::windowDeletedWhileCopying()
{
    QFETCH(bool, copyWhole);
    // A window deleted while its copy is held in a read: the deletion stops
    // the copy without waiting for it, and the copy removes what it wrote
    // once the read lets it go. Or deleted once the copy is made, before it
    // takes it. Either way no copy is left and nothing is loaded.
    m_view = new QFileView;
    QVERIFY(resultwindow::RunQuickRecovery(*m_view, m_volume));
    listMediaFolder();
    init();
    QTreeWidgetItem *row = RowNamed(m_view->FileFolderTree, "tone.wav");
    QVERIFY(row);
    SetSectorFaultHook(holdRead);
    holdNextRead = true;
    m_view->FileFolderTree->clearSelection();
    m_view->FileFolderTree->setCurrentItem(row);
    QVERIFY(QTest::qWaitFor([] { return readHeld.load(); }, 10000));
    if (copyWhole) {
        releaseRead.release();
        m_view->Preview()->Worker().WaitForIdle();
        QCOMPARE(copiesLeft().size(), 1);
    }
    std::thread release([copyWhole] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!copyWhole)
            releaseRead.release();
    });
    delete m_view;
    m_view = nullptr;
    release.join();
    QVERIFY(WaitForPreviewThreads(10000));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(copiesLeft(), QStringList());
    QCOMPARE(FakeMoviePlayer::counts().loads, 0);
    QCOMPARE(FakeMoviePlayer::counts().alive, 0);
}

// ---------------------------------------------------------------------------
// Deleted File Recovery

QFileView &TestMediaPreview::rawView()
{
    if (m_rawView)
        return *m_rawView;
    delete m_view;
    m_view = nullptr;
    ClearResultItemList();
    resultwindow::ResetScanFlags();
    HeaderFilePath = qEnvironmentVariable("MZ_RESOURCES_DIR") + QStringLiteral("/HeaderFile.cfg");
    m_image = new rawfix::SparseImage(path("raw.img"), 20000);
    const uint64_t wavSector = 100;
    const uint64_t mp4Sector = wavSector + uint64_t(bytesOf("tone.wav").size() + 511) / 512 + 16;
    if (!m_image->put(wavSector, bytesOf("tone.wav")) || !m_image->put(mp4Sector, bytesOf("clip.mp4")))
        qFatal("raw fixture not made");
    m_rawNames.insert("tone.wav", QStringLiteral("%1.WAV").arg(wavSector));
    m_rawNames.insert("clip.mp4", QStringLiteral("%1.MP4").arg(mp4Sector));
    m_imageRecord = m_image->record();
    m_rawView = new QFileView;
    if (!resultwindow::RunDeletedFileRecovery(*m_rawView, &m_imageRecord))
        qFatal("raw scan did not end");
    HfsListing = 0;
    RawListing = 1;
    return *m_rawView;
}

void TestMediaPreview::rawCopies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint64>("copied");
    QTest::newRow("WAV above the cap: its first 2 MiB") << "tone.wav" << quint64(MediaPreview::OtherCopyCap);
    QTest::newRow("MP4 below the cap: whole") << "clip.mp4" << quint64(bytesOf("clip.mp4").size());
}

void TestMediaPreview::rawCopies()
{
    QFETCH(QString, name);
    QFETCH(quint64, copied);
    rawView();
    init();
    QVERIFY2(select(name), qPrintable(m_rawNames.value(name)));
    QTreeWidgetItem *row = m_rawView->FileFolderTree->currentItem();
    MediaPreview &media = m_rawView->Preview()->Media();
    const QString copy = media.MakeRawMediaPreviewCopy(row);
    QVERIFY(!copy.isEmpty());
    QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(PrivateTemporaryFolder()).absoluteFilePath());
    QCOMPARE(mediafix::ReadAll(copy), bytesOf(name).left(qsizetype(copied)));
    // The raw writer makes the walked item the window's current one.
    QCOMPARE(m_rawView->CurrentResultItem(), QFileView::ItemOfRow(row));
    media.RemovePreviewCopy();
    QVERIFY(!QFile::exists(copy));
}

void TestMediaPreview::rawLayouts()
{
    QVERIFY(select("tone.wav"));
    QCOMPARE(layout(*m_rawView), QStringLiteral("audio"));
    QCOMPARE(FakeMoviePlayer::counts().sizes.last(), qint64(MediaPreview::OtherCopyCap));
    // Listing the movie's folder removes the movie view; the movie loads
    // twice after the audio layout.
    const int loads = FakeMoviePlayer::counts().loads;
    QVERIFY(select("clip.mp4"));
    QCOMPARE(layout(*m_rawView), QStringLiteral("movie"));
    QCOMPARE(FakeMoviePlayer::counts().loads - loads, 2);
    QCOMPARE(FakeMoviePlayer::counts().sizes.last(), qint64(bytesOf("clip.mp4").size()));
}

void TestMediaPreview::rawStopLeavesNoCopy()
{
    for (bool atEntry : {true, false}) {
        if (atEntry)
            AbortRequested = 1;
        else
            SetSectorFaultHook(stopOnRead);
        QVERIFY(select("tone.wav"));
        QCOMPARE(layout(*m_rawView), QStringLiteral("audio failed"));
        QCOMPARE(copiesLeft(), QStringList());
        QCOMPARE(FakeMoviePlayer::counts().loads, 0);
        SetSectorFaultHook(nullptr);
        AbortRequested = 0;
    }
}

void TestMediaPreview::leavingTheResultsEndsThePlayer()
{
    QVERIFY(select("clip.mp4"));
    m_rawView->MovieView->PlayButton()->click();
    QCOMPARE(FakeMoviePlayer::counts().alive, 1);
    // Home, not saving the scan information.
    m_prompts->answers = {QMessageBox::No};
    m_rawView->OnHome();
    QCOMPARE(FakeMoviePlayer::counts().alive, 0);
    QVERIFY(!m_rawView->MovieView);
}

void TestMediaPreview::playerWarmedUpOffTheWindowsThread()
{
    // The windows so far were made with the test's players in place: no
    // warm-up.
    QVERIFY(!MoviePlayerWarmUpState().started);
    // A new result window, with Qt Multimedia's player.
    SetMoviePlayerFactory({});
    delete m_rawView;
    m_rawView = nullptr;
    delete m_image;
    m_image = nullptr;
    rawView();
    const MoviePlayerWarmUp &state = MoviePlayerWarmUpState();
    QVERIFY(state.started);
    QTRY_VERIFY_WITH_TIMEOUT(state.done, 30000);
    QVERIFY(state.libraryLoaded);
    QVERIFY(state.libraryOffGuiThread);
    // The first song and the first movie after it play.
    QVERIFY(select("tone.wav"));
    QCOMPARE(layout(view()), QStringLiteral("audio"));
    QCOMPARE(int(MovieLoadFailed), 0);
    QVERIFY(select("clip.mp4"));
    QCOMPARE(layout(view()), QStringLiteral("movie"));
    QCOMPARE(int(MovieLoadFailed), 0);
    QVERIFY(view().MovieView->Player()->Duration() > 0);
}

QTEST_MAIN(TestMediaPreview)
#include "tst_mediapreview.moc"
