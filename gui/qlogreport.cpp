#include "gui/qlogreport.h"

#include "gui/prompts.h"
#include "media/mediaglobals.h"

#include <QDate>
#include <QDir>
#include <QSaveFile>
#include <QShowEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTime>

#include <algorithm>

QLogReport::QLogReport(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    // Title and close box as well, so the window can be closed from its frame.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    connect(ClearLog, &QPushButton::clicked, this, &QLogReport::ClearLogTree);
    connect(SaveLog, &QPushButton::clicked, this, &QLogReport::SaveLogTree);
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::hide);

    // A real timer, not a posted call: it fires after the queued log signals
    // of the turn, so input and painting come between two slices.
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &QLogReport::ShowSlice);

    // An empty log can be neither saved nor cleared.
    SaveLog->setEnabled(false);
    ClearLog->setEnabled(false);
}

QLogReport::~QLogReport() = default;

QString QLogReport::EntryRule()
{
    return QString(63, QLatin1Char('*'));
}

void QLogReport::AppendParagraph(const QString &text)
{
    if (m_pending.isEmpty() && m_shownThisTurn < BurstEntries) {
        ++m_shownThisTurn;
        InsertParagraphs({text});
    } else {
        m_pending.append(text);
    }
    // The count of this turn ends with the turn.
    if (!m_slices.isActive())
        m_slices.start();
}

void QLogReport::InsertParagraphs(const QStringList &texts)
{
    // Inserted as plain text: a name read from media that looks like markup
    // is shown, never interpreted.
    QTextCursor cursor(LogText->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const QString &text : texts) {
        if (!LogText->document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(text);
    }
    cursor.endEditBlock();
    LogText->verticalScrollBar()->setValue(LogText->verticalScrollBar()->maximum());
}

void QLogReport::ShowSlice()
{
    m_shownThisTurn = 0;
    if (m_pending.isEmpty()) {
        m_slices.stop();
        return;
    }
    const qsizetype count = std::min<qsizetype>(SliceEntries, m_pending.size());
    InsertParagraphs(m_pending.mid(0, count));
    m_pending.remove(0, count);
    m_shownThisTurn = int(count);
    FollowWorkerState();
}

void QLogReport::ShowPendingEntries()
{
    if (m_pending.isEmpty())
        return;
    InsertParagraphs(m_pending);
    m_pending.clear();
    FollowWorkerState();
}

bool QLogReport::HoldsText() const
{
    return !m_pending.isEmpty() || !LogText->document()->isEmpty();
}

void QLogReport::AppendLogEntry(const QString &title, const QString &state, const QString &timeText)
{
    AppendParagraph(title + QLatin1Char('\n') + state + QLatin1Char('\n') + timeText + QLatin1Char('\n')
                    + EntryRule());
    FollowWorkerState();
}

void QLogReport::FollowWorkerState()
{
    const bool on = !WorkerBusy && HoldsText();
    SaveLog->setEnabled(on);
    ClearLog->setEnabled(on);
}

void QLogReport::showEvent(QShowEvent *event)
{
    // The last entry may have come while its worker was still finishing.
    FollowWorkerState();
    QDialog::showEvent(event);
}

void QLogReport::ClearLogTree()
{
    m_pending.clear();
    LogText->clear();
    SaveLog->setEnabled(false);
    ClearLog->setEnabled(false);
}

void QLogReport::SaveLogTree()
{
    ShowMessage(this, QMessageBox::Warning, tr("MorvaneZandrel"),
                tr("Please do not choose scanned drive or volume as destination. \n"
                   "Writing there could lead to data loss."));
    const QString path = CurrentPrompts().SaveFileName(
        this, tr("Log Report to File"), QDir::home().filePath(tr("Morvane Zandrel iPod Recovery Log Report")),
        QString());
    if (path.isEmpty())
        return;

    // The old file stays whole unless the new one was written completely;
    // UTF-8, so that every name in the log survives.
    QSaveFile file(path);
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved) {
        ShowPendingEntries();
        const QByteArray bytes = LogText->toPlainText().toUtf8();
        saved = file.write(bytes) == bytes.size();
        saved = file.commit() && saved;
    }
    if (!saved) {
        ShowMessage(this, QMessageBox::Warning, tr("MorvaneZandrel"),
                    tr("The log report could not be saved to\n%1\n%2").arg(path, file.errorString()));
        return;
    }

    AppendParagraph(tr("Log Report Saving Path :\n") + path);
    AppendParagraph(tr(" Log Report Saving time :\n") + QDate::currentDate().toString(Qt::TextDate)
                    + QLatin1Char(',') + QTime::currentTime().toString(Qt::TextDate));
}
