#include "browser/preview/movieplayer.h"
#include "gui/shellglobals.h"
#include "media/mediaglobals.h"
#include "raw/rawglobals.h"
#include "shell/qmorvanemainwindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The pictures live in the static GUI library; register them by name.
    Q_INIT_RESOURCE(images);

    // Settled before anything is decoded.
    HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;

    // Before any media object exists.
    SelectMediaBackend();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane Zandrel iPod Recovery"));
    // Closing the last visible window ends the program.
    QApplication::setQuitOnLastWindowClosed(true);

    ResourcesPath = ResolveResourcesPath(QCoreApplication::applicationDirPath());
    HeaderFilePath = ResourcesPath + QStringLiteral("/HeaderFile.cfg");

    // Lives as long as the program; its pages and their threads end with it.
    QMorvaneMainWindow window;
    window.show();
    return app.exec();
}
