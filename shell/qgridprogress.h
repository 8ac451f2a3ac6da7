// The image progress page: runs one image creation job, shows it on the
// sector grid with the source's name and the sector being read, logs it in
// the log report, and when the job has ended offers to recover from the new
// image, which it reads back by its trailer and opens on the recovery-from-
// image page.
#pragma once

#include "ui_qgridprogress.h"

#include "media/driveinfo.h"
#include "media/qcreateimagethread.h"

#include <QDialog>
#include <QString>

class QGridView;
class QRecoveryFromImage;

class QGridProgress : public QDialog, public Ui::GridProgressDialog
{
    Q_OBJECT
public:
    explicit QGridProgress(QWidget *parent = nullptr);
    ~QGridProgress() override;

    // Connects the thread and starts the job (once per page): the source's
    // sectors [first, end) into imagePath.
    void StartImageCreation(DRIVEINFO *source, const QString &imagePath, const QString &firstSector,
                            const QString &endSector);
    // Remembers the image for the resume page (the recent-file record).
    void WriteRecentImageFile(const QString &imagePath);
    // Replaces the drive list by the record of the image, read back by its
    // trailer; null, with the user told why, when the image is refused (the
    // list is then empty).
    DRIVEINFO *LoadImageTrailer(const QString &imagePath);

    // The recent-file record: one line, the path as UTF-8, then CR LF.
    static QString RecentFilePath();

    QCreateImageThread &ImageThread() { return m_thread; }
    QGridView *Grid() const { return m_grid; }
    QRecoveryFromImage *RecoveryPage() const { return m_recoveryPage; }
    // The image's record once a recovery was chosen.
    DRIVEINFO *ImageRecord() const { return m_imageRecord; }

signals:
    void GoBack();
    void OnContinueScan();
    void OnBackPage();
    void OnCreateImage();
    void OnHome();
    void OnHomePage();
    void Log(const QString &title, const QString &state, const QString &timeText);
    void OnDiskSpaceWarn();
    void OnMainPageGo();

public slots:
    void OnStopScan();
    void CreateImageDisplayLableForDisk(const QString &name, ulong firstSector, ulong endSector, uint stepMegabytes);
    void CreateImageSectorReadForDisk(const QString &sectorText, const QString &processedText);
    void CreateImageProgValForDisk(ulong value);
    void CreateImageMaxProgressForDisk();
    void BadSectorProgressForDisk(uint value);
    void OnCreateImageResult();
    void SetLog(const QString &title, const QString &state, const QString &timeText);
    void OnLog(const QString &title, const QString &state, const QString &timeText);
    void OnDiskSpaceLow();
    void OnDiskSpaceFull();
    void OnScan();
    void SetBack();
    void SetOnMain();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void MakeGrid();
    // Boxes shown while the job's end arrives would nest the end's question
    // inside them: the end waits for them.
    void BeginPrompt() { ++m_promptDepth; }
    void EndPrompt();

    // A copy: the drive list is replaced when the image is read back.
    DRIVEINFO m_source{};
    bool m_started = false;
    QGridView *m_grid = nullptr;
    QCreateImageThread m_thread;
    QRecoveryFromImage *m_recoveryPage = nullptr;
    DRIVEINFO *m_imageRecord = nullptr;
    int m_promptDepth = 0;
    bool m_endPending = false;
    bool m_diskFullShown = false;
};
