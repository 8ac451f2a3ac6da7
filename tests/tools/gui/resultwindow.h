// Driving a result window in the tests of the windows and pages. Header only,
// in a library of its own: these need the widgets, which the test tools
// library does not link.
#pragma once

#include "eventwait.h"

#include "browser/preview/filepreview.h"
#include "browser/qfileview.h"
#include "gui/shellglobals.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace resultwindow {

// The program-wide flags as a Quick Recovery of an iPod volume finds them.
inline void ResetScanFlags()
{
    AbortRequested = 0;
    WorkerBusy = 0;
    QuickRecoveryMode = 1;
    AdvanceRecoveryMode = 0;
    DeletedFileRecoveryMode = 0;
    SourceIsImage = 0;
    SourceIsIpod = 1;
    KeepDriveList = 0;
    ResultsFromScanInfo = 0;
    OpenUsingScanInfo = 0;
    HfsListing = 0;
    RawListing = 0;
    CurrentSectorSize = 512;
}

// Until the window's catalog scan or its Deleted File Recovery has ended.
inline bool WaitForScanEnd(QFileView *view, int timeoutMs = 30000)
{
    return eventwait::ProcessEventsUntil(
        [view] { return view->MacFileSysThread().isFinished() || view->RawRecoveryThread().isFinished(); },
        timeoutMs);
}

// Shows the window and runs a Quick Recovery of volume in it to its end.
inline bool RunQuickRecovery(QFileView &view, DRIVEINFO *volume)
{
    view.show();
    view.SetDriveInfo(volume);
    view.StartQuickScan();
    return eventwait::WaitForWorker(view.MacFileSysThread());
}

// Shows the window and runs a Deleted File Recovery of the disk image that
// record describes to its end, the image being the source as the image
// pages set it. The signature table is HeaderFilePath's.
inline bool RunDeletedFileRecovery(QFileView &view, DRIVEINFO *record)
{
    SourceIsIpod = 0;
    SourceIsImage = 1;
    SelectedDevicePath = TextField(record->devicePath);
    view.show();
    view.SetDriveInfo(record);
    view.StartDeletedFileScan();
    return eventwait::WaitForWorker(view.RawRecoveryThread());
}

// Until the preview of the window's last selection is on show (its file is
// read, decoded or copied off the GUI thread).
inline bool WaitForPreview(QFileView &view, int timeoutMs = 30000)
{
    return eventwait::ProcessEventsUntil([&view] { return !view.Preview()->Pending(); }, timeoutMs);
}

// The first row of the tree, at any depth, whose first column reads name.
inline QTreeWidgetItem *RowNamed(QTreeWidget *tree, const QString &name)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == name)
            return *it;
    return nullptr;
}

} // namespace resultwindow
