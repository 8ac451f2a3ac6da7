/*
 * Runs the page that starts one of three recovery modes on an image record from the drive list.
 * Create sets the shared flags ImageOfDevice, ImageOfVolume and KeepDriveList from the record's
 * kind before it builds the page, because the constructor reads them. For ImageKindIpod images,
 * SetupRecoveryFromImage reads the partitions into the drive list; for other non-volume images,
 * SetImageRecord reads the volumes. When no volume turns up, RefuseModes disables the buttons and
 * writes the reasons into the resting text box. Pointing at a button swaps its icon and shows that
 * mode's description; a click goes to StartMode, which opens a volume selection dialog or a
 * QFileView over the image or one volume inside it.
 */
#include "shell/qrecoveryfromimage.h"

#include "browser/qfileview.h"
#include "browser/windowplacement.h"
#include "gui/helppages.h"
#include "gui/prompts.h"
#include "gui/qlogreport.h"
#include "gui/shellglobals.h"
#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "shell/modepictures.h"
#include "shell/mybutton.h"
#include "shell/qselectvolumedialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QList>
#include <QTextCursor>
#include <QTextCharFormat>
#include <utility>

namespace {

// Builds one flat picture button at a fixed place inside box. With autoDefault off, the dialog
// never makes it a default button.
MyButton *makeModeButton(QWidget *box, const char *objectName, const QRect &geometry, const QString &picture)
{
    auto *button = new MyButton(box);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(geometry);
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(130, 130));
    button->setFlat(true);
    button->setCheckable(false);
    button->setAutoDefault(false);
    return button;
}

// The character format that RefuseModes and ShowImageNote use for the texts they add: one fixed
// family at 12 points.
QTextCharFormat plainFormat()
{
    QTextCharFormat plain;
    plain.setFontFamilies({QStringLiteral("Lucida Grande")});
    plain.setFontPointSize(12);
    return plain;
}

// Why each entry of the image's map that is no volume was left out.
QStringList leftOutTexts(const DRIVEINFO &image)
{
    QStringList lines;
    // One text per left-out entry, in the order LeftOutMapEntries gives them; the list is empty
    // when no entry was left out.
    for (const LEFTOUTMAPENTRY &entry : LeftOutMapEntries(image.id))
        lines << LeftOutMapEntryText(entry);
    return lines;
}

// The log says which entries of the image's map, just read, are no volumes.
void logLeftOutEntries(const DRIVEINFO &image)
{
    const QStringList lines = leftOutTexts(image);
    // Nothing is logged when no entry was left out, or when there is no log window.
    if (lines.isEmpty() || !LogReportWindow)
        return;
    const QString path = QString::fromUtf8(TextField(image.displayName));
    // The entry title keeps only the file name. For example, "/a/b.dmg" gives "b.dmg". A path with
    // no '/' stays whole, because lastIndexOf gives -1 and mid(0) keeps everything.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    LogReportWindow->AppendLogEntry(QCoreApplication::translate("QRecoveryFromImage", "Partition Map of %1").arg(name),
                                    lines.join(QLatin1Char('\n')), QString());
}

} // namespace

QRecoveryFromImage::QRecoveryFromImage(QWidget *parent)
    : QDialog(parent)
{
    // setupUi must come first, because ConnectRecoveryFromImage puts the mode buttons in groupBox
    // and connects the ui's buttons.
    setupUi(this);
    ConnectRecoveryFromImage();
}

QRecoveryFromImage::~QRecoveryFromImage() = default;

QRecoveryFromImage *QRecoveryFromImage::Create(QWidget *creator, DRIVEINFO *imageRecord)
{
    // All three shared flags go back to 0 first. A null record, a record with a parent, or a
    // record of any other kind therefore leaves them all at 0.
    ImageOfDevice = 0;
    ImageOfVolume = 0;
    KeepDriveList = 0;
    if (imageRecord && imageRecord->parentId == 0) {
        if (imageRecord->kind == ImageKindIpod) {
            ImageOfDevice = 1;
            KeepDriveList = 1;
        } else if (imageRecord->kind == ImageKindVolume) {
            ImageOfVolume = 1;
        }
        // SelectedDevicePath is set only for top-level records; in every other case it keeps its
        // earlier value.
        SelectedDevicePath = TextField(imageRecord->devicePath);
    }
    // The flags must already be set here, because the constructor runs SetupRecoveryFromImage, and
    // that reads them.
    auto *page = new QRecoveryFromImage(creator);
    page->SetImageRecord(imageRecord);
    return page;
}

