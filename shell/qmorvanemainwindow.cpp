/*
 * Builds the wizard's first window: three mode buttons whose hover swaps their pictures and
 * description, tabs that open the resume and image creation pages, and menus for the log report,
 * help, support links and quitting. The mode flags and image-source flags are globals; each mode
 * click, tab choice and return to this window clears them before the next page reads them. The
 * drive list comes from an injected DriveSource or a shared system one, and is refreshed unless
 * KeepDriveList is set. Each new page deletes the pages of the visit before, and those pages lead
 * back through OnMainPageShow.
 */
#include "shell/qmorvanemainwindow.h"

#include "browser/windowplacement.h"
#include "gui/helppages.h"
#include "gui/prompts.h"
#include "gui/qlogreport.h"
#include "gui/shellglobals.h"
#include "media/drivelist.h"
#include "media/mediaglobals.h"
#include "shell/aboutdlg.h"
#include "shell/drivesource.h"
#include "shell/modepictures.h"
#include "shell/mybutton.h"
#include "shell/qcreateimage.h"
#include "shell/qsavedscanrecovery.h"
#include "shell/qselectrecovery.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QTimer>
#include <utility>

namespace {

// Made on first use and shared by every window built without a DriveSource of its own.
SystemDriveSource &systemDrives()
{
    static SystemDriveSource source;
    return source;
}

// The button is parented to page, which owns it; it is flat and not checkable, so clicked fires
// once for each press.
MyButton *makeModeButton(QWidget *page, const char *objectName, const QRect &geometry, const QString &picture,
                         const QString &tip)
{
    auto *button = new MyButton(page);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(geometry);
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(150, 150));
    button->setFlat(true);
    button->setCheckable(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    return button;
}

} // namespace

QMorvaneMainWindow::QMorvaneMainWindow(QWidget *parent, DriveSource *drives)
    : QMainWindow(parent)
    , m_drives(drives ? drives : &systemDrives())
{
    setupUi(this);
    SetupMainWindow();
    tabWidget->setCurrentIndex(0);
}

QMorvaneMainWindow::~QMorvaneMainWindow()
{
    // The log report window dies with this window; nobody may reach it after.
    if (LogReportWindow && LogReportWindow->parent() == this)
        LogReportWindow = nullptr;
}

void QMorvaneMainWindow::SetupMainWindow()
{
    // ChangePixmap and OnUpdatePixmap on each button drive the hover pictures and descriptions
    // below; clicked is connected later, in ConnectMainPage.
    m_quickButton = makeModeButton(DataRecoveryTab, "QuickButton", QRect(41, 50, 153, 150), QuickPicture,
                                   tr("Click here for Quick Recovery"));
    m_advanceButton = makeModeButton(DataRecoveryTab, "AdvanceButton", QRect(226, 50, 153, 150), AdvancePicture,
                                     tr("Click here for Advance Recovery"));
    m_deletedButton = makeModeButton(DataRecoveryTab, "DeletedFileButton", QRect(405, 50, 153, 150),
                                     DeletedPicture, tr("Click here for Deleted File Recovery"));

    connect(m_quickButton, &MyButton::ChangePixmap, this, &QMorvaneMainWindow::OnQuickClone);
    connect(m_advanceButton, &MyButton::ChangePixmap, this, &QMorvaneMainWindow::OnAdvanceClone);
    connect(m_deletedButton, &MyButton::ChangePixmap, this, &QMorvaneMainWindow::OnDeleteClone);
    connect(m_quickButton, &MyButton::OnUpdatePixmap, this, &QMorvaneMainWindow::OnLeaveQuickClone);
    connect(m_advanceButton, &MyButton::OnUpdatePixmap, this, &QMorvaneMainWindow::OnLeaveAdvanceClone);
    connect(m_deletedButton, &MyButton::OnUpdatePixmap, this, &QMorvaneMainWindow::OnLeaveDeleteClone);
    connect(HelpButton, &QPushButton::clicked, this, &QMorvaneMainWindow::OnMainPageHelp);

    ShowDescription(textEditiPod);

    // Made before RefreshVolumeList so that anything the first refresh logs has a report to reach.
    LogReportWindow = new QLogReport(this);
    // Its construction also settles HostIsBigEndian before the refresh below
    // decodes any on-disk field.
    m_about = new AboutDlg(this);

    CreateActions();
    ConnectMainPage();
    CreateMenus();
    RefreshVolumeList();

    // The flags are cleared only after the first refresh, which therefore sees whatever
    // KeepDriveList held before.
    ImageOfDevice = 0;
    KeepDriveList = 0;
    SourceIsIpod = 0;
    ImageOfVolume = 0;
    QuickRecoveryMode = 0;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;

    label_Warning->hide();
    label_Message->hide();
}

