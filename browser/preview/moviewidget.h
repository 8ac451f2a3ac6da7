// The movie view of the result window's media preview: the player's picture
// with a control bar of its own below it (play and pause, the position, the
// time), which the nativeControlsVisible property shows or hides. It loads
// the files the window's movieChosen signal names.
#pragma once

#include <QWidget>
#include <cstdint>

class MoviePlayer;
class QEventLoop;
class ListingWindow;
class QLabel;
class QSlider;
class QToolButton;

// 0 after a load that gave something to play, 1 after one that gave nothing.
extern uint8_t MovieLoadFailed;

class MovieWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool nativeControlsVisible READ nativeControlsVisible WRITE setNativeControlsVisible)
public:
    // Loads the copies window's movieChosen names (nothing is connected
    // without a window).
    MovieWidget(QWidget *parent, ListingWindow *window);
    ~MovieWidget() override;

    QSize sizeHint() const override { return QSize(300, 220); }

    bool nativeControlsVisible() const { return m_controlsVisible; }
    void setNativeControlsVisible(bool visible);

    // Stops playback, and a load still waiting for the player, before the
    // widget is deleted.
    void PauseMovie();
    // Empties the view without loading anything.
    void UnloadMovie();
    // True while loadMovie waits for the player.
    bool IsLoading() const { return m_waitDepth > 0; }

    MoviePlayer *Player() const { return m_player; }
    // The control bar's parts.
    QToolButton *PlayButton() const { return m_playButton; }
    QSlider *PositionSlider() const { return m_slider; }
    QLabel *TimeLabel() const { return m_time; }

    // How long a load may take before it counts as failed (5 s; tests
    // shorten it).
    static int LoadWaitMs;
    // The bar's height, that of a movie controller.
    static constexpr int BarHeight = 15;

public slots:
    // A null path changes nothing; any other path is loaded, returning once
    // the player has loaded it or failed (MovieLoadFailed says which). An
    // empty path is a failed load.
    void loadMovie(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void LayOutParts();
    void ShowPlaying(bool playing);
    void ShowTime();

    MoviePlayer *m_player;
    QWidget *m_bar;
    QToolButton *m_playButton;
    QSlider *m_slider;
    QLabel *m_time;
    bool m_controlsVisible = true;
    int m_waitDepth = 0;
    QEventLoop *m_waitLoop = nullptr;   // the innermost wait
    // Counts loads and pauses: a wait ends when a newer one has begun.
    uint64_t m_loadSerial = 0;
};
