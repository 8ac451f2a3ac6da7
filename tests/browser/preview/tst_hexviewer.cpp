// The hex view on its own: the texts of a row, the scroll range, which bytes
// a page shows and reads for a raw find and for a catalog file in several
// extents, a file of several GB paged to its end, and the sources that
// address nothing.

#include "hexrowlines.h"
#include "hfsgen.h"
#include "rawpicturegen.h"

#include "browser/preview/qhexviewer.h"
#include "media/fileonsource.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"
#include "media/sectorreader.h"

#include <QApplication>
#include <QLineEdit>
#include <QWheelEvent>
#include <QtTest>
#include <climits>

namespace {

// Byte ranges the reads asked for, while recording.
QList<QPair<quint64, quint64>> requested;
bool recordReads(const char *, uint64_t offset, uint64_t size, uint64_t *)
{
    requested.append({offset, size});
    return false;
}

// A read that holds this byte fails there.
uint64_t badByte = UINT64_MAX;
bool failAtBadByte(const char *, uint64_t offset, uint64_t size, uint64_t *firstBad)
{
    if (badByte < offset || badByte - offset >= size)
        return false;
    *firstBad = badByte;
    return true;
}

} // namespace

class TestHexViewer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rowTexts_data();
    void rowTexts();
    void scrollMaximum_data();
    void scrollMaximum();
    void smallFiles_data();
    void smallFiles();
    void sectorSourcePage();
    void fileSourceFollowsExtents();
    void unreadableBlockKeepsWhatCame();
    void sourceSwitchKeepsRow();
    void severalGigabytes();
    void nothingAddressable_data();
    void nothingAddressable();
    void keysMoveRows_data();
    void keysMoveRows();
    void wheelOverTheBytes();
    void takesFocus();
    void columnsFitTheirFrame();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestHexViewer::init()
{
    CurrentSectorSize = 512;
    HfsListing = 0;
    RawListing = 0;
    requested.clear();
}

void TestHexViewer::cleanup()
{
    SetSectorFaultHook(nullptr);
}

void TestHexViewer::rowTexts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QString>("offsetText");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("characters");
    QTest::newRow("sixteen bytes")
        << QByteArray("ABCDEFGHIJKLMNOP") << quint64(0x1F0) << "  000001F0"
        << " 41  42  43  44  45  46  47  48  " << " 49  4A  4B  4C  4D  4E  4F  50  " << " ABCDEFGHIJKLMNOP";
    QTest::newRow("blank, DEL, 0x80, 0x00 and 0xFF")
        << QByteArray("\x20\x7F\x80\x00\xFF!~", 7) << quint64(0) << "  00000000"
        << " 20  7F  80  00  FF  21  7E  " << "" << " .\x7F...!~";
    QTest::newRow("four bytes: the left group only")
        << QByteArray("\x01\x02\xAB\xCD", 4) << quint64(0x60) << "  00000060" << " 01  02  AB  CD  " << ""
        << " ....";
    QTest::newRow("past 4 GiB the offset grows")
        << QByteArray("z") << quint64(0x123456780ULL) << "  123456780" << " 7A  " << "" << " z";
}

void TestHexViewer::rowTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, offset);
    const QHexViewer::RowTexts row =
        QHexViewer::HexRowTexts(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()), offset);
    QTEST(row.offset, "offsetText");
    QTEST(row.leftHex, "left");
    QTEST(row.rightHex, "right");
    QTEST(row.characters, "characters");
    QCOMPARE(QHexViewer::HexByteText(0x0A), QStringLiteral("0A"));
}

void TestHexViewer::scrollMaximum_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("maximum");
    QTest::newRow("empty") << quint64(0) << 0;
    QTest::newRow("100 bytes") << quint64(100) << 0;
    QTest::newRow("170 bytes: negative quotient, plus one") << quint64(170) << 1;
    QTest::newRow("176 bytes: a multiple of 16") << quint64(176) << 0;
    QTest::newRow("180 bytes") << quint64(180) << 1;
    QTest::newRow("200 bytes") << quint64(200) << 2;
    QTest::newRow("512 bytes") << quint64(512) << 20;
    QTest::newRow("5 GiB") << quint64(5ull << 30) << int(((5ull << 30) - 180) / 16);
    QTest::newRow("beyond the rows an int counts") << quint64(1ull << 40) << INT_MAX;
}

