/*
 * Lists the volumes of disk images from the global drive list as a tree and starts the chosen
 * mode's scan on the volume that was picked. Setup hides the tree behind a "Gathering" label until
 * RefreshVolumeTree swaps them and fills the tree. A click stores the clicked volume's record and
 * id and enables Continue. Continue checks that the same record is still in the list, hides the
 * page, replaces the earlier result window and starts the scan of each mode flag that is set. The
 * result window's Back shows this page again, and its Home is relayed as OnMainPage.
 */
#include "shell/qselectvolumedialog.h"

#include "browser/qfileview.h"
#include "browser/windowplacement.h"
#include "gui/helppages.h"
#include "gui/plaintext.h"
#include "gui/prompts.h"
#include "gui/shellglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <utility>

namespace {

// The root and image rows use the iPod picture; volume rows use the drive picture.
const QString IpodPicture = QStringLiteral(":/images/IPOD.png");
const QString DrivePicture = QStringLiteral(":/images/Drive.png");

// Reads a record's fixed-size text field, bounded by its capacity, as UTF-8.
QString fieldText(const char *field, size_t capacity)
{
    return QString::fromUtf8(TextField(field, capacity));
}

// Takes the capacity from the array's own size, so a record's char array can be passed directly.
template <size_t N> QString fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

} // namespace

QSelectVolumeDialog::QSelectVolumeDialog(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    SetupSelectVolume();
}

QSelectVolumeDialog::~QSelectVolumeDialog() = default;

void QSelectVolumeDialog::SetupSelectVolume()
{
    m_selected = nullptr;
    connect(BackButton, &QPushButton::clicked, this, &QSelectVolumeDialog::OnBack);
    connect(ContinueButton, &QPushButton::clicked, this, &QSelectVolumeDialog::OnNext);
    connect(HomeButton, &QPushButton::clicked, this, &QSelectVolumeDialog::OnHome);
    // Continue stays off until a click on a volume row finds that volume's record.
    ContinueButton->setEnabled(false);
    connect(volumeTreeWidget, &QTreeWidget::itemClicked, this, &QSelectVolumeDialog::GetSelectedDrive);
    textEditData->show();
    textEditDeletedData->hide();

    // Column 1 holds each row's record id, which GetSelectedDrive reads back on a click; it is
    // hidden from the user.
    volumeTreeWidget->setColumnWidth(0, 250);
    volumeTreeWidget->setColumnHidden(1, true);
    volumeTreeWidget->setColumnWidth(2, 180);

    // With r = 9, the help button is cut to a shape with corners 20 pixels across.
    HelpButton->setMask(RoundedRegion(HelpButton->rect(), 9));

    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    connect(HelpButton, &QPushButton::clicked, this, &QSelectVolumeDialog::OnSelectVolumeHelp);

    // The tree stays hidden behind a white, sunken label until RefreshVolumeTree; the label's
    // geometry is in fixed pixels within the group box.
    volumeTreeWidget->hide();
    m_gatheringLabel = new QLabel(groupBox);
    m_gatheringLabel->setGeometry(8, 80, 585, 286);
    m_gatheringLabel->setAutoFillBackground(true);
    QPalette white = m_gatheringLabel->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_gatheringLabel->setPalette(white);
    m_gatheringLabel->setAlignment(Qt::AlignCenter);
    m_gatheringLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_gatheringLabel->setTextFormat(Qt::PlainText);
    m_gatheringLabel->setText(tr("Gathering Device Information..."));
}

QRegion QSelectVolumeDialog::RoundedRegion(const QRect &rect, int r)
{
    // For example, r = 9 gives d = int(20.25) = 20. The two rectangles, one inset by r at left and
    // right and the other at top and bottom, form a cross; four d-by-d ellipses fill its corners.
    const int d = int(r * 2.25);
    QRegion region(rect.adjusted(r, 0, -r, 0));
    region += QRegion(rect.adjusted(0, r, 0, -r));
    // These values place the right and bottom ellipses so that they end at the rectangle's right
    // and bottom edges.
    const int right = rect.x() + rect.width() - d;
    const int bottom = rect.y() + rect.height() - d;
    region += QRegion(rect.x(), rect.y(), d, d, QRegion::Ellipse);
    region += QRegion(right, rect.y(), d, d, QRegion::Ellipse);
    region += QRegion(rect.x(), bottom, d, d, QRegion::Ellipse);
    region += QRegion(right, bottom, d, d, QRegion::Ellipse);
    return region;
}

