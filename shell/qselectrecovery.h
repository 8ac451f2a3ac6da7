// The recovery step between a mode click on the main window and the result
// window: picks the first volume of a removable device, opens a result window
// on it, starts the mode's scan and relays the result window's Home and Back
// to the main window. The step itself is never shown.
#pragma once

#include <QDialog>

struct DRIVEINFO;
class QFileView;

class QSelectRecovery : public QDialog
{
    Q_OBJECT
public:
    explicit QSelectRecovery(QWidget *parent = nullptr);
    ~QSelectRecovery() override;

    // Each opens the result window and starts its scan; false, and nothing
    // opened, when the drive list holds no volume of a removable device (it
    // may have gone since the last refresh).
    bool OpenQuickRecovery();
    bool OpenAdvanceRecovery();
    bool OpenDeletedFileRecovery();

    DRIVEINFO *SourceRecord() const { return m_source; }
    QFileView *ResultWindow() const { return m_fileView; }

public slots:
    void OnHome();
    void RecoverIpodShow();

signals:
    void SetMainPage();

private:
    enum class Mode { Quick, Advance, DeletedFile };
    bool Open(Mode mode);

    DRIVEINFO *m_source = nullptr;
    QFileView *m_fileView = nullptr;
};
