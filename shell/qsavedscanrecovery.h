// The resume page: continues a recovery begun earlier without scanning again,
// from a saved scan-information file or from a disk image the program made.
// It preselects the file named by the recent-file record, checks whatever is
// chosen and shows what it holds; Continue opens a result window on a scan
// file or the recovery-from-image page on an image.
#pragma once

#include "ui_qsavedscanrecovery.h"

#include "hfs/qmacfilesysthread.h"
#include "media/imagetrailer.h"

#include <QDialog>
#include <QString>
#include <cstdint>

struct DRIVEINFO;
class DriveSource;
class QFileView;
class QRecoveryFromImage;

class QSavedScanRecovery : public QDialog, public Ui::SavedScanRecoveryDlg
{
    Q_OBJECT
public:
    // drives: where the drive list is rebuilt from; the system when null.
    explicit QSavedScanRecovery(QWidget *parent = nullptr, DriveSource *drives = nullptr);
    ~QSavedScanRecovery() override;

    // Preselects the file the recent-file record names, when it can be read.
    void LoadRecentFile();
    // Checks a disk image by its trailer; when accepted, its record is the
    // one record of the drive list and its information lines are shown.
    bool ReadImageTrailer(const QString &path);

    // Why the image at path would be refused, in words for the user; empty
    // when its name, its trailer and the length of its path are fit for use.
    static QString ImageRefusalReason(const QString &path);

    // "3 GB", "1.5 GB": an image's size.
    static QString FormatImageSizeText(uint64_t bytes);
    // "iPod Image " and the other kind texts.
    static QString ImageKindText(uint32_t kind);

    QString RecentPath() const { return m_recentPath; }
    QMacFileSysThread &ScanChecker() { return m_scanChecker; }
    QFileView *ResultWindow() const { return m_fileView; }
    DRIVEINFO *ImageRecord() const { return m_imageRecord; }
    QRecoveryFromImage *ImagePage() const { return m_imagePage; }

signals:
    void SetMainPage();
    void GoOnHome();
    void ImageNotByQDAX(QString path);

public slots:
    void OnSavedScanRecovery();
    void ShowMessageNotValidFile(const QString &path);
    void OnStartThread();
    void OnMain();
    void OnThisPage();
    void OnHome();
    void OnImageNotByQDAX(const QString &path);
    void OnSavedScanRecoveryHelp();
    void OnHintForConnectDrive(const QString &text);

protected:
    // Escape never closes the page; no key presses a button.
    void keyPressEvent(QKeyEvent *event) override;
    // The close box leads home, as the Home button does: the page is only
    // hidden, and the main window comes back.
    void closeEvent(QCloseEvent *event) override;
    // Opens the recovery-from-image page on the chosen image record.
    virtual void OpenImagePage(DRIVEINFO *record);
    // Makes the result window for a scan file (tests replace the window's
    // start).
    virtual QFileView *OpenResultWindow();

private:
    // Writes the recent-file record for a file chosen with Browse and accepted.
    void RememberChosenFile(const QString &path);
    // Checks a scan file as the resume page does (512-byte sectors first).
    bool CheckScanFile(const QString &path);
    void ShowScanInformation();
    void ShowImageInformation(const QString &path, const DRIVEINFO &record);
    void ClearInformation();
    void SetInformationVisible(bool visible);
    void ShowWarning(const QString &text, const QString &detail);
    void HideWarning();
    void RebuildDriveList();
    // What the checks of an image found: the first one it failed, with what
    // that check read.
    struct ImageCheck {
        enum Result { Fit, NotNamedDmg, CannotOpen, BadTrailer, PathTooLong } result = Fit;
        QString openError;                                            // CannotOpen
        ImageTrailerStatus trailerStatus = ImageTrailerStatus::Ok;     // BadTrailer
        uint64_t fileSize = 0;
        IMAGETRAILER trailer{};
    };
    // Checks the name, that the file opens, its trailer and the length of
    // its path, in that order; the trailer is read once.
    static ImageCheck CheckImage(const QString &path);
    // ImageRefusalReason of a check made.
    static QString RefusalReason(const ImageCheck &check);
    // Makes the record of a checked image, the one record of the drive list,
    // and shows its information lines; false, said in a box, when its path
    // does not fit a record.
    bool UseImage(const QString &path, const IMAGETRAILER &trailer);
    // A chosen image that cannot be used: says so and why, and leaves the
    // choice empty.
    void RefuseChosenImage(const QString &path, const QString &reason);
    // Deletes the windows the Continue before opened.
    void ReleaseEarlierWindows();

    QString m_recentPath;
    QMacFileSysThread m_scanChecker;
    QFileView *m_fileView = nullptr;
    DRIVEINFO *m_imageRecord = nullptr;
    QRecoveryFromImage *m_imagePage = nullptr;
    char m_imageDate[64] = {};
    DriveSource *m_drives = nullptr;
};
