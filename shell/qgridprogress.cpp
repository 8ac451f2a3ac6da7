/*
 * Shows the progress of one image copy run by its own QCreateImageThread and, once the thread
 * finishes, offers recovery from the new image. Thread signals arrive in slots that build the grid
 * on first use and update its range, current sector and bad marks. The end runs in OnScan, but
 * only while no prompt is open: BeginPrompt and EndPrompt keep a depth, and an end that arrives
 * during a prompt is run by the EndPrompt that closes the last one. A good image is recorded as
 * recent, loaded back from its trailer into the drive list and opened in a QRecoveryFromImage
 * page, whose back and home signals are passed on.
 */
#include "shell/qgridprogress.h"

#include "browser/windowplacement.h"
#include "gui/prompts.h"
#include "gui/qlogreport.h"
#include "gui/recentfile.h"
#include "gui/shellglobals.h"
#include "media/diskimage.h"
#include "media/imageglobals.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "shell/qgridview.h"
#include "shell/qrecoveryfromimage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString DrivePicture = QStringLiteral(":/images/Drive.png");
const QString IpodPicture = QStringLiteral(":/images/IPOD.png");
const QString LegendPicture = QStringLiteral(":/images/img_Grid.png");

// The title of every message box here, translated in this class's context so it can be used
// without an object.
QString boxTitle()
{
    return QCoreApplication::translate("QGridProgress", "Morvane Zandrel");
}

} // namespace

// OnContinueScan and OnDiskSpaceWarn are this page's own signals, wired here to the end handler
// and to the full-disk message.
QGridProgress::QGridProgress(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    if (CreateImageMode)
        setWindowTitle(tr("Create Image"));
    connect(StopScanBtn, &QPushButton::clicked, this, &QGridProgress::OnStopScan);
    connect(this, &QGridProgress::OnContinueScan, this, &QGridProgress::OnScan);
    connect(this, &QGridProgress::OnDiskSpaceWarn, this, &QGridProgress::OnDiskSpaceFull);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
}

QGridProgress::~QGridProgress() = default;

void QGridProgress::StartImageCreation(DRIVEINFO *source, const QString &imagePath, const QString &firstSector,
                                       const QString &endSector)
{
    // One job per page: the thread object serves one.
    if (m_started)
        return;
    // The source is copied, so the page keeps its details when the drive list is freed or rebuilt;
    // a null source gives a zeroed record, and the cleared next leads to no other record.
    m_started = true;
    m_source = source ? *source : DRIVEINFO{};
    m_source.next = nullptr;
    // OnScan reads LastImagePath back when the job ends.
    LastImagePath = imagePath;

    using T = QCreateImageThread;
    connect(&m_thread, &T::CreateImageDisplayLable, this, &QGridProgress::CreateImageDisplayLableForDisk);
    connect(&m_thread, &T::MaximumCreateImageProgress, this, &QGridProgress::CreateImageMaxProgressForDisk);
    connect(&m_thread, &T::CreateImageProgressValue, this, &QGridProgress::CreateImageProgValForDisk);
    connect(&m_thread, &T::CreateImageSectorRead, this, &QGridProgress::CreateImageSectorReadForDisk);
    connect(&m_thread, &T::CreateBadImageProgressValue, this, &QGridProgress::BadSectorProgressForDisk);
    connect(&m_thread, &T::DiskSpaceFullWarning, this, &QGridProgress::OnDiskSpaceLow);
    connect(&m_thread, &T::SetLogItemData, this, &QGridProgress::SetLog);
    // The page ends with the thread itself: by then the end entry, the
    // trailer and any disk-space warning have all arrived.
    connect(&m_thread, &QThread::finished, this, &QGridProgress::OnCreateImageResult);
    // Log is this page's own signal: SetLog re-emits the thread's entries through it to OnLog.
    connect(this, &QGridProgress::Log, this, &QGridProgress::OnLog);

    // Without image mode or a path, the connections are made but no thread is started here, so the
    // page waits with nothing to show.
    if (CreateImageMode && !imagePath.isEmpty()) {
        m_thread.SetSectorRangeText(firstSector, endSector);
        m_thread.SetSourceAndStart(source, imagePath);
    }
}