void QMorvaneMainWindow::ConnectMainPage()
{
    // Each tab change reaches OnCreateImageScan, which ignores index 0, so OnMainPageShow can
    // select that tab again without opening a page.
    connect(tabWidget, &QTabWidget::currentChanged, this, &QMorvaneMainWindow::OnCreateImageScan);
    connect(m_quickButton, &QPushButton::clicked, this, &QMorvaneMainWindow::OnQuickRecoveryClick);
    connect(m_advanceButton, &QPushButton::clicked, this, &QMorvaneMainWindow::OnAdvanceRecoveryClick);
    connect(m_deletedButton, &QPushButton::clicked, this, &QMorvaneMainWindow::OnDeletedRecoveryClick);
}

void QMorvaneMainWindow::CreateActions()
{
    auto make = [this](const char *objectName, const QString &text) {
        auto *action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(objectName));
        return action;
    };

    m_logReportAction = make("LogReportAction", tr("&Log Report..."));
    m_logReportAction->setShortcut(QKeySequence(tr("Ctrl+L")));
    connect(m_logReportAction, &QAction::triggered, this, &QMorvaneMainWindow::OnLogReport);

    // "Ctrl+?" needs Shift on most keyboards, so the usual help key works too.
    m_helpTopicsAction = make("HelpTopicsAction", tr("&Help Topics"));
    m_helpTopicsAction->setShortcuts({QKeySequence(tr("Ctrl+?")), QKeySequence(QKeySequence::HelpContents)});
    connect(m_helpTopicsAction, &QAction::triggered, this, &QMorvaneMainWindow::OpenHelp);

    const SupportLinks &links = CurrentSupportLinks();
    m_mailAction = make("MailSupportAction", tr("&Email to Morvane Support"));
    // Each support action shows only when its link is set (a mail address that gives a valid URL,
    // or non-blank text), and its slot opens that same link.
    m_mailAction->setVisible(SupportMailUrl(links.mailAddress).isValid());
    connect(m_mailAction, &QAction::triggered, this, &QMorvaneMainWindow::MailClientForMorvaneSupport);

    m_supportSectionAction = make("SupportSectionAction", tr("&View Support Section"));
    m_supportSectionAction->setVisible(!links.supportSection.trimmed().isEmpty());
    connect(m_supportSectionAction, &QAction::triggered, this, &QMorvaneMainWindow::ViewSupportSection);

    m_knowledgeBaseAction = make("KnowledgeBaseAction", tr("&View Knowledge Base Articles"));
    m_knowledgeBaseAction->setVisible(!links.knowledgeBase.trimmed().isEmpty());
    connect(m_knowledgeBaseAction, &QAction::triggered, this, &QMorvaneMainWindow::ViewKnowledgeBaseArticle);

    m_ticketAction = make("TicketAction", tr("&Generate a Ticket"));
    m_ticketAction->setVisible(!links.ticket.trimmed().isEmpty());
    connect(m_ticketAction, &QAction::triggered, this, &QMorvaneMainWindow::GenerateTicket);

    m_aboutAction = make("AboutAction", tr("&About Morvane Zandrel iPod Recovery"));
    connect(m_aboutAction, &QAction::triggered, this, &QMorvaneMainWindow::aboutMorvaneZandrel);

    // The Mac's application menu brings Quit by itself; here it is made.
    m_quitAction = make("QuitAction", tr("&Quit"));
    m_quitAction->setShortcut(QKeySequence(tr("Ctrl+Q")));
    m_quitAction->setMenuRole(QAction::QuitRole);
    connect(m_quitAction, &QAction::triggered, this, &QMorvaneMainWindow::OnQuit);
}