void QRecoveryFromImage::ConnectRecoveryFromImage()
{
    // Each button is 133 by 130 and sits at x 67, 243 or 418 in groupBox.
    m_quickButton = makeModeButton(groupBox, "QuickButton", QRect(67, 95, 133, 130), QuickPicture);
    m_advanceButton = makeModeButton(groupBox, "AdvanceButton", QRect(243, 95, 133, 130), AdvancePicture);
    m_deletedButton = makeModeButton(groupBox, "DeletedFileButton", QRect(418, 95, 133, 130), DeletedPicture);

    connect(HelpButton, &QPushButton::clicked, this, &QRecoveryFromImage::OnRecoveryFromImageHelp);
    connect(BackButton, &QPushButton::clicked, this, &QRecoveryFromImage::OnBackPage);
    connect(HomeButton, &QPushButton::clicked, this, &QRecoveryFromImage::OnHomePage);
    // Each button has three links. ChangePixmap goes to the mode's Info slot (hover icon and
    // description), OnUpdatePixmap goes back to the resting box, and clicked starts the mode.
    connect(m_quickButton, &MyButton::ChangePixmap, this, &QRecoveryFromImage::OnQuickScanInfo);
    connect(m_advanceButton, &MyButton::ChangePixmap, this, &QRecoveryFromImage::OnAdvanceScanInfo);
    connect(m_deletedButton, &MyButton::ChangePixmap, this, &QRecoveryFromImage::OnDeletedScanInfo);
    connect(m_quickButton, &MyButton::OnUpdatePixmap, this, &QRecoveryFromImage::OnQuickScan);
    connect(m_advanceButton, &MyButton::OnUpdatePixmap, this, &QRecoveryFromImage::OnAdvanceScan);
    connect(m_deletedButton, &MyButton::OnUpdatePixmap, this, &QRecoveryFromImage::OnDeletedScan);
    connect(m_quickButton, &QPushButton::clicked, this, &QRecoveryFromImage::OnQuickScanProcess);
    connect(m_advanceButton, &QPushButton::clicked, this, &QRecoveryFromImage::OnAdvanceScanProcess);
    connect(m_deletedButton, &QPushButton::clicked, this, &QRecoveryFromImage::OnDeletedScanProcess);

    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // Setup runs after the buttons exist, because RefuseModes disables them. ShowDescription comes
    // last so that textEdit1, the box RefuseModes writes to, is the one that shows.
    SetupRecoveryFromImage();
    ShowDescription(textEdit1);
}

// Enables each mode button and its caption. With withTips set, it also gives each button a
// pointing-hand cursor and a translated tooltip. QT_TR_NOOP only marks the strings; tr translates
// them at run time.
void QRecoveryFromImage::EnableModeButtons(bool withTips)
{
    const struct {
        MyButton *button;
        QLabel *caption;
        const char *tip;
    } modes[] = {
        {m_quickButton, QuickLabel, QT_TR_NOOP("Click here for Quick Recovery from Image")},
        {m_advanceButton, AdvanceLabel, QT_TR_NOOP("Click here for Advance Recovery from Image")},
        {m_deletedButton, DeletedLabel, QT_TR_NOOP("Click here for Deleted File Recovery from Image")},
    };
    for (const auto &m : modes) {
        m.button->setEnabled(true);
        m.caption->setEnabled(true);
        if (withTips) {
            m.button->setCursor(Qt::PointingHandCursor);
            m.button->setToolTip(tr(m.tip));
        }
    }
}

