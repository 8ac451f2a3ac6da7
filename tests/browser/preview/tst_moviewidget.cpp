// The movie view: loads through a fake player (what counts as failed, a null
// and an empty path, a load that never ends, the control bar and its
// property), then through the real Qt Multimedia player with the ffmpeg
// backend, offscreen: a WAV made by sox, an MP4 made by ffmpeg, a text file
// named .mp3, a failed load followed by a good one, and playing a file that
// was deleted once it had loaded (as the preview deletes its copies).

#include "fakemovieplayer.h"
#include "mediafixtures.h"
#include "rawpicturegen.h"

#include "browser/preview/movieplayer.h"
#include "browser/preview/moviewidget.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

class TestMovieWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loads_data();
    void loads();
    void nullAndEmptyPaths();
    void loadThatNeverEnds();
    void loadInsideALoad();
    void controlBar();

    void ffmpegLoads_data();
    void ffmpegLoads();
    void ffmpegFailedThenGood();
    void ffmpegPlaysADeletedCopy();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Loads with the real player: the widget made anew for each test.
    MovieWidget *realWidget();

    QTemporaryDir m_dir;
    QWidget *m_panel = nullptr;
    MovieWidget *m_widget = nullptr;
};

void TestMovieWidget::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString missing = mediafix::MissingTool({"sox", "ffmpeg"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    QString error;
    QVERIFY2(mediafix::Run(m_dir.path(), "sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", "tone.wav", "synth", "2",
                                                 "sine", "440"}, &error),
             qPrintable(error));
    QVERIFY2(mediafix::MakeTestMovie(m_dir.path(), QStringLiteral("clip.mp4"), 2, &error), qPrintable(error));
    QVERIFY(rawpic::WriteFileBytes(path("notes.mp3"), "These are notes, not a song.\n"));
    m_panel = new QWidget;
    m_panel->resize(521, 241);
    m_panel->show();
}

void TestMovieWidget::init()
{
    FakeMoviePlayer::Install();
    FakeMoviePlayer::counts() = {};
    FakeMoviePlayer::finish() = FakeMoviePlayer::Finish::AtOnce;
    m_widget = new MovieWidget(m_panel, nullptr);
}

void TestMovieWidget::cleanup()
{
    delete m_widget;
    m_widget = nullptr;
    SetMoviePlayerFactory({});
    FakeMoviePlayer::duringLoad() = {};
    MovieWidget::LoadWaitMs = 5000;
}

MovieWidget *TestMovieWidget::realWidget()
{
    delete m_widget;
    SetMoviePlayerFactory({});
    m_widget = new MovieWidget(m_panel, nullptr);
    return m_widget;
}

void TestMovieWidget::loads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("later");
    QTest::addColumn<int>("failed");
    QTest::newRow("WAV") << "tone.wav" << false << 0;
    QTest::newRow("MP4, loaded from the event loop") << "clip.mp4" << true << 0;
    QTest::newRow("a text named .mp3") << "notes.mp3" << false << 1;
    QTest::newRow("a text, failing from the event loop") << "notes.mp3" << true << 1;
    QTest::newRow("a missing file") << "missing.wav" << false << 1;
}

void TestMovieWidget::loads()
{
    QFETCH(QString, file);
    QFETCH(bool, later);
    QFETCH(int, failed);
    if (later)
        FakeMoviePlayer::finish() = FakeMoviePlayer::Finish::Later;
    MovieLoadFailed = failed ? 0 : 1;   // the opposite before
    m_widget->resize(350, 15);
    m_widget->loadMovie(path(file));
    // The load has ended when loadMovie returns.
    QCOMPARE(int(MovieLoadFailed), failed);
    QCOMPARE(FakeMoviePlayer::counts().loads, 1);
    QCOMPARE(FakeMoviePlayer::counts().paths, QStringList{path(file)});
    const auto state = m_widget->Player()->State();
    QCOMPARE(state, MovieLoadFailed ? MoviePlayer::LoadState::Empty : MoviePlayer::LoadState::Loaded);
    // The controls work only for something loaded; the widget is at its
    // size hint until its caller lays it out.
    QCOMPARE(m_widget->PlayButton()->isEnabled(), MovieLoadFailed == 0);
    QCOMPARE(m_widget->size(), QSize(300, 220));
}

