// pagerounds --make VOLUME.img IMAGE.dmg: copies a file holding a bare volume
// (as build/tests/tools/hfsgen writes them) into a volume image, closed by the
// trailer the image creation page writes.
// pagerounds IMAGE.dmg [ROUNDS] [--pixmap-cache KB]: drives the program's own windows through
// rounds of Resume Recovery on a disk image the program made: the Resume
// Recovery tab, Continue on the image, Quick Recovery to the scan's end,
// Home, and No to saving the scan information. After each round it prints the
// process's resident memory, the windows that exist (shown or hidden) and
// the result windows. --pixmap-cache sets the limit of Qt's pixmap cache
// (10240 KB unless told), which fills with the pictures of every new window
// until it reaches it, to tell that memory from the windows' own. Runs on the
// platform Qt is given (offscreen when none);
// under X every window counted has its own X window.
// Prints "round: N rss MB windows N native N resultwindows N xwindows N"
// lines (xwindows: the X server's windows of the program, -1 when not under
// X), then "figure: NAME VALUE UNIT" lines.
//
// The recent-file record is written below a private data folder, so the
// user's own record is never touched.

#include "browser/preview/movieplayer.h"
#include "browser/qfileview.h"
#include "gui/prompts.h"
#include "gui/recentfile.h"
#include "gui/shellglobals.h"
#include "media/driveinfo.h"
#include "media/imagetrailer.h"
#include "media/mediaglobals.h"
#include "raw/rawglobals.h"
#include "shell/mybutton.h"
#include "shell/qmorvanemainwindow.h"
#include "shell/qrecoveryfromimage.h"
#include "shell/qsavedscanrecovery.h"

#include <QApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmapCache>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

// Every question is answered No when it offers No (Home's "Save Scan
// Information?"), else by its default; boxes are reported, never shown.
class NoPrompts : public Prompts
{
public:
    QMessageBox::StandardButton Message(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        if (buttons.testFlag(QMessageBox::No))
            return QMessageBox::No;
        std::fprintf(stderr, "message: %s | %s\n", qPrintable(title), qPrintable(text));
        return defaultButton == QMessageBox::NoButton ? QMessageBox::Ok : defaultButton;
    }
    QString SaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString OpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString ExistingFolder(QWidget *, const QString &, const QString &) override { return {}; }
};

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// One pass of the event loop, deferred deletions included.
void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Until done() holds, running the event loop; false after timeoutMs.
bool processUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        pump();
    return done();
}

void settle()
{
    for (int i = 0; i < 20; ++i)
        pump();
}

struct Counts {
    int windows = 0;
    int native = 0;
    int resultWindows = 0;
    int xWindows = -1;   // the X server's own count, under X only
};

// The X windows of this program, as xwininfo lists them by their class.
int countXWindows()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return -1;
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!xwininfo.waitForFinished(10000))
        return -1;
    const QByteArray mark = "(\"" + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "\"";
    int n = 0;
    for (const QByteArray &line : xwininfo.readAllStandardOutput().split('\n'))
        n += line.contains(mark) ? 1 : 0;
    return n;
}

Counts countWindows()
{
    Counts c;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        ++c.windows;
        if (w->windowHandle())
            ++c.native;
    }
    for (QWidget *w : QApplication::allWidgets())
        if (qobject_cast<QFileView *>(w))
            ++c.resultWindows;
    c.xWindows = countXWindows();
    return c;
}

QFileView *shownResultWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *view = qobject_cast<QFileView *>(w); view && view->isVisible())
            return view;
    return nullptr;
}

// One round; false, said on stderr, when a step did not come.
bool round(QMorvaneMainWindow &window)
{
    window.tabWidget->setCurrentIndex(1);
    QSavedScanRecovery *resume = window.ResumePage();
    if (!resume || !resume->isVisible() || !resume->StartButton->isEnabled()) {
        std::fprintf(stderr, "the resume page did not take the image\n");
        return false;
    }
    resume->StartButton->click();
    QRecoveryFromImage *imagePage = resume->ImagePage();
    if (!imagePage || !imagePage->isVisible() || !imagePage->QuickButton()->isEnabled()) {
        std::fprintf(stderr, "the recovery-from-image page did not open\n");
        return false;
    }
    imagePage->QuickButton()->click();
    QFileView *view = shownResultWindow();
    if (!view) {
        std::fprintf(stderr, "no result window\n");
        return false;
    }
    if (!processUntil([view] { return view->MacFileSysThread().isFinished() && view->HomeButton->isEnabled(); },
                      600000)) {
        std::fprintf(stderr, "the scan did not end\n");
        return false;
    }
    settle();
    if (!view->isVisible()) {
        std::fprintf(stderr, "the scan found nothing\n");
        return false;
    }
    view->HomeButton->click();
    settle();
    if (!window.isVisible()) {
        std::fprintf(stderr, "Home did not lead to the main window\n");
        return false;
    }
    return true;
}

