/*
 * Resolves help pages to file URLs under the resources folder and hands each external URL either
 * to an opener installed by tests or to QDesktopServices. The support links are built once, on
 * first use, from build settings that default to empty strings.
 */
#include "shell/helppages.h"

#include "shell/shellglobals.h"

#include <QDesktopServices>
#include <QDir>

#ifndef MZ_SUPPORT_MAIL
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

namespace {
// A function-local static, so the opener exists before any caller sets or reads it, whatever order
// static objects are initialised in.
std::function<void(const QUrl &)> &urlOpener()
{
    static std::function<void(const QUrl &)> opener;
    return opener;
}
} // namespace

QUrl HelpPageUrl(const QString &page)
{
    // fromLocalFile encodes blanks, "#" and "%" in the folder's path.
    return QUrl::fromLocalFile(QDir::cleanPath(ResourcesPath + page));
}

void OpenHelpPage(const QString &page)
{
    OpenExternalUrl(HelpPageUrl(page));
}

void OpenExternalUrl(const QUrl &url)
{
    // An invalid URL, such as the empty one SupportMailUrl gives for a blank address, is dropped
    // without a word.
    if (!url.isValid())
        return;
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

void SetUrlOpener(std::function<void(const QUrl &)> opener)
{
    urlOpener() = std::move(opener);
}

SupportLinks &CurrentSupportLinks()
{
    static SupportLinks links{QStringLiteral(MZ_SUPPORT_MAIL), QStringLiteral(MZ_SUPPORT_SECTION_URL),
                              QStringLiteral(MZ_KNOWLEDGE_BASE_URL), QStringLiteral(MZ_TICKET_URL),
                              QStringLiteral(MZ_WEBSITE_URL)};
    return links;
}

QUrl SupportMailUrl(const QString &address)
{
    if (address.trimmed().isEmpty())
        return QUrl();
    return QUrl(QStringLiteral("mailto:") + address.trimmed());
}
