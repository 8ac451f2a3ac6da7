/*
 * Draws a hex listing of a file or a run of sectors on the source: an offset column, two groups of
 * eight bytes in hex and a column of their characters, sixteen bytes a row. SetSectorSource or
 * SetFileSource picks what to list and sets the scroll range, and the scroll bar's value is the
 * first row shown, kept in m_firstRow. Each paint reads only the page of bytes from that row on
 * through PageRows, turns every row into texts with HexRowTexts and draws them with DrawHexGroup
 * and DrawHexRows through m_painter, which is set only while paintEvent runs. Keys and the wheel
 * move the rows by way of the scroll bar.
 */
#include "browser/preview/qhexviewer.h"

#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QStringList>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

namespace {

// Sizes are the points a Mac draws as pixels. One fixed-pitch face throughout,
// so the columns line up and a row of characters has one width.
QFont drawingFont(const QString &family, int pixels)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The given family is tried first, then the system's fixed face and two common monospace
    // names, so a missing family still draws fixed-pitch.
    font.setFamilies({family, font.family(), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixels);
    return font;
}

constexpr int RowHeight = 16;
constexpr int FirstRowTop = 36;
// Rows wholly on screen less one, so a page step keeps one row in view.
constexpr int RowsPerPageStep = 11;

} // namespace

QHexViewer::QHexViewer(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    m_firstRow = 0;
    // Clicked or tabbed to, the view takes the keys that move its rows.
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar->setPageStep(RowsPerPageStep);
    // Every move of the scroll bar, whether by drag, key or wheel, lands here and repaints from
    // the new first row.
    connect(verticalScrollBar, &QScrollBar::valueChanged, this, &QHexViewer::ScrollValueChanged);
}

void QHexViewer::ScrollValueChanged(int value)
{
    m_firstRow = value;
    update();
}

void QHexViewer::SetSectorSource(uint64_t startSector, uint64_t size, const QByteArray &path, const QString &title)
{
    m_file = FileOnSource::FromSectors(path, startSector, 0, size, CurrentSectorSize.load());
    setWindowTitle(title);
    // The two flags say which kind of source is listed; PageRows draws nothing while both are 0.
    RawListing = 1;
    HfsListing = 0;
    UpdateHexScrollRange();
    update();
}

void QHexViewer::SetFileSource(const FileOnSource &file, const QString &title)
{
    m_file = file;
    setWindowTitle(title);
    HfsListing = 1;
    RawListing = 0;
    UpdateHexScrollRange();
    update();
}

QString QHexViewer::HexByteText(uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    // The upper nibble comes first, so 0x3A gives "3A".
    const QChar text[2] = {QLatin1Char(digits[byte >> 4]), QLatin1Char(digits[byte & 0xF])};
    return QString(text, 2);
}

