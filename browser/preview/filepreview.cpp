#include "browser/preview/filepreview.h"

#include "browser/preview/previewpicture.h"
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

#include <QStringDecoder>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextEdit>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString NoPreviewPicture = QStringLiteral(":/images/img_NoPreview.png");

bool containsAny(const QString &upperName, std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (upperName.contains(QLatin1String(text)))
            return true;
    return false;
}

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

bool isCatalogText(const QString &upperName)
{
    if (containsAny(upperName, {".PLIST", ".CPP"}))
        return true;
    if (upperName.contains(QLatin1String(".H")) && !upperName.contains(QLatin1String(".HQX")))
        return true;
    return containsAny(upperName, {".TXT", ".PRO", ".QRC", ".HTML", ".HTM"});
}

bool isRawText(const QString &upperName)
{
    if (upperName.contains(QLatin1String(".C")) && !containsAny(upperName, {".CR2", ".CRW"}))
        return true;
    return upperName.contains(QLatin1String(".HTML"));
}

// A buffer for a file's bytes, or null when there is no memory for it. It
// is not zeroed: FileOnSource::Read fills every byte it is asked for.
std::unique_ptr<char[]> newBuffer(uint64_t size)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[size_t(std::max<uint64_t>(size, 1))]);
}

} // namespace

FilePreview::FilePreview(ListingWindow *view) : m_view(view), m_media(view, this)
{
    // Names read from the media never reach these as rich text.
    for (QLabel *label : {m_view->PreviewImageLabel, m_view->MediaPanel, m_view->MediaPictureLabel})
        label->setTextFormat(Qt::PlainText);
}

void FilePreview::GetScannedFilePreview()
{
    m_engine = ActiveMacFileSysThread.load();
    if (RawListing == 0)
        PreviewCatalogItem();
    else if (HfsListing == 0)
        PreviewRawItem();
}

QTreeWidgetItem *FilePreview::SelectedRow() const
{
    const QList<QTreeWidgetItem *> selected = m_view->FileListWidget()->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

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
        view->PreviewTextView->clear();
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

bool FilePreview::SourceReadable(const QByteArray &path, uint64_t endByte)
{
    // Not marked as one of our images: a plain file opened as a device is a
    // plain source; a file that does end in our trailer is still checked
    // against it.
    // The usual case reads nothing: the source that was scanned, unchanged,
    // or (when nothing was noted of it) one stat; the full check only words
    // the reason.
    const SOURCESTATE scanned = ScannedSourceOf(path);
    struct stat st {};
    if (scanned.path.isEmpty() && !path.isEmpty() && ::stat(path.constData(), &st) == 0
        && (S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && uint64_t(st.st_size) >= endByte))
        && ::access(path.constData(), R_OK) == 0)
        return true;
    LISTINGSOURCE need;
    need.path = path;
    need.endByte = endByte;
    need.scanned = scanned;
    QString reason;
    if (CheckListingSource(need, &reason))
        return true;
    m_unreadable = reason;
    m_media.RemoveMovieView();
    ShowUnreadable(reason);
    return false;
}

void FilePreview::ShowNoPreview()
{
    m_media.RemoveMovieView();
    ShowNoPreviewPicture(m_view);
}

void FilePreview::ShowPicture(const PreviewPicture &picture, const QString &upperName)
{
    QImage image = picture.image;
    if (containsAny(upperName, {".K25", ".KDC"}))
        image = image.scaled(100, 100, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    m_view->PreviewImageLabel->setPixmap(QPixmap::fromImage(image));
    m_view->PreviewImageLabel->setToolTip(QString());
    m_pictureSize = picture.fullSize;
    ShowOnly(m_view, m_view->PreviewImageLabel);
}

QString FilePreview::PreviewTextOf(const char *data, size_t length)
{
    // Texts written today are UTF-8; bytes that are not read as Latin-1,
    // one character each.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QByteArrayView bytes(data, qsizetype(length));
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

void FilePreview::ShowText(const char *data, uint64_t length)
{
    m_view->PreviewImageLabel->clear();
    const size_t n = data ? strnlen(data, size_t(length)) : 0;
    // The view tells plain text from HTML itself; whatever the HTML names is
    // never loaded (PreviewTextEdit).
    m_view->PreviewTextView->setText(PreviewTextOf(data, n));
    ShowOnly(m_view, m_view->PreviewTextView);
}

EXTENTNODE *FilePreview::BuildDataForkExtents(const TREEITEM *item)
{
    m_engine = ActiveMacFileSysThread.load();
    return item ? BuildForkExtents(item->info, false, m_engine) : nullptr;
}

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
        if (byte > end || byteCount > end - byte)
            return false;
    }
    return ReadDeviceBytes(m_view->ListingSourcePath().constData(), byte, buffer, byteCount);
}

