/*
 * Runs the resume page, where a saved scan file or an image file is chosen and recovery continues
 * from it. Browse sorts the choice by name: an image goes through CheckImage, which opens the file
 * and reads its trailer, and UseImage then puts a record in the drive list and shows the image's
 * details. Any other file is checked as scan information by m_scanChecker. Continue checks the
 * file again. A scan file whose source can still be read opens a QFileView. An image has its
 * trailer read again and opens a QRecoveryFromImage page on the fresh record. The windows of one
 * Continue are deleted at the next one.
 */
#include "shell/qsavedscanrecovery.h"

#include "browser/qfileview.h"
#include "browser/windowplacement.h"
#include "gui/helppages.h"
#include "gui/plaintext.h"
#include "gui/prompts.h"
#include "gui/recentfile.h"
#include "gui/shellglobals.h"
#include "hfs/hfsglobals.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/drivelist.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "media/sourcecheck.h"
#include "shell/drivesource.h"
#include "shell/qrecoveryfromimage.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <cstring>
#include <utility>

namespace {

SystemDriveSource &systemDrives()
{
    // The local static is made on first use and shared by every page that was given no
    // DriveSource.
    static SystemDriveSource source;
    return source;
}

const char DmgText[] = ".dmg";

bool namesImage(const QString &path)
{
    // A ".dmg" anywhere in the path counts here. CheckImage needs the path to end with it, so
    // "x.dmg.bak" is sent down the image path and then refused as NotNamedDmg.
    return path.contains(QLatin1String(DmgText));
}

} // namespace

QSavedScanRecovery::QSavedScanRecovery(QWidget *parent, DriveSource *drives)
    : QDialog(parent)
    , m_drives(drives ? drives : &systemDrives())
{
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    connect(BrowseButton, &QPushButton::clicked, this, &QSavedScanRecovery::OnSavedScanRecovery);
    connect(StartButton, &QPushButton::clicked, this, &QSavedScanRecovery::OnStartThread);
    connect(BackButton, &QPushButton::clicked, this, &QSavedScanRecovery::OnMain);
    connect(HomeButton, &QPushButton::clicked, this, &QSavedScanRecovery::OnMain);
    connect(HelpButton, &QPushButton::clicked, this, &QSavedScanRecovery::OnSavedScanRecoveryHelp);
    connect(&m_scanChecker, &QMacFileSysThread::NotValidFile, this, &QSavedScanRecovery::ShowMessageNotValidFile);
    connect(this, &QSavedScanRecovery::ImageNotByQDAX, this, &QSavedScanRecovery::OnImageNotByQDAX);

    HideWarning();
    ClearInformation();
    // Nothing is chosen yet.
    StartButton->setEnabled(false);
}

QSavedScanRecovery::~QSavedScanRecovery() = default;

QString QSavedScanRecovery::FormatImageSizeText(uint64_t bytes)
{
    // Keeps the size text in one place.
    return FormatSizeText(bytes);
}

QString QSavedScanRecovery::ImageKindText(uint32_t kind)
{
    // The label carries a trailing space. An unknown kind gives an empty string.
    switch (kind) {
    case ImageKindHardDrive:
        return tr("Hard Drive Image ");
    case ImageKindRemovable:
        return tr("Removable Media Image ");
    case ImageKindCD:
        return tr("CD Image ");
    case ImageKindIpod:
    case ImageKindVolume:
        return tr("iPod Image ");
    default:
        return QString();
    }
}

// ---------------------------------------------------------------------------
// The information lines and the warning

void QSavedScanRecovery::ClearInformation()
{
    // The eight labels form four title/value pairs: name, type, size and date.
    for (QLabel *label : {LabelImageName, ImageNameLabel, LabelImageType, ImageTypeLabel, LabelImageSize,
                          DriveSizeLabel, LabelImageDate, DateLabel})
        label->clear();
}

