/*
 * Plays a movie in a MoviePlayer with a control bar of its own below the picture, and loads the
 * paths that the listing window's movieChosen signal sends. While the player loads in the
 * background, loadMovie runs a nested event loop until the player reports the load finished or
 * LoadWaitMs passes. m_loadSerial and m_waitLoop let a newer load, PauseMovie or UnloadMovie end
 * that wait, and the older call then returns without touching the view. The player's signals keep
 * the button, slider and label current, and LayOutParts splits the widget between picture and bar
 * on each resize.
 */
#include "browser/preview/moviewidget.h"

#include "browser/preview/movieplayer.h"
#include "browser/listingwindow.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <climits>

// Set to 0 when each non-null load begins and to 1 when it ends with nothing loaded; a superseded
// load does not write it after its wait.
uint8_t MovieLoadFailed = 0;
int MovieWidget::LoadWaitMs = 5000;

namespace {

QString timeText(qint64 ms)
{
    // Whole seconds, with negatives read as 0: 3,725,000 ms gives 1:02:05, and 65,000 ms gives
    // 1:05.
    const qint64 s = qMax<qint64>(ms, 0) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

MovieWidget::MovieWidget(QWidget *parent, ListingWindow *window)
    : QWidget(parent), m_player(MakeMoviePlayer(this)), m_bar(new QWidget(this)),
      m_playButton(new QToolButton(m_bar)), m_slider(new QSlider(Qt::Horizontal, m_bar)), m_time(new QLabel(m_bar))
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

    m_bar->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(2, 0, 4, 0);
    row->setSpacing(4);
    m_playButton->setAutoRaise(true);
    m_playButton->setFocusPolicy(Qt::NoFocus);
    m_playButton->setIconSize(QSize(BarHeight - 4, BarHeight - 4));
    m_playButton->setFixedSize(BarHeight, BarHeight);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setFixedHeight(BarHeight);
    m_time->setTextFormat(Qt::PlainText);
    QFont small = m_time->font();
    small.setPixelSize(BarHeight - 5);
    m_time->setFont(small);
    m_time->setFixedHeight(BarHeight);
    row->addWidget(m_playButton);
    row->addWidget(m_slider, 1);
    row->addWidget(m_time);
    m_bar->setEnabled(false);
    ShowPlaying(false);
    ShowTime();

    connect(m_playButton, &QToolButton::clicked, this, [this] {
        if (m_player->IsPlaying())
            m_player->Pause();
        else
            m_player->Play();
    });
    // Only a drag seeks: sliderMoved is emitted while the handle is held, not when ShowTime sets
    // the value.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) { m_player->SetPosition(value); });
    connect(m_player, &MoviePlayer::PlayingChanged, this, &MovieWidget::ShowPlaying);
    connect(m_player, &MoviePlayer::DurationChanged, this, &MovieWidget::ShowTime);
    connect(m_player, &MoviePlayer::PositionChanged, this, &MovieWidget::ShowTime);

    setGeometry(56, 15, 340, 210);
    if (window)
        connect(window, &ListingWindow::movieChosen, this, &MovieWidget::loadMovie);
}

MovieWidget::~MovieWidget()
{
    // The player goes before the widget it draws into.
    delete m_player;
}

void MovieWidget::loadMovie(const QString &path)
{
    if (path.isNull())
        return;
    MovieLoadFailed = 0;
    // A load still waiting (this one was asked for inside its wait) ends.
    if (m_waitLoop)
        m_waitLoop->quit();
    // Any later loadMovie, PauseMovie or UnloadMovie increments m_loadSerial, which the check
    // after the wait reads as superseded.
    const uint64_t serial = ++m_loadSerial;
    bool loaded = false;
    if (!path.isEmpty()) {
        m_player->Load(path);
        if (m_player->State() == MoviePlayer::LoadState::Loading) {
            // Qt's players load in the background. Events go on meanwhile,
            // but not the user's: the selection cannot change under the wait.
            QPointer<MovieWidget> self(this);
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            connect(m_player, &MoviePlayer::LoadFinished, &loop, &QEventLoop::quit);
            // Waits nest when a load is asked for inside another load's wait, so the enclosing
            // loop is kept and restored afterwards.
            QEventLoop *outer = m_waitLoop;
            m_waitLoop = &loop;
            ++m_waitDepth;
            timer.start(LoadWaitMs);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            // The widget was deleted while the loop ran, so no member may be touched.
            if (!self)
                return;
            --m_waitDepth;
            // Back to the enclosing wait, which is quit again; its load has an older serial, so it
            // returns once control reaches it.
            m_waitLoop = outer == &loop ? nullptr : outer;
            if (m_waitLoop)
                m_waitLoop->quit();
        }
        // A newer load, a pause or an unload took over while this one waited.
        if (serial != m_loadSerial)
            return;
        loaded = m_player->State() == MoviePlayer::LoadState::Loaded;
    }
    // An empty path, a load still pending at LoadWaitMs, or any state other than Loaded empties
    // the player and sets the flag.
    if (!loaded) {
        m_player->Unload();
        MovieLoadFailed = 1;
    }
    m_bar->setEnabled(loaded);
    ShowPlaying(m_player->IsPlaying());
    ShowTime();
    updateGeometry();
    adjustSize();
}

void MovieWidget::PauseMovie()
{
    // The serial bump makes a load waiting in loadMovie return, without updating the view, once
    // its loop ends.
    ++m_loadSerial;
    if (m_waitLoop)
        m_waitLoop->quit();
    m_player->Pause();
}

void MovieWidget::UnloadMovie()
{
    ++m_loadSerial;
    if (m_waitLoop)
        m_waitLoop->quit();
    m_player->Unload();
    m_bar->setEnabled(false);
    ShowPlaying(false);
    ShowTime();
}

void MovieWidget::setNativeControlsVisible(bool visible)
{
    m_controlsVisible = visible;
    LayOutParts();
    updateGeometry();
}

void MovieWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    LayOutParts();
}

void MovieWidget::LayOutParts()
{
    // The bar along the bottom edge, the picture above it. A widget lower
    // than the bar (the strip of a failed load) shows neither.
    const bool room = height() >= BarHeight;
    // With the controls visible and a height of 10, the bar gets 10 rows but stays hidden, and the
    // picture gets 0 rows and is hidden; at a height of 210, the bar takes 15 and the picture 195.
    const int bar = m_controlsVisible ? qMin(BarHeight, height()) : 0;
    m_bar->setVisible(m_controlsVisible && room);
    m_bar->setGeometry(0, height() - bar, width(), bar);
    if (QWidget *video = m_player->VideoWidget()) {
        video->setGeometry(0, 0, width(), height() - bar);
        video->setVisible(height() - bar > 0);
    }
}

void MovieWidget::ShowPlaying(bool playing)
{
    m_playButton->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_playButton->setToolTip(playing ? tr("Pause") : tr("Play"));
}

void MovieWidget::ShowTime()
{
    const qint64 duration = m_bar->isEnabled() ? m_player->Duration() : 0;
    const qint64 position = m_bar->isEnabled() ? m_player->Position() : 0;
    // The slider is int-ranged, so a duration of 3,000,000,000 ms becomes INT_MAX.
    const int maximum = int(std::clamp<qint64>(duration, 0, INT_MAX));
    if (m_slider->maximum() != maximum)
        m_slider->setRange(0, maximum);
    // The handle is left alone while the user holds it.
    if (!m_slider->isSliderDown())
        m_slider->setValue(int(std::clamp<qint64>(position, 0, maximum)));
    m_time->setText(timeText(position) + QStringLiteral(" / ") + timeText(duration));
}
