#include "browser/preview/qtmovieplayer.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPalette>
#include <QUrl>
#include <QVideoWidget>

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
