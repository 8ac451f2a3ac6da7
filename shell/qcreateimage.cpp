/*
 * Builds the image source list from the shared drive list, records the chosen device or volume in
 * program-wide image settings, and checks the source and the destination before handing the copy
 * to a new QGridProgress page. OnDiskShow puts removable whole devices under one top row and their
 * volumes under another, keeping each record's id in a hidden column. OnItemSelected stores the
 * record and its id; SourceCanBeImaged finds the record again by that id, since a refresh replaces
 * the list. OnContinue asks for a file and CheckedImagePath vets it; this page then hides until
 * SetOnThisPage shows it again and relists the sources.
 */
#include "shell/qcreateimage.h"

#include "browser/windowplacement.h"
#include "gui/helppages.h"
#include "gui/plaintext.h"
#include "gui/prompts.h"
#include "gui/shellglobals.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/imageglobals.h"
#include "media/mediaglobals.h"
#include "platform/imagedestination.h"
#include "shell/drivesource.h"
#include "shell/qgridprogress.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <cstring>
#include <utility>

namespace {

const QString DrivePicture = QStringLiteral(":/images/Drive.png");
const QString IpodPicture = QStringLiteral(":/images/IPOD.png");
const QString RemovablePicture = QStringLiteral(":/images/img_Remove.png");

// The record's path fields hold 127 bytes and a zero.
constexpr int MaxPathBytes = 127;
// The one suffix images carry: ImagePathFor appends it and OnContinue adds it to the suggested
// name.
const QString ImageSuffix = QStringLiteral(".dmg");

// One system source shared by every page built without its own; function-local, so it is made on
// first use.
SystemDriveSource &systemDrives()
{
    static SystemDriveSource source;
    return source;
}

// Accepts powers of two from 512 to 65536: 4096 passes because 4096 & 4095 is 0, while 1536 fails
// because 1536 & 1535 is 1024; 0 fails on the range.
bool usableSectorSize(uint32_t bps)
{
    return bps >= 512 && bps <= 65536 && (bps & (bps - 1)) == 0;
}

// The row font: Lucida Grande where it is installed, DejaVu Sans otherwise, at 12 points.
QFont rowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(12);
    return font;
}

QString fieldText(const char *field, size_t capacity)
{
    return QString::fromUtf8(TextField(field, capacity));
}

// Takes the capacity from the array type, so a char[128] field passes 128 and a caller cannot hand
// over a wrong size.
template <size_t N> QString fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

} // namespace

// Falls back to the shared system source when drives is null; the page does not delete either.
QCreateImage::QCreateImage(QWidget *parent, DriveSource *drives)
    : QDialog(parent)
    , m_drives(drives ? drives : &systemDrives())
{
    setupUi(this);

    // Column 0 shows the name, column 2 the size, and the hidden column 1 holds each row's record
    // id.
    CreateImageTreeWidget->setColumnWidth(0, 300);
    CreateImageTreeWidget->setColumnHidden(1, true);
    CreateImageTreeWidget->setIconSize(QSize(16, 16));
    CreateImageTreeWidget->setUniformRowHeights(true);
    ContinueButton->setEnabled(false);

    connect(CreateImageTreeWidget, &QTreeWidget::itemClicked, this, &QCreateImage::OnItemSelected);
    connect(ContinueButton, &QPushButton::clicked, this, &QCreateImage::OnContinue);
    connect(BackButton, &QPushButton::clicked, this, &QCreateImage::OnMainPage);
    connect(HomeButton, &QPushButton::clicked, this, &QCreateImage::OnMainPage);
    connect(HelpButton, &QPushButton::clicked, this, &QCreateImage::OnCreateImageHelp);

    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    // The tree stays hidden while a white label over the same area says devices are being
    // gathered; RefreshImageSources shows the tree once it is filled.
    CreateImageTreeWidget->hide();
    m_statusLabel = new QLabel(DeviceGroup);
    m_statusLabel->setGeometry(CreateImageTreeWidget->geometry());
    m_statusLabel->setAutoFillBackground(true);
    QPalette white = m_statusLabel->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_statusLabel->setPalette(white);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Plain text, so no status message is read as rich text.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setText(tr("Gathering Device Information..."));
}