void QRecoveryFromImage::SetupRecoveryFromImage()
{
    // KeepDriveList is cleared first. It comes back to 1 only if at least one top-level
    // ImageKindIpod record is found; if none is found, m_volumeCount stays as it was and no branch
    // below acts.
    if (KeepDriveList && ImageOfDevice) {
        KeepDriveList = 0;
        QList<DRIVEINFO *> images;
        // The images are gathered before any is read, because reading an image adds its volumes to
        // the drive list this loop walks.
        for (DRIVEINFO *r = DriveListHead; r; r = r->next)
            if (r->parentId == 0 && r->kind == ImageKindIpod)
                images << r;
        for (DRIVEINFO *image : std::as_const(images)) {
            // An image read before (the same list shown again) keeps its
            // volumes: reading it again would list each of them twice.
            int listed = 0;
            for (const DRIVEINFO *r = DriveListHead; r; r = r->next)
                if (r->parentId == image->id)
                    ++listed;
            // An image already read counts itself plus its listed children: 3 children give 4.
            // With several images, only the last one's count is kept.
            m_volumeCount = listed ? 1 + listed : int(ReadImagePartitions(image));
            if (!listed)
                logLeftOutEntries(*image);
            KeepDriveList = 1;
        }
        // A listed image always gives at least 2, so a count of 1 can come only from
        // ReadImagePartitions. A count of 0 leaves the buttons as they are.
        if (m_volumeCount >= 2) {
            EnableModeButtons(true);
        } else if (m_volumeCount == 1) {
            QStringList reasons;
            for (const DRIVEINFO *image : std::as_const(images))
                reasons += leftOutTexts(*image);
            if (reasons.isEmpty())
                reasons << tr("No HFS, HFS+ or HFSX volume was found in the image's partition map.");
            RefuseModes(reasons);
        }
    } else if (ImageOfVolume) {
        // A volume image is itself the volume, so every mode is offered without reading anything.
        EnableModeButtons(true);
    }
}

void QRecoveryFromImage::RefuseModes(const QStringList &reasons)
{
    // The reasons are kept so that StartMode refuses any mode even if a button is activated later.
    // Only the buttons are disabled; their captions stay as they are.
    m_noVolumeReasons = reasons;
    for (MyButton *b : {m_quickButton, m_advanceButton, m_deletedButton})
        b->setEnabled(false);
    // In place of the options to choose from, what the image lacks. The
    // texts go in as plain text, a block each.
    textEdit1->clear();
    QTextCursor cursor(textEdit1->document());
    const QTextCharFormat plain = plainFormat();
    QTextCharFormat bold = plain;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(tr("No volume to scan"), bold);
    for (const QString &reason : reasons) {
        cursor.insertBlock();
        cursor.insertText(reason, plain);
    }
    // The reasons may be longer than the box, so it scrolls as needed. The cursor goes back to the
    // start so the title shows first.
    textEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textEdit1->moveCursor(QTextCursor::Start);
}

void QRecoveryFromImage::ShowImageNote(const QString &note)
{
    // An empty note is neither stored nor shown.
    if (note.isEmpty())
        return;
    m_imageNote = note;
    // Below what the resting box says, as plain text: the box shows while no
    // mode is pointed at.
    QTextCursor cursor(textEdit1->document());
    // The note goes after whatever the box already holds, the refusal text included. Each call
    // adds another block, while m_imageNote keeps only the last note.
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(note, plainFormat());
    textEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textEdit1->moveCursor(QTextCursor::Start);
}

void QRecoveryFromImage::SetImageRecord(DRIVEINFO *record)
{
    m_imageRecord = record;
    // The id is kept beside the pointer so that ImageRecord can tell this record from another one
    // that later sits at the same address.
    m_imageId = record ? record->id : 0;
    // Any other image but an iPod image or a volume image holds its volumes
    // as a device does: read them now, so that an image whose map's entries
    // all lie past its end says so before a mode is chosen.
    if (!record || record->parentId != 0 || record->kind == ImageKindIpod || record->kind == ImageKindVolume)
        return;
    bool mapRead = false;
    // mapRead reports whether this call read the map; left-out entries are logged only then.
    const QList<DRIVEINFO *> volumes = ImageVolumes(record, &mapRead);
    if (mapRead)
        logLeftOutEntries(*record);
    const QStringList reasons = leftOutTexts(*record);
    // With no map entry left out, an image without a volume may still hold a
    // formatted one's nodes or deleted files: the modes stay.
    if (volumes.isEmpty() && !reasons.isEmpty())
        RefuseModes(reasons);
}

