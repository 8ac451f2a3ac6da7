#include "browser/preview/mediapreview.h"

#include "browser/preview/filepreview.h"
#include "browser/preview/moviewidget.h"
#include "browser/preview/qhexviewer.h"
#include "browser/listingwindow.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/fileonsource.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "media/sectorreader.h"
#include "platform/savedfiles.h"

#include <QLabel>
#include <QPixmap>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QTreeWidgetItem>
#include <algorithm>
#include <new>

uint8_t AudioLayoutShown = 0;

namespace {

const QString AudioPicture = QStringLiteral(":/images/img_Audio.png");
const QString AudioNoPreviewPicture = QStringLiteral(":/images/img_AudioNoPreview.png");

// No complete copy: the load that follows fails. A null path, by contrast,
// means no load at all.
QString noCopy()
{
    return QString::fromLatin1("");
}

// The copy's extension: the file's, as far as it is letters and digits (the
// player may go by it; nothing else of the recovered name is used).
QString copyExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString extension = name.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 8)
        return QString();
    for (const QChar c : extension)
        if (c.unicode() > 0x7F || !c.isLetterOrNumber())
            return QString();
    return QLatin1Char('.') + extension;
}

bool isCatalogListing(uint8_t mode)
{
    return (mode == 1 || mode == 2 || HfsListing == 1) && RawListing == 0;
}

bool isRawListing(uint8_t mode)
{
    return HfsListing == 0 && ((mode >= 3 && mode <= 5) || RawListing == 1);
}

} // namespace

MediaPreview::MediaPreview(ListingWindow *view, FilePreview *owner) : m_view(view), m_owner(owner)
{
    m_view->MediaPictureLabel->setAlignment(Qt::AlignCenter);
}

MediaPreview::~MediaPreview() = default;

uint64_t MediaPreview::CopyCap(const QString &name)
{
    const QString upper = name.toUpper();
    for (const char *movie : {".MP4", ".MOV", ".AVI"})
        if (upper.contains(QLatin1String(movie)))
            return MovieCopyCap;
    return OtherCopyCap;
}

void MediaPreview::RemovePreviewCopy()
{
    m_copy.reset();
}

QString MediaPreview::MakeCopy(QTreeWidgetItem *row)
{
    const QMacFileSysThread *engine = ActiveMacFileSysThread.load();
    const uint8_t mode = engine ? engine->LoadedMode() : 0;
    if (isCatalogListing(mode))
        return MakeMediaPreviewCopy(row);
    if (isRawListing(mode))
        return MakeRawMediaPreviewCopy(row);
    return noCopy();
}

QString MediaPreview::MakeMediaPreviewCopy(QTreeWidgetItem *row)
{
    RemovePreviewCopy();
    if (AbortRequested)
        return QString();
    TREEITEM *item = row ? m_owner->ItemOfRow(row, false) : nullptr;
    if (!item)
        return noCopy();
    const ITEMINFO info = item->info;
    // Nothing to play: no copy and no load.
    if (!info.dataSize)
        return QString();
    const QMacFileSysThread *engine = ActiveMacFileSysThread.load();
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t blockBytes = sectorBytes * SectorsPerBlock;
    if (!engine || !blockBytes)
        return noCopy();
    bool listed = false;
    const FileOnSource file = m_owner->DataForkOnSource(item, &listed);
    if (!listed)
        return QString();
    const QString name = TreeItemName(item);
    const uint64_t bytes = std::min(info.dataSize, CopyCap(name));
    // Extents that end first never give a whole copy.
    if (file.Covered() < bytes)
        return noCopy();
    return WriteCopy(file, bytes, name, std::max(blockBytes, 64 * sectorBytes));
}

QString MediaPreview::MakeRawMediaPreviewCopy(QTreeWidgetItem *row)
{
    RemovePreviewCopy();
    TREEITEM *item = row ? m_owner->ItemOfRow(row, true) : nullptr;
    if (!item)
        return noCopy();
    const ITEMINFO info = item->info;
    if (!info.dataSize)
        return QString();
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const QString name = TreeItemName(item);
    const uint64_t bytes = std::min(info.dataSize, CopyCap(name));
    const FileOnSource file =
        FileOnSource::FromSectors(m_view->ListingSourcePath(), info.startSector, 0, bytes, sectorBytes);
    if (!file.addressable)
        return noCopy();
    return WriteCopy(file, bytes, name, 64 * sectorBytes);
}

