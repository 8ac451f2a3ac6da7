// The image creation page: lists the removable devices and their volumes,
// lets the user pick one and a ".dmg" file, and hands the copy to a new
// image progress page. Back and Home lead to the main window.
#pragma once

#include "ui_qcreateimage.h"

#include <QDialog>
#include <cstdint>

struct DRIVEINFO;
class DriveSource;
class QGridProgress;
class QLabel;
class QTreeWidgetItem;

class QCreateImage : public QDialog, public Ui::CreateImageDialog
{
    Q_OBJECT
public:
    // drives: where the device list comes from; the system when null. The
    // page does not own it.
    explicit QCreateImage(QWidget *parent = nullptr, DriveSource *drives = nullptr);
    ~QCreateImage() override;

    // Rebuilds the drive list from the attached devices and lists them.
    void RefreshImageSources();

    DRIVEINFO *Source() const { return m_source; }
    QGridProgress *ProgressPage() const { return m_progressPage; }
    QLabel *StatusLabel() const { return m_statusLabel; }

    // The path an image is written to for what the user chose: ".dmg"
    // appended when the name does not end in it (the program opens no other
    // image).
    static QString ImagePathFor(const QString &chosen);

signals:
    void OnBackPage();
    void OnMainWin();

public slots:
    void OnItemSelected(QTreeWidgetItem *item, int column);
    void OnContinue();
    void OnMainPage();
    void SetOnThisPage();
    void OnDiskShow();
    void OnMain();
    void OnCreateImageHelp();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The close box leads home like the Home button: the page's owner is
    // hidden, so a plain close would leave no window.
    void closeEvent(QCloseEvent *event) override;

private:
    // Whether the chosen source can be imaged at all; tells the user why not.
    bool SourceCanBeImaged();
    // The path to write, checked; empty when refused (the user was told).
    QString CheckedImagePath(const QString &chosen);

    DriveSource *m_drives = nullptr;
    QTreeWidgetItem *m_currentItem = nullptr;
    DRIVEINFO *m_source = nullptr;
    uint32_t m_sourceId = 0;   // m_source's id, to find it again after a refresh
    QGridProgress *m_progressPage = nullptr;
    QLabel *m_statusLabel = nullptr;
};
