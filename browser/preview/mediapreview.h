// The movie and audio previews of the selected file. The player plays files,
// not sectors, so the beginning of the file is copied into the program's
// private temporary folder, loaded by the movie view and deleted again; the
// media panel then shows the movie with its controls, or the control bar over
// the audio picture.
#pragma once

#include "media/fileonsource.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <utility>

class FilePreview;
class MovieWidget;
class ListingWindow;
class QTreeWidgetItem;

// 1 after the media panel was laid out for audio or for a movie that did not
// load (the next movie that loads is then loaded once more after its layout).
extern uint8_t AudioLayoutShown;

class MediaPreview
{
public:
    // The file preview it belongs to reads the rows' items and extents.
    MediaPreview(ListingWindow *view, FilePreview *owner);
    ~MediaPreview();

    // The selected row of a movie, an integer passed on, the copy to load
    // (empty: make one). The copy is made off the GUI thread; the movie view
    // loads it once it is made, unless a newer preview came first.
    void PreviewMovie(QTreeWidgetItem *row, int n, const QString &path);
    // The selected row of an audio file; the integer is not used.
    void PreviewAudio(QTreeWidgetItem *row, int n);
    // Pauses and deletes the movie view, if one was made; every other
    // preview does this before it shows anything.
    void RemoveMovieView();

    // The copy of the row's file, made here and now: a catalog file's data
    // fork along its extents, a raw find from its start sector, its first
    // CopyCap bytes. The path of the copy; an empty path when no complete
    // copy could be made (nothing is left of it); a null path when none was
    // tried (a stop requested, an empty file, no extents). The copy lives
    // until the next one is made or RemovePreviewCopy.
    QString MakeMediaPreviewCopy(QTreeWidgetItem *row);
    QString MakeRawMediaPreviewCopy(QTreeWidgetItem *row);
    void RemovePreviewCopy();

    // Bytes copied at most: 10 MiB of a name holding ".MP4", ".MOV" or
    // ".AVI", 2 MiB of any other.
    static uint64_t CopyCap(const QString &name);
    static constexpr uint64_t MovieCopyCap = 0xA00000;
    static constexpr uint64_t OtherCopyCap = 0x200000;
    // The copies' names: this, six random characters and the file's extension.
    static constexpr const char *CopyNamePrefix = "preview-";

private:
    // A copy on disk, held by its path alone, so that whichever thread lets
    // it go (the preview's, when it stops; the GUI thread, once the player
    // has it) removes it: no object of one thread is ever deleted on another.
    class CopyFile
    {
    public:
        CopyFile() = default;
        explicit CopyFile(const QString &path) : m_path(path) {}
        CopyFile(CopyFile &&other) noexcept : m_path(std::exchange(other.m_path, QString())) {}
        CopyFile &operator=(CopyFile &&other) noexcept;
        CopyFile(const CopyFile &) = delete;
        CopyFile &operator=(const CopyFile &) = delete;
        ~CopyFile() { Remove(); }
        void Remove();

    private:
        QString m_path;
    };

    // What a copy takes: when write is false, path is already the answer.
    struct CopyPlan {
        bool write = false;
        QString path;
        FileOnSource file;
        uint64_t bytes = 0;
        QString name;
        uint64_t chunkBytes = 0;
    };
    struct Copy {
        QString path;
        CopyFile file;
    };

    // The copy of the listing's writer, catalog or raw.
    CopyPlan PlanCopy(QTreeWidgetItem *row);
    CopyPlan PlanCatalogCopy(QTreeWidgetItem *row);
    CopyPlan PlanRawCopy(QTreeWidgetItem *row);
    // Writes the copy on the calling thread; stops (leaving nothing) once
    // stop is set or a stop is requested.
    static Copy WriteCopy(const CopyPlan &plan, const std::atomic<bool> *stop);
    QString MakeNow(const CopyPlan &plan);
    // Makes the copy off the GUI thread, then has then load it, unless a
    // newer preview came first.
    using Then = void (MediaPreview::*)(const QString &name, int n, const QString &path, CopyFile copy,
                                        uint64_t generation);
    void CopyThen(QTreeWidgetItem *row, int n, uint64_t generation, Then then);
    void ShowAudio(const QString &name, int n, const QString &path, CopyFile copy, uint64_t generation);
    void ShowMovie(const QString &name, int n, const QString &path, CopyFile copy, uint64_t generation);
    // The movie view paused and out of sight while a copy is made.
    void SetMovieViewAside();
    void EnsureMovieView();
    // Has the movie view load path; false when a newer preview took over
    // meanwhile (this one then shows nothing more).
    bool Load(const QString &path, uint64_t generation);
    void DeleteRetiredViews();

    ListingWindow *m_view;
    FilePreview *m_owner;
    // The copy MakeMediaPreviewCopy and MakeRawMediaPreviewCopy made.
    CopyFile m_copy;
    // Counts the previews begun (and the movie views removed).
    uint64_t m_generation = 0;
    // Loads under way, and the movie views removed meanwhile: those are
    // deleted once no load is on the way.
    int m_loadDepth = 0;
    QList<QPointer<MovieWidget>> m_retired;
};