QCreateImage::~QCreateImage() = default;

// An empty choice stays empty, so callers can still tell a cancel; "disk" becomes "disk.dmg" and
// "disk.dmg" is kept. The match is case sensitive, so "disk.DMG" becomes "disk.DMG.dmg".
QString QCreateImage::ImagePathFor(const QString &chosen)
{
    if (chosen.isEmpty() || chosen.endsWith(ImageSuffix))
        return chosen;
    return chosen + ImageSuffix;
}

// When OnDiskShow left the not-found label visible, it is raised again after the tree is shown, so
// the tree does not cover it.
void QCreateImage::RefreshImageSources()
{
    m_drives->RefreshDriveList();
    OnDiskShow();
    CreateImageTreeWidget->show();
    if (m_statusLabel->isVisible())
        m_statusLabel->raise();
}

// Clearing the tree deletes its old rows, so m_currentItem is reset at once rather than left
// pointing at a freed row.
void QCreateImage::OnDiskShow()
{
    CreateImageTreeWidget->clear();
    m_currentItem = nullptr;
    const QIcon driveIcon(DrivePicture);
    const QIcon ipodIcon(IpodPicture);
    const QIcon removableIcon(RemovablePicture);
    const QFont font = rowFont();
    const QSize rowSize(16, 18);

    // A first pass over the list decides which top rows will exist before any child row is added.
    bool removableVolume = false;
    bool removableDevice = false;
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        if (r->parentId != 0 && r->removable == 1)
            removableVolume = true;
        if (r->kind == DriveKindBlockStorage && r->removable == 1)
            removableDevice = true;
    }

    auto topRow = [&](const QString &text, const QIcon &icon) {
        auto *row = new QTreeWidgetItem(CreateImageTreeWidget);
        row->setText(0, text);
        row->setIcon(0, icon);
        row->setToolTip(0, PlainToolTip(text));
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        row->setFont(0, font);
        row->setSizeHint(0, rowSize);
        row->setExpanded(true);
        return row;
    };

    QTreeWidgetItem *volumeRow = nullptr;
    QTreeWidgetItem *deviceRow = nullptr;
    // The Volume row is made only when a removable whole device exists as well; with removable
    // volumes but no such device, nothing is listed and the not-found message shows.
    if (removableVolume && removableDevice)
        volumeRow = topRow(tr("Volume"), driveIcon);
    if (removableDevice) {
        deviceRow = topRow(tr("Removable Media"), removableIcon);
        m_statusLabel->clear();
        m_statusLabel->hide();
    } else {
        m_statusLabel->setText(tr("    iPod not found !     \n   Please connect the iPod media."));
        m_statusLabel->show();
        m_statusLabel->raise();
    }

    // Removable whole block devices go under Removable Media and removable volumes under Volume; a
    // record whose top row was not made is skipped.
    for (const DRIVEINFO *r = DriveListHead; r; r = r->next) {
        QTreeWidgetItem *parentRow = nullptr;
        if (r->parentId == 0 && r->kind == DriveKindBlockStorage && r->removable == 1)
            parentRow = deviceRow;
        else if (r->parentId != 0 && r->removable == 1)
            parentRow = volumeRow;
        if (!parentRow)
            continue;
        m_currentItem = new QTreeWidgetItem(parentRow);
        const QString name = fieldText(r->displayName);
        m_currentItem->setText(0, name);
        m_currentItem->setIcon(0, ipodIcon);
        m_currentItem->setToolTip(0, PlainToolTip(name));
        // The id in the hidden column is what OnItemSelected reads back to find the record.
        m_currentItem->setText(1, QString::number(r->id));
        // Twenty-five blanks push the size text to the right within its column.
        m_currentItem->setText(2, QString(25, QLatin1Char(' ')) + fieldText(r->sizeText));
        for (int column = 0; column < 3; ++column)
            m_currentItem->setFont(column, font);
        m_currentItem->setSizeHint(0, rowSize);
    }
    CreateImageTreeWidget->expandAll();
}

