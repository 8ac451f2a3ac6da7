// The log report window: every process's start, end and outcome since the
// program started, shown as read-only text that can be cleared or saved.
#pragma once

#include "ui_qlogreport.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

class QLogReport : public QDialog, public Ui::LogReportDialog
{
    Q_OBJECT
public:
    explicit QLogReport(QWidget *parent = nullptr);
    ~QLogReport() override;

    // Appends one entry (title, state, time text, then a line of asterisks)
    // as plain text, then enables Save and Clear unless a worker is busy.
    // Every receiver of the workers' log signals appends through it. A burst
    // of entries (a save that lists thousands of files) is shown a slice at
    // a time, so that no turn of the event loop lays out more than a slice.
    void AppendLogEntry(const QString &title, const QString &state, const QString &timeText);

    // Entries shown at once in one turn of the event loop, and in each later
    // turn while a burst is being shown.
    static constexpr int BurstEntries = 64;
    static constexpr int SliceEntries = 256;
    // Entries that came but are not shown yet.
    qsizetype PendingEntries() const { return m_pending.size(); }
    // Shows every entry that came.
    void ShowPendingEntries();

    // The line that closes every entry.
    static QString EntryRule();

public slots:
    void ClearLogTree();
    void SaveLogTree();
    // Save and Clear follow whether a job runs: enabled while none runs and
    // the log holds something. Called when a worker ends, whatever started it.
    void FollowWorkerState();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void AppendParagraph(const QString &text);
    void InsertParagraphs(const QStringList &texts);
    void ShowSlice();
    bool HoldsText() const;

    QStringList m_pending;
    QTimer m_slices;
    int m_shownThisTurn = 0;
};