QString MediaPreview::WriteCopy(const FileOnSource &file, uint64_t bytes, const QString &name, uint64_t chunkBytes)
{
    // A name of our own in the program's own folder: the recovered name
    // cannot lead elsewhere, and no other user can put a link there.
    const QString folder = PrivateTemporaryFolder();
    if (folder.isEmpty())
        return noCopy();
    auto copy = std::make_unique<QTemporaryFile>(folder + QLatin1Char('/') + QLatin1String(CopyNamePrefix)
                                                 + QStringLiteral("XXXXXX") + copyExtension(name));
    // A geometry read from a damaged scan file can ask for any size.
    chunkBytes = std::clamp<uint64_t>(chunkBytes, 512, 1 << 20);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(chunkBytes)]);
    if (!buffer || !copy->open())
        return noCopy();
    // Whatever stops the copy short removes it (the temporary file does).
    const SourceReader reader(file.path.constData());
    for (uint64_t done = 0; done < bytes;) {
        if (AbortRequested)
            return noCopy();
        const uint64_t n = std::min(chunkBytes, bytes - done);
        // What cannot be read is copied as zeros.
        file.Read(reader, done, buffer.get(), n);
        if (copy->write(buffer.get(), qint64(n)) != qint64(n))
            return noCopy();
        done += n;
    }
    if (!copy->flush() || uint64_t(copy->size()) != bytes)
        return noCopy();
    m_copy = std::move(copy);
    return m_copy->fileName();
}

void MediaPreview::EnsureMovieView()
{
    if (!m_view->MovieView)
        m_view->MovieView = new MovieWidget(m_view->MediaPanel, m_view);
}

bool MediaPreview::Load(const QString &path, uint64_t generation)
{
    ++m_loadDepth;
    emit m_view->movieChosen(path);
    --m_loadDepth;
    DeleteRetiredViews();
    return generation == m_generation && m_view->MovieView;
}

void MediaPreview::DeleteRetiredViews()
{
    if (m_loadDepth > 0)
        return;
    const QList<QPointer<MovieWidget>> retired = std::exchange(m_retired, {});
    for (const QPointer<MovieWidget> &movie : retired) {
        if (movie && movie->IsLoading())
            m_retired.append(movie);
        else
            delete movie.data();
    }
}

void MediaPreview::RemoveMovieView()
{
    // A media preview still loading is overtaken.
    ++m_generation;
    MovieWidget *movie = m_view->MovieView;
    if (!movie)
        return;
    m_view->MovieView = nullptr;
    movie->PauseMovie();
    if (m_loadDepth > 0 || movie->IsLoading()) {
        // Its load is still on the way: it is deleted once that has
        // returned, and loads nothing more meanwhile.
        QObject::disconnect(m_view, &ListingWindow::movieChosen, movie, &MovieWidget::loadMovie);
        movie->hide();
        m_retired.append(movie);
        return;
    }
    delete movie;
}

void MediaPreview::PreviewAudio(QTreeWidgetItem *row, int n)
{
    Q_UNUSED(n);
    if (!row || !row->text(0).contains(QLatin1Char('.')))
        return;
    const uint64_t generation = ++m_generation;
    AudioLayoutShown = 0;
    FilePreview::ShowOnly(m_view, m_view->MediaPanel);
    m_view->MediaPictureLabel->setPixmap(QPixmap(AudioPicture));
    m_view->MediaPictureLabel->show();

    const QString path = MakeCopy(row);
    // The copy goes once the player has it (or has failed), whatever follows.
    const std::unique_ptr<QTemporaryFile> copy = std::move(m_copy);
    EnsureMovieView();
    if (path.isNull())
        m_view->MovieView->UnloadMovie();
    else if (!Load(path, generation))
        return;

    // A controller bar over the audio picture.
    MovieWidget *movie = m_view->MovieView;
    movie->setGeometry(60, 210, 340, 10);
    movie->resize(350, 15);
    movie->show();
    AudioLayoutShown = 1;
    if (MovieLoadFailed == 1 || path.isEmpty())
        m_view->MediaPictureLabel->setPixmap(QPixmap(AudioNoPreviewPicture));
}

void MediaPreview::PreviewMovie(QTreeWidgetItem *row, int n, const QString &givenPath)
{
    if (!row || !row->text(0).contains(QLatin1Char('.')))
        return;
    const uint64_t generation = ++m_generation;
    FilePreview::ShowOnly(m_view, m_view->MediaPanel);
    m_view->PreviewImageLabel->clear();
    EnsureMovieView();

    // A copy made here goes once the player has it (or has failed); one
    // given by the caller is the caller's.
    QString path = givenPath;
    std::unique_ptr<QTemporaryFile> copy;
    if (path.isEmpty()) {
        path = MakeCopy(row);
        copy = std::move(m_copy);
    }
    if (path.isNull())
        m_view->MovieView->UnloadMovie();
    else if (!Load(path, generation))
        return;

    MovieWidget *movie = m_view->MovieView;
    if (MovieLoadFailed == 0 && !path.isEmpty()) {
        movie->setGeometry(60, 5, 340, 210);
        movie->setNativeControlsVisible(true);
        movie->resize(350, 225);
        movie->show();
        if (AudioLayoutShown == 1) {
            // After the audio layout the movie is loaded once more in its own.
            AudioLayoutShown = 0;
            PreviewMovie(row, n, path);
        }
        return;
    }
    copy.reset();
    movie->setGeometry(60, 225, 350, 5);
    movie->show();
    m_view->MediaPictureLabel->setPixmap(QPixmap(AudioNoPreviewPicture));
    m_view->MediaPictureLabel->show();
    AudioLayoutShown = 1;
}
