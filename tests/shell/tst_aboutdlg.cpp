/*
 * Checks the about box built by AboutDlg, with FakeFacts as its fact source so each slot picks the
 * host, system, version and processor it shows. Several slots swap the process-wide
 * CurrentSupportLinks before one dialog is built and put the saved value back straight after; the
 * checks that follow show the labels keep what was set at construction. shownWholeOrCut is the
 * rule shared by every value label: the exact text, or a prefix ending in an ellipsis with the
 * whole plain text as tooltip. rowsFitTheirColumns repeats the layout checks for each listed font
 * family installed on the machine.
 */
#include "gui/helppages.h"
#include "gui/plaintext.h"
#include "media/mediaglobals.h"
#include "platform/systemfacts.h"
#include "shell/aboutdlg.h"

#include <QFontDatabase>
#include <QtTest>

namespace {

// Fact source whose Facts() returns a copy of the public facts member, so a slot fills facts
// before it constructs the dialog.
class FakeFacts : public SystemFactsSource
{
public:
    // Assigned directly by the slots, as a four-value brace list in the order host name, system,
    // version, processor (the order labels() and rowsFitTheirColumns use).
    SystemFacts facts;
    SystemFacts Facts() const override { return facts; }
};

// A value label shows whole, or, when it is wider than its column, cut with
// "..." and its whole text in the tooltip.
bool shownWholeOrCut(const QLabel *label, const QString &whole)
{
    // A value that fits is shown unchanged, so an exact match passes at once.
    if (label->text() == whole)
        return true;
    // Otherwise the text must end in the single ellipsis character U+2026, what precedes it must
    // begin the whole value, and the tooltip must be PlainToolTip of the whole value. Example:
    // whole "build-farm-node-17" shown as "build-farm…" passes when the tooltip equals
    // PlainToolTip("build-farm-node-17").
    return label->text().endsWith(QChar(0x2026)) && whole.startsWith(label->text().chopped(1))
           && label->toolTip() == PlainToolTip(whole);
}

} // namespace

// QtTest runs the private slots in declaration order; each *_data slot supplies the rows for the
// slot of the same name without the suffix.
class TestAboutDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void form();
    void labels_data();
    void labels();
    void byteOrderFromTheCompiler();
    void links();
    void contacts_data();
    void contacts();
    void rowsFitTheirColumns_data();
    void rowsFitTheirColumns();
};

void TestAboutDlg::initTestCase()
{
    // Registers the compiled-in images resource; form() needs it for the pixmap label to load a
    // picture.
    Q_INIT_RESOURCE(images);
}

void TestAboutDlg::form()
{
    FakeFacts facts;
    // A null parent makes the dialog a top-level window; the second argument is where it reads the
    // system facts.
    AboutDlg about(nullptr, &facts);
    QCOMPARE(about.windowTitle(), QStringLiteral("Morvane Zandrel iPod Recovery"));
    // Equal minimum and maximum sizes fix the box at 366 by 402 pixels, the width the column
    // checks in rowsFitTheirColumns have to live with.
    QCOMPARE(about.minimumSize(), QSize(366, 402));
    QCOMPARE(about.maximumSize(), QSize(366, 402));
    QCOMPARE(about.label->text(), QStringLiteral("Morvane Zandrel iPod Recovery v2.0"));
    // label_13 to label_15 carry the leading ": " of the form before their values.
    QCOMPARE(about.label_13->text(), QStringLiteral(": Morvane Zandrel iPod Recovery"));
    QCOMPARE(about.label_14->text(), QStringLiteral(": v2.0.0.0"));
    QCOMPARE(about.label_15->text(), QStringLiteral(": HFS, HFS+, HFSX, HFS Wrapper"));
    QVERIFY(!about.pixmapLabel->pixmap().isNull());
    QCOMPARE(about.OkButton->text(), QStringLiteral("OK"));

    // Shown first so the click reaches the button; OK has to hide the box and leave
    // QDialog::Accepted as its result.
    about.show();
    QTest::mouseClick(about.OkButton, Qt::LeftButton);
    QVERIFY(about.isHidden());
    QCOMPARE(about.result(), int(QDialog::Accepted));
}

// Four rows: every fact known, none known (all empty strings), only the host, and values that look
// like HTML.
void TestAboutDlg::labels_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("processor");
    QTest::newRow("all known") << "workshop" << "Debian GNU/Linux" << "12 (bookworm)"
                               << "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
    QTest::newRow("none known") << "" << "" << "" << "";
    QTest::newRow("host only") << "box" << "" << "" << "";
    // Text a rich-text label would render as bold, an image or an entity; labels() requires it to
    // appear literally.
    QTest::newRow("markup") << "<b>host</b>" << "<img src=x>" << "1 & 2" << "<i>cpu</i>";
}