QString QSelectVolumeDialog::FormatVolumeSizeText(uint64_t bytes)
{
    // In single precision, which decides where a size close to a unit falls
    // (2^30 - 1 bytes shows as 1 GB).
    const float size = float(bytes);
    // Takes the largest unit whose integer part is not zero, trying GB, then MB, then KB. Below 1
    // KB it stays in KB as a fraction. For example, 1610612736 bytes gives 1.5 GB, and 500 bytes
    // gives 0.48828125 KB.
    float value = size / 1073741824.0f;
    QString unit = QStringLiteral(" GB");
    if (uint64_t(value) == 0) {
        value = size / 1048576.0f;
        unit = QStringLiteral(" MB");
        if (uint64_t(value) == 0) {
            value = size / 1024.0f;
            unit = QStringLiteral(" KB");
        }
    }
    // Writes up to eight significant digits, then cuts the text two places after the point. For
    // example, "0.48828125" has its point at index 1, is truncated to 4 characters and becomes
    // "0.48"; "1.5" has no third place and stays as it is.
    QString text = QStringLiteral("%1").arg(double(value), 0, 'g', 8);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text.truncate(point + 3);
    return text + unit;
}

QString QSelectVolumeDialog::FormatVolumeSizeText(const DRIVEINFO &record)
{
    // For example, a volume of 2097152 sectors gives 1073741824 bytes, shown as "1 GB" with no
    // point.
    return FormatVolumeSizeText(record.parentId == 0 ? record.sizeBytes : record.sectorCount * 512);
}

void QSelectVolumeDialog::RefreshVolumeTree()
{
    // The placeholder label is cleared and hidden, not deleted.
    m_gatheringLabel->clear();
    m_gatheringLabel->hide();
    volumeTreeWidget->show();
    FillVolumeTree();
}