void QSavedScanRecovery::SetInformationVisible(bool visible)
{
    for (QLabel *label : {LabelImageName, ImageNameLabel, LabelImageType, ImageTypeLabel, LabelImageSize,
                          DriveSizeLabel, LabelImageDate, DateLabel})
        label->setVisible(visible);
}

void QSavedScanRecovery::ShowScanInformation()
{
    // Only the type and size pairs are reused, for the drive and date of the scan. Callers show
    // this right after CheckScanFile succeeds.
    SetInformationVisible(true);
    LabelImageName->clear();
    ImageNameLabel->clear();
    LabelImageType->setText(tr("Scan information of: "));
    ImageTypeLabel->setText(ScanInfoDriveText);
    LabelImageSize->setText(tr("Scan Date: "));
    DriveSizeLabel->setText(ScanInfoDateText);
    LabelImageDate->clear();
    DateLabel->clear();
}

void QSavedScanRecovery::ShowImageInformation(const QString &path, const DRIVEINFO &record)
{
    SetInformationVisible(true);
    LabelImageName->setText(tr("Image Name: "));
    ImageNameLabel->setText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    LabelImageType->setText(tr("Image Type: "));
    ImageTypeLabel->setText(ImageKindText(record.kind));
    LabelImageSize->setText(tr("Image Size: "));
    DriveSizeLabel->setText(FormatImageSizeText(record.sizeBytes));
    LabelImageDate->setText(tr("Image Created On: "));
    // The creation text may fill the array with no terminating zero, so qstrnlen stops at the
    // array's size.
    DateLabel->setText(QString::fromUtf8(m_imageDate, int(qstrnlen(m_imageDate, sizeof m_imageDate))));
}

void QSavedScanRecovery::ShowWarning(const QString &text, const QString &detail)
{
    label_Warning->setText(text);
    // Why exactly the file was refused, for whoever wants to know: over the
    // warning's sign as over its text.
    label_Warning->setToolTip(PlainToolTip(detail));
    label_WarningImage->setToolTip(label_Warning->toolTip());
    label_Warning->show();
    label_WarningImage->show();
}

void QSavedScanRecovery::HideWarning()
{
    label_Warning->hide();
    label_WarningImage->hide();
}

// Reached through the checker's NotValidFile signal and also called directly. The detail is the
// checker's last error, and the information labels are cleared but stay visible.
void QSavedScanRecovery::ShowMessageNotValidFile(const QString &path)
{
    ShowWarning(tr("It is not a valid scan file. Please select a valid scan file or Image that is created \n"
                   "by Morvane Zandrel iPod Recovery."),
                m_scanChecker.LastScanInfoError());
    ClearInformation();
    PathLineEdit->setText(path);
    StartButton->setEnabled(false);
}

// Reached through the ImageNotByQDAX signal. The image is checked again here only to get the
// detailed reason for the tooltip.
void QSavedScanRecovery::OnImageNotByQDAX(const QString &path)
{
    ShowWarning(tr("This Image is not created by Morvane Zandrel iPod Recovery.\nPlease select the Image that is "
                   "created by Morvane Zandrel iPod \nRecovery or a valid scan file."),
                ImageRefusalReason(path));
    SetInformationVisible(false);
    PathLineEdit->setText(path);
    StartButton->setEnabled(false);
}

void QSavedScanRecovery::OnHintForConnectDrive(const QString &text)
{
    // The text is not used; the hint is always the same.
    Q_UNUSED(text);
    ShowWarning(tr("Please make sure to connect the media whose scan information is being used for recovery. If "
                   "scan information is of an image file please verify that it is present at the same location."),
                QString());
}

// ---------------------------------------------------------------------------
// Checks

void QSavedScanRecovery::RebuildDriveList()
{
    // Records of the old list may still be held by the windows of earlier
    // scans: they are kept, not freed.
    RetireDriveList();
    // The new list comes from whatever source this page was given.
    m_drives->RefreshDriveList();
}