// The previous choice is cleared first, so a click on any row that is not an imageable removable
// record leaves Continue disabled and both image kinds off.
void QCreateImage::OnItemSelected(QTreeWidgetItem *item, int)
{
    const uint32_t id = item ? item->text(1).toUInt() : 0;
    ContinueButton->setEnabled(false);
    ImageOfDevice = 0;
    ImageOfVolume = 0;
    m_source = nullptr;
    m_sourceId = 0;
    // A top row has no id in column 1, so toUInt gives 0 and the click ends here.
    if (id == 0)
        return;
    DRIVEINFO *record = FindDriveRecord(id);
    if (!record || record->removable != 1)
        return;
    // A removable block device with no parent is imaged whole; any removable record with a parent
    // is imaged as a volume; any other record is refused.
    if (record->parentId == 0 && record->kind == DriveKindBlockStorage) {
        ImageOfDevice = 1;
    } else if (record->parentId != 0) {
        ImageOfVolume = 1;
    } else {
        return;
    }
    // When ImageSectorRange fails, both ends become 0, an empty range that SourceCanBeImaged
    // refuses before anything is written.
    uint64_t first = 0;
    uint64_t end = 0;
    // A plain HFS volume's range starts at its partition, so the image
    // holds its master directory block.
    if (!ImageSectorRange(*record, first, end))
        first = end = 0;
    m_source = record;
    m_sourceId = id;
    // The device path, sector size and sector range are set in program-wide globals together with
    // the record.
    SelectedDevicePath = TextField(record->devicePath);
    CurrentSectorSize = record->bytesPerSector;
    ImageStartSector = first;
    ImageEndSector = end;
    ContinueButton->setEnabled(true);
}

bool QCreateImage::SourceCanBeImaged()
{
    const QString title = tr("Morvane Zandrel");
    // The list may have been rebuilt since the row was clicked (a mode
    // click refreshes it): the record is found again by its id, which a
    // rebuilt list never gives again, not by its address, which a new
    // record may have taken.
    m_source = m_sourceId ? FindDriveRecord(m_sourceId) : nullptr;
    if (!m_source) {
        m_sourceId = 0;
        ContinueButton->setEnabled(false);
        ShowMessage(this, QMessageBox::Warning, title, tr("Please select the media to image again."));
        return false;
    }
    if (!usableSectorSize(m_source->bytesPerSector)) {
        ShowMessage(this, QMessageBox::Warning, title,
                    tr("This media reports a sector size of %1 bytes, which cannot be imaged.")
                        .arg(m_source->bytesPerSector));
        return false;
    }
    // An empty or reversed range is refused, including the 0 to 0 left by a failed range lookup.
    if (ImageEndSector <= ImageStartSector) {
        ShowMessage(this, QMessageBox::Warning, title, tr("This media holds no sectors to image."));
        return false;
    }
    // The sector count must fit 32 bits: a range from 0 to 4294967296 holds one sector more than
    // UINT32_MAX and is refused.
    if (ImageEndSector - ImageStartSector > UINT32_MAX) {
        ShowMessage(this, QMessageBox::Warning, title,
                    tr("This media has more sectors than an image can hold (at most %1).").arg(UINT32_MAX));
        return false;
    }
    return true;
}