void TestAboutDlg::labels()
{
    QFETCH(QString, host);
    QFETCH(QString, system);
    QFETCH(QString, version);
    QFETCH(QString, processor);
    FakeFacts facts;
    // Brace order is host, system, version, processor, matching the four FETCH values above.
    facts.facts = {host, system, version, processor};
    AboutDlg about(nullptr, &facts);

    // An unknown fact keeps the form's ":"; a known one is shown as it is,
    // or, when it is wider than its column, cut with its whole text in the
    // tooltip.
    auto check = [](const QLabel *label, const QString &value) {
        // Example: for the "host only" row, UserLabel must show "box" (or a cut of it) while
        // OSLabel, VersionLabel and MachineLabel read just ":".
        return value.isEmpty() ? label->text() == QLatin1String(":") : shownWholeOrCut(label, value);
    };
    QVERIFY2(check(about.UserLabel, host), qPrintable(about.UserLabel->text()));
    QVERIFY2(check(about.OSLabel, system), qPrintable(about.OSLabel->text()));
    QVERIFY2(check(about.VersionLabel, version), qPrintable(about.VersionLabel->text()));
    QVERIFY2(check(about.MachineLabel, processor), qPrintable(about.MachineLabel->text()));
    // Plain text format is what keeps the "markup" row's tags shown as typed instead of formatted.
    for (QLabel *label : {about.UserLabel, about.OSLabel, about.VersionLabel, about.MachineLabel})
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // These four labels keep the form's ":" whatever the facts are, so no fact leaks into them.
    for (QLabel *label : {about.label_6, about.label_16, about.label_18, about.label_19})
        QCOMPARE(label->text(), QStringLiteral(":"));
}

// HostIsBigEndian must already hold the compile-time byte order before any dialog exists, and
// constructing an AboutDlg must set it back to that value.
void TestAboutDlg::byteOrderFromTheCompiler()
{
    QCOMPARE(int(HostIsBigEndian), Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0);   // before any about box
    // 7 is neither 0 nor 1, so the comparison after construction passes only if the dialog wrote
    // the variable again.
    HostIsBigEndian = 7;
    FakeFacts facts;
    AboutDlg about(nullptr, &facts);
    QCOMPARE(int(HostIsBigEndian), Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0);
}

// First proves an empty SupportLinks hides all three link labels, then sets addresses and checks
// that activating the ticket link goes through the URL opener installed here, with its address
// escaped into the label's HTML.
void TestAboutDlg::links()
{
    const SupportLinks saved = CurrentSupportLinks();
    FakeFacts facts;
    {
        // Inside its own block so this dialog is destroyed before the second one is built.
        CurrentSupportLinks() = SupportLinks{};
        AboutDlg about(nullptr, &facts);
        for (QLabel *link : {about.TicketLabel, about.KnowledgeLabel, about.WebsiteLabel})
            QVERIFY(link->isHidden());
    }

    // Positions as in rowsFitTheirColumns: mail first and phone last, both empty here, with the
    // knowledge-base, ticket and website addresses in the third to fifth places.
    CurrentSupportLinks() = {QString(), QString(), QStringLiteral("https://example.org/kb"),
                             QStringLiteral("https://example.org/ticket?a=1&b=2"), QStringLiteral("https://example.org/"),
                             QString()};
    QStringList opened;
    // Records each URL passed to the opener and reports success, so the slot can compare what
    // would have been opened.
    SetUrlOpener([&opened](const QUrl &url) {
        opened << url.toString();
        return true;
    });
    AboutDlg about(nullptr, &facts);
    // Restored straight after construction; the checks below prove the dialog kept the links it
    // read.
    CurrentSupportLinks() = saved;
    QVERIFY(!about.TicketLabel->isHidden());
    QVERIFY(about.TicketLabel->text().contains(QStringLiteral("Submit ticket")));
    // With external opening off, the label emits linkActivated instead of opening the address
    // itself, leaving the opener as the only path.
    QVERIFY(!about.TicketLabel->openExternalLinks());
    // Emitting the signal directly drives the same handler a click on the link text would.
    emit about.TicketLabel->linkActivated(QStringLiteral("https://example.org/ticket?a=1&b=2"));
    // Removed before the comparison, because a failing QCOMPARE returns early and would otherwise
    // leave a lambda holding a reference to the local list.
    SetUrlOpener({});
    QCOMPARE(opened, QStringList{"https://example.org/ticket?a=1&b=2"});
    // The address is escaped into the link, so the link opens what was set.
    QVERIFY(about.TicketLabel->text().contains(QStringLiteral("href=\"https://example.org/ticket?a=1&amp;b=2\"")));
}

