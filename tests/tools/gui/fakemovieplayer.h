// A player for the tests of the movie view and the media preview: it plays
// nothing, loads a file when it starts like a WAV ("RIFF") or an ISO movie
// ("ftyp" at byte 4) and fails every other, and counts what it was asked.
#pragma once

#include "browser/preview/movieplayer.h"

#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

class FakeMoviePlayer : public MoviePlayer
{
public:
    struct Counts {
        int made = 0;
        int alive = 0;
        int loads = 0;
        QStringList paths;           // of every load, in order
        QList<qint64> sizes;         // the file's size at each load (-1: missing)
    };
    static Counts &counts()
    {
        static Counts c;
        return c;
    }
    // How a load ends: at once, from the event loop after delayMs, or never.
    enum class Finish { AtOnce, Later, Never };
    static Finish &finish()
    {
        static Finish f = Finish::AtOnce;
        return f;
    }
    static int &delayMs()
    {
        static int ms = 10;
        return ms;
    }
    // Runs inside a load that ends later, before it ends (once).
    static std::function<void()> &duringLoad()
    {
        static std::function<void()> f;
        return f;
    }
    // Makes every movie view from now on play through a fake.
    static void Install()
    {
        SetMoviePlayerFactory([](QWidget *parent) { return new FakeMoviePlayer(parent); });
    }

    explicit FakeMoviePlayer(QWidget *parent) : MoviePlayer(parent), m_video(new QWidget(parent))
    {
        ++counts().made;
        ++counts().alive;
    }
    ~FakeMoviePlayer() override
    {
        --counts().alive;
        delete m_video;
    }

    QWidget *VideoWidget() const override { return m_video; }
    void Load(const QString &path) override
    {
        ++counts().loads;
        counts().paths << path;
        QFile file(path);
        QByteArray head;
        if (file.open(QIODevice::ReadOnly))
            head = file.read(12);
        counts().sizes << (file.exists() ? file.size() : -1);
        const bool playable = head.startsWith("RIFF") || head.mid(4, 4) == "ftyp";
        m_state = LoadState::Loading;
        const uint64_t load = ++m_loadCount;
        auto end = [this, load, playable] {
            if (load != m_loadCount || m_state != LoadState::Loading)
                return;
            m_state = playable ? LoadState::Loaded : LoadState::Failed;
            m_duration = playable ? 3000 : 0;
            emit DurationChanged(m_duration);
            emit LoadFinished();
        };
        switch (finish()) {
        case Finish::AtOnce:
            end();
            break;
        case Finish::Later:
            QTimer::singleShot(delayMs(), this, [end] {
                if (auto during = std::exchange(duringLoad(), {}))
                    during();
                end();
            });
            break;
        case Finish::Never:
            if (auto during = std::exchange(duringLoad(), {}))
                QTimer::singleShot(delayMs(), this, during);
            break;
        }
    }
    void Unload() override
    {
        ++m_loadCount;
        m_state = LoadState::Empty;
        m_duration = m_position = 0;
        SetPlaying(false);
    }
    LoadState State() const override { return m_state; }
    void Play() override
    {
        if (m_state == LoadState::Loaded)
            SetPlaying(true);
    }
    void Pause() override { SetPlaying(false); }
    bool IsPlaying() const override { return m_playing; }
    qint64 Duration() const override { return m_duration; }
    qint64 Position() const override { return m_position; }
    void SetPosition(qint64 position) override
    {
        m_position = position;
        emit PositionChanged(position);
    }

private:
    void SetPlaying(bool playing)
    {
        if (playing != m_playing) {
            m_playing = playing;
            emit PlayingChanged(playing);
        }
    }

    QWidget *m_video;
    LoadState m_state = LoadState::Empty;
    uint64_t m_loadCount = 0;
    bool m_playing = false;
    qint64 m_duration = 0;
    qint64 m_position = 0;
};
