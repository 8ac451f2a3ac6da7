#include "browser/preview/qtmovieplayer.h"

#include "browser/preview/previewworker.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QPalette>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>
#include <functional>
#include <vector>

namespace {

MoviePlayerWarmUp &warmUp()
{
    static MoviePlayerWarmUp state;
    return state;
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// The parts that Qt ties to the thread that makes them, made in turns of
// their own on the GUI thread, the next once the event loop has run again.
void makeOnGuiThread(QObject *context, size_t step)
{
    MoviePlayerWarmUp &state = warmUp();
    const std::vector<std::pair<double MoviePlayerWarmUp::*, std::function<void()>>> steps = {
        // The backend's integration (its formats, and a watcher of the
        // camera devices, which lives on the thread that makes it).
        {&MoviePlayerWarmUp::backendMs, [] { QMediaFormat().supportedFileFormats(QMediaFormat::Decode); }},
        // The audio devices, which every load asks for.
        {&MoviePlayerWarmUp::audioDevicesMs, [] { QMediaDevices::defaultAudioOutput(); }},
        // A first player with its sound and picture outputs.
        {&MoviePlayerWarmUp::playerMs, [] {
             QMediaPlayer player;
             QAudioOutput audio;
             QVideoWidget video;
             player.setVideoOutput(&video);
             player.setVideoOutput(nullptr);
         }},
    };
    if (step >= steps.size()) {
        state.done = true;
        return;
    }
    QElapsedTimer timer;
    timer.start();
    steps[step].second();
    state.*steps[step].first = msSince(timer);
    QTimer::singleShot(0, context, [context, step] { makeOnGuiThread(context, step + 1); });
}

} // namespace

QStringList QtMoviePlayer::BackendLibraries(const QString &backend)
{
    if (backend.isEmpty())
        return {};
    for (const QChar c : backend)
        if (c.unicode() > 0x7F || !c.isLetterOrNumber())
            return {};
    QStringList files;
    for (const QString &folder : QCoreApplication::libraryPaths())
        files << folder + QStringLiteral("/multimedia/") + backend + QStringLiteral("mediaplugin");
    return files;
}

bool QtMoviePlayer::LoadBackendLibrary(const QStringList &files)
{
    for (const QString &file : files) {
        // Bound in full here, so that nothing of it is left for the GUI
        // thread; kept loaded for Qt, which loads it again by this name.
        QLibrary library(file);
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
        if (library.load())
            return true;
    }
    return false;
}

void QtMoviePlayer::WarmUp()
{
    MoviePlayerWarmUp &state = warmUp();
    if (state.started || !QCoreApplication::instance())
        return;
    state.started = true;
    // Where the library's thread hands over; never deleted, as the thread
    // may end after the window, or the application, is gone.
    static QObject *const context = new QObject;
    QThread *guiThread = QThread::currentThread();
    const QStringList files = BackendLibraries(QString::fromLocal8Bit(qgetenv("QT_MEDIA_BACKEND")));
    RunPreviewThread([files, guiThread] {
        QElapsedTimer timer;
        timer.start();
        const bool loaded = LoadBackendLibrary(files);
        const double ms = msSince(timer);
        const bool offGuiThread = QThread::currentThread() != guiThread;
        QMetaObject::invokeMethod(context, [loaded, offGuiThread, ms] {
            MoviePlayerWarmUp &state = warmUp();
            state.libraryLoaded = loaded;
            state.libraryOffGuiThread = offGuiThread;
            state.libraryMs = ms;
            makeOnGuiThread(context, 0);
        }, Qt::QueuedConnection);
    });
}

const MoviePlayerWarmUp &MoviePlayerWarmUpState()
{
    return warmUp();
}

QtMoviePlayer::QtMoviePlayer(QWidget *parent) : MoviePlayer(parent), m_video(new QVideoWidget(parent))
{
    QPalette black = m_video->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_video->setPalette(black);
    m_video->setAutoFillBackground(true);
    m_player.setVideoOutput(m_video);

    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this] {
        if (m_state == LoadState::Loading)
            Decide();
    });
    connect(&m_player, &QMediaPlayer::errorOccurred, this, [this] {
        if (m_state == LoadState::Loading) {
            m_errorSeen = true;
            Decide();
        }
    });
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { emit PlayingChanged(state == QMediaPlayer::PlayingState); });
    connect(&m_player, &QMediaPlayer::durationChanged, this, &MoviePlayer::DurationChanged);
    connect(&m_player, &QMediaPlayer::positionChanged, this, &MoviePlayer::PositionChanged);
}

QtMoviePlayer::~QtMoviePlayer()
{
    m_player.stop();
    m_player.setVideoOutput(nullptr);
}

QWidget *QtMoviePlayer::VideoWidget() const
{
    return m_video;
}

void QtMoviePlayer::Load(const QString &path)
{
    // Stopping reports the old file's status again (LoadedMedia, with its
    // sound and pictures): not this load's.
    m_state = LoadState::Empty;
    m_player.stop();
    // Qt 6.4's ffmpeg player faults as soon as it plays sound without an
    // audio device: where there is none, the sound is left out.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        m_player.setAudioOutput(nullptr);
    } else {
        m_audio.setDevice(device);
        m_player.setAudioOutput(&m_audio);
    }
    m_state = LoadState::Loading;
    m_errorSeen = false;
    m_player.setSource(QUrl::fromLocalFile(path));
    if (m_state == LoadState::Loading)
        Decide();
}

void QtMoviePlayer::Decide()
{
    // The player's status now, not the one a signal carried: a signal of
    // the file before may still come in.
    switch (m_player.mediaStatus()) {
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::LoadingMedia:
        // A failure before the status moved on is final: the ffmpeg backend
        // reports LoadedMedia after the error of a file it cannot open.
        if (m_errorSeen)
            Finish(LoadState::Failed);
        return;
    case QMediaPlayer::InvalidMedia:
        Finish(LoadState::Failed);
        return;
    default:
        break;
    }
    // error() keeps the error of an earlier file (Qt 6.4): only an error
    // reported during this load counts.
    const bool playable = !m_errorSeen && (m_player.hasAudio() || m_player.hasVideo());
    Finish(playable ? LoadState::Loaded : LoadState::Failed);
}

void QtMoviePlayer::Finish(LoadState state)
{
    m_state = state;
    if (state == LoadState::Loaded && m_player.hasVideo())
        m_player.pause();   // shows the first picture
    emit LoadFinished();
}

void QtMoviePlayer::Unload()
{
    m_state = LoadState::Empty;
    m_errorSeen = false;
    m_player.stop();
    m_player.setSource(QUrl());
}

void QtMoviePlayer::Play()
{
    if (m_state == LoadState::Loaded)
        m_player.play();
}

void QtMoviePlayer::Pause()
{
    if (m_player.playbackState() == QMediaPlayer::PlayingState)
        m_player.pause();
}

bool QtMoviePlayer::IsPlaying() const
{
    return m_player.playbackState() == QMediaPlayer::PlayingState;
}

qint64 QtMoviePlayer::Duration() const
{
    return m_player.duration();
}

qint64 QtMoviePlayer::Position() const
{
    return m_player.position();
}

void QtMoviePlayer::SetPosition(qint64 position)
{
    m_player.setPosition(position);
}