void QMorvaneMainWindow::CreateMenus()
{
    m_applicationMenu = menuBar()->addMenu(tr("&MorvaneZandrelIpodRecovery"));
    m_applicationMenu->addAction(m_aboutAction);
    m_applicationMenu->addSeparator();
    m_applicationMenu->addAction(m_quitAction);

    m_toolsMenu = menuBar()->addMenu(tr("&Tools"));
    m_toolsMenu->addAction(m_logReportAction);

    m_helpMenu = menuBar()->addMenu(tr("&Help"));
    m_helpMenu->addAction(m_helpTopicsAction);
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(m_mailAction);
    m_helpMenu->addAction(m_supportSectionAction);
    m_helpMenu->addAction(m_knowledgeBaseAction);
    m_helpMenu->addAction(m_ticketAction);
}

void QMorvaneMainWindow::RefreshVolumeList()
{
    // A list taken from an image or a scan-information file stays as it is.
    if (!KeepDriveList) {
        m_drives->RefreshDriveList();
        ReportDeviceAccessProblem();
    }
    // This is set from the list as it stands after any refresh; ModeClick reads it right after
    // this call.
    IpodVolumePresent = FirstRemovableVolume() ? 1 : 0;
}

void QMorvaneMainWindow::ReportDeviceAccessProblem()
{
    // This flag is static, so the warning appears once per run, even across several windows or
    // refreshes.
    static bool told = false;
    const QString problem = DeviceAccessProblem();
    if (told || problem.isEmpty())
        return;
    told = true;
    // After the window is up, not from inside its construction.
    QTimer::singleShot(0, this, [this, problem] {
        ShowMessage(this, QMessageBox::Warning, tr("Morvane Zandrel iPod Recovery"), problem);
    });
}

void QMorvaneMainWindow::SetModeIcons(const QString &quick, const QString &advance, const QString &deleted)
{
    m_quickButton->setIcon(QIcon(quick));
    m_advanceButton->setIcon(QIcon(advance));
    m_deletedButton->setIcon(QIcon(deleted));
}

void QMorvaneMainWindow::ShowDescription(QTextEdit *box)
{
    // Exactly one box stays visible, the one passed in; a box outside these four would hide them
    // all.
    for (QTextEdit *each : {textEditiPod, textEditiPodQuick, textEditiPodAdvance, textEditiPodDeleted})
        each->setVisible(each == box);
}

void QMorvaneMainWindow::ShowNormalPictures()
{
    SetModeIcons(QuickPicture, AdvancePicture, DeletedPicture);
    ShowDescription(textEditiPod);
}

void QMorvaneMainWindow::OnQuickClone()
{
    SetModeIcons(QuickHoverPicture, AdvancePicture, DeletedPicture);
    ShowDescription(textEditiPodQuick);
}

void QMorvaneMainWindow::OnDeleteClone()
{
    SetModeIcons(QuickPicture, AdvancePicture, DeletedHoverPicture);
    ShowDescription(textEditiPodDeleted);
}

void QMorvaneMainWindow::OnAdvanceClone()
{
    SetModeIcons(QuickPicture, AdvanceHoverPicture, DeletedPicture);
    ShowDescription(textEditiPodAdvance);
}

void QMorvaneMainWindow::OnLeaveQuickClone()
{
    ShowNormalPictures();
}

void QMorvaneMainWindow::OnLeaveDeleteClone()
{
    ShowNormalPictures();
}

void QMorvaneMainWindow::OnLeaveAdvanceClone()
{
    ShowNormalPictures();
}