DRIVEINFO *QRecoveryFromImage::ImageRecord() const
{
    // The drive list may have been rebuilt since: only the same record,
    // still listed, will do.
    for (DRIVEINFO *r = DriveListHead; r; r = r->next)
        if (r == m_imageRecord)
            return r->id == m_imageId ? r : nullptr;
    return nullptr;
}

void QRecoveryFromImage::SetModeIcons(const QString &quick, const QString &advance, const QString &deleted)
{
    m_quickButton->setIcon(QIcon(quick));
    m_advanceButton->setIcon(QIcon(advance));
    m_deletedButton->setIcon(QIcon(deleted));
}

void QRecoveryFromImage::ShowDescription(QTextEdit *box)
{
    // Exactly the box passed in shows. A box outside these four hides all of them.
    for (QTextEdit *each : {textEdit1, textEditiPod, textEdit4, textEdit3})
        each->setVisible(each == box);
}

void QRecoveryFromImage::OnRecoveryFromImageHelp()
{
    OpenHelpPage(QStringLiteral("/help/Using_Image_File.htm"));
}

void QRecoveryFromImage::OnQuickScanInfo()
{
    SetModeIcons(QuickHoverPicture, AdvancePicture, DeletedPicture);
    // Quick mode's description lives in textEditiPod.
    ShowDescription(textEditiPod);
}

void QRecoveryFromImage::OnAdvanceScanInfo()
{
    SetModeIcons(QuickPicture, AdvanceHoverPicture, DeletedPicture);
    ShowDescription(textEdit4);
}

void QRecoveryFromImage::OnDeletedScanInfo()
{
    SetModeIcons(QuickPicture, AdvancePicture, DeletedHoverPicture);
    ShowDescription(textEdit3);
}

void QRecoveryFromImage::OnQuickScan()
{
    SetModeIcons(QuickPicture, AdvancePicture, DeletedPicture);
    // Puts back the resting icons and the resting box. The other two modes' leave slots call this
    // one.
    ShowDescription(textEdit1);
}

void QRecoveryFromImage::OnAdvanceScan()
{
    OnQuickScan();
}

void QRecoveryFromImage::OnDeletedScan()
{
    OnQuickScan();
}

void QRecoveryFromImage::OnBackPage()
{
    // The page hides before the signal, so whatever the creator shows in answer appears with this
    // page already gone.
    hide();
    emit OnBack();
}

void QRecoveryFromImage::OnHomePage()
{
    hide();
    emit OnHome();
}

void QRecoveryFromImage::OnQuickScanProcess()
{
    StartMode(Mode::Quick);
}

void QRecoveryFromImage::OnAdvanceScanProcess()
{
    StartMode(Mode::Advance);
}

void QRecoveryFromImage::OnDeletedScanProcess()
{
    StartMode(Mode::DeletedFile);
}

