/*
 * Makes each movie player from the factory a test set, or else a Qt Multimedia player once the
 * media backend is chosen; the warm-up is skipped while such a factory is in place.
 */
#include "browser/preview/movieplayer.h"

#include "browser/preview/qtmovieplayer.h"

namespace {

MoviePlayerFactory &factory()
{
    static MoviePlayerFactory f;
    return f;
}

} // namespace

void SetMoviePlayerFactory(MoviePlayerFactory f)
{
    factory() = std::move(f);
}

MoviePlayer *MakeMoviePlayer(QWidget *parent)
{
    if (factory())
        return factory()(parent);
    // Runs before the first media object is made, which is when the backend is fixed.
    SelectMediaBackend();
    return new QtMoviePlayer(parent);
}

void WarmUpMoviePlayer()
{
    if (factory())
        return;
    SelectMediaBackend();
    QtMoviePlayer::WarmUp();
}

void SelectMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}
