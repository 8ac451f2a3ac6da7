// Driving a result window in the tests of the windows and pages. Header only,
// in a library of its own: these need the widgets, which the test tools
// library does not link.
#pragma once

#include "eventwait.h"

#include "browser/qfileview.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace resultwindow {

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

// The first row of the tree, at any depth, whose first column reads name.
inline QTreeWidgetItem *RowNamed(QTreeWidget *tree, const QString &name)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == name)
            return *it;
    return nullptr;
}

} // namespace resultwindow