void QMorvaneMainWindow::OnQuickRecoveryClick()
{
    ModeClick(RecoveryMode::Quick);
}

void QMorvaneMainWindow::OnAdvanceRecoveryClick()
{
    ModeClick(RecoveryMode::Advance);
}

void QMorvaneMainWindow::OnDeletedRecoveryClick()
{
    ModeClick(RecoveryMode::DeletedFile);
}

void QMorvaneMainWindow::ModeClick(RecoveryMode mode)
{
    // The resume and image flags are cleared and exactly one mode flag is set, so the next step
    // sees only this click's choice.
    ImageOfDevice = 0;
    KeepDriveList = 0;
    ResultsFromScanInfo = 0;
    SourceIsIpod = 0;
    ImageOfVolume = 0;
    QuickRecoveryMode = mode == RecoveryMode::Quick ? 1 : 0;
    AdvanceRecoveryMode = mode == RecoveryMode::Advance ? 1 : 0;
    DeletedFileRecoveryMode = mode == RecoveryMode::DeletedFile ? 1 : 0;

    // What is attached now decides, and the step scans the record made
    // now: a player plugged in since the window was shown is found, and a
    // medium put in at the same device node is read by its own map.
    RefreshVolumeList();
    // When no removable volume is found, the window stays up and shows its warning and message
    // labels instead of a step.
    if (IpodVolumePresent > 0) {
        hide();
        OpenRecoveryStep(mode);
        return;
    }
    label_Warning->show();
    label_Message->show();
}

void QMorvaneMainWindow::ReleaseEarlierPages()
{
    // They are all hidden by now, and none of their workers runs: this
    // window comes back only through their Home, Back or close box, which
    // are shut while a job runs. Deleted on this window's own click, so
    // never from inside one of their slots.
    delete std::exchange(m_recoveryStep, nullptr);
    delete std::exchange(m_resumePage, nullptr);
    delete std::exchange(m_createImagePage, nullptr);
}

void QMorvaneMainWindow::OpenRecoveryStep(RecoveryMode mode)
{
    ReleaseEarlierPages();
    // A fresh step for each click; its SetMainPage brings this window back through OnMainPageShow.
    m_recoveryStep = new QSelectRecovery(this);
    connect(m_recoveryStep, &QSelectRecovery::SetMainPage, this, &QMorvaneMainWindow::OnMainPageShow);
    bool opened = false;
    switch (mode) {
    case RecoveryMode::Quick:
        opened = m_recoveryStep->OpenQuickRecovery();
        break;
    case RecoveryMode::Advance:
        opened = m_recoveryStep->OpenAdvanceRecovery();
        break;
    case RecoveryMode::DeletedFile:
        opened = m_recoveryStep->OpenDeletedFileRecovery();
        break;
    }
    // This window was hidden by ModeClick, so it is shown again here together with the warning.
    if (!opened) {
        // No volume of a removable device in the list after all.
        show();
        label_Warning->show();
        label_Message->show();
    }
}

void QMorvaneMainWindow::OnCreateImageScan(int index)
{
    // Tab 1 leads to the resume page and tab 2 to image creation. The window hides and the flags
    // are cleared before either page reads them.
    if (index != 1 && index != 2)
        return;
    hide();
    ImageOfDevice = 0;
    KeepDriveList = 0;
    SourceIsIpod = 0;
    ImageOfVolume = 0;
    ResultsFromScanInfo = 0;
    if (index == 1)
        OpenResumePage();
    else
        OpenCreateImagePage();
}

void QMorvaneMainWindow::OpenResumePage()
{
    ReleaseEarlierPages();
    m_resumePage = new QSavedScanRecovery(this, m_drives);
    connect(m_resumePage, &QSavedScanRecovery::SetMainPage, this, &QMorvaneMainWindow::OnMainPageShow);
    connect(m_resumePage, &QSavedScanRecovery::GoOnHome, this, &QMorvaneMainWindow::OnMainPageShow);
    placement::PlaceOnMainWindow(m_resumePage);
    // The page is shown before LoadRecentFile, so anything that call reports appears over a
    // visible page.
    m_resumePage->show();
    m_resumePage->LoadRecentFile();
}

