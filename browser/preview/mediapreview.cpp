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

#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QTreeWidgetItem>
#include <algorithm>
#include <memory>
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

MediaPreview::CopyFile &MediaPreview::CopyFile::operator=(CopyFile &&other) noexcept
{
    if (this != &other) {
        Remove();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

void MediaPreview::CopyFile::Remove()
{
    if (!m_path.isEmpty())
        QFile::remove(std::exchange(m_path, QString()));
}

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
    m_copy.Remove();
}

MediaPreview::CopyPlan MediaPreview::PlanCopy(QTreeWidgetItem *row)
{
    const QMacFileSysThread *engine = ActiveMacFileSysThread.load();
    const uint8_t mode = engine ? engine->LoadedMode() : 0;
    if (isCatalogListing(mode))
        return PlanCatalogCopy(row);
    if (isRawListing(mode))
        return PlanRawCopy(row);
    CopyPlan plan;
    plan.path = noCopy();
    return plan;
}

MediaPreview::CopyPlan MediaPreview::PlanCatalogCopy(QTreeWidgetItem *row)
{
    CopyPlan plan;
    plan.path = noCopy();
    if (AbortRequested) {
        plan.path = QString();
        return plan;
    }
    TREEITEM *item = row ? m_owner->ItemOfRow(row, false) : nullptr;
    if (!item)
        return plan;
    const ITEMINFO info = item->info;
    // Nothing to play: no copy and no load.
    if (!info.dataSize) {
        plan.path = QString();
        return plan;
    }
    const QMacFileSysThread *engine = ActiveMacFileSysThread.load();
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t blockBytes = sectorBytes * SectorsPerBlock;
    if (!engine || !blockBytes)
        return plan;
    bool listed = false;
    plan.file = m_owner->DataForkOnSource(item, &listed);
    if (!listed) {
        plan.path = QString();
        return plan;
    }
    plan.name = TreeItemName(item);
    plan.bytes = std::min(info.dataSize, CopyCap(plan.name));
    // Extents that end first never give a whole copy.
    if (plan.file.Covered() < plan.bytes)
        return plan;
    plan.chunkBytes = std::max(blockBytes, 64 * sectorBytes);
    plan.write = true;
    return plan;
}

MediaPreview::CopyPlan MediaPreview::PlanRawCopy(QTreeWidgetItem *row)
{
    CopyPlan plan;
    plan.path = noCopy();
    TREEITEM *item = row ? m_owner->ItemOfRow(row, true) : nullptr;
    if (!item)
        return plan;
    const ITEMINFO info = item->info;
    if (!info.dataSize) {
        plan.path = QString();
        return plan;
    }
    const uint64_t sectorBytes = CurrentSectorSize.load();
    plan.name = TreeItemName(item);
    plan.bytes = std::min(info.dataSize, CopyCap(plan.name));
    plan.file = FileOnSource::FromSectors(m_view->ListingSourcePath(), info.startSector, 0, plan.bytes, sectorBytes);
    if (!plan.file.addressable)
        return plan;
    plan.chunkBytes = 64 * sectorBytes;
    plan.write = true;
    return plan;
}

QString MediaPreview::MakeMediaPreviewCopy(QTreeWidgetItem *row)
{
    RemovePreviewCopy();
    return MakeNow(PlanCatalogCopy(row));
}

QString MediaPreview::MakeRawMediaPreviewCopy(QTreeWidgetItem *row)
{
    RemovePreviewCopy();
    return MakeNow(PlanRawCopy(row));
}

QString MediaPreview::MakeNow(const CopyPlan &plan)
{
    if (!plan.write)
        return plan.path;
    Copy copy = WriteCopy(plan, nullptr);
    m_copy = std::move(copy.file);
    return copy.path;
}

MediaPreview::Copy MediaPreview::WriteCopy(const CopyPlan &plan, const std::atomic<bool> *stop)
{
    Copy made;
    made.path = noCopy();
    // A name of our own in the program's own folder: the recovered name
    // cannot lead elsewhere, and no other user can put a link there.
    const QString folder = PrivateTemporaryFolder();
    if (folder.isEmpty())
        return made;
    // Made, written and closed on this thread; only its path leaves it.
    QTemporaryFile copy(folder + QLatin1Char('/') + QLatin1String(CopyNamePrefix) + QStringLiteral("XXXXXX")
                        + copyExtension(plan.name));
    // A geometry read from a damaged scan file can ask for any size.
    const uint64_t chunkBytes = std::clamp<uint64_t>(plan.chunkBytes, 512, 1 << 20);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(chunkBytes)]);
    if (!buffer || !copy.open())
        return made;
    // Whatever stops the copy short removes it (the temporary file does).
    const FileOnSource &file = plan.file;
    const SourceReader reader(file.path.constData());
    for (uint64_t done = 0; done < plan.bytes;) {
        if (AbortRequested || (stop && stop->load()))
            return made;
        const uint64_t n = std::min(chunkBytes, plan.bytes - done);
        // What cannot be read is copied as zeros.
        file.Read(reader, done, buffer.get(), n);
        if (copy.write(buffer.get(), qint64(n)) != qint64(n))
            return made;
        done += n;
    }
    if (!copy.flush() || uint64_t(copy.size()) != plan.bytes)
        return made;
    // Whole: from here the path holds it.
    made.path = copy.fileName();
    made.file = CopyFile(made.path);
    copy.setAutoRemove(false);
    copy.close();
    return made;
}

