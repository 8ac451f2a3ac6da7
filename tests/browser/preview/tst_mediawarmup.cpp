// The readying of Qt Multimedia's player before the first media preview:
// what Qt ties to the window's thread is made there a part a turn, the
// backend's library is looked for only under a name Qt would load it by,
// and it is bound in full as it loads (off the window's thread), so that a
// library naming a function nothing defines is refused there. The backend's
// stand-ins are libraries built beside this test.

#include "browser/preview/movieplayer.h"
#include "browser/preview/qtmovieplayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>
#include <QThread>
#include <QtTest>
#include <dlfcn.h>

namespace {

const QString Plugins = QStringLiteral(MZ_WARMUP_PLUGINS);

// Whether the library file at path is loaded in this process.
bool inProcess(const QString &path)
{
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The parts of the warm-up made on the window's thread so far (each one's
// time is set once it is made).
int partsMade(const MoviePlayerWarmUp &state)
{
    return int(state.backendMs > 0) + int(state.audioDevicesMs > 0) + int(state.playerMs > 0);
}

} // namespace

class TestMediaWarmUp : public QObject
{
    Q_OBJECT
private slots:
    void partsInTurnsOfTheirOwn();
    void backendNames_data();
    void backendNames();
    void symbolsBoundAsItLoads();
};

void TestMediaWarmUp::partsInTurnsOfTheirOwn()
{
    // Each part holds the window for a while (the backend, the audio
    // devices, a first player): one a turn, so that the window answers in
    // between.
    const MoviePlayerWarmUp &state = MoviePlayerWarmUpState();
    QVERIFY(!state.started);
    WarmUpMoviePlayer();
    QVERIFY(state.started);
    QCOMPARE(partsMade(state), 0);
    QElapsedTimer since;
    since.start();
    int made = 0;
    int turns = 0;
    while (!state.done && since.elapsed() < 60000) {
        // One turn: what a turn posts waits for the next one.
        QCoreApplication::processEvents();
        const int now = partsMade(state);
        QVERIFY2(now - made <= 1, qPrintable(QStringLiteral("%1 parts in one turn").arg(now - made)));
        if (now > made)
            ++turns;
        else if (!state.libraryLoaded)
            QThread::msleep(1);
        made = now;
    }
    QVERIFY(state.done);
    QCOMPARE(made, 3);
    QCOMPARE(turns, 3);
    QVERIFY(state.libraryLoaded);
    QVERIFY(state.libraryOffGuiThread);
}

void TestMediaWarmUp::backendNames_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("file");   // the stand-in the name leads to
    QTest::addColumn<bool>("loads");
    QTest::newRow("a name of letters and digits")
        << "mzplain" << Plugins + "/multimedia/libmzplainmediaplugin.so" << true;
    // Qt would not load a backend by this name; it leads out of the
    // backends' folder to a library that is there.
    QTest::newRow("a name that leaves the backends' folder")
        << "../mzoutside" << Plugins + "/libmzoutsidemediaplugin.so" << false;
}

void TestMediaWarmUp::backendNames()
{
    QFETCH(QString, backend);
    QFETCH(QString, file);
    QFETCH(bool, loads);
    QCoreApplication::addLibraryPath(Plugins);
    QVERIFY(QFile::exists(file));
    QVERIFY(!inProcess(file));
    QCOMPARE(QtMoviePlayer::LoadBackendLibrary(QtMoviePlayer::BackendLibraries(backend)), loads);
    QCOMPARE(inProcess(file), loads);
}

void TestMediaWarmUp::symbolsBoundAsItLoads()
{
    // Every symbol is bound on the library's own thread as it loads, none
    // left for the window's thread to bind at its first call: a library
    // naming a function that nothing defines is refused.
    QCoreApplication::addLibraryPath(Plugins);
    const QString file = Plugins + "/multimedia/libmzlazymediaplugin.so";
    QVERIFY(!inProcess(file));
    QVERIFY(!QtMoviePlayer::LoadBackendLibrary(QtMoviePlayer::BackendLibraries(QStringLiteral("mzlazy"))));
    QVERIFY(!inProcess(file));
    // Loaded as a library is by default, binding as it goes, it loads.
    QLibrary lazily(file);
    QVERIFY2(lazily.load(), qPrintable(lazily.errorString()));
    QVERIFY(inProcess(file));
}

QTEST_MAIN(TestMediaWarmUp)
#include "tst_mediawarmup.moc"