// Qualified with :: so it calls the free function of the same name rather than this member.
QString QGridProgress::RecentFilePath()
{
    return ::RecentFilePath();
}

void QGridProgress::WriteRecentImageFile(const QString &imagePath)
{
    // A record that cannot be written is skipped without a word; the old one
    // stays whole.
    WriteRecentFile(imagePath);
}

// The whole drive list is freed first, even when the path is then refused, so any record read
// before is gone once this returns; on success the image record is appended to the list.
DRIVEINFO *QGridProgress::LoadImageTrailer(const QString &imagePath)
{
    FreeDriveList();
    if (imagePath.isEmpty())
        return nullptr;
    const QString undefined = tr("Undefined Image Format");
    const QString notOurs = tr("Image is not created by Morvane Zandrel \niPod Recovery");
    // The suffix is checked before the file is read; "copy.DMG" is refused as undefined because
    // the match is case sensitive.
    if (!imagePath.endsWith(QLatin1String(".dmg"))) {
        ShowMessage(nullptr, QMessageBox::Warning, boxTitle(), undefined);
        return nullptr;
    }
    const QByteArray path = QFile::encodeName(imagePath);
    IMAGETRAILER trailer{};
    // A missing signature or a wrong byte order means the file is not one of this program's
    // images; any other failed read counts as an undefined format.
    switch (ReadImageTrailerFile(path.constData(), trailer)) {
    case ImageTrailerStatus::Ok:
        break;
    case ImageTrailerStatus::NoSignature:
    case ImageTrailerStatus::BadByteOrder:
        ShowMessage(nullptr, QMessageBox::Warning, boxTitle(), notOurs);
        return nullptr;
    default:
        ShowMessage(nullptr, QMessageBox::Warning, boxTitle(), undefined);
        return nullptr;
    }
    if (!IsImageKind(trailer.kind)) {
        ShowMessage(nullptr, QMessageBox::Warning, boxTitle(), undefined);
        return nullptr;
    }
    DRIVEINFO *record = NewImageRecord(path, trailer);
    if (!record) {
        ShowMessage(nullptr, QMessageBox::Warning, boxTitle(), undefined);
        return nullptr;
    }
    AppendDriveRecord(record);
    return record;
}

// Made once, on the first maximum or range signal, and sized to the group box; later calls return
// at once.
void QGridProgress::MakeGrid()
{
    if (m_grid)
        return;
    m_grid = new QGridView(groupBox);
    m_grid->SetMaximum(QGridView::GridMaximum);
    m_grid->resize(groupBox->size());
    m_grid->LegendLabel()->setPixmap(QPixmap(LegendPicture));
    m_grid->SetCurrent(0);
    m_grid->show();
}

void QGridProgress::CreateImageMaxProgressForDisk()
{
    MakeGrid();
}