void FilePreview::PreviewCatalogItem()
{
    const uint64_t generation = ++m_generation;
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
    if (!item)
        return;
    const ITEMINFO info = item->info;
    const QString name = TreeItemName(item);
    const QString upperName = name.toUpper();
    if (info.kind == ItemKindFolder) {
        ShowNoPreviewPicture(m_view);
        return;
    }
    // Without a sector or block size no block has a place on the source.
    const uint64_t blockBytes = uint64_t(CurrentSectorSize.load()) * SectorsPerBlock;
    if (!blockBytes || !m_engine) {
        ShowNoPreviewPicture(m_view);
        return;
    }

    const FileOnSource file = DataForkOnSource(item);
    // A source that has gone (a moved image, a detached device) would read
    // as zeros: it is said so instead.
    uint64_t endByte = 0;
    for (const FileOnSource::Run &run : file.runs)
        endByte = qMax(endByte, qMin(run.sourceByte + qMin(run.length, UINT64_MAX - run.sourceByte), file.sourceLimit));
    if (!SourceReadable(file.path, endByte))
        return;

    // Larger files are not read: they decode as nothing.
    std::unique_ptr<char[]> data;
    uint64_t position = 0;
    if (info.dataSize <= PreviewSizeCap) {
        data = newBuffer(info.dataSize);
        if (!data) {
            ShowNoPreviewPicture(m_view);
            return;
        }
        const SourceReader reader(file.path.constData());
        position = file.Covered();
        file.Read(reader, 0, data.get(), position);
    }
    if (generation != m_generation)
        return;

    const PreviewPicture picture =
        DecodePreviewPicture(data.get(), position, QSize(505, 244), QSize(495, 235));
    if (picture.outcome == PreviewPicture::Decoded) {
        ShowPicture(picture, upperName);
        if (containsAny(upperName, {".CR2", ".PEF", ".CRW"})) {
            m_view->HexView->SetFileSource(file, name);
            ShowOnly(m_view, m_view->HexView);
        }
    } else if (info.kind != ItemKindFile) {
        // Nothing more to show.
    } else if (isCatalogText(upperName)) {
        ShowText(data.get(), position);
    } else {
        m_view->HexView->SetFileSource(file, name);
        ShowOnly(m_view, m_view->HexView);
    }
    m_media.RemoveMovieView();
}

void FilePreview::PreviewRawItem()
{
    const uint64_t generation = ++m_generation;
    m_engine = ActiveMacFileSysThread.load();
    m_pictureSize = QSize();
    m_unreadable.clear();
    const uint8_t mode = m_engine ? m_engine->LoadedMode() : 0;
    const DRIVEINFO *source = m_view->DriveInfo();
    if (HfsListing == 0 && mode >= 3 && mode <= 5)
        CurrentSectorSize = ScanInfoHeaderField;
    else if (RawListing == 1 && HfsListing == 0 && source)
        CurrentSectorSize = source->bytesPerSector;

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
    TREEITEM *item = ItemOfRow(row, true);
    if (!item)
        return;
    const ITEMINFO info = item->info;
    const QString name = TreeItemName(item);
    const QString upperName = name.toUpper();
    if (info.kind == ItemKindFolder) {
        ShowNoPreviewPicture(m_view);
        return;
    }
    if (upperName.contains(QLatin1String(".IPHOTO")))
        return;
    // The region the signature scan recorded, capped as a catalog file is.
    const QByteArray path = m_view->ListingSourcePath();
    const uint64_t length = info.previewLength;
    const FileOnSource region =
        FileOnSource::FromSectors(path, info.startSector, info.previewOffset, length, CurrentSectorSize.load());
    if (!region.addressable) {
        ShowNoPreviewPicture(m_view);
        return;
    }
    // Only that the source is there: a find's bytes past its end still
    // show as the hex view reads them.
    if (!SourceReadable(path, 0))
        return;
    std::unique_ptr<char[]> data;
    uint64_t read = 0;
    if (length <= PreviewSizeCap) {
        data = newBuffer(length);
        if (!data) {
            ShowNoPreviewPicture(m_view);
            return;
        }
        const SourceReader reader(path.constData());
        region.Read(reader, 0, data.get(), length);
        read = length;
        if (read && shownName.endsWith(QLatin1String(".MRW")))
            data[0] = char(0xFF);
    }
    if (generation != m_generation)
        return;

    const PreviewPicture picture = DecodePreviewPicture(data.get(), read, QSize(515, 245), QSize(515, 245));
    if (picture.outcome == PreviewPicture::Decoded) {
        ShowPicture(picture, upperName);
    } else if (info.kind != ItemKindFile) {
        // Nothing more to show.
    } else if (isRawText(upperName)) {
        ShowText(data.get(), read);
    } else {
        m_view->HexView->SetSectorSource(info.startSector, info.dataSize, path, name);
        ShowOnly(m_view, m_view->HexView);
    }
    m_media.RemoveMovieView();
}