bool QSavedScanRecovery::CheckScanFile(const QString &path)
{
    // Every scan-file check starts from a sector size of 512 in the shared global.
    CurrentSectorSize = 512;
    return m_scanChecker.ReadScanInfoHeader(path);
}

// Checks in order: the name, then opening the file, then the trailer, then the path length. The
// first failure decides the result.
QSavedScanRecovery::ImageCheck QSavedScanRecovery::CheckImage(const QString &path)
{
    ImageCheck check;
    if (!path.endsWith(QLatin1String(DmgText))) {
        check.result = ImageCheck::NotNamedDmg;
        return check;
    }
    QFile file;
    if (!OpenChosenFile(file, path, &check.openError)) {
        check.result = ImageCheck::CannotOpen;
        return check;
    }
    // The file is opened only to test that it can be opened. The trailer is read again from the
    // encoded path.
    file.close();

    const QByteArray native = QFile::encodeName(path);
    check.trailerStatus = ReadImageTrailerFile(native.constData(), check.trailer, &check.fileSize);
    // One byte of the record's field is kept for the terminator. With an N-byte devicePath, paths
    // of N-1 bytes fit and N bytes are refused.
    if (check.trailerStatus != ImageTrailerStatus::Ok)
        check.result = ImageCheck::BadTrailer;
    else if (native.size() >= qsizetype(sizeof(DRIVEINFO::devicePath)))
        check.result = ImageCheck::PathTooLong;
    return check;
}

bool QSavedScanRecovery::ReadImageTrailer(const QString &path)
{
    // The old list is retired first, so a refused image leaves no record of an earlier choice
    // behind.
    RetireDriveList();
    m_imageRecord = nullptr;
    const ImageCheck check = CheckImage(path);
    // A wrong name, a file that cannot be opened, or a trailer that cannot be read is reported
    // only as an undefined format.
    const bool undefined = check.result == ImageCheck::NotNamedDmg || check.result == ImageCheck::CannotOpen
                           || (check.result == ImageCheck::BadTrailer
                               && check.trailerStatus == ImageTrailerStatus::Unreadable);
    if (undefined) {
        ShowMessage(nullptr, QMessageBox::Warning, tr("Morvane Zandrel"), tr("Undefined Image Format"));
        StartButton->setEnabled(false);
        return false;
    }
    // Without the trailer's signature, the file goes to the ImageNotByQDAX path. Any other trailer
    // fault is shown as its own reason, with the path in the tooltip.
    if (check.result == ImageCheck::BadTrailer) {
        if (check.trailerStatus == ImageTrailerStatus::NoSignature) {
            emit ImageNotByQDAX(path);
        } else {
            // One of ours, cut short or damaged: say that, not that another
            // program made it.
            ShowWarning(RefusalReason(check), path);
            SetInformationVisible(false);
            PathLineEdit->setText(path);
        }
        StartButton->setEnabled(false);
        return false;
    }
    // A path too long for a record is said when the record is refused.
    return UseImage(path, check.trailer);
}

bool QSavedScanRecovery::UseImage(const QString &path, const IMAGETRAILER &trailer)
{
    // A null record means the path does not fit a record.
    DRIVEINFO *record = NewImageRecord(QFile::encodeName(path), trailer);
    if (!record) {
        // A cut path would name another file.
        ShowMessage(nullptr, QMessageBox::Warning, tr("Morvane Zandrel"),
                    tr("The path of the image is longer than the %1 bytes a drive record holds:\n%2\n"
                       "Please move or rename the image.")
                        .arg(int(sizeof record->devicePath) - 1)
                        .arg(path));
        StartButton->setEnabled(false);
        return false;
    }
    AppendDriveRecord(record);
    // The buffer is zeroed, then gets at most the smaller of the two sizes, so neither array is
    // overrun.
    std::memset(m_imageDate, 0, sizeof m_imageDate);
    std::memcpy(m_imageDate, trailer.creationText, qMin(sizeof m_imageDate, sizeof trailer.creationText));
    ShowImageInformation(path, *record);
    return true;
}