void TestHexViewer::scrollMaximum()
{
    QFETCH(quint64, size);
    QTEST(QHexViewer::HexScrollMaximum(size), "maximum");
}

void TestHexViewer::smallFiles_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("rowsAtMaximum");
    QTest::addColumn<int>("lastRowBytes");
    QTest::newRow("100 bytes") << 100 << 0 << 7 << 4;
    QTest::newRow("180 bytes") << 180 << 1 << 11 << 4;
    QTest::newRow("200 bytes") << 200 << 2 << 11 << 8;
    QTest::newRow("512 bytes") << 512 << 20 << 12 << 16;
}

void TestHexViewer::smallFiles()
{
    QFETCH(int, size);
    QFETCH(int, maximum);
    QFETCH(int, rowsAtMaximum);
    QFETCH(int, lastRowBytes);
    const QByteArray data = hfsgen::PatternBytes(uint64_t(size), 7);
    const QString file = path(QStringLiteral("small%1.bin").arg(size));
    QVERIFY(rawpic::WriteFileBytes(file, QByteArray(512 * 3, 'x') + data));

    QHexViewer view;
    view.SetSectorSource(3, uint64_t(size), QFile::encodeName(file), QStringLiteral("small"));
    QCOMPARE(view.verticalScrollBar->maximum(), maximum);
    QCOMPARE(hexrows::RowLines(view.PageRows()), hexrows::ExpectedLines(data.left(qsizetype(QHexViewer::PageBytes)), 0));

    // Scrolled to its end, the file's last row is on screen.
    view.verticalScrollBar->setValue(maximum);
    QCOMPARE(view.FirstRow(), maximum);
    const QList<QHexViewer::RowTexts> rows = view.PageRows();
    QCOMPARE(rows.size(), rowsAtMaximum);
    QCOMPARE(hexrows::RowLines(rows), hexrows::ExpectedLines(data.mid(maximum * 16), uint64_t(maximum) * 16));
    const QString lastHex = rows.last().leftHex + rows.last().rightHex;
    QCOMPARE(lastHex.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), lastRowBytes);
    if (lastRowBytes <= 8)
        QVERIFY(rows.last().rightHex.isEmpty());
    view.grab();   // paints without a fault
}

void TestHexViewer::sectorSourcePage()
{
    // A raw find at sector 1000 of 2048-byte sectors, scrolled to row 130
    // (offset 0x820): the page starts 32 bytes into sector 1001.
    CurrentSectorSize = 2048;
    const QByteArray image = hfsgen::PatternBytes(1010ull * 2048, 3);
    const QString file = path(QStringLiteral("sectors.img"));
    QVERIFY(rawpic::WriteFileBytes(file, image));

    QHexViewer view;
    view.SetSectorSource(1000, 8 * 2048, QFile::encodeName(file), QStringLiteral("find"));
    QCOMPARE(int(RawListing), 1);
    QCOMPARE(int(HfsListing), 0);
    view.verticalScrollBar->setValue(130);
    SetSectorFaultHook(recordReads);
    const QList<QHexViewer::RowTexts> rows = view.PageRows();
    QCOMPARE(rows.first().offset, QStringLiteral("  00000820"));
    QCOMPARE(hexrows::RowLines(rows), hexrows::ExpectedLines(image.mid(1001 * 2048 + 32, 512), 0x820));
    // One page read, nothing else.
    QCOMPARE(requested, (QList<QPair<quint64, quint64>>{{1001ull * 2048 + 32, 512}}));
}

