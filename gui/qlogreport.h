// The log report window: every process's start, end and outcome since the
// program started, shown as read-only text that can be cleared or saved.
#pragma once

#include "ui_qlogreport.h"

#include <QDialog>

class QLogReport : public QDialog, public Ui::LogReportDialog
{
    Q_OBJECT
public:
    explicit QLogReport(QWidget *parent = nullptr);
    ~QLogReport() override;

    // Appends one entry (title, state, time text, then a line of asterisks)
    // as plain text, then enables Save and Clear unless a worker is busy.
    // Every receiver of the workers' log signals appends through it.
    void AppendLogEntry(const QString &title, const QString &state, const QString &timeText);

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
};