void QSelectVolumeDialog::FillVolumeTree()
{
    // clear() deletes the rows, so m_imageRow is reset here. After filling, it points at the last
    // image's row, or stays null when no image is listed.
    volumeTreeWidget->clear();
    m_imageRow = nullptr;
    volumeTreeWidget->setIconSize(QSize(18, 18));
    const QSize rowSize(20, 20);
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;

    // An iPod image, or another image whose volumes were found in it.
    auto listedImage = [](const DRIVEINFO *r) {
        // Only top-level image records are listed. An iPod image is always listed, an image of
        // kind ImageKindVolume never, and any other image kind only when some record names it as
        // parent.
        if (r->parentId != 0 || !IsImageKind(r->kind))
            return false;
        if (r->kind == ImageKindIpod)
            return true;
        if (r->kind == ImageKindVolume)
            return false;
        for (const DRIVEINFO *v = DriveListHead; v; v = v->next)
            if (v->parentId == r->id)
                return true;
        return false;
    };
    // One pass sets both flags before any row is made. The root reads "iPod Image" when any
    // top-level iPod image exists, and "Disk Image" otherwise.
    bool hasImage = false;
    bool hasIpod = false;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        hasImage = hasImage || listedImage(r);
        hasIpod = hasIpod || (r->parentId == 0 && r->kind == ImageKindIpod);
    }
    // With no listed image, the tree stays empty, without even a root row.
    if (!hasImage)
        return;

    auto *root = new QTreeWidgetItem(volumeTreeWidget);
    root->setText(0, hasIpod ? tr("iPod Image") : tr("Disk Image"));
    root->setIcon(0, QIcon(IpodPicture));
    root->setFlags(flags);
    root->setSizeHint(0, rowSize);
    root->setExpanded(true);

    for (const DRIVEINFO *image = DriveListHead; image; image = image->next) {
        if (!listedImage(image))
            continue;
        const QString path = fieldText(image->displayName);
        // Keeps the text after the last '/'. When there is no '/', lastIndexOf gives -1, so mid(0)
        // keeps the whole text.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        m_imageRow = new QTreeWidgetItem(root);
        m_imageRow->setText(0, name);
        // An image row carries its id too, but GetSelectedDrive accepts only records that have a
        // parent, so clicking this row selects nothing.
        m_imageRow->setText(1, QString::number(image->id));
        // An image row's size is computed here, while volume rows show the size text stored in
        // their record; the leading spaces line the columns up.
        m_imageRow->setText(2, QString(23, QLatin1Char(' ')) + FormatVolumeSizeText(*image));
        m_imageRow->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        m_imageRow->setText(3, QString(7, QLatin1Char(' ')) + QStringLiteral("   --"));
        m_imageRow->setIcon(0, QIcon(IpodPicture));
        m_imageRow->setFlags(flags);
        m_imageRow->setToolTip(0, PlainToolTip(name));
        m_imageRow->setSizeHint(0, rowSize);

        // A volume belongs to this image when its parent id equals the image's id; the whole list
        // is walked once for each image.
        for (const DRIVEINFO *volume = DriveListHead; volume; volume = volume->next) {
            if (volume->parentId != image->id)
                continue;
            auto *row = new QTreeWidgetItem(m_imageRow);
            const QString volumeName = fieldText(volume->volumeName);
            row->setText(0, volumeName);
            row->setText(1, QString::number(volume->id));
            row->setText(2, QString(23, QLatin1Char(' ')) + fieldText(volume->sizeText));
            row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            // The file system the partition scan recognised, lined up with
            // the image row's "--"; empty when it recognised none.
            const QString fileSystem = fieldText(volume->fileSystemTag);
            if (!fileSystem.isEmpty())
                row->setText(3, QString(10, QLatin1Char(' ')) + fileSystem);
            row->setIcon(0, QIcon(DrivePicture));
            row->setToolTip(0, PlainToolTip(volumeName));
            row->setSizeHint(0, rowSize);
        }
        // Map entries that are no volumes, and why: they cannot be chosen.
        for (const LEFTOUTMAPENTRY &entry : LeftOutMapEntries(image->id)) {
            auto *row = new QTreeWidgetItem(m_imageRow);
            row->setText(0, LeftOutRowText(entry));
            row->setToolTip(0, PlainToolTip(LeftOutMapEntryText(entry)));
            // With no flags, these rows can be neither selected nor enabled.
            row->setFlags(Qt::NoItemFlags);
            row->setSizeHint(0, rowSize);
            // Over the empty columns, so that the reason is read whole.
            row->setFirstColumnSpanned(true);
        }
        m_imageRow->setExpanded(true);
    }
}

QString QSelectVolumeDialog::LeftOutRowText(const LEFTOUTMAPENTRY &entry)
{
    // Entry 0 is shown as "Bare volume"; any other entry is shown by its number.
    const QString what = entry.entry ? tr("Map entry %1").arg(entry.entry) : tr("Bare volume");
    switch (entry.reason) {
    case LEFTOUTMAPENTRY::VolumePastEnd:
        return tr("%1: its volume starts past the end").arg(what);
    case LEFTOUTMAPENTRY::NoSectors:
        return tr("%1: a volume of 0 sectors").arg(what);
    case LEFTOUTMAPENTRY::StartsPastEnd:
        // StartsPastEnd, and any value outside the listed reasons, reaches the text after the
        // switch.
        break;
    }
    return tr("%1: starts past the end").arg(what);
}