QString QSavedScanRecovery::ImageRefusalReason(const QString &path)
{
    return RefusalReason(CheckImage(path));
}

QString QSavedScanRecovery::RefusalReason(const ImageCheck &check)
{
    // An empty string means the image fits; OnSavedScanRecovery takes an empty reason as
    // acceptance.
    switch (check.result) {
    case ImageCheck::Fit:
        return QString();
    case ImageCheck::NotNamedDmg:
        return tr("Undefined Image Format: the name does not end in \".dmg\".");
    case ImageCheck::CannotOpen:
        return tr("Undefined Image Format: the file cannot be opened (%1).").arg(check.openError);
    case ImageCheck::PathTooLong:
        return tr("The path of the image is longer than the %1 bytes a drive record holds. Please move or rename "
                  "the image.")
            .arg(int(sizeof(DRIVEINFO::devicePath)) - 1);
    case ImageCheck::BadTrailer:
        break;
    }
    const IMAGETRAILER &trailer = check.trailer;
    switch (check.trailerStatus) {
    case ImageTrailerStatus::Ok:
        break;
    case ImageTrailerStatus::Unreadable:
        // A file shorter than a trailer gives its byte count; otherwise it is the end of the file
        // that could not be read.
        return check.fileSize < ImageTrailerSize
                   ? tr("Undefined Image Format: the file holds %1 bytes, fewer than the %2 of an image trailer.")
                         .arg(check.fileSize)
                         .arg(int(ImageTrailerSize))
                   : tr("Undefined Image Format: the end of the file cannot be read.");
    case ImageTrailerStatus::NoSignature:
        return tr("This Image is not created by Morvane Zandrel iPod Recovery: it does not end with the trailer "
                  "such an image ends with (it is another kind of file, or an image that was cut short).");
    case ImageTrailerStatus::BadByteOrder:
        return tr("The image's trailer is damaged: its byte-order flag is neither 0 nor 1.");
    case ImageTrailerStatus::BadSectorSize:
        return tr("The image's trailer is damaged: %1 bytes per sector is not a power of two from 512 to 65536.")
            .arg(trailer.bytesPerSector);
    case ImageTrailerStatus::TooShort:
        return tr("The image has been cut short: its trailer counts %1 sectors of %2 bytes, more than the file "
                  "holds.")
            .arg(trailer.sectorCount)
            .arg(trailer.bytesPerSector);
    }
    // Reached for a BadTrailer whose status is Ok.
    return QString();
}

void QSavedScanRecovery::RefuseChosenImage(const QString &path, const QString &reason)
{
    // Everything of the earlier choice goes, the path line included, so Continue finds an empty
    // line and does nothing.
    RetireDriveList();
    m_imageRecord = nullptr;
    ClearInformation();
    SetInformationVisible(false);
    PathLineEdit->clear();
    StartButton->setEnabled(false);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    ShowWarning(tr("The chosen file %1 was refused. %2").arg(name, reason), path);
    ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"),
                tr("The chosen file was refused:\n%1\n\n%2").arg(path, reason));
}

// ---------------------------------------------------------------------------
// The recent file and Browse

void QSavedScanRecovery::RememberChosenFile(const QString &path)
{
    // The record is a convenience: a record that cannot be written leaves
    // the chosen file in use all the same.
    if (WriteRecentFile(path))
        m_recentPath = path;
}

