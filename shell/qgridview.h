// QGridView: the sector grid of the image progress page. 1539 small squares,
// 57 to a row, fill as the copy goes on: the cells before the current one
// light blue, the current one dark, the rest white; marked cells red (bad
// sectors) or green (found). Hovering a cell shows the sectors it stands for.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>

class QLabel;

class QGridView : public QWidget
{
    Q_OBJECT
public:
    // The grid's geometry: the first cell's corner, the pitch and the cells of
    // a row; a cell is a 9 x 9 square, one pixel of gap to the next.
    enum {
        GridLeft = 20,
        GridTop = 59,
        CellPitch = 10,
        CellsPerRow = 57,
        GridMaximum = 1538,
    };

    explicit QGridView(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    void SetMaximum(int maximum);
    int Maximum() const { return m_maximum; }
    // The current cell; ignored while a stop is pending.
    void SetCurrent(int value);
    int Current() const { return m_current; }
    // A bad-sector or a found mark on a cell (made current too); ignored
    // while a stop is pending, and once every cell has a mark of its kind.
    void AddBadMark(int cell);
    void AddFoundMark(int cell);
    // The imaged range: its first sector and the sector after its last.
    void SetRange(uint64_t firstSector, uint64_t endSector);
    uint64_t SectorsPerCell() const { return m_sectorsPerCell; }

    // The cell under a point of the widget, or -1 where there is none.
    int CellAt(const QPoint &position) const;
    // The colour a cell is painted in now.
    QColor CellColour(int cell) const;
    // The cell's tool tip: "s to s + sectors per cell", the last cell ending
    // with the range's end; empty for a point off the grid (cell -1).
    static QString TooltipFor(int cell, uint64_t firstSector, uint64_t endSector, uint64_t sectorsPerCell);

    QLabel *IconLabel() const { return m_iconLabel; }
    QLabel *TitleLabel() const { return m_titleLabel; }
    QLabel *LegendLabel() const { return m_legendLabel; }
    QLabel *SectorLabel() const { return m_sectorLabel; }
    QLabel *CountLabel() const { return m_countLabel; }

public slots:
    // Kept for the page's connections; nothing reads the minimum.
    void SetMin(int minimum);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void AddMark(QList<int> &marks, int cell);

    int m_maximum = 100;
    int m_current = -1;
    int m_minimum = 0;
    // Each kind of mark in its own list, at most one per cell.
    QList<int> m_badMarks;
    QList<int> m_foundMarks;
    uint64_t m_firstSector = 0;
    uint64_t m_endSector = 0;
    uint64_t m_sectorsPerCell = 0;

    QLabel *m_iconLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_legendLabel = nullptr;
    QLabel *m_sectorLabel = nullptr;
    QLabel *m_countLabel = nullptr;
};
