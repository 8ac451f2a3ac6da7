// The main window: the first step of the wizard. It offers the three
// recovery modes, leads to the resume and image creation pages from its tabs,
// owns the log report window and the about box, and refreshes the drive list
// whenever it is shown again and at every mode click.
#pragma once

#include "ui_qmorvanemainwindow.h"

#include <QMainWindow>

class AboutDlg;
class DriveSource;
class MyButton;
class QAction;
class QCreateImage;
class QMenu;
class QSavedScanRecovery;
class QSelectRecovery;
class QTextEdit;

class QMorvaneMainWindow : public QMainWindow, public Ui::MainWindow
{
    Q_OBJECT
public:
    enum class RecoveryMode { Quick, Advance, DeletedFile };

    // drives: where the drive refresh comes from; the system when null. The
    // window does not own it.
    explicit QMorvaneMainWindow(QWidget *parent = nullptr, DriveSource *drives = nullptr);
    ~QMorvaneMainWindow() override;

    void SetupMainWindow();
    void ConnectMainPage();
    void CreateActions();
    void CreateMenus();
    void RefreshVolumeList();
    QSavedScanRecovery *ResumePage() const { return m_resumePage; }

    // The image creation page of the last visit of its tab.
    QCreateImage *CreateImagePage() const { return m_createImagePage; }

public slots:
    void OnQuickClone();
    void OnDeleteClone();
    void OnAdvanceClone();
    void OnLeaveQuickClone();
    void OnLeaveDeleteClone();
    void OnLeaveAdvanceClone();
    void OnQuickRecoveryClick();
    void OnAdvanceRecoveryClick();
    void OnDeletedRecoveryClick();
    void OnCreateImageScan(int index);
    void OnLogReport();
    void aboutMorvaneZandrel();
    void OnMainPageShow();
    void MailClientForMorvaneSupport();
    void ViewSupportSection();
    void ViewKnowledgeBaseArticle();
    void GenerateTicket();
    void OnMainPageHelp();
    void OpenHelp();
    // Closes the program's windows as their close boxes do, this one last;
    // a window whose close is refused stops it.
    void OnQuit();

protected:
    void closeEvent(QCloseEvent *event) override;

    // The steps that lead on from this window make their pages here.
    virtual void OpenRecoveryStep(RecoveryMode mode);
    virtual void OpenResumePage();
    virtual void OpenCreateImagePage();

private:
    void ModeClick(RecoveryMode mode);
    void SetModeIcons(const QString &quick, const QString &advance, const QString &deleted);
    void ShowDescription(QTextEdit *box);
    void ShowNormalPictures();
    void ReportDeviceAccessProblem();
    // The pages of the visit before, with every window they opened.
    void ReleaseEarlierPages();

    DriveSource *m_drives = nullptr;

    QAction *m_helpTopicsAction = nullptr;
    QAction *m_mailAction = nullptr;
    QAction *m_supportSectionAction = nullptr;
    QAction *m_knowledgeBaseAction = nullptr;
    QAction *m_ticketAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_logReportAction = nullptr;
    QAction *m_quitAction = nullptr;

    QMenu *m_applicationMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QMenu *m_toolsMenu = nullptr;

    MyButton *m_quickButton = nullptr;
    MyButton *m_advanceButton = nullptr;
    MyButton *m_deletedButton = nullptr;

    // The step made by the last mode click, the page made by the last choice
    // of the Resume Recovery tab, the image creation page of the last visit
    // of its tab. Each visit deletes those of the visit before.
    QSelectRecovery *m_recoveryStep = nullptr;
    QSavedScanRecovery *m_resumePage = nullptr;
    QCreateImage *m_createImagePage = nullptr;

    AboutDlg *m_about = nullptr;
};