void TestMovieWidget::nullAndEmptyPaths()
{
    m_widget->loadMovie(path("tone.wav"));
    QCOMPARE(int(MovieLoadFailed), 0);
    m_widget->resize(350, 15);
    // A null path changes nothing at all.
    MovieLoadFailed = 0;
    m_widget->loadMovie(QString());
    QCOMPARE(int(MovieLoadFailed), 0);
    MovieLoadFailed = 1;
    m_widget->loadMovie(QString());
    QCOMPARE(int(MovieLoadFailed), 1);
    QCOMPARE(m_widget->size(), QSize(350, 15));
    QCOMPARE(m_widget->Player()->State(), MoviePlayer::LoadState::Loaded);
    // An empty one is a failed load: the view is emptied, the player not asked.
    m_widget->loadMovie(QString::fromLatin1(""));
    QCOMPARE(int(MovieLoadFailed), 1);
    QCOMPARE(m_widget->Player()->State(), MoviePlayer::LoadState::Empty);
    QCOMPARE(FakeMoviePlayer::counts().loads, 1);
    // And a playable file afterwards loads again.
    m_widget->loadMovie(path("clip.mp4"));
    QCOMPARE(int(MovieLoadFailed), 0);
}

void TestMovieWidget::loadThatNeverEnds()
{
    FakeMoviePlayer::finish() = FakeMoviePlayer::Finish::Never;
    MovieWidget::LoadWaitMs = 50;
    QElapsedTimer timer;
    timer.start();
    m_widget->loadMovie(path("tone.wav"));
    QVERIFY(timer.elapsed() < 3000);
    QCOMPARE(int(MovieLoadFailed), 1);
    QCOMPARE(m_widget->Player()->State(), MoviePlayer::LoadState::Empty);
    QVERIFY(!m_widget->IsLoading());

    // PauseMovie ends a wait at once (the view is about to go).
    MovieWidget::LoadWaitMs = 60000;
    FakeMoviePlayer::duringLoad() = [this] { m_widget->PauseMovie(); };
    timer.restart();
    m_widget->loadMovie(path("tone.wav"));
    QVERIFY(timer.elapsed() < 30000);
    QVERIFY(!m_widget->IsLoading());
}

void TestMovieWidget::loadInsideALoad()
{
    // A second load asked for while the first waits: the second one decides
    // and the first returns without waiting any longer.
    FakeMoviePlayer::finish() = FakeMoviePlayer::Finish::Never;
    MovieWidget::LoadWaitMs = 60000;
    FakeMoviePlayer::duringLoad() = [this] {
        FakeMoviePlayer::finish() = FakeMoviePlayer::Finish::AtOnce;
        m_widget->loadMovie(path("notes.mp3"));
    };
    QElapsedTimer timer;
    timer.start();
    m_widget->loadMovie(path("tone.wav"));
    QVERIFY(timer.elapsed() < 30000);
    QCOMPARE(FakeMoviePlayer::counts().loads, 2);
    QCOMPARE(int(MovieLoadFailed), 1);
    QVERIFY(!m_widget->IsLoading());
}

void TestMovieWidget::controlBar()
{
    m_widget->show();
    m_widget->loadMovie(path("clip.mp4"));
    m_widget->resize(350, 225);
    MoviePlayer *player = m_widget->Player();
    QWidget *bar = m_widget->PlayButton()->parentWidget();
    QCOMPARE(bar->geometry(), QRect(0, 210, 350, 15));
    QCOMPARE(player->VideoWidget()->geometry(), QRect(0, 0, 350, 210));
    QCOMPARE(m_widget->TimeLabel()->text(), QStringLiteral("0:00 / 0:03"));

    m_widget->PlayButton()->click();
    QVERIFY(player->IsPlaying());
    m_widget->PlayButton()->click();
    QVERIFY(!player->IsPlaying());
    emit m_widget->PositionSlider()->sliderMoved(1500);
    QCOMPARE(player->Position(), qint64(1500));
    QCOMPARE(m_widget->TimeLabel()->text(), QStringLiteral("0:01 / 0:03"));
    m_widget->PlayButton()->click();
    m_widget->PauseMovie();
    QVERIFY(!player->IsPlaying());

    // The property hides the bar and gives the picture the whole widget.
    QVERIFY(m_widget->property("nativeControlsVisible").toBool());
    QVERIFY(m_widget->setProperty("nativeControlsVisible", false));
    QCOMPARE(m_widget->property("nativeControlsVisible").toBool(), false);
    QVERIFY(bar->isHidden());
    QCOMPARE(player->VideoWidget()->geometry(), QRect(0, 0, 350, 225));
    m_widget->setNativeControlsVisible(true);
    QVERIFY(!bar->isHidden());
    // As thin as a controller bar: the bar alone.
    m_widget->resize(350, 15);
    QCOMPARE(bar->geometry(), QRect(0, 0, 350, 15));
    QCOMPARE(player->VideoWidget()->height(), 0);
}

