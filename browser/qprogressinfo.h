// The progress window of the result window: a bar (added by the result
// window), a progress text, a detail text and a Stop button. It hangs over
// the result window while a scan or a saving run goes on.
#pragma once

#include "ui_qprogressinfo.h"

#include <QDialog>
#include <utility>

class QProgressInfo : public QDialog, public Ui::ProgressDialog
{
    Q_OBJECT
public:
    explicit QProgressInfo(QWidget *parent = nullptr);
    ~QProgressInfo() override;

    // Shows the window without waiting, placed over the top of its parent.
    void ShowOverParent();

    // True once, after the job's end has closed Stop's question unanswered
    // (the window was hidden from code while it was open). A new job shown
    // over the parent starts without it.
    bool TakeQuestionClosedByEnd() { return std::exchange(m_questionClosedByEnd, false); }

signals:
    // Stop was answered Yes (after AbortRequested was set for a running
    // worker): a job that waits to start is to be dropped as well.
    void StopConfirmed();

public slots:
    // Asks whether to abort; Yes sets AbortRequested while a worker runs and
    // hides the window.
    void OnStop();

protected:
    // Hidden from code, the job has ended: a question about stopping it no
    // longer has anything to stop.
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // While shown, holds back the user's input to the parent window.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Escape never closes the window; other keys do nothing either.
    void keyPressEvent(QKeyEvent *event) override;
    // Neither does the close box of the frame: only Stop ends a process.
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_questionClosedByEnd = false;
};
