// Help pages and support links: handed to the desktop's default handler (the
// browser for pages, the mail program for a mail link). When the desktop has
// nothing to show a help page with, the user is told where the page is.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// Opens a help page of the Resources folder; page starts with "/help/". When
// the desktop cannot open it, a message box over parent (the active window
// when null) says so and gives the page's path. True when it was opened.
bool OpenHelpPage(const QString &page, QWidget *parent = nullptr);
// The file URL OpenHelpPage opens for a page, and the file it names.
QUrl HelpPageUrl(const QString &page);
QString HelpPagePath(const QString &page);

// Hands a URL to the desktop; false when the desktop has no program for it.
bool OpenExternalUrl(const QUrl &url);
// Tests catch the URLs here (the opener says whether it took the URL); an
// empty function puts the desktop back.
void SetUrlOpener(std::function<bool(const QUrl &)> opener);

// The support addresses, settings of the build (MZ_SUPPORT_MAIL, the web
// addresses and MZ_SUPPORT_PHONE). An empty setting hides its menu entry and
// link; the about box's Phone and E-mail rows then say "not configured".
struct SupportLinks {
    QString mailAddress;
    QString supportSection;
    QString knowledgeBase;
    QString ticket;
    QString website;
    QString phone;
};
SupportLinks &CurrentSupportLinks();
// The mail link of an address ("mailto:" + address); invalid when empty.
QUrl SupportMailUrl(const QString &address);
