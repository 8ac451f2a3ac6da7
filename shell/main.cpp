#include "browser/preview/movieplayer.h"
#include "browser/preview/previewworker.h"
#include "gui/shellglobals.h"
#include "media/mediaglobals.h"
#include "platform/savedfiles.h"
#include "raw/rawglobals.h"
#include "shell/qmorvanemainwindow.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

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

    int code = 0;
    {
        // Lives as long as the program; its pages and their threads end
        // with it.
        QMorvaneMainWindow window;
        window.show();
        code = app.exec();
    }
    // A preview that cannot stop at once (a read that a failing device
    // holds, a page the HTML reader is still making) holds nothing that must
    // be kept, and the program is not kept waiting for it past a moment: it
    // ends without the destructors that such a preview could still be using.
    if (!WaitForPreviewThreads(500)) {
        RemovePrivateTemporaryFolder();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
