// Built into every test that drives windows: its pages are checked by the
// page-check helper of this build (the program looks beside itself).

#include "browser/preview/pagecheck.h"

#include <QCoreApplication>

namespace {

void usePageCheckOfBuild()
{
    PageCheckProgram() = QStringLiteral(MZ_PAGECHECK_PATH);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(usePageCheckOfBuild)