// Blank or whitespace-only settings count as unset and show "not configured"; set values, markup
// included, are shown as typed.
void TestAboutDlg::contacts_data()
{
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("shownMail");
    QTest::addColumn<QString>("shownPhone");
    QTest::newRow("nothing configured") << "" << "" << "not configured" << "not configured";
    // Spaces only: the dialog has to trim before deciding, so both fall back to "not configured".
    QTest::newRow("blank settings") << "  " << " " << "not configured" << "not configured";
    QTest::newRow("mail only") << "help@example.org" << "" << "help@example.org" << "not configured";
    QTest::newRow("both") << "help@example.org" << "+44 20 7946 0000" << "help@example.org" << "+44 20 7946 0000";
    QTest::newRow("markup") << "<b>a</b>@example.org" << "<i>1</i>" << "<b>a</b>@example.org" << "<i>1</i>";
}

void TestAboutDlg::contacts()
{
    QFETCH(QString, mail);
    QFETCH(QString, phone);
    QFETCH(QString, shownMail);
    QFETCH(QString, shownPhone);
    const SupportLinks saved = CurrentSupportLinks();
    // Reset to defaults first so only this row's mail and phone are set.
    CurrentSupportLinks() = SupportLinks{};
    CurrentSupportLinks().mailAddress = mail;
    CurrentSupportLinks().phone = phone;
    FakeFacts facts;
    AboutDlg about(nullptr, &facts);
    CurrentSupportLinks() = saved;

    // Captions of the two contact rows; their values sit in textLabel7 (phone) and textLabel2_4
    // (mail).
    QCOMPARE(about.textLabel6->text(), QStringLiteral("Phone"));
    QCOMPARE(about.textLabel1_6->text(), QStringLiteral("E-mail"));
    QVERIFY2(shownWholeOrCut(about.textLabel7, shownPhone), qPrintable(about.textLabel7->text()));
    QVERIFY2(shownWholeOrCut(about.textLabel2_4, shownMail), qPrintable(about.textLabel2_4->text()));
    QCOMPARE(about.textLabel7->textFormat(), Qt::PlainText);
    QCOMPARE(about.textLabel2_4->textFormat(), Qt::PlainText);

    // No contact the build did not set is shown: no made-up number, address
    // or messenger id in any label of the box.
    QStringList contactTexts;
    // Visits every visible label; labels holding the configured phone or mail (trimmed) are
    // skipped, and any other text with three digits in a row, an "@" or "help" is collected.
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        if (label->isHidden())
            continue;
        const QString text = label->text();
        if (!phone.trimmed().isEmpty() && text.contains(phone.trimmed()))
            continue;
        if (!mail.trimmed().isEmpty() && text.contains(mail.trimmed()))
            continue;
        if (text.contains(QRegularExpression(QStringLiteral("[0-9]{3}|@|help"))))
            contactTexts << label->objectName() + QStringLiteral(": ") + text;
    }
    // The failure message joins "objectName: text" for each label collected.
    QVERIFY2(contactTexts.isEmpty(), qPrintable(contactTexts.join(QStringLiteral("; "))));
}

void TestAboutDlg::rowsFitTheirColumns_data()
{
    // Rows are named after the family, so a failure tells which font broke the layout.
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<bool>("longFacts");

    // Every installed font of the usual Linux desktops (DejaVu Sans, the
    // widest of them, is always there), and the wider serif and fixed ones.
    const QStringList installed = QFontDatabase::families();
    // Fonts are tried only when installed; a machine with none of them gives no rows.
    const QStringList candidates = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Liberation Sans", "Noto Sans",
                                    "Cantarell", "Ubuntu", "FreeSans"};
    // A long mail whose width the mail column cannot take whole, so the cut-with-tooltip path is
    // exercised.
    const QString longMail = QStringLiteral("customer.support.department@recovery-services.example.com");
    for (const QString &family : candidates) {
        if (!installed.contains(family))
            continue;
        // Three rows per family: no configured mail, a short one, and the long one together with
        // long facts.
        QTest::addRow("%s, the form's mail", qPrintable(family)) << family << QString() << false;
        QTest::addRow("%s, a short configured mail", qPrintable(family)) << family << "help@example.org" << false;
        QTest::addRow("%s, a long configured mail and long facts", qPrintable(family)) << family << longMail << true;
    }
}

