#include "browser/qprogressinfo.h"

#include "gui/prompts.h"
#include "media/mediaglobals.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QShowEvent>

QProgressInfo::QProgressInfo(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    // X11 has no sheets: a dialog without a close box in its place, and the
    // result window's input held back while it shows (eventFilter), so that
    // the result window cannot be used while a process runs. Not window
    // modal: Qt drops the window manager's close request of a window a modal
    // one blocks, and closing the result window then must say why it stays.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    connect(stopButton, &QPushButton::clicked, this, &QProgressInfo::OnStop);
}

QProgressInfo::~QProgressInfo() = default;

void QProgressInfo::ShowOverParent()
{
    if (QWidget *owner = parentWidget()) {
        const QRect frame = owner->geometry();
        move(frame.x() + (frame.width() - width()) / 2, frame.y() + 60);
        // A window manager gives the window a title bar: the mode's name,
        // as its result window has.
        setWindowTitle(owner->windowTitle());
    }
    m_questionClosedByEnd = false;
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
    emit StopConfirmed();
}

void QProgressInfo::showEvent(QShowEvent *event)
{
    qApp->installEventFilter(this);
    QDialog::showEvent(event);
}

bool QProgressInfo::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::WindowTitleChange)
        setWindowTitle(parentWidget()->windowTitle());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        break;
    default:
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !parentWidget() || widget->window() != parentWidget()->window())
        return false;
    // As a modal window would: a press on the window below brings this one up.
    if (event->type() == QEvent::MouseButtonPress) {
        raise();
        activateWindow();
    }
    return true;
}

void QProgressInfo::hideEvent(QHideEvent *event)
{
    qApp->removeEventFilter(this);
    // A window manager's own hiding (the parent minimised) ends nothing.
    if (!event->spontaneous() && CurrentPrompts().CloseMessages(this) > 0)
        m_questionClosedByEnd = true;
    QDialog::hideEvent(event);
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
