/*
 * Turns help-page names into files under ResourcesPath and hands them, and any other URL, to the
 * desktop or to an opener a test put in place. The support links are built once from the build's
 * settings.
 */
#include "gui/helppages.h"

#include "gui/prompts.h"
#include "gui/shellglobals.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>

#ifndef MZ_SUPPORT_MAIL
// Each support setting the build leaves undefined becomes empty text.
#define MZ_SUPPORT_MAIL ""
#endif
#ifndef MZ_SUPPORT_SECTION_URL
#define MZ_SUPPORT_SECTION_URL ""
#endif
#ifndef MZ_KNOWLEDGE_BASE_URL
#define MZ_KNOWLEDGE_BASE_URL ""
#endif
#ifndef MZ_TICKET_URL
#define MZ_TICKET_URL ""
#endif
#ifndef MZ_WEBSITE_URL
#define MZ_WEBSITE_URL ""
#endif
#ifndef MZ_SUPPORT_PHONE
#define MZ_SUPPORT_PHONE ""
#endif

namespace {
// A function-local static, so it exists at first use; while it is empty, OpenExternalUrl falls
// back to the desktop.
std::function<bool(const QUrl &)> &urlOpener()
{
    static std::function<bool(const QUrl &)> opener;
    return opener;
}
} // namespace

QString HelpPagePath(const QString &page)
{
    // cleanPath folds doubled separators and "." or ".." steps, so a page such as "/help/x.html"
    // lands directly under ResourcesPath.
    return QDir::cleanPath(ResourcesPath + page);
}

QUrl HelpPageUrl(const QString &page)
{
    // fromLocalFile encodes blanks, "#" and "%" in the folder's path.
    return QUrl::fromLocalFile(HelpPagePath(page));
}

bool OpenHelpPage(const QString &page, QWidget *parent)
{
    // Goes through OpenExternalUrl, so a test's opener catches help pages too; the warning goes
    // through ShowMessage, so scripted prompts answer it.
    if (OpenExternalUrl(HelpPageUrl(page)))
        return true;
    // Without a browser the desktop only writes to standard error, which
    // nobody sees: say it, and where the page is to open it by hand.
    ShowMessage(parent ? parent : QApplication::activeWindow(), QMessageBox::Warning,
                QCoreApplication::translate("HelpPages", "Morvane Zandrel iPod Recovery"),
                QCoreApplication::translate("HelpPages", "The help page could not be opened: this desktop has no web "
                                                         "browser set up to show it.\n\nThe page is:\n%1")
                    .arg(QDir::toNativeSeparators(HelpPagePath(page))));
    return false;
}

bool OpenExternalUrl(const QUrl &url)
{
    // An invalid URL fails here, before any opener sees it.
    if (!url.isValid())
        return false;
    if (urlOpener())
        return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

void SetUrlOpener(std::function<bool(const QUrl &)> opener)
{
    urlOpener() = std::move(opener);
}

SupportLinks &CurrentSupportLinks()
{
    // Built on the first call and returned by reference, so a change made through it lasts for the
    // rest of the run.
    static SupportLinks links{QStringLiteral(MZ_SUPPORT_MAIL), QStringLiteral(MZ_SUPPORT_SECTION_URL),
                              QStringLiteral(MZ_KNOWLEDGE_BASE_URL), QStringLiteral(MZ_TICKET_URL),
                              QStringLiteral(MZ_WEBSITE_URL), QStringLiteral(MZ_SUPPORT_PHONE)};
    return links;
}

QUrl SupportMailUrl(const QString &address)
{
    // Blanks around the address are dropped, and an address of blanks only gives an invalid URL.
    if (address.trimmed().isEmpty())
        return QUrl();
    return QUrl(QStringLiteral("mailto:") + address.trimmed());
}