// Sets the application font to the row's family at 9 points, builds the dialog with the row's
// contacts and facts, and checks each visible text label: its font family, that its text fits its
// width (or its height when it wraps), that it overlaps no other label, and that it ends inside
// the dialog.
void TestAboutDlg::rowsFitTheirColumns()
{
    QFETCH(QString, family);
    QFETCH(QString, mail);
    QFETCH(bool, longFacts);
    // A phone is configured only together with a mail, so the row without mail shows "not
    // configured" for both.
    const QString phone = mail.isEmpty() ? QString() : QStringLiteral("+44 20 7946 0000 (weekdays 9-17 UTC)");
    const QFont savedFont = QApplication::font();
    const SupportLinks savedLinks = CurrentSupportLinks();
    // Set before construction, since the family check below compares each label's font with this
    // one.
    QApplication::setFont(QFont(family, 9));
    CurrentSupportLinks() = {mail, QString(), QStringLiteral("https://example.org/kb"),
                             QStringLiteral("https://example.org/ticket"), QStringLiteral("https://example.org/"),
                             phone};
    FakeFacts facts;
    facts.facts = {QStringLiteral("workshop"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12 (bookworm)"),
                   QStringLiteral("Intel(R) Core(TM) i5-8250U CPU")};
    if (longFacts)
        facts.facts = {QStringLiteral("build-farm-node-17.laboratory.example.org"),
                       QStringLiteral("Debian GNU/Linux with a long distribution name"),
                       QStringLiteral("12 (bookworm) with point release 12.5 and backports"),
                       QStringLiteral("Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz")};
    AboutDlg about(nullptr, &facts);
    CurrentSupportLinks() = savedLinks;
    about.show();
    // Waits until the window is exposed so the layout has given every label its final geometry.
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    QList<QLabel *> labels;
    // pixmapLabel is left out because it holds a picture, not text.
    for (QLabel *label : about.findChildren<QLabel *>())
        if (label->isVisible() && label != about.pixmapLabel)
            labels << label;
    for (QLabel *label : labels) {
        const QString name = label->objectName();
        // Compared through QFont(family).family(), the same way the label's own font reports its
        // family name.
        QCOMPARE(label->font().family(), QFont(family).family());
        // Wrapped labels must fit the height their text needs at their width; single-line ones
        // must not need more width than they have. A failure reads like: textLabel2_4 "customer…"
        // needs 310 of 280 pixels.
        if (label->wordWrap())
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(name));
        else
            QVERIFY2(label->sizeHint().width() <= label->width(),
                     qPrintable(QStringLiteral("%1 \"%2\" needs %3 of %4 pixels")
                                    .arg(name, label->text())
                                    .arg(label->sizeHint().width())
                                    .arg(label->width())));
        // No two labels of a row share pixels: no text runs into the next.
        for (QLabel *other : labels) {
            // A label always intersects itself, so it is skipped.
            if (other == label)
                continue;
            // intersects is true only for shared pixels; labels touching edge to edge pass.
            QVERIFY2(!label->geometry().intersects(other->geometry()),
                     qPrintable(name + QStringLiteral(" overlaps ") + other->objectName()));
        }
        // right() is the last pixel column (x + width − 1), so with the 366-pixel dialog a label
        // may end at column 365 at most.
        QVERIFY2(label->geometry().right() < about.width(), qPrintable(name));
    }

    // The mail shown is the configured one, whole or cut with its whole
    // text in the tooltip; so are the facts.
    const QString shownMail = mail.isEmpty() ? QStringLiteral("not configured") : mail;
    // The phone falls back to "not configured" the same way as the mail.
    const QString shownPhone = phone.isEmpty() ? QStringLiteral("not configured") : phone;
    // Each value label paired with the text it must show whole or cut; the system and version
    // labels are left out of this list.
    const QList<QPair<QLabel *, QString>> values = {{about.textLabel2_4, shownMail},
                                                     {about.textLabel7, shownPhone},
                                                     {about.UserLabel, facts.facts.hostName},
                                                     {about.MachineLabel, facts.facts.processor}};
    for (const auto &[label, whole] : values)
        QVERIFY2(shownWholeOrCut(label, whole), qPrintable(label->text() + QStringLiteral(" for ") + whole));
    // The caption must stay "E-mail" even when the long mail takes the row's width.
    QCOMPARE(about.textLabel1_6->text(), QStringLiteral("E-mail"));
    // Restores the font so the next row starts from the saved one.
    QApplication::setFont(savedFont);
}

// Creates the application object the widgets need and runs every private slot.
QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