void QSavedScanRecovery::LoadRecentFile()
{
    // With no recent file, or one that no longer opens, the page stays as it is and says nothing.
    const QString path = ReadRecentFile();
    if (path.isEmpty())
        return;
    // Start stays off while the file is checked. Below, Start is enabled first, and a failed check
    // turns it off again.
    StartButton->setEnabled(false);
    QFile file;
    if (!OpenChosenFile(file, path))
        return;
    file.close();

    PathLineEdit->setText(path);
    // The list is rebuilt here; for an image, ReadImageTrailer then retires it once more and adds
    // the image's record.
    RebuildDriveList();
    StartButton->setEnabled(true);
    m_recentPath = path;
    if (namesImage(path)) {
        ReadImageTrailer(path);
        return;
    }
    if (CheckScanFile(path)) {
        HideWarning();
        ShowScanInformation();
    } else {
        ShowMessageNotValidFile(path);
    }
}

void QSavedScanRecovery::OnSavedScanRecovery()
{
    // The dialog opens where the last chosen file lies, or in the home folder when there is none.
    const QString start = m_recentPath.isEmpty() ? QDir::homePath() : QFileInfo(m_recentPath).absolutePath();
    const QString name = CurrentPrompts().OpenFileName(this, tr("Open Scan File"), start, QString());
    if (name.isEmpty())
        return;

    if (namesImage(name)) {
        // A refused image is never replaced by another file: the user would
        // go on with a source they did not choose. The image is checked once:
        // its record is made from the trailer the check read.
        const ImageCheck check = CheckImage(name);
        QString reason = RefusalReason(check);
        if (reason.isEmpty()) {
            RetireDriveList();
            m_imageRecord = nullptr;
            if (UseImage(name, check.trailer)) {
                PathLineEdit->setText(name);
                StartButton->setEnabled(true);
                HideWarning();
                RememberChosenFile(name);
                return;
            }
            // UseImage has already shown its own message; the refusal follows it.
            reason = tr("The record of the image could not be made.");
        }
        RefuseChosenImage(name, reason);
        return;
    }

    QFile file;
    // A scan file that cannot be opened leaves the earlier choice in place.
    if (!OpenChosenFile(file, name)) {
        ShowMessage(nullptr, QMessageBox::Information, tr("MorvaneZandrel"),
                    tr("Unable to open file containing scan information"));
        return;
    }
    file.close();
    if (CheckScanFile(name)) {
        PathLineEdit->setText(name);
        ShowScanInformation();
        StartButton->setEnabled(true);
        HideWarning();
        RememberChosenFile(name);
    } else {
        ShowMessageNotValidFile(name);
    }
}

// ---------------------------------------------------------------------------
// Continue, and coming back

QFileView *QSavedScanRecovery::OpenResultWindow()
{
    auto *view = new QFileView(this);
    connect(view, &QFileView::SetOnBack, this, &QSavedScanRecovery::OnThisPage);
    connect(view, &QFileView::SetOnHome, this, &QSavedScanRecovery::OnHome);
    placement::PlaceOnMainWindow(view);
    view->show();
    view->StartOpenUsingScanInfo();
    return view;
}