// The title prefix follows the copied source: a volume when it has a parent, a whole block device
// otherwise; any other record gets no prefix and no icon.
void QGridProgress::CreateImageDisplayLableForDisk(const QString &name, ulong firstSector, ulong endSector, uint)
{
    MakeGrid();
    m_grid->SetRange(firstSector, endSector);
    QString prefix;
    if (m_source.parentId != 0) {
        prefix = tr("   Volume : ");
        m_grid->IconLabel()->setPixmap(QPixmap(DrivePicture).scaled(30, 30, Qt::KeepAspectRatio,
                                                                     Qt::SmoothTransformation));
    } else if (m_source.kind == DriveKindBlockStorage) {
        prefix = tr("   Apple iPod : ");
        m_grid->IconLabel()->setPixmap(QPixmap(IpodPicture).scaled(30, 30, Qt::KeepAspectRatio,
                                                                    Qt::SmoothTransformation));
    }
    QFont font;
    font.setFamilies({QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(15);
    m_grid->TitleLabel()->setFont(font);
    m_grid->TitleLabel()->setText(prefix + name);
}

// Each update slot does nothing before the grid exists, so a value that arrives before the grid is
// made is dropped.
void QGridProgress::CreateImageSectorReadForDisk(const QString &sectorText, const QString &)
{
    if (m_grid)
        m_grid->SectorLabel()->setText(sectorText);
}

// Values are clamped before the int cast: GridMaximum plus 10 shows as GridMaximum.
void QGridProgress::CreateImageProgValForDisk(ulong value)
{
    if (m_grid)
        m_grid->SetCurrent(int(qMin<ulong>(value, QGridView::GridMaximum)));
}

void QGridProgress::BadSectorProgressForDisk(uint value)
{
    if (m_grid)
        m_grid->AddBadMark(int(qMin<uint>(value, QGridView::GridMaximum)));
}

// Re-emitted as OnContinueScan, which the constructor wired to OnScan.
void QGridProgress::OnCreateImageResult()
{
    emit OnContinueScan();
}

void QGridProgress::SetLog(const QString &title, const QString &state, const QString &timeText)
{
    emit Log(title, state, timeText);
}

// Entries are dropped while no log window exists.
void QGridProgress::OnLog(const QString &title, const QString &state, const QString &timeText)
{
    if (LogReportWindow)
        LogReportWindow->AppendLogEntry(title, state, timeText);
}

// The question counts as an open prompt, so an end that arrives while it is shown waits for
// EndPrompt.
void QGridProgress::OnStopScan()
{
    BeginPrompt();
    const auto answer = AskQuestion(this, QMessageBox::Warning, boxTitle(),
                                    tr("Process cannot be resumed from the current stage.\n"
                                       "Do you want to abort the current process?"),
                                    QMessageBox::Yes | QMessageBox::No);
    // Only a job still running is stopped: a flag left behind would stop the
    // next job of any worker.
    if (answer == QMessageBox::Yes && m_thread.isRunning() && WorkerBusy)
        AbortRequested = 1;
    // If the job ended while the question was open, its deferred end runs here.
    EndPrompt();
}

void QGridProgress::OnDiskSpaceLow()
{
    emit OnDiskSpaceWarn();
}

// Marks the full disk as told, so OnScan's failure path shows no second message.
void QGridProgress::OnDiskSpaceFull()
{
    m_diskFullShown = true;
    BeginPrompt();
    ShowMessage(nullptr, QMessageBox::Warning, QString(),
                tr("There is no space available in the disk, partial image created!"));
    EndPrompt();
}

// When the depth falls back to 0, an end that was deferred during the prompts runs now.
void QGridProgress::EndPrompt()
{
    if (--m_promptDepth == 0 && m_endPending)
        OnScan();
}

// While a prompt is open the end is deferred, and m_endPending makes EndPrompt call this again.
void QGridProgress::OnScan()
{
    if (m_promptDepth > 0) {
        m_endPending = true;
        return;
    }
    m_endPending = false;
    StopScanBtn->setEnabled(false);
    // A stop confirmed just as the job ended finds no job left to stop.
    if (!WorkerBusy && !m_thread.isRunning())
        AbortRequested = 0;
    if (m_grid)
        m_grid->update();

    if (m_thread.LastOutcome() == QCreateImageThread::Outcome::Failed) {
        // No image to recover from: say why (a full disk has been told) and
        // go back to the choice of source.
        if (!m_diskFullShown)
            ShowMessage(this, QMessageBox::Warning, boxTitle(),
                        (m_thread.LastSourceGone() ? tr("The image was not completed.\n")
                                                   : tr("The image could not be created.\n"))
                            + m_thread.LastFailureText());
        // OnBackPage reaches QCreateImage::SetOnThisPage, which lists the sources afresh.
        hide();
        emit OnBackPage();
        return;
    }

    {
        // The image is recorded as recent only when its trailer reads back whole.
        IMAGETRAILER trailer{};
        const QByteArray path = QFile::encodeName(LastImagePath);
        if (ReadImageTrailerFile(path.constData(), trailer) == ImageTrailerStatus::Ok)
            WriteRecentImageFile(LastImagePath);
    }

    // An image without the end of its source says so before it is offered.
    const uint64_t leftOut = m_thread.LeftOutBytes();
    // The note on the bytes left out is built once and shown both in this question and on the
    // recovery page.
    const QString note = leftOut ? QCreateImageThread::LeftOutText(leftOut) : QString();
    const QString question = tr("Do you want to Recovery from the latest created Image?");
    const auto answer = AskQuestion(this, QMessageBox::Warning, boxTitle(),
                                    note.isEmpty() ? question : note + QStringLiteral("\n\n") + question,
                                    QMessageBox::Yes | QMessageBox::No);
    // Hidden whatever the answer; No leads back to the choice of source.
    hide();
    if (answer != QMessageBox::Yes) {
        emit OnBackPage();
        return;
    }

    // LoadImageTrailer frees the drive list, so the source record chosen on the creation page is
    // gone after this.
    m_imageRecord = LoadImageTrailer(LastImagePath);
    if (!m_imageRecord) {
        // Told why; the list no longer holds the source either.
        emit OnBackPage();
        return;
    }
    // SelectedDevicePath, which OnItemSelected set to the device path, now takes the image
    // record's display name.
    SelectedDevicePath = TextField(m_imageRecord->displayName);
    m_recoveryPage = QRecoveryFromImage::Create(this, m_imageRecord);
    if (!note.isEmpty())
        m_recoveryPage->ShowImageNote(note);
    // The recovery page's back signal and all three of its home signals are passed on through
    // SetBack and SetOnMain.
    connect(m_recoveryPage, &QRecoveryFromImage::OnBack, this, &QGridProgress::SetBack);
    connect(m_recoveryPage, &QRecoveryFromImage::OnHome, this, &QGridProgress::SetOnMain);
    connect(m_recoveryPage, &QRecoveryFromImage::GoOnHomePage, this, &QGridProgress::SetOnMain);
    connect(m_recoveryPage, &QRecoveryFromImage::OnPointHome, this, &QGridProgress::SetOnMain);
    placement::PlaceOnMainWindow(m_recoveryPage);
    m_recoveryPage->show();
}

void QGridProgress::SetBack()
{
    emit OnBackPage();
}

void QGridProgress::SetOnMain()
{
    emit OnHomePage();
}

// Escape is ignored so that QDialog does not reject the page; every other key stops here.
void QGridProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        event->ignore();
    else
        event->accept();
}

// While the thread runs or a worker is busy, closing is refused; otherwise the user is asked to
// confirm. Both paths open a prompt, so an end that arrives during the message waits for
// EndPrompt.
void QGridProgress::closeEvent(QCloseEvent *event)
{
    if (WorkerBusy || m_thread.isRunning()) {
        BeginPrompt();
        ShowMessage(this, QMessageBox::Warning, boxTitle(),
                    tr("Application Running !!\nPlease halt the current process to Exit."));
        event->ignore();
        EndPrompt();
        return;
    }
    BeginPrompt();
    const auto answer = AskQuestion(this, QMessageBox::Warning, boxTitle(),
                                    tr("Do you want to close the Morvane Zandrel \nMacintosh? "),
                                    QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        EndPrompt();
        return;
    }
    event->accept();
    EndPrompt();
    // The pages before this one are hidden: without a window left, the
    // program would go on running.
    if (!parentWidget() || parentWidget()->isHidden())
        QCoreApplication::quit();
}
