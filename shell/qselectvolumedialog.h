// The volume selection page: the volumes found inside a disk image of a
// whole iPod, as a tree under the image. The user picks one and Continue
// opens the result window on it with the mode already chosen.
#pragma once

#include "ui_qselectvolumedialog.h"

#include <QDialog>
#include <QRegion>
#include <cstdint>

struct DRIVEINFO;
struct LEFTOUTMAPENTRY;
class QFileView;
class QLabel;
class QTreeWidgetItem;

class QSelectVolumeDialog : public QDialog, public Ui::SelectVolumeDialog
{
    Q_OBJECT
public:
    explicit QSelectVolumeDialog(QWidget *parent = nullptr);
    ~QSelectVolumeDialog() override;

    // Lists the image and its volumes from the drive list (never rebuilt here).
    void RefreshVolumeTree();
    void FillVolumeTree();

    // The size shown for a record: an image's size in bytes, a volume's
    // sectors of 512 bytes, in GB, MB or KB as single precision gives it,
    // cut (not rounded) two digits after the point.
    static QString FormatVolumeSizeText(const DRIVEINFO &record);
    static QString FormatVolumeSizeText(uint64_t bytes);
    // The row of a map entry that is no volume (its tooltip says why in full).
    static QString LeftOutRowText(const LEFTOUTMAPENTRY &entry);
    // A rectangle with its corners rounded by quarter ellipses of r * 2.25.
    static QRegion RoundedRegion(const QRect &rect, int r);

    DRIVEINFO *SelectedRecord() const { return m_selected; }
    QFileView *ResultWindow() const { return m_fileView; }
    QTreeWidgetItem *ImageRow() const { return m_imageRow; }
    QLabel *GatheringLabel() const { return m_gatheringLabel; }

signals:
    void OnIpodRecovery();
    void OnMainPage();
    void SetOnMain();

public slots:
    void OnNext();
    void OnBack();
    void MainPage();
    void GetSelectedDrive(QTreeWidgetItem *item, int column);
    void OpenImageFile();
    void SetOnVolume();
    void OnSelectVol();
    void OnHome();
    void OnSelectVolumeHelp();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The close box acts as Home: every window before this one is hidden.
    void closeEvent(QCloseEvent *event) override;

private:
    void SetupSelectVolume();

    DRIVEINFO *m_selected = nullptr;
    uint32_t m_selectedId = 0;
    QFileView *m_fileView = nullptr;
    QTreeWidgetItem *m_imageRow = nullptr;
    QLabel *m_gatheringLabel = nullptr;
};
