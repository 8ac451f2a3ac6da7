/*
 * Previews the file list's selected row in the result window's preview frame.
 * GetScannedFilePreview picks the catalog or the raw path by the listing flags: movies and audio
 * go to the media preview, folders and files with no place on the source show the no-preview
 * picture, and any other file is read on a worker by StartRead. ShowRead then shows that read as a
 * picture, a text or the hex view. m_engine is fetched again from ActiveMacFileSysThread before
 * each use, because the active engine can change between previews. Shown records each outcome and
 * emits PreviewShown for all but Reading, so the signal comes once the worker's result is on
 * screen.
 */
#include "browser/preview/filepreview.h"

#include "browser/preview/previewpicture.h"
#include "browser/preview/previewread.h"
#include "browser/preview/previewtextedit.h"
#include "browser/preview/qhexviewer.h"
#include "browser/listingwindow.h"
#include "browser/saving/forkextents.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/driveinfo.h"
#include "media/fileonsource.h"
#include "media/mediaglobals.h"
#include "media/sectorreader.h"
#include "media/sourcecheck.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextEdit>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const QString NoPreviewPicture = QStringLiteral(":/images/img_NoPreview.png");

// Matches a text anywhere in the name, not only at its end: "CLIP.MOV.TXT" counts as a movie.
// Callers pass upper-case names.
bool containsAny(const QString &upperName, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (upperName.contains(QLatin1String(text)))
            return true;
    return false;
}

// .AVI counts as a movie only while WorkerBusy is 0. The catalog's audio list also takes .MID and
// .AIF, which the raw path does not.
bool isCatalogMovie(const QString &upperName)
{
    if (WorkerBusy == 0 && upperName.contains(QLatin1String(".AVI")))
        return true;
    return containsAny(upperName, {".MP4", ".MPG", ".MOV", ".MPEG"});
}

bool isCatalogAudio(const QString &upperName)
{
    return containsAny(upperName, {".AIFF", ".WAV", ".MP3", ".M4A", ".MIDI", ".M4P", ".AU", ".MID", ".AIF"});
}

// "MAIN.H" is text, while "DATA.HQX" is not, since none of the other endings appear in it.
bool isCatalogText(const QString &upperName)
{
    if (containsAny(upperName, {".PLIST", ".CPP"}))
        return true;
    if (upperName.contains(QLatin1String(".H")) && !upperName.contains(QLatin1String(".HQX")))
        return true;
    return containsAny(upperName, {".TXT", ".PRO", ".QRC", ".HTML", ".HTM"});
}

// "NOTES.C" is text, but "IMG_1.CR2" and "IMG_1.CRW" are not.
bool isRawText(const QString &upperName)
{
    if (upperName.contains(QLatin1String(".C")) && !containsAny(upperName, {".CR2", ".CRW"}))
        return true;
    return upperName.contains(QLatin1String(".HTML"));
}

} // namespace

FilePreview::FilePreview(ListingWindow *view) : m_view(view), m_media(view, this)
{
    // Names read from the media never reach these as rich text.
    for (QLabel *label : {m_view->PreviewImageLabel, m_view->MediaPanel, m_view->MediaPictureLabel})
        label->setTextFormat(Qt::PlainText);
    m_view->PreviewImageLabel->setWordWrap(true);
    m_view->MediaPictureLabel->setWordWrap(true);
}

// Stops the worker first, because its completion step captures this.
FilePreview::~FilePreview()
{
    m_worker.Stop();
}

// Still busy while a read runs or the text view is still taking in a document.
bool FilePreview::Pending() const
{
    return m_worker.Pending() || m_view->PreviewTextView->Feeding();
}

QString FilePreview::ReadingText(const QString &name)
{
    return tr("Reading %1 ...").arg(name);
}

// Reading sends no signal: the signal follows when ShowRead records the read's outcome.
void FilePreview::Shown(Outcome outcome)
{
    m_outcome = outcome;
    if (outcome != Outcome::Reading)
        emit PreviewShown();
}

void FilePreview::StopPreview()
{
    m_worker.Stop();
    m_media.RemoveMovieView();
}

// A raw listing is previewed only when HfsListing is 0; with both flags set, nothing changes.
void FilePreview::GetScannedFilePreview()
{
    m_engine = ActiveMacFileSysThread.load();
    if (RawListing == 0)
        PreviewCatalogItem();
    else if (HfsListing == 0)
        PreviewRawItem();
}

