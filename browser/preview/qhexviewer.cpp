#include "browser/preview/qhexviewer.h"

#include "media/mediaglobals.h"
#include "media/sectorreader.h"

#include <QCloseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>

namespace {

// Sizes are the points a Mac draws as pixels; where the named face is
// missing a narrow one keeps eight bytes inside their column.
QFont drawingFont(const QString &family, int pixels)
{
    QFont font;
    font.setFamilies({family, QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixels);
    return font;
}

} // namespace

QHexViewer::QHexViewer(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    m_firstRow = 0;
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
    const QChar text[2] = {QLatin1Char(digits[byte >> 4]), QLatin1Char(digits[byte & 0xF])};
    return QString(text, 2);
}

QHexViewer::RowTexts QHexViewer::HexRowTexts(const uint8_t *bytes, int count, uint64_t offset)
{
    RowTexts row;
    row.offset = QStringLiteral("  ") + QString::number(offset, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    row.leftHex = QStringLiteral(" ");
    row.rightHex = QStringLiteral(" ");
    row.characters = QStringLiteral(" ");
    count = std::clamp(count, 0, 16);
    for (int i = 0; i < count; ++i) {
        (i < 8 ? row.leftHex : row.rightHex) += HexByteText(bytes[i]) + QStringLiteral("  ");
        const uint8_t b = bytes[i];
        row.characters += (b >= 0x21 && b <= 0x7F) ? QChar(QLatin1Char(char(b))) : QChar(QLatin1Char('.'));
    }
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
    if (!m_file.addressable || CurrentSectorSize.load() == 0)
        return rows;
    const uint64_t pageStart = uint64_t(std::max(m_firstRow, 0)) * 16;
    if (pageStart >= m_file.size)
        return rows;
    const uint64_t shown = std::min(m_file.size - pageStart, PageBytes);
    uint8_t page[PageBytes] = {};
    const SourceReader reader(m_file.path.constData());
    m_file.Read(reader, pageStart, reinterpret_cast<char *>(page), shown);
    for (uint64_t at = 0; at < shown; at += 16)
        rows.append(HexRowTexts(page + at, int(std::min<uint64_t>(16, shown - at)), pageStart + at));
    return rows;
}

void QHexViewer::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    m_painter = &painter;
    painter.setPen(Qt::black);
    painter.drawRect(5, 1, 500, 550);
    painter.fillRect(6, 31, 499, 509, Qt::white);
    painter.drawLine(70, 1, 70, 550);
    painter.drawLine(225, 1, 225, 550);
    painter.drawLine(390, 1, 390, 550);
    painter.drawLine(5, 30, 650, 30);

    painter.setFont(drawingFont(QStringLiteral("QFont::Lucida Grande"), 12));
    painter.drawText(QRect(10, 1, 52, 30), Qt::AlignCenter, QStringLiteral("OFFSET"));
    painter.drawText(QRect(70, 1, 158, 30), Qt::AlignCenter, QStringLiteral("0    1    2    3    4    5    6    7"));
    painter.drawText(QRect(225, 1, 159, 30), Qt::AlignCenter, QStringLiteral("8    9    A   B    C   D    E   F"));
    painter.drawText(QRect(390, 1, 130, 30), Qt::AlignCenter, QStringLiteral("ASCII TEXT"));

    UpdateHexScrollRange();
    DrawHexRows(m_firstRow);
    m_painter = nullptr;
}

void QHexViewer::DrawHexRows(int firstRow)
{
    Q_UNUSED(firstRow);   // the scroll bar's value, kept in m_firstRow
    const QList<RowTexts> rows = PageRows();
    const QFont bytesFont = drawingFont(QStringLiteral("Halvatica"), 11);
    const QFont offsetFont = drawingFont(QStringLiteral("Halvatica"), 10);
    const int flags = Qt::AlignLeft | Qt::AlignTop;
    m_painter->setPen(Qt::black);
    m_painter->setFont(bytesFont);
    for (int i = 0; i < rows.size(); ++i) {
        const int y = 36 + 16 * i;
        m_painter->drawText(QRect(70, y, 181, 510), flags, rows.at(i).leftHex);
        m_painter->drawText(QRect(225, y, 181, 510), flags, rows.at(i).rightHex);
        m_painter->drawText(QRect(390, y, 130, 510), flags, rows.at(i).characters);
    }
    m_painter->setPen(Qt::blue);
    m_painter->setFont(offsetFont);
    for (int i = 0; i < rows.size(); ++i)
        m_painter->drawText(QRect(10, 36 + 16 * i, 70, 510), flags, rows.at(i).offset);
}

void QHexViewer::closeEvent(QCloseEvent *event)
{
    event->accept();
}
