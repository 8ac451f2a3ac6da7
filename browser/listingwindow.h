// What the parts of the result window (the Find dialog, the file preview and
// the media preview) know of it: its folder tree and file list, the widgets
// of its preview frame, the source its listing is read from, and the few
// steps on the tree that showing a found item takes. The result window
// (QFileView) is the one class that fills it in and knows all its parts.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <cstdint>

struct DRIVEINFO;
struct TREEITEM;
class MovieWidget;
class PreviewTextEdit;
class QHexViewer;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

class ListingWindow : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;

    // The result item a row of either tree stands for (null when none), and
    // the setting of it.
    static TREEITEM *ItemOfRow(const QTreeWidgetItem *row);
    static void SetItemOfRow(QTreeWidgetItem *row, TREEITEM *item);
    // How a row shows an item's check byte.
    static Qt::CheckState RowStateOf(uint8_t checkByte);

    // The folder tree (left) and the file list (right).
    virtual QTreeWidget *FolderTreeWidget() const = 0;
    virtual QTreeWidget *FileListWidget() const = 0;

    // The first folder row with that item ID, in tree order.
    virtual QTreeWidgetItem *FolderRowOf(uint32_t itemId) const = 0;
    // Selects folderRow alone and opens it and the rows above it.
    virtual void SelectFolderInTree(QTreeWidgetItem *folderRow) = 0;
    // The file list now shows the contents of folderRow (filled by someone
    // other than the window).
    virtual void SetListedFolder(QTreeWidgetItem *folderRow) = 0;

    // The source the listing's files are read from, and its drive record.
    virtual QByteArray ListingSourcePath() const = 0;
    virtual DRIVEINFO *DriveInfo() const = 0;
    // The item the window's next steps refer to.
    virtual void SetCurrentResultItem(TREEITEM *item) = 0;

    // Preview widgets inside the preview frame; the window makes them.
    PreviewTextEdit *PreviewTextView = nullptr;
    QLabel *PreviewImageLabel = nullptr;
    QLabel *MediaPanel = nullptr;
    QLabel *MediaPictureLabel = nullptr;
    QHexViewer *HexView = nullptr;
    // The player of the media preview; null until a movie or audio preview
    // makes it.
    MovieWidget *MovieView = nullptr;

signals:
    // The movie view loads the file at path.
    void movieChosen(QString path);
};
