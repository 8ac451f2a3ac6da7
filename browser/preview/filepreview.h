// The preview of the file list's selected file in the result window's
// preview frame: its picture, its text, its bytes in the hex view, or (for
// movies and audio) the media preview. What a file is comes from ordered
// tests on its name; its content decides only whether a picture decodes.
// A catalog listing's file is read along its data fork's extents, a raw
// find's from the region its signature scan recorded.
#pragma once

#include "browser/preview/mediapreview.h"

#include <QSize>
#include <QString>
#include <cstdint>

class ListingWindow;
class QMacFileSysThread;
class QTreeWidgetItem;
class QWidget;
struct EXTENTNODE;
struct FileOnSource;
struct PreviewPicture;
struct TREEITEM;

class FilePreview
{
public:
    // The view's preview widgets must exist.
    explicit FilePreview(ListingWindow *view);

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

    // Removes the movie view and shows the no-preview picture alone.
    void ShowNoPreview();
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

private:
    QTreeWidgetItem *SelectedRow() const;
    // The source is still the one that was scanned (when nothing was noted
    // of it: it still holds the bytes below endByte); otherwise the reason
    // is shown and false returned.
    bool SourceReadable(const QByteArray &path, uint64_t endByte);
    void ShowPicture(const PreviewPicture &picture, const QString &upperName);
    void ShowText(const char *data, uint64_t length);
    static QString PreviewTextOf(const char *data, size_t length);

    ListingWindow *m_view;
    QMacFileSysThread *m_engine = nullptr;
    MediaPreview m_media;
    // Counts the previews begun: one that a newer one overtook while it
    // read shows nothing.
    uint64_t m_generation = 0;
    QSize m_pictureSize;
    QString m_unreadable;
};