// A copy of the volume, then the trailer of a volume image of it.
int makeImage(const QString &volume, const QString &image)
{
    QFile::remove(image);
    if (!QFile::copy(volume, image)) {
        std::fprintf(stderr, "%s cannot be copied\n", qPrintable(volume));
        return 1;
    }
    QFile file(image);
    if (!file.open(QIODevice::ReadWrite) || file.size() % 512 != 0) {
        std::fprintf(stderr, "%s is no whole number of sectors\n", qPrintable(volume));
        return 1;
    }
    IMAGETRAILER trailer = NewImageTrailer();
    trailer.kind = ImageKindVolume;
    trailer.sectorCount = uint32_t(file.size() / 512);
    trailer.bytesPerSector = 512;
    const QByteArray bytes = ImageTrailerToBytes(trailer);
    return file.seek(file.size()) && file.write(bytes) == bytes.size() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    Q_INIT_RESOURCE(images);
    HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;
    SelectMediaBackend();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane Zandrel iPod Recovery"));
    ResourcesPath = ResolveResourcesPath(QCoreApplication::applicationDirPath());
    HeaderFilePath = ResourcesPath + QStringLiteral("/HeaderFile.cfg");
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args.at(0) == QLatin1String("--make"))
        return makeImage(args.at(1), args.at(2));
    const qsizetype cacheAt = args.indexOf(QStringLiteral("--pixmap-cache"));
    if (cacheAt >= 0 && cacheAt + 1 < args.size()) {
        QPixmapCache::setCacheLimit(args.at(cacheAt + 1).toInt());
        args.remove(cacheAt, 2);
    }
    if (args.isEmpty() || args.size() > 2 || !args.at(0).endsWith(QLatin1String(".dmg"))) {
        std::fprintf(stderr, "usage: pagerounds --make VOLUME.img IMAGE.dmg\n"
                             "       pagerounds IMAGE.dmg [ROUNDS] [--pixmap-cache KB]\n");
        return 2;
    }
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 10;
    const QString image = QFileInfo(args.at(0)).absoluteFilePath();
    NoPrompts prompts;
    SetCurrentPrompts(&prompts);
    if (!WriteRecentFile(image)) {
        std::fprintf(stderr, "the recent-file record cannot be written\n");
        return 1;
    }

    QMorvaneMainWindow window;
    window.show();
    settle();
    const Counts start = countWindows();
    std::printf("round: 0 rss %.1f MB windows %d native %d resultwindows %d xwindows %d\n", residentMegabytes(),
                start.windows, start.native, start.resultWindows, start.xWindows);
    double first = 0;
    double last = 0;
    Counts afterFirst;
    Counts afterLast;
    for (int i = 1; i <= rounds; ++i) {
        if (!round(window))
            return 1;
        const double rss = residentMegabytes();
        const Counts c = countWindows();
        std::printf("round: %d rss %.1f MB windows %d native %d resultwindows %d xwindows %d\n", i, rss, c.windows,
                    c.native, c.resultWindows, c.xWindows);
        std::fflush(stdout);
        if (i == 1) {
            first = rss;
            afterFirst = c;
        }
        last = rss;
        afterLast = c;
    }
    std::printf("figure: rss_after_first %.1f MB\n", first);
    std::printf("figure: rss_after_last %.1f MB\n", last);
    std::printf("figure: rss_growth %.1f MB\n", last - first);
    std::printf("figure: windows_after_first %d count\n", afterFirst.windows);
    std::printf("figure: windows_after_last %d count\n", afterLast.windows);
    std::printf("figure: resultwindows_after_last %d count\n", afterLast.resultWindows);
    if (afterLast.xWindows >= 0) {
        std::printf("figure: xwindows_after_first %d count\n", afterFirst.xWindows);
        std::printf("figure: xwindows_after_last %d count\n", afterLast.xWindows);
    }
    SetCurrentPrompts(nullptr);
    return 0;
}
