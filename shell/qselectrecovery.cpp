/*
 * Starts a scan on the first volume of a removable device without showing a page of its own. Each
 * Open entry point sets the three mode flags and takes the volume from FirstRemovableVolume. It
 * records that volume as the source and its device path as the selected path. It then makes a
 * result window, relays the window's Home and Back as SetMainPage, and starts the chosen mode's
 * scan.
 */
#include "shell/qselectrecovery.h"

#include "browser/qfileview.h"
#include "browser/windowplacement.h"
#include "gui/shellglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "shell/drivesource.h"

QSelectRecovery::QSelectRecovery(QWidget *parent)
    : QDialog(parent)
{
    hide();
}

QSelectRecovery::~QSelectRecovery() = default;

bool QSelectRecovery::OpenQuickRecovery()
{
    return Open(Mode::Quick);
}

bool QSelectRecovery::OpenAdvanceRecovery()
{
    return Open(Mode::Advance);
}

bool QSelectRecovery::OpenDeletedFileRecovery()
{
    return Open(Mode::DeletedFile);
}

bool QSelectRecovery::Open(Mode mode)
{
    // The three flags are set together, so exactly one of them is 1 for whichever mode was opened
    // last.
    QuickRecoveryMode = mode == Mode::Quick ? 1 : 0;
    AdvanceRecoveryMode = mode == Mode::Advance ? 1 : 0;
    DeletedFileRecoveryMode = mode == Mode::DeletedFile ? 1 : 0;

    DRIVEINFO *volume = FirstRemovableVolume();
    if (!volume)
        return false;
    SourceIsIpod = volume->removable;
    m_source = volume;
    // The result window divides this by 512 again: a volume's sectors in
    // the unit of its own sector size.
    volume->sizeBytes = volume->sectorCount * 512;
    SelectedDevicePath = TextField(volume->devicePath);

    // Each call makes a new window, owned by this dialog as its Qt parent.
    m_fileView = new QFileView(this);
    connect(m_fileView, &QFileView::SetOnHome, this, &QSelectRecovery::OnHome);
    connect(m_fileView, &QFileView::SetOnBack, this, &QSelectRecovery::RecoverIpodShow);
    placement::PlaceOnMainWindow(m_fileView);
    m_fileView->show();

    m_fileView->SetDriveInfo(volume);
    switch (mode) {
    case Mode::Quick:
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
    return true;
}

void QSelectRecovery::OnHome()
{
    hide();
    emit SetMainPage();
}

// Back from the result window only asks for the main page; unlike OnHome, it does not hide this
// step.
void QSelectRecovery::RecoverIpodShow()
{
    emit SetMainPage();
}