void QRecoveryFromImage::StartMode(Mode mode)
{
    DRIVEINFO *image = ImageRecord();
    // Null from ImageRecord means the record has left the drive list or been replaced.
    if (!image) {
        ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel"),
                    tr("The image is no longer open.\nPlease open it again."));
        return;
    }
    // A page that refused its modes answers every click with the same reasons, as a message.
    if (!m_noVolumeReasons.isEmpty()) {
        ShowMessage(this, QMessageBox::Information, tr("Morvane Zandrel"),
                    tr("No volume to scan") + QStringLiteral("\n\n") + m_noVolumeReasons.join(QLatin1Char('\n')));
        return;
    }
    hide();
    ReleaseEarlierWindows();
    // The three shared mode flags are set together, so exactly one of them is 1.
    QuickRecoveryMode = mode == Mode::Quick ? 1 : 0;
    AdvanceRecoveryMode = mode == Mode::Advance ? 1 : 0;
    DeletedFileRecoveryMode = mode == Mode::DeletedFile ? 1 : 0;

    // Any other image but a volume image holds its volumes as a device does
    // (a map, or a bare volume that fills it): a catalog scan reads the
    // volume, not the image's first sectors. The signature search reads the
    // whole image.
    DRIVEINFO *volume = nullptr;
    // An ImageKindIpod image always goes through volume selection.
    bool choose = image->kind == ImageKindIpod;
    // For any other non-volume image in Quick or Advance mode, the volumes decide. One volume is
    // scanned directly, several lead to volume selection, and none means the image itself is
    // scanned.
    if (!choose && image->kind != ImageKindVolume && mode != Mode::DeletedFile) {
        bool mapRead = false;
        const QList<DRIVEINFO *> volumes = ImageVolumes(image, &mapRead);
        if (mapRead)
            logLeftOutEntries(*image);
        if (volumes.size() == 1)
            volume = volumes.first();
        choose = volumes.size() > 1;
    }
    if (choose) {
        // A new dialog is made on every click, with this page as its parent. The next click's
        // ReleaseEarlierWindows deletes it.
        m_volumePage = new QSelectVolumeDialog(this);
        placement::PlaceOnMainWindow(m_volumePage);
        m_volumePage->show();
        m_volumePage->RefreshVolumeTree();
        connect(m_volumePage, &QSelectVolumeDialog::SetOnMain, this, &QRecoveryFromImage::PointToHome);
        connect(m_volumePage, &QSelectVolumeDialog::OnMainPage, this, &QRecoveryFromImage::PointToHome);
        return;
    }

    m_fileView = new QFileView(this);
    // A volume inside the image is read as the volume page reads one: over
    // its own sectors of the image file.
    m_fileView->SetDriveInfo(volume ? volume : image);
    // SourceIsImage is 0 only when a volume inside the image is scanned, not the image as a whole.
    SourceIsImage = volume ? 0 : 1;
    switch (mode) {
    case Mode::Quick:
        // The scan starts before the signals are connected and before the window is placed and
        // shown.
        m_fileView->StartQuickScan();
        m_fileView->setWindowTitle(tr("Quick Recovery"));
        break;
    case Mode::Advance:
        m_fileView->StartAdvanceScan();
        m_fileView->setWindowTitle(tr("Advance Recovery"));
        break;
    case Mode::DeletedFile:
        m_fileView->StartDeletedFileScan();
        m_fileView->setWindowTitle(tr("Deleted File Recovery"));
        break;
    }
    connect(m_fileView, &QFileView::SetOnBack, this, &QRecoveryFromImage::OnThisPage);
    connect(m_fileView, &QFileView::SetOnHome, this, &QRecoveryFromImage::OnHomeGo);
    placement::PlaceOnMainWindow(m_fileView);
    m_fileView->show();
}

void QRecoveryFromImage::ReleaseEarlierWindows()
{
    // Those of the mode click before are hidden and idle by now, as the
    // resume page's are at its Continue.
    delete std::exchange(m_fileView, nullptr);
    delete std::exchange(m_volumePage, nullptr);
}

void QRecoveryFromImage::OnThisPage()
{
    // Back from the result window shows this page again.
    show();
}

void QRecoveryFromImage::OnHomeGo()
{
    emit GoOnHomePage();
}

void QRecoveryFromImage::PointToHome()
{
    emit OnPointHome();
}

void QRecoveryFromImage::keyPressEvent(QKeyEvent *event)
{
    // Escape is ignored, so it goes on to the parent widget. Every other key is accepted and stops
    // here, so QDialog's own handling of Return and Escape never runs.
    if (event->key() == Qt::Key_Escape)
        event->ignore();
    else
        event->accept();
}

void QRecoveryFromImage::closeEvent(QCloseEvent *event)
{
    // The window is kept and handled as Home: it hides and OnHome is emitted.
    event->ignore();
    OnHomePage();
}
