// The media player behind the movie view: it loads one file at a time, plays
// and pauses it and draws its pictures into a widget of its own. The program
// uses Qt Multimedia; tests put a player of their own in its place.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

class MoviePlayer : public QObject
{
    Q_OBJECT
public:
    enum class LoadState { Empty, Loading, Loaded, Failed };

    using QObject::QObject;

    // Where the pictures are drawn; a child of the widget the player was
    // made for, laid out by that widget.
    virtual QWidget *VideoWidget() const = 0;
    // Starts loading the file at path in place of what was loaded. The state
    // is Loading until it becomes Loaded (the file has sound or pictures the
    // player can play) or Failed; LoadFinished says so, maybe before Load
    // returns.
    virtual void Load(const QString &path) = 0;
    // Drops the loaded file (the player no longer reads it); Empty.
    virtual void Unload() = 0;
    virtual LoadState State() const = 0;

    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual bool IsPlaying() const = 0;
    // Milliseconds.
    virtual qint64 Duration() const = 0;
    virtual qint64 Position() const = 0;
    virtual void SetPosition(qint64 position) = 0;

signals:
    void LoadFinished();
    void PlayingChanged(bool playing);
    void DurationChanged(qint64 duration);
    void PositionChanged(qint64 position);
};

// Makes the player of a movie view, with parent as the parent of the player
// and of its picture widget.
using MoviePlayerFactory = std::function<MoviePlayer *(QWidget *parent)>;
// Test seam: players made from now on come from factory; an empty one brings
// back the Qt Multimedia player.
void SetMoviePlayerFactory(MoviePlayerFactory factory);
MoviePlayer *MakeMoviePlayer(QWidget *parent);

// Qt Multimedia 6.4 picks its GStreamer backend by default, which crashes
// where GStreamer's plug-ins are missing: the ffmpeg backend is chosen
// unless the user set QT_MEDIA_BACKEND. Must run before the first media
// object is made (main does it first thing; the Qt Multimedia player's
// factory too, for programs that do not start in main).
void SelectMediaBackend();

// Readies the Qt Multimedia player before the first media preview needs it,
// off the user's path: the backend's library (with the ffmpeg libraries it
// links) is loaded on one of the preview's threads; then what Qt makes of
// it, which is tied to the GUI thread, is made there in short turns of
// their own: the backend, the audio devices, a first player with its
// picture output. Begun when a result window is made; once per program.
// Nothing is done while a test's players are in place.
void WarmUpMoviePlayer();

// What the warm-up has done, with the milliseconds each part took.
struct MoviePlayerWarmUp {
    bool started = false;
    // Every part made.
    bool done = false;
    // The backend's library loaded, and on a thread other than the GUI
    // thread.
    bool libraryLoaded = false;
    bool libraryOffGuiThread = false;
    double libraryMs = 0;
    // The parts made on the GUI thread, each in a turn of its own.
    double backendMs = 0;
    double audioDevicesMs = 0;
    double playerMs = 0;
};
const MoviePlayerWarmUp &MoviePlayerWarmUpState();