void MediaPreview::SetMovieViewAside()
{
    if (MovieWidget *movie = m_view->MovieView) {
        movie->PauseMovie();
        movie->hide();
    }
}

void MediaPreview::CopyThen(QTreeWidgetItem *row, int n, uint64_t generation, Then then)
{
    const QString name = row->text(0);
    CopyPlan plan = PlanCopy(row);
    if (!plan.write) {
        m_owner->Worker().Stop();
        (this->*then)(name, n, plan.path, CopyFile(), generation);
        return;
    }
    // Until the copy is made the media panel says what it is reading.
    SetMovieViewAside();
    m_view->MediaPictureLabel->setText(FilePreview::ReadingText(name));
    m_view->MediaPictureLabel->show();
    m_owner->Shown(FilePreview::Outcome::Reading);
    auto made = std::make_shared<Copy>();
    m_owner->Worker().Start(
        [plan = std::move(plan), made](const std::atomic<bool> &stop) { *made = WriteCopy(plan, &stop); },
        [this, made, name, n, generation, then] {
            (this->*then)(name, n, made->path, std::move(made->file), generation);
        });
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
    if (!row || !row->text(0).contains(QLatin1Char('.')))
        return;
    const uint64_t generation = ++m_generation;
    AudioLayoutShown = 0;
    FilePreview::ShowOnly(m_view, m_view->MediaPanel);
    CopyThen(row, n, generation, &MediaPreview::ShowAudio);
}

void MediaPreview::ShowAudio(const QString &name, int n, const QString &path, CopyFile copy, uint64_t generation)
{
    Q_UNUSED(name);
    Q_UNUSED(n);
    if (generation != m_generation)
        return;
    // The copy goes once the player has it (or has failed), whatever follows.
    const CopyFile loaded = std::move(copy);
    m_view->MediaPictureLabel->setPixmap(QPixmap(AudioPicture));
    m_view->MediaPictureLabel->show();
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
    m_owner->Shown(FilePreview::Outcome::Media);
}

void MediaPreview::PreviewMovie(QTreeWidgetItem *row, int n, const QString &givenPath)
{
    if (!row || !row->text(0).contains(QLatin1Char('.')))
        return;
    const uint64_t generation = ++m_generation;
    FilePreview::ShowOnly(m_view, m_view->MediaPanel);
    m_view->PreviewImageLabel->clear();
    EnsureMovieView();
    // A copy given by the caller is the caller's.
    if (!givenPath.isEmpty()) {
        m_owner->Worker().Stop();
        ShowMovie(row->text(0), n, givenPath, CopyFile(), generation);
        return;
    }
    CopyThen(row, n, generation, &MediaPreview::ShowMovie);
}

void MediaPreview::ShowMovie(const QString &name, int n, const QString &path, CopyFile copy, uint64_t generation)
{
    if (generation != m_generation)
        return;
    // A copy made for this preview goes once the player has it (or has
    // failed).
    CopyFile loaded = std::move(copy);
    m_view->MediaPictureLabel->hide();
    EnsureMovieView();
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
            const uint64_t again = ++m_generation;
            ShowMovie(name, n, path, CopyFile(), again);
            return;
        }
        m_owner->Shown(FilePreview::Outcome::Media);
        return;
    }
    loaded.Remove();
    movie->setGeometry(60, 225, 350, 5);
    movie->show();
    m_view->MediaPictureLabel->setPixmap(QPixmap(AudioNoPreviewPicture));
    m_view->MediaPictureLabel->show();
    AudioLayoutShown = 1;
    m_owner->Shown(FilePreview::Outcome::Media);
}
