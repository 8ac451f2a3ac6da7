#include "media/mediaglobals.h"
#include "platform/systemfacts.h"
#include "shell/aboutdlg.h"
#include "shell/helppages.h"

#include <QtTest>

namespace {

class FakeFacts : public SystemFactsSource
{
public:
    SystemFacts facts;
    SystemFacts Facts() const override { return facts; }
};

} // namespace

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
};

void TestAboutDlg::initTestCase()
{
    Q_INIT_RESOURCE(images);
}

void TestAboutDlg::form()
{
    FakeFacts facts;
    AboutDlg about(nullptr, &facts);
    QCOMPARE(about.windowTitle(), QStringLiteral("Morvane Zandrel iPod Recovery"));
    QCOMPARE(about.minimumSize(), QSize(366, 402));
    QCOMPARE(about.maximumSize(), QSize(366, 402));
    QCOMPARE(about.label->text(), QStringLiteral("Morvane Zandrel iPod Recovery v2.0"));
    QCOMPARE(about.label_13->text(), QStringLiteral(": Morvane Zandrel iPod Recovery"));
    QCOMPARE(about.label_14->text(), QStringLiteral(": v2.0.0.0"));
    QCOMPARE(about.label_15->text(), QStringLiteral(": HFS, HFS+, HFSX, HFS Wrapper"));
    QVERIFY(!about.pixmapLabel->pixmap().isNull());
    QCOMPARE(about.OkButton->text(), QStringLiteral("OK"));

    about.show();
    QTest::mouseClick(about.OkButton, Qt::LeftButton);
    QVERIFY(about.isHidden());
    QCOMPARE(about.result(), int(QDialog::Accepted));
}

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
    QTest::newRow("markup") << "<b>host</b>" << "<img src=x>" << "1 & 2" << "<i>cpu</i>";
}

void TestAboutDlg::labels()
{
    QFETCH(QString, host);
    QFETCH(QString, system);
    QFETCH(QString, version);
    QFETCH(QString, processor);
    FakeFacts facts;
    facts.facts = {host, system, version, processor};
    AboutDlg about(nullptr, &facts);

    // An unknown fact keeps the form's ":"; a known one is shown as it is.
    auto expect = [](const QString &value) { return value.isEmpty() ? QStringLiteral(":") : value; };
    QCOMPARE(about.UserLabel->text(), expect(host));
    QCOMPARE(about.OSLabel->text(), expect(system));
    QCOMPARE(about.VersionLabel->text(), expect(version));
    QCOMPARE(about.MachineLabel->text(), expect(processor));
    for (QLabel *label : {about.UserLabel, about.OSLabel, about.VersionLabel, about.MachineLabel})
        QCOMPARE(label->textFormat(), Qt::PlainText);
    for (QLabel *label : {about.label_6, about.label_16, about.label_18, about.label_19})
        QCOMPARE(label->text(), QStringLiteral(":"));
}

void TestAboutDlg::byteOrderFromTheCompiler()
{
    QCOMPARE(int(HostIsBigEndian), Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0);   // before any about box
    HostIsBigEndian = 7;
    FakeFacts facts;
    AboutDlg about(nullptr, &facts);
    QCOMPARE(int(HostIsBigEndian), Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0);
}

void TestAboutDlg::links()
{
    const SupportLinks saved = CurrentSupportLinks();
    FakeFacts facts;
    {
        CurrentSupportLinks() = SupportLinks{};
        AboutDlg about(nullptr, &facts);
        for (QLabel *link : {about.TicketLabel, about.KnowledgeLabel, about.WebsiteLabel})
            QVERIFY(link->isHidden());
    }

    CurrentSupportLinks() = {QString(), QString(), QStringLiteral("https://example.org/kb"),
                             QStringLiteral("https://example.org/ticket?a=1&b=2"), QStringLiteral("https://example.org/")};
    QStringList opened;
    SetUrlOpener([&opened](const QUrl &url) {
        opened << url.toString();
        return true;
    });
    AboutDlg about(nullptr, &facts);
    CurrentSupportLinks() = saved;
    QVERIFY(!about.TicketLabel->isHidden());
    QVERIFY(about.TicketLabel->text().contains(QStringLiteral("Submit ticket")));
    QVERIFY(!about.TicketLabel->openExternalLinks());
    emit about.TicketLabel->linkActivated(QStringLiteral("https://example.org/ticket?a=1&b=2"));
    SetUrlOpener({});
    QCOMPARE(opened, QStringList{"https://example.org/ticket?a=1&b=2"});
    // The address is escaped into the link, so the link opens what was set.
    QVERIFY(about.TicketLabel->text().contains(QStringLiteral("href=\"https://example.org/ticket?a=1&amp;b=2\"")));
}

QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
