#include "browser/qprogressinfo.h"

#include "media/mediaglobals.h"
#include "shell/prompts.h"

#include <QCloseEvent>
#include <QKeyEvent>

QProgressInfo::QProgressInfo(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    // X11 has no sheets: a window-modal dialog without a close box in its
    // place, so the result window cannot be used while a process runs.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::WindowModal);
    connect(stopButton, &QPushButton::clicked, this, &QProgressInfo::OnStop);
}

QProgressInfo::~QProgressInfo() = default;

void QProgressInfo::ShowOverParent()
{
    if (QWidget *owner = parentWidget()) {
        const QRect frame = owner->geometry();
        move(frame.x() + (frame.width() - width()) / 2, frame.y() + 60);
    }
    show();
    raise();
}

void QProgressInfo::OnStop()
{
    const auto answer = AskQuestion(this, QMessageBox::Warning, QString(),
                                    tr("Process cannot be resumed from the current stage.") + QStringLiteral("\n\n")
                                        + tr("Do you want to abort the current process?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The question may be answered after the worker has ended: a flag set
    // then would stop the next job before it starts.
    if (WorkerBusy) {
        AbortRequested = 1;
        if (!WorkerBusy)
            AbortRequested = 0;
    }
    hide();
}

void QProgressInfo::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}

void QProgressInfo::closeEvent(QCloseEvent *event)
{
    // The user's close box is refused; the program itself may still close it.
    if (event->spontaneous())
        event->ignore();
    else
        QDialog::closeEvent(event);
}