// ---------------------------------------------------------------------------
// Qt Multimedia with the ffmpeg backend

void TestMovieWidget::ffmpegLoads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("failed");
    QTest::newRow("WAV by sox") << "tone.wav" << 0;
    QTest::newRow("MP4 by ffmpeg") << "clip.mp4" << 0;
    // The backend says LoadedMedia after its error for this one.
    QTest::newRow("a text named .mp3") << "notes.mp3" << 1;
    QTest::newRow("a missing file") << "missing.mp3" << 1;
}

void TestMovieWidget::ffmpegLoads()
{
    QFETCH(QString, file);
    MovieWidget *widget = realWidget();
    QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), QByteArray("ffmpeg"));
    QElapsedTimer timer;
    timer.start();
    widget->loadMovie(path(file));
    qInfo("loaded in %lld ms", timer.elapsed());
    QTEST(int(MovieLoadFailed), "failed");
    if (MovieLoadFailed == 0) {
        QCOMPARE(widget->Player()->State(), MoviePlayer::LoadState::Loaded);
        QTRY_VERIFY(qAbs(widget->Player()->Duration() - 2000) < 200);
    }
}

void TestMovieWidget::ffmpegFailedThenGood()
{
    MovieWidget *widget = realWidget();
    widget->show();
    for (int i = 0; i < 2; ++i) {
        widget->loadMovie(path("notes.mp3"));
        QCOMPARE(int(MovieLoadFailed), 1);
    }
    widget->loadMovie(path("clip.mp4"));
    QCOMPARE(int(MovieLoadFailed), 0);
    widget->resize(350, 225);
    widget->PlayButton()->click();
    QTRY_VERIFY(widget->Player()->Position() > 200);
    // Stopping the playing movie must not pass for the next file's load.
    widget->loadMovie(path("notes.mp3"));
    QCOMPARE(int(MovieLoadFailed), 1);
    widget->loadMovie(path("clip.mp4"));
    QCOMPARE(int(MovieLoadFailed), 0);
    widget->PlayButton()->click();
    QTRY_VERIFY(widget->Player()->IsPlaying());
    widget->loadMovie(QString::fromLatin1(""));
    QCOMPARE(int(MovieLoadFailed), 1);
    QVERIFY(!widget->Player()->IsPlaying());
}

void TestMovieWidget::ffmpegPlaysADeletedCopy()
{
    // Without an audio device the sound is left out; with one, it plays.
    qInfo("audio outputs: %lld", qlonglong(QMediaDevices::audioOutputs().size()));
    for (const char *name : {"clip.mp4", "tone.wav"}) {
        const QString copy = path(QStringLiteral("copy-") + QLatin1String(name));
        QFile::remove(copy);
        QVERIFY(QFile::copy(path(name), copy));
        MovieWidget *widget = realWidget();
        widget->show();
        widget->resize(350, 225);
        widget->loadMovie(copy);
        QCOMPARE(int(MovieLoadFailed), 0);
        QVERIFY(QFile::remove(copy));
        widget->PlayButton()->click();
        QTRY_VERIFY(widget->Player()->IsPlaying());
        if (QLatin1String(name) == QLatin1String("clip.mp4"))
            QTRY_VERIFY(widget->Player()->Position() > 300);
        QTest::qWait(200);
        widget->PauseMovie();
        QVERIFY(!widget->Player()->IsPlaying());
    }
}

QTEST_MAIN(TestMovieWidget)
#include "tst_moviewidget.moc"
