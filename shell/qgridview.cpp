/*
 * Draws the image job's progress as a grid of cells and keeps the labels above and below it. The
 * page sets the grid's size with SetMaximum and the imaged sectors with SetRange, then moves the
 * current cell and adds bad or found marks as the copy goes on. Each change repaints, and
 * paintEvent asks CellColour for each cell. CellAt, TooltipFor and paintEvent share one geometry,
 * so the cell under the pointer is the cell painted there. A pending stop (AbortRequested) freezes
 * the current cell, the marks and the painting.
 */
#include "shell/qgridview.h"

#include "media/mediaglobals.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

const QColor OutlineColour(43, 53, 78);
const QColor DoneColour(163, 194, 221);
const QColor CurrentColour(89, 104, 131);
const QColor AheadColour(Qt::white);
const QColor BadColour(171, 39, 9);
const QColor FoundColour(38, 112, 34);

QLabel *makeLabel(QWidget *parent, const QRect &geometry)
{
    // Parented to the grid, so the grid deletes it; no layout places it, so the given geometry is
    // final.
    auto *label = new QLabel(parent);
    label->setGeometry(geometry);
    // Titles carry volume names read from the media.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFont lucida(int points)
{
    QFont font;
    font.setFamilies({QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(points);
    return font;
}

} // namespace

QGridView::QGridView(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);

    m_iconLabel = makeLabel(this, QRect(15, 10, 30, 35));
    m_iconLabel->setAutoFillBackground(true);
    QFont iconFont = m_iconLabel->font();
    iconFont.setPointSize(13);
    m_iconLabel->setFont(iconFont);
    m_iconLabel->setAlignment(Qt::AlignCenter);

    m_titleLabel = makeLabel(this, QRect(45, 10, 550, 35));
    m_titleLabel->setAutoFillBackground(true);

    m_legendLabel = makeLabel(this, QRect(15, 330, 300, 75));
    m_legendLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_sectorLabel = makeLabel(this, QRect(330, 335, 300, 40));
    m_sectorLabel->setFont(lucida(11));

    m_countLabel = makeLabel(this, QRect(330, 365, 300, 40));
    QFont countFont = m_countLabel->font();
    countFont.setPointSize(12);
    m_countLabel->setFont(countFont);
}

QSize QGridView::sizeHint() const
{
    // Shown without a layout, the grid takes this size and its box clips it.
    return QSize(m_maximum, m_maximum);
}

void QGridView::SetMaximum(int maximum)
{
    // Cells run from 0 to m_maximum inclusive, so at most GridMaximum + 1 = 1539 are painted; a
    // negative value leaves only cell 0.
    m_maximum = qBound(0, maximum, int(GridMaximum));
    update();
}

void QGridView::SetCurrent(int value)
{
    if (AbortRequested)
        return;
    m_current = value;
    update();
}

// The marked cell becomes current as well, so the cells after it paint as not yet read.
void QGridView::AddMark(QList<int> &marks, int cell)
{
    if (AbortRequested)
        return;
    m_current = cell;
    // One array per kind, bounded by the cells: a mark never writes past it.
    if (cell >= 0 && cell <= m_maximum && marks.size() <= m_maximum && !marks.contains(cell))
        marks.append(cell);
    update();
}

void QGridView::AddBadMark(int cell)
{
    AddMark(m_badMarks, cell);
}

void QGridView::AddFoundMark(int cell)
{
    AddMark(m_foundMarks, cell);
}

void QGridView::SetRange(uint64_t firstSector, uint64_t endSector)
{
    m_firstSector = firstSector;
    m_endSector = endSector;
    // The remainder of the division falls into the last cell, which TooltipFor ends at endSector.
    // For example, 0 to 1540000 gives 1001 sectors per cell. A range shorter than GridMaximum
    // sectors gives 0, and every tool tip then starts at firstSector.
    m_sectorsPerCell = endSector > firstSector ? (endSector - firstSector) / GridMaximum : 0;
}

void QGridView::SetMin(int minimum)
{
    m_minimum = minimum;
}

int QGridView::CellAt(const QPoint &position) const
{
    // The painted cells decide: column and row from the first cell's corner.
    if (position.x() < GridLeft || position.y() < GridTop)
        return -1;
    // Integer division uses the same pitch as paintEvent. The point (45, 79) gives column 2 and
    // row 2, so it falls in cell 2 * 57 + 2 = 116; the one-pixel gap counts as part of the cell
    // before it.
    const int column = (position.x() - GridLeft) / CellPitch;
    const int row = (position.y() - GridTop) / CellPitch;
    if (column >= CellsPerRow)
        return -1;
    const int cell = row * CellsPerRow + column;
    // Rows below the last painted cell give numbers above m_maximum, and they are refused here.
    return cell <= m_maximum ? cell : -1;
}

QColor QGridView::CellColour(int cell) const
{
    // Painted in this order, so a found mark shows over a bad one.
    if (m_foundMarks.contains(cell))
        return FoundColour;
    if (m_badMarks.contains(cell))
        return BadColour;
    if (cell == m_current)
        return CurrentColour;
    // With no current cell yet (-1), every unmarked cell paints as done.
    if (m_current != -1 && cell > m_current)
        return AheadColour;
    return DoneColour;
}

QString QGridView::TooltipFor(int cell, uint64_t firstSector, uint64_t endSector, uint64_t sectorsPerCell)
{
    if (cell < 0 || cell > int(GridMaximum))
        return QString();
    const uint64_t start = firstSector + uint64_t(cell) * sectorsPerCell;
    // With 1001 sectors per cell from sector 0, cell 3 reads "3003 to 4004". Only cell GridMaximum
    // ends at endSector, even when SetMaximum set fewer cells.
    const uint64_t last = cell == int(GridMaximum) ? endSector : start + sectorsPerCell;
    return QString::number(start) + tr(" to ") + QString::number(last);
}

void QGridView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QString tip = TooltipFor(CellAt(position), m_firstSector, m_endSector, m_sectorsPerCell);
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), tip, this);
    QWidget::mouseMoveEvent(event);
}

void QGridView::paintEvent(QPaintEvent *)
{
    // Nothing is drawn while a stop is pending: the job may end any moment.
    if (AbortRequested)
        return;
    QPainter painter(this);
    QPen pen(OutlineColour);
    pen.setWidth(0);
    painter.setPen(pen);
    int x = GridLeft;
    int y = GridTop;
    for (int cell = 0; cell <= m_maximum; ++cell) {
        painter.fillRect(x, y, CellPitch - 1, CellPitch - 1, CellColour(cell));
        painter.drawRect(x, y, CellPitch - 2, CellPitch - 2);
        x += CellPitch;
        // After 57 cells, x reaches 590, and 590 + 10 passes the row's right edge of 20 + 570, so
        // the next cell starts a new row; this matches CellsPerRow in CellAt.
        if (x + CellPitch > GridLeft + CellsPerRow * CellPitch) {
            x = GridLeft;
            y += CellPitch;
        }
    }
}