void QSavedScanRecovery::OnStartThread()
{
    // The line may name a file that has changed since it was checked.
    const QString path = PathLineEdit->text();
    if (path.isEmpty())
        return;

    if (!namesImage(path)) {
        // The check also notes the path as the file the resume run loads.
        if (!CheckScanFile(path)) {
            ShowMessageNotValidFile(path);
            return;
        }
        // Nothing is listed from a source that is gone or cut short: its
        // files would come back full of zeros.
        LISTINGSOURCE source;
        QString reason;
        // A scan whose header names no source goes ahead. Only a named source that fails
        // CheckListingSource stops it.
        if (m_scanChecker.LastScanInfoSource(&source) && !CheckListingSource(source, &reason)) {
            OnHintForConnectDrive(QString());
            ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"),
                        tr("The files of this scan cannot be read.\n%1\n\nConnect the device that was scanned, or put "
                           "the image that was scanned back where it was, then press Continue again.")
                            .arg(reason));
            return;
        }
        hide();
        ReleaseEarlierWindows();
        // The result window is kept so that the next Continue can delete it.
        m_fileView = OpenResultWindow();
        return;
    }

    // Reading the trailer again retires the old list and adds a fresh record. A refused image
    // stops here, with its message already shown.
    if (!ReadImageTrailer(path))
        return;
    // The flags are cleared first, so only the records found below set them.
    ImageOfDevice = 0;
    KeepDriveList = 0;
    ImageOfVolume = 0;
    DRIVEINFO *image = nullptr;
    // When several image records are listed, the last one is used and its kind decides the flags.
    for (DRIVEINFO *r = DriveListHead; r; r = r->next) {
        // Only the record of an image is one to recover from.
        if (r->parentId != 0 || !IsImageKind(r->kind))
            continue;
        if (r->kind == ImageKindIpod) {
            ImageOfDevice = 1;
            KeepDriveList = 1;
        }
        if (r->kind == ImageKindVolume)
            ImageOfVolume = 1;
        image = r;
    }
    if (!image) {
        ShowMessage(nullptr, QMessageBox::Warning, tr("Morvane Zandrel"), tr("Undefined Image Format"));
        StartButton->setEnabled(false);
        return;
    }
    m_imageRecord = image;
    // The shared device path names the image, just as Create sets it for a top-level record.
    SelectedDevicePath = TextField(image->devicePath);
    hide();
    ReleaseEarlierWindows();
    OpenImagePage(image);
}

void QSavedScanRecovery::ReleaseEarlierWindows()
{
    // Each Continue opens windows of its own. Those of the one before are
    // hidden and idle: this page shows again only after their Back, or once
    // they hid themselves at the end of their scan.
    delete std::exchange(m_fileView, nullptr);
    delete std::exchange(m_imagePage, nullptr);
}

void QSavedScanRecovery::OpenImagePage(DRIVEINFO *record)
{
    // Create sets the shared flags again from the record's kind.
    m_imagePage = QRecoveryFromImage::Create(this, record);
    connect(m_imagePage, &QRecoveryFromImage::OnBack, this, &QSavedScanRecovery::OnThisPage);
    // Home and the volume page's OnPointHome both lead to the main page. The result window's Home
    // goes out as GoOnHome.
    connect(m_imagePage, &QRecoveryFromImage::OnHome, this, &QSavedScanRecovery::OnMain);
    connect(m_imagePage, &QRecoveryFromImage::OnPointHome, this, &QSavedScanRecovery::OnMain);
    connect(m_imagePage, &QRecoveryFromImage::GoOnHomePage, this, &QSavedScanRecovery::OnHome);
    placement::PlaceOnMainWindow(m_imagePage);
    m_imagePage->show();
}

void QSavedScanRecovery::OnThisPage()
{
    // Coming back, the list is retired. For an image, its trailer is read again, so the list holds
    // one fresh record and the information lines are current.
    RetireDriveList();
    m_imageRecord = nullptr;
    const QString path = PathLineEdit->text();
    if (namesImage(path))
        ReadImageTrailer(path);
    show();
}

void QSavedScanRecovery::OnMain()
{
    hide();
    // Back and Home do the same thing: the page hides and SetMainPage is emitted.
    emit SetMainPage();
}

void QSavedScanRecovery::OnHome()
{
    emit GoOnHome();
}

void QSavedScanRecovery::OnSavedScanRecoveryHelp()
{
    OpenHelpPage(QStringLiteral("/help/Resume_Recovery.htm"));
}

void QSavedScanRecovery::keyPressEvent(QKeyEvent *event)
{
    // Every key, Escape included, is accepted and stops here, so QDialog's own key handling never
    // runs.
    event->accept();
}

void QSavedScanRecovery::closeEvent(QCloseEvent *event)
{
    // The window is kept and handled as Back: it hides and SetMainPage is emitted.
    event->ignore();
    OnMain();
}
