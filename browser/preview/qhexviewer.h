// The painted hex dump of the preview frame: offset, sixteen bytes in two
// groups of eight, and the same bytes as characters. The bytes on screen are
// read from the source on every paint, one page at a time, so a file of any
// size opens at once and scrolling reads only what it shows.
#pragma once

#include "ui_qhexviewer.h"

#include "media/fileonsource.h"

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>

class QPainter;

class QHexViewer : public QWidget, public Ui::HexViewerDialog
{
    Q_OBJECT
public:
    explicit QHexViewer(QWidget *parent = nullptr);

    // A raw find: size bytes from startSector of the source at path. Marks
    // the listing as raw (RawListing 1, HfsListing 0).
    void SetSectorSource(uint64_t startSector, uint64_t size, const QByteArray &path, const QString &title);
    // A catalog file along its extents. Marks the listing as a catalog one
    // (HfsListing 1, RawListing 0).
    void SetFileSource(const FileOnSource &file, const QString &title);

    // What one row of up to 16 bytes at a file offset shows.
    struct RowTexts {
        QString offset;       // two blanks and at least 8 upper-case hex digits
        QString leftHex;      // bytes 0 to 7, after one blank: "XX  " each
        QString rightHex;     // bytes 8 to 15, the same way
        QString characters;   // one blank, then 0x21..0x7F as themselves, others "."
    };
    static RowTexts HexRowTexts(const uint8_t *bytes, int count, uint64_t offset);
    static QString HexByteText(uint8_t byte);
    // The scroll bar's maximum for a file of size bytes: the rows below the
    // first row on screen leave about eleven of the file under it.
    static int HexScrollMaximum(uint64_t size);

    // The rows a paint at the current first row draws (reads the source).
    QList<RowTexts> PageRows() const;
    int FirstRow() const { return m_firstRow; }
    uint64_t Size() const { return m_file.size; }

    // Bytes a page shows at most: 32 rows.
    static constexpr uint64_t PageBytes = 512;

    // The columns between the frame's vertical lines, and the fixed-pitch
    // font the rows are drawn in: the largest up to the rows' size at which
    // a full row of characters fits its column.
    static constexpr int OffsetLeft = 5, LeftHexLeft = 70, RightHexLeft = 225, CharactersLeft = 390, FrameRight = 505;
    static QFont RowFont();

public slots:
    void ScrollValueChanged(int value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // The wheel and the keys move the scroll bar, which moves the rows.
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void UpdateHexScrollRange();
    void DrawHexRows(int firstRow);
    void DrawHexGroup(const QString &hex, int left, int right, int y);

    int m_firstRow = 0;
    int m_scrollMaximum = 0;
    QPainter *m_painter = nullptr;
    // Where the bytes are; one that is not addressable draws no rows.
    FileOnSource m_file;
};
