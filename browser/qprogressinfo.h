// The progress window of the result window: a bar (added by the result
// window), a progress text, a detail text and a Stop button. It hangs over
// the result window while a scan or a saving run goes on.
#pragma once

#include "ui_qprogressinfo.h"

#include <QDialog>

class QProgressInfo : public QDialog, public Ui::ProgressDialog
{
    Q_OBJECT
public:
    explicit QProgressInfo(QWidget *parent = nullptr);
    ~QProgressInfo() override;

    // Shows the window without waiting, placed over the top of its parent.
    void ShowOverParent();

public slots:
    // Asks whether to abort; Yes sets AbortRequested while a worker runs and
    // hides the window.
    void OnStop();

protected:
    // Escape never closes the window; other keys do nothing either.
    void keyPressEvent(QKeyEvent *event) override;
    // Neither does the close box of the frame: only Stop ends a process.
    void closeEvent(QCloseEvent *event) override;
};
