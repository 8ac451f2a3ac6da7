// The recovery-from-image page: runs one of the three recovery modes over a
// disk image the program made. For an image of a whole iPod the image's
// volumes join the drive list and a mode leads to the volume selection page;
// for any other image a mode opens the result window on the image itself.
//
// How a page that has an image's record in the drive list opens it:
//
//     QRecoveryFromImage *page = QRecoveryFromImage::Create(this, imageRecord);
//     connect(page, &QRecoveryFromImage::OnBack, ...);        // show the creator again
//     connect(page, &QRecoveryFromImage::OnHome, ...);        // to the main window
//     connect(page, &QRecoveryFromImage::GoOnHomePage, ...);  // to the main window
//     connect(page, &QRecoveryFromImage::OnPointHome, ...);   // to the main window
//     page->show();
//
// Create sets ImageOfDevice and KeepDriveList (kind 9) or ImageOfVolume
// (kind 7) from the record's kind before the page reads the image. The
// record must stay in the drive list while the page and its windows are in
// use; a page whose record has left the list refuses to start a mode.
//
// An image that holds no volume to scan (its map's entries all lie past its
// end, or an iPod image's map lists none) starts no mode: the buttons are
// disabled and the page says why, before any scan could start.
#pragma once

#include "ui_qrecoveryfromimage.h"

#include <QDialog>
#include <QStringList>
#include <cstdint>

struct DRIVEINFO;
class MyButton;
class QFileView;
class QSelectVolumeDialog;
class QTextEdit;

class QRecoveryFromImage : public QDialog, public Ui::ImageRecoveryDialog
{
    Q_OBJECT
public:
    // The creator has set the image flags (see above); the page reads the
    // image's volumes here.
    explicit QRecoveryFromImage(QWidget *parent = nullptr);
    ~QRecoveryFromImage() override;

    // Sets the image flags from the record's kind, makes the page with the
    // creator as parent and hands it the record. Not shown yet.
    static QRecoveryFromImage *Create(QWidget *creator, DRIVEINFO *imageRecord);

    void ConnectRecoveryFromImage();
    void SetupRecoveryFromImage();
    void SetImageRecord(DRIVEINFO *record);

    // The image's record while it is still in the drive list, else null.
    DRIVEINFO *ImageRecord() const;
    QFileView *ResultWindow() const { return m_fileView; }
    QSelectVolumeDialog *VolumePage() const { return m_volumePage; }
    int VolumeCount() const { return m_volumeCount; }
    // A word on the image the page was opened on (that it lacks the end of
    // its source), shown below the options; empty when there is none.
    void ShowImageNote(const QString &note);
    QString ImageNote() const { return m_imageNote; }
    // Why no mode can start (one text per left-out entry); empty when one can.
    QStringList NoVolumeReasons() const { return m_noVolumeReasons; }
    MyButton *QuickButton() const { return m_quickButton; }
    MyButton *AdvanceButton() const { return m_advanceButton; }
    MyButton *DeletedButton() const { return m_deletedButton; }

signals:
    void OnBack();
    void OnHome();
    void GoOnHomePage();
    void OnPointHome();

public slots:
    void OnRecoveryFromImageHelp();
    void OnQuickScanInfo();
    void OnAdvanceScanInfo();
    void OnDeletedScanInfo();
    void OnQuickScan();
    void OnAdvanceScan();
    void OnDeletedScan();
    void OnBackPage();
    void OnHomePage();
    void OnQuickScanProcess();
    void OnAdvanceScanProcess();
    void OnDeletedScanProcess();
    void OnThisPage();
    void OnHomeGo();
    void PointToHome();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The close box acts as Home: every window before this one is hidden.
    void closeEvent(QCloseEvent *event) override;

private:
    enum class Mode { Quick, Advance, DeletedFile };
    void StartMode(Mode mode);
    void EnableModeButtons(bool withTips);
    void SetModeIcons(const QString &quick, const QString &advance, const QString &deleted);
    void ShowDescription(QTextEdit *box);
    // No volume to scan: the buttons are disabled and the resting box says why.
    void RefuseModes(const QStringList &reasons);
    // Deletes the windows the mode click before opened.
    void ReleaseEarlierWindows();

    MyButton *m_quickButton = nullptr;
    MyButton *m_advanceButton = nullptr;
    MyButton *m_deletedButton = nullptr;
    DRIVEINFO *m_imageRecord = nullptr;
    uint32_t m_imageId = 0;
    QFileView *m_fileView = nullptr;
    QSelectVolumeDialog *m_volumePage = nullptr;
    int m_volumeCount = 0;
    QStringList m_noVolumeReasons;
    QString m_imageNote;
};