void TestHexViewer::fileSourceFollowsExtents()
{
    // 512-byte blocks; the file lies in blocks 10-11, then 4, then 20-22:
    // each page shows the file's own bytes, across the gaps between extents.
    const uint64_t block = 512;
    const QByteArray volume = hfsgen::PatternBytes(40 * block, 11);
    const QString file = path(QStringLiteral("volume.img"));
    QVERIFY(rawpic::WriteFileBytes(file, volume));
    EXTENTNODE *extents = NewExtentNode(10, 2);
    extents->next = NewExtentNode(4, 1);
    extents->next->next = NewExtentNode(20, 3);
    const uint64_t area = 2 * block;   // allocation block 0 starts at byte 1024
    const QByteArray fileBytes = volume.mid(int(area + 10 * block), int(2 * block))
                                 + volume.mid(int(area + 4 * block), int(block))
                                 + volume.mid(int(area + 20 * block), int(3 * block));
    const uint64_t size = 5 * block + 100;   // the last extent holds more than the file
    const FileOnSource source =
        FileOnSource::FromExtents(QFile::encodeName(file), extents, area, block, size, UINT64_MAX);
    FreeExtentList(extents);
    QCOMPARE(source.Covered(), size);

    QHexViewer view;
    view.SetFileSource(source, QStringLiteral("fragmented"));
    QCOMPARE(int(HfsListing), 1);
    QCOMPARE(int(RawListing), 0);
    for (int row : {0, 20, 31, 63, view.verticalScrollBar->maximum()}) {
        view.verticalScrollBar->setValue(row);
        const uint64_t start = uint64_t(view.FirstRow()) * 16;
        QCOMPARE(hexrows::RowLines(view.PageRows()),
                 hexrows::ExpectedLines(fileBytes.mid(int(start), int(qMin<uint64_t>(512, size - start))), start));
    }

    // Past the end of the volume nothing is read: those bytes show as zeros.
    EXTENTNODE *first = NewExtentNode(10, 2);
    const FileOnSource clipped =
        FileOnSource::FromExtents(QFile::encodeName(file), first, area, block, 1024, area + 10 * block + 256);
    FreeExtentList(first);
    QByteArray got(1024, 'x');
    const SourceReader reader(QFile::encodeName(file).constData());
    QVERIFY(!clipped.Read(reader, 0, got.data(), 1024));
    QCOMPARE(got, volume.mid(int(area + 10 * block), 256) + QByteArray(768, '\0'));

    // Extents that end before the file, and a read past the file's end: the
    // bytes no extent holds read as zeros too, whatever the buffer held.
    EXTENTNODE *shortList = NewExtentNode(10, 1);
    const FileOnSource shortFile =
        FileOnSource::FromExtents(QFile::encodeName(file), shortList, area, block, 2 * block, UINT64_MAX);
    FreeExtentList(shortList);
    got.fill('x');
    QVERIFY(!shortFile.Read(reader, 256, got.data(), 1024));
    QCOMPARE(got, volume.mid(int(area + 10 * block + 256), 256) + QByteArray(768, '\0'));
    got.fill('x');
    QVERIFY(source.Read(reader, size - 24, got.data(), 64));
    QCOMPARE(got.left(64), fileBytes.mid(int(size - 24), 24) + QByteArray(40, '\0'));
    got.fill('x');
    QVERIFY(!source.Read(reader, size, got.data(), 64));
    QCOMPARE(got.left(64), QByteArray(64, '\0'));
}

void TestHexViewer::unreadableBlockKeepsWhatCame()
{
    // 2048-byte blocks, the file in blocks 3-5; one bad byte 600 bytes into
    // block 4. That block keeps what came before the bad byte and reads as
    // zeros from there, as a save writes it; the blocks around it are whole.
    const uint64_t block = 2048;
    const QByteArray volume = hfsgen::PatternBytes(8 * block, 13);
    const QString file = path(QStringLiteral("damaged.img"));
    QVERIFY(rawpic::WriteFileBytes(file, volume));
    EXTENTNODE *extents = NewExtentNode(3, 3);
    const FileOnSource source =
        FileOnSource::FromExtents(QFile::encodeName(file), extents, 0, block, 3 * block, UINT64_MAX);
    FreeExtentList(extents);
    badByte = 4 * block + 600;
    SetSectorFaultHook(failAtBadByte);
    QByteArray got(int(3 * block), 'x');
    const SourceReader reader(QFile::encodeName(file).constData());
    QVERIFY(!source.Read(reader, 0, got.data(), 3 * block));
    badByte = UINT64_MAX;
    QByteArray expected = volume.mid(int(3 * block), int(3 * block));
    expected.replace(int(block + 600), int(block - 600), QByteArray(int(block - 600), '\0'));
    QCOMPARE(got, expected);
}