// Only the first selected row counts; an empty selection gives null.
QTreeWidgetItem *FilePreview::SelectedRow() const
{
    const QList<QTreeWidgetItem *> selected = m_view->FileListWidget()->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Expects a non-null row. Where the row holds no item, the first snapshot entry whose ID equals
// column 3 is used. With walkAsCurrent, every entry walked becomes the current item in turn, so a
// failed search leaves the last entry current.
TREEITEM *FilePreview::ItemOfRow(QTreeWidgetItem *row, bool walkAsCurrent) const
{
    // The row knows its own item, also where a damaged catalog repeats an ID.
    TREEITEM *item = ListingWindow::ItemOfRow(row);
    const uint32_t id = row->text(3).toUInt();
    if (!item) {
        for (TREEITEM *entry : ResultItemSnapshot()) {
            if (walkAsCurrent)
                m_view->SetCurrentResultItem(entry);
            if (entry->info.itemId == id) {
                item = entry;
                break;
            }
        }
    }
    if (item && walkAsCurrent)
        m_view->SetCurrentResultItem(item);
    return item;
}

// A null shown hides all five widgets.
void FilePreview::ShowOnly(ListingWindow *view, QWidget *shown)
{
    for (QWidget *w : {static_cast<QWidget *>(view->PreviewTextView), static_cast<QWidget *>(view->PreviewImageLabel),
                       static_cast<QWidget *>(view->HexView), static_cast<QWidget *>(view->MediaPictureLabel),
                       static_cast<QWidget *>(view->MediaPanel)})
        if (w != shown)
            w->hide();
    // A hidden text view would go on laying out a long text in the
    // background, slowing whatever is shown next.
    if (shown != view->PreviewTextView)
        view->PreviewTextView->Release();
    if (shown)
        shown->show();
}

void FilePreview::ShowNoPreviewPicture(ListingWindow *view)
{
    view->PreviewImageLabel->clear();
    view->PreviewImageLabel->setPixmap(QPixmap(NoPreviewPicture));
    view->PreviewImageLabel->setToolTip(QString());
    ShowOnly(view, view->PreviewImageLabel);
}

// Draws the no-preview picture with the reason wrapped beneath it into one pixmap. For a 128-wide
// picture and a 300-wide label, the width is 276 and the picture sits at x 74. The 1000-pixel box
// only bounds the measuring; the pixmap takes the measured text height. The tooltip keeps the full
// reason.
void FilePreview::ShowUnreadable(const QString &reason)
{
    QLabel *label = m_view->PreviewImageLabel;
    const QPixmap picture(NoPreviewPicture);
    const int width = qMax(picture.width(), label->width() - 24);
    const QRect textBox(0, picture.height() + 8, width, 1000);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const QRect used = label->fontMetrics().boundingRect(textBox, flags, reason);
    QPixmap shown(width, picture.height() + 8 + used.height());
    shown.fill(label->palette().color(QPalette::Window));
    {
        QPainter painter(&shown);
        painter.drawPixmap((width - picture.width()) / 2, 0, picture);
        painter.setFont(label->font());
        painter.setPen(label->palette().color(QPalette::WindowText));
        painter.drawText(textBox, flags, reason);
    }
    label->clear();
    label->setPixmap(shown);
    label->setToolTip(reason);
    ShowOnly(m_view, label);
}

// Stops the worker and the movie view first, so neither can replace the picture afterwards.
void FilePreview::ShowNoPreview()
{
    m_worker.Stop();
    m_media.RemoveMovieView();
    ShowNoPreviewPicture(m_view);
    Shown(Outcome::None);
}

// Keeps the decoded picture's full size apart from the scaled image shown.
void FilePreview::ShowPicture(const PreviewPicture &picture)
{
    m_view->PreviewImageLabel->setPixmap(QPixmap::fromImage(picture.image));
    m_view->PreviewImageLabel->setToolTip(QString());
    m_pictureSize = picture.fullSize;
    ShowOnly(m_view, m_view->PreviewImageLabel);
}

void FilePreview::ShowText(PreviewResult &result)
{
    m_view->PreviewImageLabel->clear();
    // On show first: a view that was never shown has no width yet, and
    // would lay the text out twice.
    ShowOnly(m_view, m_view->PreviewTextView);
    // Plain text or HTML, told apart as the view would; whatever the HTML
    // names is never loaded (PreviewTextDocument).
    if (result.document)
        m_view->PreviewTextView->ShowDocument(result.document.release());
    else
        m_view->PreviewTextView->Release();
}

// A null item gives no extents.
EXTENTNODE *FilePreview::BuildDataForkExtents(const TREEITEM *item)
{
    m_engine = ActiveMacFileSysThread.load();
    return item ? BuildForkExtents(item->info, false, m_engine) : nullptr;
}

// A file with no data builds no extents. listed, when given, tells whether extents were built.
// Runs are placed after the allocation area. The volume's end bounds them only when
// ScanTotalSectors is set, and otherwise UINT64_MAX does. The extent list is freed once
// FromExtents has used it.
FileOnSource FilePreview::DataForkOnSource(const TREEITEM *item, bool *listed)
{
    const uint64_t size = item ? item->info.dataSize : 0;
    EXTENTNODE *extents = size ? BuildDataForkExtents(item) : nullptr;
    if (listed)
        *listed = extents != nullptr;
    const uint64_t blockBytes = uint64_t(CurrentSectorSize.load()) * SectorsPerBlock;
    const uint64_t area = m_engine ? m_engine->AllocationAreaByte() : 0;
    const uint64_t limit = m_engine && ScanTotalSectors ? m_engine->VolumeEndByte() : UINT64_MAX;
    FileOnSource file = FileOnSource::FromExtents(m_view->ListingSourcePath(), extents, area, blockBytes, size, limit);
    FreeExtentList(extents);
    return file;
}

// Places a block at area + block × blockBytes + sectorOffset × sectorBytes, and returns false on
// any overflow. With 512-byte sectors and 8 per block, block 10 at sector offset 2 lies 40960 +
// 1024 bytes past the area.
bool FilePreview::ReadVolumeBlocks(uint64_t block, uint64_t sectorOffset, uint64_t byteCount, void *buffer)
{
    m_engine = ActiveMacFileSysThread.load();
    const uint64_t sectorBytes = CurrentSectorSize.load();
    const uint64_t blockBytes = uint64_t(SectorsPerBlock) * sectorBytes;
    if (!m_engine || !blockBytes)
        return false;
    uint64_t blockByte = 0;
    uint64_t offsetBytes = 0;
    uint64_t byte = 0;
    if (__builtin_mul_overflow(block, blockBytes, &blockByte)
        || __builtin_mul_overflow(sectorOffset, sectorBytes, &offsetBytes)
        || __builtin_add_overflow(m_engine->AllocationAreaByte(), blockByte, &byte)
        || __builtin_add_overflow(byte, offsetBytes, &byte))
        return false;
    if (ScanTotalSectors) {
        const uint64_t end = m_engine->VolumeEndByte();
        // end - byte is taken only after byte ≤ end holds, so the check itself cannot wrap.
        if (byte > end || byteCount > end - byte)
            return false;
    }
    return ReadDeviceBytes(m_view->ListingSourcePath().constData(), byte, buffer, byteCount);
}

// The sector size comes from the scan header for loaded modes 1 and 2, and from the drive record
// for a plain HFS listing.
void FilePreview::PreviewCatalogItem()
{
    m_engine = ActiveMacFileSysThread.load();
    m_pictureSize = QSize();
    m_unreadable.clear();
    const uint8_t mode = m_engine ? m_engine->LoadedMode() : 0;
    const DRIVEINFO *source = m_view->DriveInfo();
    if (mode == 1 || mode == 2)
        CurrentSectorSize = ScanInfoHeaderField;
    else if (HfsListing == 1 && RawListing == 0 && source)
        CurrentSectorSize = source->bytesPerSector;

    QTreeWidgetItem *row = SelectedRow();
    if (!row) {
        ShowNoPreview();
        return;
    }
    const QString shownName = row->text(0).toUpper();
    // Movie and audio are chosen by the row's shown text, before any item is looked up.
    if (isCatalogMovie(shownName)) {
        m_media.PreviewMovie(row, 0, QString());
        return;
    }
    if (isCatalogAudio(shownName)) {
        m_media.PreviewAudio(row, 0);
        return;
    }
    m_media.RemoveMovieView();
    TREEITEM *item = ItemOfRow(row, false);
    // A row with no item leaves the current preview as it is.
    if (!item)
        return;
    m_worker.Stop();
    const ITEMINFO info = item->info;
    const QString name = TreeItemName(item);
    const QString upperName = name.toUpper();
    if (info.kind == ItemKindFolder) {
        ShowNoPreviewPicture(m_view);
        Shown(Outcome::None);
        return;
    }
    // Without a sector or block size no block has a place on the source.
    const uint64_t blockBytes = uint64_t(CurrentSectorSize.load()) * SectorsPerBlock;
    // A block size of 0 would put every block at the area's start.
    if (!blockBytes || !m_engine) {
        ShowNoPreviewPicture(m_view);
        Shown(Outcome::None);
        return;
    }

    PreviewRequest request;
    request.file = DataForkOnSource(item);
    // endByte is the furthest run end, held to sourceLimit, with each length clipped so sourceByte
    // + length cannot wrap. For a run at 1000 of 500 bytes and a limit of 1200, the result is
    // 1200.
    for (const FileOnSource::Run &run : request.file.runs)
        request.endByte = qMax(request.endByte, qMin(run.sourceByte + qMin(run.length, UINT64_MAX - run.sourceByte),
                                                     request.file.sourceLimit));
    request.scanned = ScannedSourceOf(request.file.path);
    // Larger files are not read: they decode as nothing.
    request.read = info.dataSize <= PreviewSizeCap;
    request.length = request.file.Covered();
    // A text of a classic Mac application is in Mac OS Roman where it is
    // not UTF-8. Only a catalog file has a Finder type.
    request.macText = std::memcmp(info.finderInfo, "TEXT", 4) == 0;
    StartRead(request, Reader::Catalog, info, name, isCatalogText(upperName));
}

// The sector size comes from the scan header for loaded modes 3 to 5, and from the drive record
// for a raw listing.
void FilePreview::PreviewRawItem()
{
    m_engine = ActiveMacFileSysThread.load();
    m_pictureSize = QSize();
    m_unreadable.clear();
    const uint8_t mode = m_engine ? m_engine->LoadedMode() : 0;
    const DRIVEINFO *source = m_view->DriveInfo();
    if (HfsListing == 0 && mode >= 3 && mode <= 5)
        CurrentSectorSize = ScanInfoHeaderField;
    else if (RawListing == 1 && HfsListing == 0 && source)
        CurrentSectorSize = source->bytesPerSector;

    // An empty selection, an iPhoto name or a row of no item changes
    // nothing: a preview still being read goes on.
    QTreeWidgetItem *row = SelectedRow();
    if (!row)
        return;
    const QString shownName = row->text(0);
    const QString upperShown = shownName.toUpper();
    if (containsAny(upperShown, {".AVI", ".MP4", ".MPG", ".MPEG", ".MOV"})) {
        m_media.PreviewMovie(row, 0, QString());
        return;
    }
    if (containsAny(upperShown, {".AIFF", ".WAV", ".MP3", ".M4A", ".MIDI", ".M4P", ".AU"})) {
        m_media.PreviewAudio(row, 0);
        return;
    }
    m_media.RemoveMovieView();
    // Unlike the catalog path, this one also makes the found item current.
    TREEITEM *item = ItemOfRow(row, true);
    if (!item)
        return;
    const ITEMINFO info = item->info;
    const QString name = TreeItemName(item);
    const QString upperName = name.toUpper();
    if (info.kind != ItemKindFolder && upperName.contains(QLatin1String(".IPHOTO")))
        return;
    m_worker.Stop();
    if (info.kind == ItemKindFolder) {
        ShowNoPreviewPicture(m_view);
        Shown(Outcome::None);
        return;
    }
    // The region the signature scan recorded, capped as a catalog file is.
    const QByteArray path = m_view->ListingSourcePath();
    PreviewRequest request;
    // The read covers previewLength bytes from previewOffset of the find's start sector.
    request.file = FileOnSource::FromSectors(path, info.startSector, info.previewOffset, info.previewLength,
                                             CurrentSectorSize.load());
    // A find the sector size cannot place shows no preview.
    if (!request.file.addressable) {
        ShowNoPreviewPicture(m_view);
        Shown(Outcome::None);
        return;
    }
    // Only that the source is there: a find's bytes past its end still
    // show as the hex view reads them.
    request.scanned = ScannedSourceOf(path);
    request.read = info.previewLength <= PreviewSizeCap;
    request.length = info.previewLength;
    request.restoreJpegStart = shownName.endsWith(QLatin1String(".MRW"));
    StartRead(request, Reader::Raw, info, name, isRawText(upperName));
}

// shown is copied into the completion step, so a later selection cannot change what this read is
// shown as. A text name counts only for a file.
void FilePreview::StartRead(PreviewRequest request, Reader reader, const ITEMINFO &info, const QString &name,
                            bool textName)
{
    ShownFile shown;
    shown.reader = reader;
    shown.file = request.file;
    shown.name = name;
    shown.kind = info.kind;
    shown.startSector = info.startSector;
    shown.dataSize = info.dataSize;
    shown.textName = info.kind == ItemKindFile && textName;
    // Each reader's scaling; a Kodak picture to cover 100 x 100.
    const bool catalog = reader == Reader::Catalog;
    // The catalog reader scales into a smaller box inside its bound, while the raw reader uses one
    // box for both.
    request.bound = catalog ? QSize(505, 244) : QSize(515, 245);
    request.fitInto = catalog ? QSize(495, 235) : QSize(515, 245);
    request.thumbnail = containsAny(name.toUpper(), {".K25", ".KDC"});
    request.textName = shown.textName;

    // Until the picture is ready the area says what it is reading.
    QLabel *label = m_view->PreviewImageLabel;
    label->clear();
    label->setToolTip(QString());
    label->setText(ReadingText(shown.name));
    ShowOnly(m_view, label);
    Shown(Outcome::Reading);

    // Shared by the read and the completion step, so the result lives on whichever of them ends
    // last.
    auto result = std::make_shared<PreviewResult>();
    PreviewTextEdit *textView = m_view->PreviewTextView;
    // The text view's font, width, resolution and thread are taken here, on the view's thread, so
    // the worker can lay out a document fitting that view.
    request.textSetting.font = textView->font();
    request.textSetting.width = textView->LayoutWidth();
    request.textSetting.dpi = textView->viewport()->logicalDpiY();
    request.textSetting.limits = PreviewTextDocument::PageLimits();
    request.textSetting.viewThread = textView->thread();
    m_worker.Start([request, result](const std::atomic<bool> &stop) { *result = ReadPreview(request, stop); },
                   [this, result, shown] { ShowRead(*result, shown); });
}

// Applies the first case that holds: a reason for being unreadable, then lack of memory, then a
// decoded picture, then a non-file, then a text name, and otherwise the hex view.
void FilePreview::ShowRead(PreviewResult &result, const ShownFile &shown)
{
    if (!result.unreadable.isEmpty()) {
        m_unreadable = result.unreadable;
        ShowUnreadable(result.unreadable);
        Shown(Outcome::None);
        return;
    }
    if (result.noMemory) {
        ShowNoPreviewPicture(m_view);
        Shown(Outcome::None);
        return;
    }
    const QString upperName = shown.name.toUpper();
    if (result.picture.outcome == PreviewPicture::Decoded) {
        ShowPicture(result.picture);
        // A camera RAW that decodes (its embedded preview) is shown in the
        // hex view in a catalog listing.
        if (shown.reader == Reader::Catalog && containsAny(upperName, {".CR2", ".PEF", ".CRW"})) {
            // ShowPicture has already set the picture and its size, so only the shown widget
            // changes.
            m_view->HexView->SetFileSource(shown.file, shown.name);
            ShowOnly(m_view, m_view->HexView);
            Shown(Outcome::Hex);
            return;
        }
        Shown(Outcome::Picture);
    } else if (shown.kind != ItemKindFile) {
        // Nothing more to show.
        ShowOnly(m_view, nullptr);
        Shown(Outcome::None);
    } else if (shown.textName) {
        ShowText(result);
        Shown(Outcome::Text);
    } else {
        // A catalog file is shown in hex through its extents, and a raw find through its start
        // sector and data size.
        if (shown.reader == Reader::Catalog)
            m_view->HexView->SetFileSource(shown.file, shown.name);
        else
            m_view->HexView->SetSectorSource(shown.startSector, shown.dataSize, shown.file.path, shown.name);
        ShowOnly(m_view, m_view->HexView);
        Shown(Outcome::Hex);
    }
}
