#include "shell/aboutdlg.h"

#include "media/mediaglobals.h"
#include "platform/systemfacts.h"
#include "shell/helppages.h"
#include "shell/plaintext.h"

#include <QPixmap>
#include <QtGlobal>

AboutDlg::AboutDlg(QWidget *parent, const SystemFactsSource *facts)
    : QDialog(parent)
{
    setupUi(this);
    pixmapLabel->setPixmap(QPixmap(QStringLiteral(":/images/img_About.png")));
    // A sheet of its window on the Mac; a plain dialog here, made modal when shown.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    // The byte order the decoders rely on is the compiler's, whatever the
    // queries below find.
    HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;

    if (facts) {
        FillSystemInfo(facts->Facts());
    } else {
        LinuxSystemFacts system;
        FillSystemInfo(system.Facts());
    }

    const SupportLinks &links = CurrentSupportLinks();
    SetLink(TicketLabel, links.ticket, tr("Submit ticket"));
    SetLink(KnowledgeLabel, links.knowledgeBase, tr("Knowledge Base"));
    SetLink(WebsiteLabel, links.website, tr("Visit our website"));
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::FillSystemInfo(const SystemFacts &facts)
{
    // The values come from the system and are shown as they are, never as markup;
    // an unknown one keeps the form's ":".
    for (QLabel *label : {UserLabel, OSLabel, VersionLabel, MachineLabel})
        label->setTextFormat(Qt::PlainText);
    if (!facts.hostName.isEmpty())
        UserLabel->setText(facts.hostName);
    if (!facts.systemName.isEmpty())
        OSLabel->setText(facts.systemName);
    if (!facts.systemVersion.isEmpty())
        VersionLabel->setText(facts.systemVersion);
    if (!facts.processor.isEmpty())
        MachineLabel->setText(facts.processor);
    for (QLabel *label : {UserLabel, OSLabel, VersionLabel, MachineLabel})
        label->setToolTip(label->text() == QLatin1String(":") ? QString() : PlainToolTip(label->text()));
}

void AboutDlg::SetLink(QLabel *label, const QString &address, const QString &text)
{
    const QUrl url(address.trimmed());
    if (address.trimmed().isEmpty() || !url.isValid()) {
        label->hide();
        return;
    }
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), text.toHtmlEscaped()));
    label->setOpenExternalLinks(false);
    connect(label, &QLabel::linkActivated, this, [](const QString &link) { OpenExternalUrl(QUrl(link)); });
}