void QSelectVolumeDialog::GetSelectedDrive(QTreeWidgetItem *item, int)
{
    // A null item gives id 0. So does an empty or non-numeric column 1, as on the root row or a
    // left-out row, because toUInt returns 0 for it.
    const uint32_t id = item ? item->text(1).toUInt() : 0;
    // The previous choice and the image flag are cleared before anything is checked. A click on
    // the root, an image row or a left-out row therefore leaves nothing chosen and Continue off.
    ContinueButton->setEnabled(false);
    SourceIsImage = 0;
    AddImageInfoLabel->clear();
    m_selected = nullptr;
    m_selectedId = 0;
    if (!item || id == 0 || item->text(0).isEmpty())
        return;
    for (DRIVEINFO *r = DriveListHead; r; r = r->next) {
        // Only records with a parent can be chosen; a top-level record with the same id is passed
        // over.
        if (r->parentId == 0 || r->id != id)
            continue;
        // Only a removable value of exactly 1 sets the flag; any other value clears it.
        SourceIsIpod = r->removable == 1 ? 1 : 0;
        m_selected = r;
        m_selectedId = r->id;
        // The deleted-file scan counts the volume's sectors from this.
        r->sizeBytes = r->sectorCount * 512;
        // A volume inside an image: the image file.
        SelectedDevicePath = TextField(r->devicePath);
        ContinueButton->setEnabled(true);
        return;
    }
}

void QSelectVolumeDialog::OnNext()
{
    // Only a record still in the list, as it was when it was clicked.
    DRIVEINFO *volume = nullptr;
    // m_selected is only compared as an address until it is found in the list, and its id must
    // match as well.
    for (DRIVEINFO *r = DriveListHead; r && !volume; r = r->next)
        if (r == m_selected && r->id == m_selectedId)
            volume = r;
    if (!volume) {
        // Continue is switched off, so the user has to click a volume again.
        ContinueButton->setEnabled(false);
        ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"), tr("Please select a volume to scan."));
        return;
    }
    hide();
    // The result window of the Continue before is hidden and idle by now.
    delete std::exchange(m_fileView, nullptr);
    m_fileView = new QFileView(this);
    // Each flag is tested on its own, and each flag that is set starts its own scan on this same
    // window.
    if (QuickRecoveryMode) {
        m_fileView->SetDriveInfo(volume);
        m_fileView->StartQuickScan();
    }
    if (AdvanceRecoveryMode) {
        m_fileView->SetDriveInfo(volume);
        m_fileView->StartAdvanceScan();
    }
    if (DeletedFileRecoveryMode) {
        m_fileView->SetDriveInfo(volume);
        m_fileView->StartDeletedFileScan();
    }
    connect(m_fileView, &QFileView::SetOnHome, this, &QSelectVolumeDialog::MainPage);
    connect(m_fileView, &QFileView::SetOnBack, this, &QSelectVolumeDialog::SetOnVolume);
    placement::PlaceOnMainWindow(m_fileView);
    m_fileView->show();
}

void QSelectVolumeDialog::OnBack()
{
    hide();
    emit SetOnMain();
}

void QSelectVolumeDialog::MainPage()
{
    emit OnMainPage();
}

void QSelectVolumeDialog::OpenImageFile()
{
}

// Back from the result window shows this page again; the result window itself is not hidden here.
void QSelectVolumeDialog::SetOnVolume()
{
    show();
}

void QSelectVolumeDialog::OnSelectVol()
{
    show();
}

// Takes the same steps as OnBack. Home in the result window goes through MainPage and OnMainPage
// instead.
void QSelectVolumeDialog::OnHome()
{
    hide();
    emit SetOnMain();
}

void QSelectVolumeDialog::OnSelectVolumeHelp()
{
    OpenHelpPage(QStringLiteral("/help/Select_Volume.htm"));
}

void QSelectVolumeDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog's own key handling is never called, so Escape does not reject the dialog and Enter
    // presses no default button. An ignored Escape passes on to the parent widget.
    if (event->key() == Qt::Key_Escape)
        event->ignore();
    else
        event->accept();
}

void QSelectVolumeDialog::closeEvent(QCloseEvent *event)
{
    // Ignoring the event stops the window from closing by itself; OnHome hides it instead.
    event->ignore();
    OnHome();
}