void TestHexViewer::sourceSwitchKeepsRow()
{
    const QString file = path(QStringLiteral("switch.img"));
    QVERIFY(rawpic::WriteFileBytes(file, hfsgen::PatternBytes(4096, 5)));
    QHexViewer view;
    view.SetSectorSource(0, 4096, QFile::encodeName(file), QStringLiteral("big"));
    view.verticalScrollBar->setValue(40);
    QCOMPARE(view.FirstRow(), 40);
    // A file of 200 bytes can be scrolled to row 2: it shows from there.
    view.SetSectorSource(1, 200, QFile::encodeName(file), QStringLiteral("small"));
    QCOMPARE(view.FirstRow(), 2);
    QCOMPARE(view.PageRows().first().offset, QStringLiteral("  00000020"));
    QCOMPARE(view.windowTitle(), QStringLiteral("small"));
    // A larger one keeps the row.
    view.SetSectorSource(0, 4096, QFile::encodeName(file), QStringLiteral("big"));
    QCOMPARE(view.FirstRow(), 2);
}

void TestHexViewer::severalGigabytes()
{
    // A sparse find of 5 GiB with a marker in its last row: the view opens
    // and pages to its end reading only the page it shows.
    const QString file = path(QStringLiteral("huge.img"));
    const uint64_t size = 5ull << 30;
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.resize(qint64(size)));
        QVERIFY(out.seek(qint64(size - 4)));
        out.write("TAIL");
    }
    SetSectorFaultHook(recordReads);
    QHexViewer view;
    view.resize(521, 235);
    view.SetSectorSource(0, size, QFile::encodeName(file), QStringLiteral("huge"));
    view.verticalScrollBar->setValue(view.verticalScrollBar->maximum());
    view.grab();
    const QList<QHexViewer::RowTexts> rows = view.PageRows();
    QCOMPARE(rows.last().offset, QStringLiteral("  13FFFFFF0"));
    QVERIFY(rows.last().characters.endsWith(QStringLiteral("TAIL")));
    uint64_t bytes = 0;
    for (const auto &r : std::as_const(requested)) {
        QVERIFY(r.first >= size - QHexViewer::PageBytes);
        bytes += r.second;
    }
    QVERIFY(bytes <= 2 * QHexViewer::PageBytes);   // the paint's page and ours
}

void TestHexViewer::nothingAddressable_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("sector size 0") << "sectors";
    QTest::newRow("a start sector past 64 bits of bytes") << "far";
    QTest::newRow("block size 0") << "blocks";
    QTest::newRow("no listing flag") << "flags";
    QTest::newRow("empty file") << "empty";
}

void TestHexViewer::nothingAddressable()
{
    QFETCH(QString, source);
    const QString file = path(QStringLiteral("any.img"));
    QVERIFY(rawpic::WriteFileBytes(file, QByteArray(4096, 'a')));
    const QByteArray name = QFile::encodeName(file);

    QHexViewer view;
    view.resize(521, 235);
    if (source == QLatin1String("sectors")) {
        CurrentSectorSize = 0;
        view.SetSectorSource(2, 1000, name, QStringLiteral("x"));
    } else if (source == QLatin1String("far")) {
        view.SetSectorSource(UINT64_MAX / 512 + 1, 1000, name, QStringLiteral("x"));
    } else if (source == QLatin1String("blocks")) {
        EXTENTNODE *extents = NewExtentNode(1, 4);
        view.SetFileSource(FileOnSource::FromExtents(name, extents, 0, 0, 1000, UINT64_MAX), QStringLiteral("x"));
        FreeExtentList(extents);
    } else if (source == QLatin1String("flags")) {
        view.SetSectorSource(0, 1000, name, QStringLiteral("x"));
        RawListing = 0;
        HfsListing = 0;
    } else {
        view.SetSectorSource(0, 0, name, QStringLiteral("x"));
    }
    QVERIFY(view.PageRows().isEmpty());
    view.grab();   // frame and headers, no rows, no fault
}

