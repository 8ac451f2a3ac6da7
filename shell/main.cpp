#include "media/mediaglobals.h"
#include "raw/rawglobals.h"
#include "shell/shellglobals.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;
    ResourcesPath = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources"));
    HeaderFilePath = ResourcesPath + QStringLiteral("/HeaderFile.cfg");

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Morvane Zandrel iPod Recovery"));
    window.resize(624, 500);
    window.show();
    return app.exec();
}
