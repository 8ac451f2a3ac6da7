// mzpagecheck: the page-check helper of the preview. Reads a page (UTF-8, on
// its standard input) into a document that loads nothing the page names,
// and lays it out, timed, as the preview's text view would: at the width,
// font and dots per inch of its command line. Says what it did on its
// standard output (pagelayout.h gives the lines). It is run offscreen and
// ended by the program once past its deadline: it bounds nothing itself.
//
//   mzpagecheck --width W --font FONT --dpi N --turn-ms T --layout-ms L

#include "browser/preview/pagelayout.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QByteArray readAllInput()
{
    QByteArray in;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            in.append(buffer, qsizetype(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return in;
}

} // namespace

int main(int argc, char **argv)
{
    qreal width = 0;
    QString font;
    int dpi = 0;
    double turnMs = 30;
    double layoutMs = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *value = argv[i + 1];
        if (!std::strcmp(argv[i], "--width"))
            width = QByteArray(value).toDouble();
        else if (!std::strcmp(argv[i], "--font"))
            font = QString::fromUtf8(value);
        else if (!std::strcmp(argv[i], "--dpi"))
            dpi = QByteArray(value).toInt();
        else if (!std::strcmp(argv[i], "--turn-ms"))
            turnMs = QByteArray(value).toDouble();
        else if (!std::strcmp(argv[i], "--layout-ms"))
            layoutMs = QByteArray(value).toDouble();
    }
    // Qt is given none of the arguments: they are no options of its own.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    QFont defaultFont;
    if (!font.isEmpty())
        defaultFont.fromString(font);
    // Laid out as the view lays it out, on a device of its dots per inch.
    QImage device(1, 1, QImage::Format_ARGB32);
    if (dpi > 0) {
        const int perMetre = qRound(dpi / 0.0254);
        device.setDotsPerMeterX(perMetre);
        device.setDotsPerMeterY(perMetre);
    }
    const auto made = [&](PageDocument &document) {
        document.setUndoRedoEnabled(false);
        document.setDefaultFont(defaultFont);
        if (dpi > 0)
            document.documentLayout()->setPaintDevice(&device);
    };
    {
        // The view's process has its font at hand; here finding and
        // loading it would take the first part of the layout some 6 ms.
        PageDocument warm;
        made(warm);
        warm.setHtml(QStringLiteral("<p>a <b>b</b> <i>c</i></p>"));
        warm.setPageSize(QSizeF(width > 0 ? width : 500, -1));
        warm.size();
    }

    const QString page = QString::fromUtf8(readAllInput());
    say(QByteArray(pagecheck::Begun) + '\n');

    PageDocument document;
    made(document);
    // No page yet: nothing is laid out as it is read.
    document.setPageSize(QSizeF(0, 0));
    QElapsedTimer clock;
    clock.start();
    document.setHtml(page);
    const double readMs = clock.nsecsElapsed() / 1e6;
    const QByteArray text = document.toPlainText().toUtf8();
    say(QByteArray(pagecheck::Read) + ' ' + QByteArray::number(readMs, 'f', 3) + ' '
        + QByteArray::number(text.size()) + '\n' + text);

    PageLayout::LayoutTime time;
    if (!PageLayout::SurelyLong(&document))
        time = PageLayout::TimeLayout(&document, width, turnMs, layoutMs, nullptr);
    say(QByteArray(pagecheck::Laid) + ' ' + QByteArray::number(time.totalMs, 'f', 3) + ' '
        + (time.whole ? pagecheck::Whole : pagecheck::Over) + '\n');
    // Its answer is out; nothing it holds needs taking down.
    ::_exit(0);
}
