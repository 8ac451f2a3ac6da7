// Help pages and support links: handed to the desktop's default handler (the
// browser for pages, the mail program for a mail link); the result is not
// examined, as a missing page is the browser's to report.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Opens a help page of the Resources folder; page starts with "/help/".
void OpenHelpPage(const QString &page);
// The file URL OpenHelpPage opens for a page.
QUrl HelpPageUrl(const QString &page);

// Hands a URL to the desktop.
void OpenExternalUrl(const QUrl &url);
// Tests catch the URLs here; an empty function puts the desktop back.
void SetUrlOpener(std::function<void(const QUrl &)> opener);

// The support addresses, settings of the build (MZ_SUPPORT_MAIL and the
// three web addresses). An empty setting hides its menu entry and link.
struct SupportLinks {
    QString mailAddress;
    QString supportSection;
    QString knowledgeBase;
    QString ticket;
    QString website;
};
SupportLinks &CurrentSupportLinks();
// The mail link of an address ("mailto:" + address); invalid when empty.
QUrl SupportMailUrl(const QString &address);
