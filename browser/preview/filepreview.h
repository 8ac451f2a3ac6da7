// The preview of the file list's selected file in the result window's
// preview frame: its picture, its text, its bytes in the hex view, or (for
// movies and audio) the media preview. What a file is comes from ordered
// tests on its name; its content decides only whether a picture decodes.
// A catalog listing's file is read along its data fork's extents, a raw
// find's from the region its signature scan recorded. The reading and the
// decoding run on the preview's own thread (PreviewWorker): the selection
// only says that the file is being read, and the newest selection wins.
#pragma once

#include "browser/preview/mediapreview.h"
#include "browser/preview/previewworker.h"
#include "media/fileonsource.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <cstdint>

class ListingWindow;
class QMacFileSysThread;
class QTreeWidgetItem;
class QWidget;
struct EXTENTNODE;
struct ITEMINFO;
struct PreviewPicture;
struct PreviewRequest;
struct PreviewResult;
struct TREEITEM;

class FilePreview : public QObject
{
    Q_OBJECT
public:
    // What the preview area shows for the last selection.
    enum class Outcome { None, Reading, Picture, Text, Hex, Media };

    // The view's preview widgets must exist.
    explicit FilePreview(ListingWindow *view);
    // Stops the read under way and waits for it.
    ~FilePreview() override;

    // The selection changed: the reader of the listing previews it.
    void GetScannedFilePreview();
    void PreviewCatalogItem();
    void PreviewRawItem();

    // Reads byteCount bytes starting sectorOffset sectors into allocation
    // block `block` of the scanned volume. True only when every byte was read.
    bool ReadVolumeBlocks(uint64_t block, uint64_t sectorOffset, uint64_t byteCount, void *buffer);
    // The data fork's extents of a catalog file (null for none); the caller
    // frees the list.
    EXTENTNODE *BuildDataForkExtents(const TREEITEM *item);
    // Where a catalog file's data fork lies on the listing's source: along
    // its extents, up to the end of the scanned volume. listed (when given)
    // tells whether the fork had an extent list at all.
    FileOnSource DataForkOnSource(const TREEITEM *item, bool *listed = nullptr);

    // Removes the movie view and shows the no-preview picture alone; a
    // preview still being read is dropped.
    void ShowNoPreview();
    // Drops the preview being read or copied and removes the movie view
    // (the results are left).
    void StopPreview();
    // A preview is being read, decoded or copied (the area says so), or a
    // long text is still being handed to the view.
    bool Pending() const;
    Outcome ShownOutcome() const { return m_outcome; }
    // The text the area shows while a file is read.
    static QString ReadingText(const QString &name);
    PreviewWorker &Worker() { return m_worker; }
    // The no-preview picture alone.
    static void ShowNoPreviewPicture(ListingWindow *view);
    // The no-preview picture with the reason written under it.
    void ShowUnreadable(const QString &reason);
    // Why the last preview could not read its file's source; empty when it
    // could (or read nothing).
    QString UnreadableReason() const { return m_unreadable; }

    MediaPreview &Media() { return m_media; }
    // The own size of the picture the last preview showed; invalid when it
    // showed none.
    QSize ShownPictureSize() const { return m_pictureSize; }

    // Files larger than this are not read for a picture or a text (their
    // bytes can still be paged through in the hex view).
    static constexpr uint64_t PreviewSizeCap = 0x3200000;

    // The result item of a file-list row (null when none); with
    // walkAsCurrent every entry looked at becomes the window's current item.
    TREEITEM *ItemOfRow(QTreeWidgetItem *row, bool walkAsCurrent) const;

    // Shows shown (null: none) and hides the other preview widgets: the
    // pictures, the text (which then lets go of its text), the hex view and
    // the media panel.
    static void ShowOnly(ListingWindow *view, QWidget *shown);

    // The preview area now shows outcome; unless that is Reading, the
    // selection's preview is done and PreviewShown is emitted.
    void Shown(Outcome outcome);

signals:
    // The preview of the last selection is on show.
    void PreviewShown();

private:
    // What the catalog and the raw preview do with the result of a read.
    enum class Reader { Catalog, Raw };
    // The file whose preview is being read, as the selection saw it.
    struct ShownFile {
        Reader reader = Reader::Catalog;
        FileOnSource file;
        QString name;
        uint32_t kind = 0;
        uint64_t startSector = 0;   // a raw find's, for the hex view
        uint64_t dataSize = 0;
        bool textName = false;
    };

    QTreeWidgetItem *SelectedRow() const;
    // Says that the file of info and name is being read, and reads it off
    // the GUI thread; textName: a name the reader shows as text.
    void StartRead(PreviewRequest request, Reader reader, const ITEMINFO &info, const QString &name, bool textName);
    void ShowRead(PreviewResult &result, const ShownFile &shown);
    void ShowPicture(const PreviewPicture &picture);
    void ShowText(PreviewResult &result);

    ListingWindow *m_view;
    QMacFileSysThread *m_engine = nullptr;
    MediaPreview m_media;
    PreviewWorker m_worker;
    Outcome m_outcome = Outcome::None;
    QSize m_pictureSize;
    QString m_unreadable;
};