void TestHexViewer::keysMoveRows_data()
{
    // A file of 4096 bytes scrolls from row 0 to row 244.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("Down") << int(Qt::Key_Down) << 10 << 11;
    QTest::newRow("Up") << int(Qt::Key_Up) << 10 << 9;
    QTest::newRow("Up at the top") << int(Qt::Key_Up) << 0 << 0;
    QTest::newRow("PageDown: one row stays on screen") << int(Qt::Key_PageDown) << 10 << 21;
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << 30 << 19;
    QTest::newRow("Home") << int(Qt::Key_Home) << 50 << 0;
    QTest::newRow("End") << int(Qt::Key_End) << 10 << 244;
    QTest::newRow("PageDown near the end") << int(Qt::Key_PageDown) << 240 << 244;
}

void TestHexViewer::keysMoveRows()
{
    QFETCH(int, key);
    QFETCH(int, from);
    QFETCH(int, to);
    const QString file = path(QStringLiteral("keys.img"));
    QVERIFY(rawpic::WriteFileBytes(file, hfsgen::PatternBytes(4096, 9)));
    QHexViewer view;
    view.SetSectorSource(0, 4096, QFile::encodeName(file), QStringLiteral("keys"));
    view.verticalScrollBar->setValue(from);
    QTest::keyClick(&view, Qt::Key(key));
    QCOMPARE(view.FirstRow(), to);
    QCOMPARE(view.PageRows().first().offset,
             QStringLiteral("  ") + QString::number(to * 16, 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

void TestHexViewer::wheelOverTheBytes()
{
    const QString file = path(QStringLiteral("wheel.img"));
    QVERIFY(rawpic::WriteFileBytes(file, hfsgen::PatternBytes(4096, 9)));
    QHexViewer view;
    view.resize(526, 235);
    view.SetSectorSource(0, 4096, QFile::encodeName(file), QStringLiteral("wheel"));
    view.verticalScrollBar->setValue(20);
    const auto turn = [&view](int angle) {
        const QPointF overBytes(200, 100);
        QWheelEvent event(overBytes, view.mapToGlobal(overBytes), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    };
    const int lines = QApplication::wheelScrollLines();
    turn(-120);   // towards the user: further into the file
    QCOMPARE(view.FirstRow(), 20 + lines);
    turn(120);
    turn(120);
    QCOMPARE(view.FirstRow(), 20 - lines);
}

void TestHexViewer::takesFocus()
{
    // Tab from the widget before it and a click on its bytes give it the keys.
    QWidget window;
    auto *before = new QLineEdit(&window);
    auto *view = new QHexViewer(&window);
    view->move(0, 30);
    window.resize(560, 280);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(view->hasFocus());
    before->setFocus();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(200, 100));
    QVERIFY(view->hasFocus());
    QCOMPARE(view->verticalScrollBar->focusPolicy(), Qt::NoFocus);
}

void TestHexViewer::columnsFitTheirFrame()
{
    const QFont font = QHexViewer::RowFont();
    QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
    const QFontMetrics metrics(font);
    // A blank and sixteen of the widest characters inside the characters' column.
    QVERIFY(metrics.horizontalAdvance(QStringLiteral(" ") + QString(16, QLatin1Char('W')))
            < QHexViewer::FrameRight - QHexViewer::CharactersLeft);
    // A byte inside its eighth of a group, an offset of nine digits inside its column.
    QVERIFY(metrics.horizontalAdvance(QStringLiteral("DD")) + 4
            < (QHexViewer::RightHexLeft - QHexViewer::LeftHexLeft) / 8);
    QVERIFY(metrics.horizontalAdvance(QStringLiteral("123456789")) + 4
            < QHexViewer::LeftHexLeft - QHexViewer::OffsetLeft);
    // The scroll bar lies wholly inside the view, right of the frame.
    QHexViewer view;
    QVERIFY(view.rect().contains(view.verticalScrollBar->geometry()));
    QVERIFY(view.verticalScrollBar->geometry().left() > QHexViewer::FrameRight);
}

QTEST_MAIN(TestHexViewer)
#include "tst_hexviewer.moc"
