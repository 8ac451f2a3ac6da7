#include "shell/aboutdlg.h"

#include "gui/helppages.h"
#include "gui/plaintext.h"
#include "media/mediaglobals.h"
#include "platform/systemfacts.h"

#include <QFontMetrics>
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
    // The contact rows show the build's settings; nothing made up stands in
    // for one that was not set.
    SetContact(textLabel7, links.phone);
    SetContact(textLabel2_4, links.mailAddress);

    FitTextsToColumns();
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::FitTextsToColumns()
{
    // The form is laid out for the widest common Linux font (DejaVu Sans);
    // another font may still be wider. A value that comes from the system or
    // the build is cut with "..." and shown whole in its tooltip; a fixed
    // text is drawn smaller until it fits its column.
    ensurePolished();
    const QList<QLabel *> values = {UserLabel, OSLabel, VersionLabel, MachineLabel, textLabel7, textLabel2_4};
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label == pixmapLabel || label->text().isEmpty())
            continue;
        auto fits = [label] {
            if (label->wordWrap())
                return label->heightForWidth(label->width()) <= label->height();
            return label->sizeHint().width() <= label->width();
        };
        if (values.contains(label)) {
            const QString whole = label->text();
            if (!fits()) {
                // What the label asks for can be a pixel or two more than
                // the text's advance: cut until it fits.
                for (int room = label->contentsRect().width(); room > 0 && !fits(); --room)
                    label->setText(label->fontMetrics().elidedText(whole, Qt::ElideRight, room));
                label->setToolTip(PlainToolTip(whole));
            }
            continue;
        }
        QFont font = label->font();
        while (!fits() && font.pointSizeF() > 6.5) {
            font.setPointSizeF(font.pointSizeF() - 0.5);
            label->setFont(font);
        }
    }
}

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

void AboutDlg::SetContact(QLabel *label, const QString &value)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(value.trimmed().isEmpty() ? tr("not configured") : value.trimmed());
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