void QMorvaneMainWindow::OpenCreateImagePage()
{
    ReleaseEarlierPages();
    m_createImagePage = new QCreateImage(this, m_drives);
    connect(m_createImagePage, &QCreateImage::OnBackPage, this, &QMorvaneMainWindow::OnMainPageShow);
    connect(m_createImagePage, &QCreateImage::OnMainWin, this, &QMorvaneMainWindow::OnMainPageShow);
    placement::PlaceOnMainWindow(m_createImagePage);
    // Like the resume page, this page is shown before it lists its sources.
    m_createImagePage->show();
    m_createImagePage->RefreshImageSources();
}

void QMorvaneMainWindow::OnLogReport()
{
    if (!LogReportWindow)
        return;
    // Saving and clearing the log are turned off only while a worker is busy; nothing here turns
    // them back on.
    if (WorkerBusy) {
        LogReportWindow->SaveLog->setEnabled(false);
        LogReportWindow->ClearLog->setEnabled(false);
    }
    LogReportWindow->setModal(true);
    LogReportWindow->show();
}

void QMorvaneMainWindow::aboutMorvaneZandrel()
{
    m_about->setModal(true);
    m_about->show();
}

void QMorvaneMainWindow::OnMainPageShow()
{
    tabWidget->setCurrentIndex(0);
    label_Warning->hide();
    label_Message->hide();
    // Unlike a mode click, this also clears SourceIsImage, so a return from any page starts with
    // no image selected.
    SourceIsImage = 0;
    ImageOfDevice = 0;
    KeepDriveList = 0;
    SourceIsIpod = 0;
    ImageOfVolume = 0;
    ResultsFromScanInfo = 0;
    show();
    // The window is shown before the refresh, so a device warning that is queued here appears over
    // a visible window.
    RefreshVolumeList();
}

void QMorvaneMainWindow::MailClientForMorvaneSupport()
{
    OpenExternalUrl(SupportMailUrl(CurrentSupportLinks().mailAddress));
}

void QMorvaneMainWindow::ViewSupportSection()
{
    OpenExternalUrl(QUrl(CurrentSupportLinks().supportSection.trimmed()));
}

void QMorvaneMainWindow::ViewKnowledgeBaseArticle()
{
    OpenExternalUrl(QUrl(CurrentSupportLinks().knowledgeBase.trimmed()));
}

void QMorvaneMainWindow::GenerateTicket()
{
    OpenExternalUrl(QUrl(CurrentSupportLinks().ticket.trimmed()));
}

void QMorvaneMainWindow::OnMainPageHelp()
{
    OpenHelpPage(QStringLiteral("/help/Recovering_Data.htm"));
}

void QMorvaneMainWindow::OpenHelp()
{
    OpenHelpPage(QStringLiteral("/help/Morvane_Zandrel_iPod_Recovery.htm"));
}

void QMorvaneMainWindow::OnQuit()
{
    // A refused close returns at once, and this window is closed last. Its closeEvent still asks
    // before the program ends.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // Windows only: not the menu just left, nor a tooltip.
        const Qt::WindowType type = window->windowType();
        // Hidden windows and anything that is not a plain window or dialog are skipped, so menus
        // and tool tips are never closed.
        if (window == this || !window->isVisible() || (type != Qt::Window && type != Qt::Dialog))
            continue;
        if (!window->close())
            return;
    }
    close();
}

void QMorvaneMainWindow::closeEvent(QCloseEvent *event)
{
    // Every close of this window asks, whether it comes from the close box, OnQuit or anywhere
    // else; only Yes lets it close.
    const auto answer = AskQuestion(this, QMessageBox::Warning, tr("Morvane Zandrel iPod Recovery"),
                                    tr("Do you want to close the Morvane Zandrel \niPod Recovery? "),
                                    QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        event->accept();   // the last visible window: the event loop ends
    else
        event->ignore();
}
