// The movie view's player on Qt Multimedia: a QMediaPlayer drawing into a
// QVideoWidget, with its sound on the default audio output.
#pragma once

#include "browser/preview/movieplayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>

class QVideoWidget;

class QtMoviePlayer : public MoviePlayer
{
    Q_OBJECT
public:
    explicit QtMoviePlayer(QWidget *parent);
    ~QtMoviePlayer() override;

    QWidget *VideoWidget() const override;
    void Load(const QString &path) override;
    void Unload() override;
    LoadState State() const override { return m_state; }
    void Play() override;
    void Pause() override;
    bool IsPlaying() const override;
    qint64 Duration() const override;
    qint64 Position() const override;
    void SetPosition(qint64 position) override;

    // The warm-up of WarmUpMoviePlayer, on the backend QT_MEDIA_BACKEND
    // names.
    static void WarmUp();
    // Where Qt looks for the library of the backend of that name:
    // "<backend>mediaplugin" in the "multimedia" folder of each plugin path
    // (QLibrary adds "lib" and ".so"). None for a name other than plain
    // letters and digits, which is not one Qt would load by that name.
    static QStringList BackendLibraries(const QString &backend);
    // Loads the first of files that loads, every symbol of it bound as it
    // loads (a library that names one nothing defines does not load), and
    // keeps it loaded. Whether one loaded.
    static bool LoadBackendLibrary(const QStringList &files);

private:
    // Turns the player's status into Loaded or Failed once it knows.
    void Decide();
    void Finish(LoadState state);

    QMediaPlayer m_player;
    QAudioOutput m_audio;
    QVideoWidget *m_video;
    LoadState m_state = LoadState::Empty;
    bool m_errorSeen = false;
};