QHexViewer::RowTexts QHexViewer::HexRowTexts(const uint8_t *bytes, int count, uint64_t offset)
{
    RowTexts row;
    // An offset of 0x1F0 gives "  000001F0"; an offset past eight hex digits keeps all its digits,
    // since rightJustified does not cut.
    row.offset = QStringLiteral("  ") + QString::number(offset, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    row.leftHex = QStringLiteral(" ");
    row.rightHex = QStringLiteral(" ");
    row.characters = QStringLiteral(" ");
    count = std::clamp(count, 0, 16);
    for (int i = 0; i < count; ++i) {
        (i < 8 ? row.leftHex : row.rightHex) += HexByteText(bytes[i]) + QStringLiteral("  ");
        const uint8_t b = bytes[i];
        // Only bytes 0x21 to 0x7F are shown as themselves; a blank and every control or high byte
        // show as '.'.
        row.characters += (b >= 0x21 && b <= 0x7F) ? QChar(QLatin1Char(char(b))) : QChar(QLatin1Char('.'));
    }
    // A row of eight bytes or fewer has no right group at all, not even its leading blank.
    if (count <= 8)
        row.rightHex.clear();
    return row;
}

int QHexViewer::HexScrollMaximum(uint64_t size)
{
    if (size == 0)
        return 0;
    // Signed: below 180 bytes the quotient is negative (and truncated toward zero).
    const int64_t bytes = size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(size);
    // Traced: 512 bytes gives (512-180)/16 = 20 with no remainder, so 20; 190 bytes gives 0 plus 1
    // for the 14 left over, so 1; 100 bytes gives -5 plus 1, clamped to 0.
    int64_t maximum = (bytes - 180) / 16;
    if (size % 16)
        maximum += 1;
    return int(std::clamp<int64_t>(maximum, 0, INT_MAX));
}

void QHexViewer::UpdateHexScrollRange()
{
    m_scrollMaximum = HexScrollMaximum(m_file.size);
    // Lowering the maximum below the value moves the value, and the slot
    // follows with the first row.
    verticalScrollBar->setMaximum(m_scrollMaximum);
}

QList<QHexViewer::RowTexts> QHexViewer::PageRows() const
{
    QList<RowTexts> rows;
    if (!HfsListing && !RawListing)
        return rows;
    // Nothing is read from a source that cannot be addressed, or while the sector size is 0.
    if (!m_file.addressable || CurrentSectorSize.load() == 0)
        return rows;
    // Row n starts at byte 16n; a negative row counts as 0.
    const uint64_t pageStart = uint64_t(std::max(m_firstRow, 0)) * 16;
    if (pageStart >= m_file.size)
        return rows;
    const uint64_t shown = std::min(m_file.size - pageStart, PageBytes);
    // The page starts zeroed, so a byte the read does not fill shows as 00.
    uint8_t page[PageBytes] = {};
    const SourceReader reader(m_file.path.constData());
    m_file.Read(reader, pageStart, reinterpret_cast<char *>(page), shown);
    // Rows take 16 bytes each, and the last one holds what is left, e.g. 4 bytes for a 100-byte
    // file.
    for (uint64_t at = 0; at < shown; at += 16)
        rows.append(HexRowTexts(page + at, int(std::min<uint64_t>(16, shown - at)), pageStart + at));
    return rows;
}

QFont QHexViewer::RowFont()
{
    // The characters' column holds a blank and sixteen characters.
    const int room = FrameRight - CharactersLeft - 2;
    QFont font = drawingFont(QStringLiteral("Halvatica"), 11);
    // The size drops a pixel at a time until seventeen wide characters fit the room, but stops at
    // 6 px even if they still do not fit.
    while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(QString(17, QLatin1Char('W'))) > room)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

void QHexViewer::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    // The drawing helpers use m_painter, which points at this local painter and is cleared before
    // the painter goes out of scope.
    m_painter = &painter;
    // The frame takes the highlight colour while the view has focus, which is why a change of
    // focus repaints.
    painter.setPen(hasFocus() ? palette().color(QPalette::Highlight) : QColor(Qt::black));
    painter.drawRect(5, 1, 500, 550);
    painter.setPen(Qt::black);
    painter.fillRect(6, 31, 499, 509, Qt::white);
    painter.drawLine(LeftHexLeft, 1, LeftHexLeft, 550);
    painter.drawLine(RightHexLeft, 1, RightHexLeft, 550);
    painter.drawLine(CharactersLeft, 1, CharactersLeft, 550);
    painter.drawLine(5, 30, 650, 30);

    painter.setFont(drawingFont(QStringLiteral("QFont::Lucida Grande"), 12));
    painter.drawText(QRect(OffsetLeft, 1, LeftHexLeft - OffsetLeft, 30), Qt::AlignCenter, QStringLiteral("OFFSET"));
    // Each digit of the headers stands over its column of bytes.
    painter.setFont(RowFont());
    DrawHexGroup(QStringLiteral("0    1    2    3    4    5    6    7"), LeftHexLeft, RightHexLeft, 8);
    DrawHexGroup(QStringLiteral("8    9    A   B    C   D    E   F"), RightHexLeft, CharactersLeft, 8);
    painter.setFont(drawingFont(QStringLiteral("QFont::Lucida Grande"), 12));
    painter.drawText(QRect(CharactersLeft, 1, FrameRight - CharactersLeft, 30), Qt::AlignCenter,
                     QStringLiteral("ASCII TEXT"));

    // The range is set again on every paint, so it follows the current size of the source.
    UpdateHexScrollRange();
    DrawHexRows(m_firstRow);
    m_painter = nullptr;
}

void QHexViewer::DrawHexGroup(const QString &hex, int left, int right, int y)
{
    // Eight cells between the group's lines, one byte (or header digit) in each.
    const QStringList cells = hex.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The cell width is an integer, so any remainder of the group's width stays blank at its
    // right.
    const int cellWidth = (right - left) / 8;
    for (int i = 0; i < cells.size() && i < 8; ++i)
        m_painter->drawText(QRect(left + i * cellWidth, y, cellWidth, RowHeight), Qt::AlignHCenter | Qt::AlignTop,
                            cells.at(i));
}

void QHexViewer::DrawHexRows(int firstRow)
{
    Q_UNUSED(firstRow);   // the scroll bar's value, kept in m_firstRow
    const QList<RowTexts> rows = PageRows();
    const int flags = Qt::AlignLeft | Qt::AlignTop;
    m_painter->setPen(Qt::black);
    m_painter->setFont(RowFont());
    for (int i = 0; i < rows.size(); ++i) {
        // Row i is drawn 16 px below row i-1, and the first row at y 36, below the header line at
        // y 30.
        const int y = FirstRowTop + RowHeight * i;
        DrawHexGroup(rows.at(i).leftHex, LeftHexLeft, RightHexLeft, y);
        DrawHexGroup(rows.at(i).rightHex, RightHexLeft, CharactersLeft, y);
        m_painter->drawText(QRect(CharactersLeft, y, FrameRight - CharactersLeft, RowHeight), flags,
                            rows.at(i).characters);
    }
    // Offsets end at their column's line, however many digits they take.
    m_painter->setPen(Qt::blue);
    for (int i = 0; i < rows.size(); ++i)
        m_painter->drawText(QRect(OffsetLeft, FirstRowTop + RowHeight * i, LeftHexLeft - OffsetLeft - 4, RowHeight),
                            Qt::AlignRight | Qt::AlignTop, rows.at(i).offset);
}

void QHexViewer::wheelEvent(QWheelEvent *event)
{
    // The scroll bar turns the wheel into rows as it does under the pointer.
    QCoreApplication::sendEvent(verticalScrollBar, event);
}

void QHexViewer::keyPressEvent(QKeyEvent *event)
{
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // The slider applies its own steps and bounds, and its valueChanged then moves m_firstRow.
    verticalScrollBar->triggerAction(action);
    event->accept();
}

void QHexViewer::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Repaints so that the frame changes colour with the focus.
    update();
}

void QHexViewer::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void QHexViewer::closeEvent(QCloseEvent *event)
{
    // The close is accepted with no other work.
    event->accept();
}