// Makes the choice absolute and adds the suffix, then checks in turn the replace question, the
// byte length of the encoded path, and CheckImageDestination against the source device; each
// refusal is told to the user and gives an empty string.
QString QCreateImage::CheckedImagePath(const QString &chosen)
{
    const QString title = tr("Morvane Zandrel");
    const QString path = ImagePathFor(QFileInfo(chosen).absoluteFilePath());
    // The dialog asked about the name it was given, not the one with the
    // suffix added.
    if (path != QFileInfo(chosen).absoluteFilePath() && QFileInfo(path).exists()
        && AskQuestion(this, QMessageBox::Warning, title,
                       tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return QString();

    // The limit counts bytes in the file-system encoding, not characters, so a name in a multibyte
    // script reaches it with fewer characters.
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() > MaxPathBytes) {
        ShowMessage(this, QMessageBox::Warning, title,
                    tr("The image path is too long.\nPlease choose a path of at most %1 bytes.").arg(MaxPathBytes));
        return QString();
    }
    int error = 0;
    // The source's device path lets the check refuse a destination on the media being read; error
    // receives the number whose strerror text is shown when the file cannot be opened.
    const DestinationProblem problem = CheckImageDestination(encoded, TextField(m_source->devicePath), &error);
    QString why;
    switch (problem) {
    case DestinationProblem::None:
        return path;
    case DestinationProblem::NotRegularFile:
        why = tr("The image must be saved as a regular file, not as a device or another special file.");
        break;
    case DestinationProblem::SymbolicLink:
        why = tr("The image cannot be saved through a symbolic link.");
        break;
    case DestinationProblem::Folder:
        why = tr("A folder of that name exists. Please choose a file name.");
        break;
    case DestinationProblem::SourceItself:
    case DestinationProblem::OnSourceDevice:
        why = tr("The image cannot be saved on the media being imaged: it would overwrite the data being "
                 "recovered.\nPlease choose a location on another disk.");
        break;
    case DestinationProblem::CannotOpen:
        why = tr("The image cannot be saved there: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
        break;
    }
    ShowMessage(this, QMessageBox::Warning, title, why);
    return QString();
}

// CreateImageMode is set before any check: the progress page's constructor reads it for its title,
// and StartImageCreation starts the copy only when it is set.
void QCreateImage::OnContinue()
{
    CreateImageMode = 1;
    if (!SourceCanBeImaged())
        return;
    // A volume gets a fixed name and a device its own display name; the file dialog opens in the
    // home folder.
    QString suggested = ImageOfVolume ? QStringLiteral("iPod VolumeImage") : fieldText(m_source->displayName);
    // A device's name is no path.
    suggested.replace(QLatin1Char('/'), QLatin1Char('-'));
    const QString chosen = CurrentPrompts().SaveFileName(this, tr("Creating Media Image to Save"),
                                                         QDir::home().filePath(suggested + ImageSuffix), QString());
    // An empty answer is taken as a cancel and leaves the page as it is.
    if (chosen.isEmpty())
        return;
    const QString path = CheckedImagePath(chosen);
    if (path.isEmpty())
        return;

    // The progress page of the Continue before is hidden, its job ended:
    // this page shows again only after the end.
    delete std::exchange(m_progressPage, nullptr);
    // The page is made as this page's child; both of its back signals lead here, and both of its
    // home signals lead to the main window.
    m_progressPage = new QGridProgress(this);
    connect(m_progressPage, &QGridProgress::OnBackPage, this, &QCreateImage::SetOnThisPage);
    connect(m_progressPage, &QGridProgress::OnCreateImage, this, &QCreateImage::SetOnThisPage);
    connect(m_progressPage, &QGridProgress::OnHomePage, this, &QCreateImage::OnMain);
    connect(m_progressPage, &QGridProgress::OnMainPageGo, this, &QCreateImage::OnMain);
    // The sector range is handed over as decimal text.
    m_progressPage->StartImageCreation(m_source, path, QString::number(ImageStartSector),
                                       QString::number(ImageEndSector));
    // This page stays hidden while the copy runs; SetOnThisPage brings it back.
    hide();
    placement::PlaceOnMainWindow(m_progressPage);
    m_progressPage->show();
}

// Back, Home and the close box all end here: the page hides and tells its owner.
void QCreateImage::OnMainPage()
{
    hide();
    emit OnBackPage();
}

void QCreateImage::SetOnThisPage()
{
    // The drive list was replaced by the new image's record meanwhile: the
    // sources are listed afresh, and chosen again.
    m_source = nullptr;
    // With the id cleared as well, Continue stays off until a row of the new list is clicked.
    m_sourceId = 0;
    ContinueButton->setEnabled(false);
    ImageOfDevice = 0;
    ImageOfVolume = 0;
    KeepDriveList = 0;
    show();
    RefreshImageSources();
}

void QCreateImage::OnMain()
{
    emit OnMainWin();
}

void QCreateImage::OnCreateImageHelp()
{
    OpenHelpPage(QStringLiteral("/help/Create_Image.htm"));
}

// Escape is ignored rather than passed to QDialog, so it does not reject the page; every other key
// is accepted here and goes no further.
void QCreateImage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        event->ignore();
    else
        event->accept();
}

void QCreateImage::closeEvent(QCloseEvent *event)
{
    event->ignore();
    OnMainPage();
}
