/*
 * Runs one page through the helper process and turns its answer into a PageCheck. CheckPage starts
 * the helper with the view's settings and writes the page to its standard input, then polls its
 * output. parse moves an Answer through the stages begun, read and laid, and each stage has a
 * deadline counted from when begun arrived. When the helper ends, garbles its answer, runs past a
 * deadline or is stopped, it is killed if still running, and the stage reached together with its
 * exit status decides the outcome.
 */
#include "browser/preview/pagecheck.h"

#include "browser/preview/pagelayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace {

// Atomic so that checks on different threads can add to them.
std::atomic<int> checksRun{0};
std::atomic<uint64_t> checksNs{0};

// What the helper has answered so far.
struct Answer {
    // Stages only move forward; any stage may fall to Garbled, which is final, and Laid is final
    // unless more output follows it.
    enum class Stage { Starting, Begun, Read, Laid, Garbled };
    Stage stage = Stage::Starting;
    qsizetype at = 0;          // of the output, read up to here
    // -1 until the read line has been parsed, which tells parse whether it still has to take that
    // line.
    qsizetype textBytes = -1;  // of the text being read
    QByteArray text;
    double readMs = 0;
    double laidMs = 0;
    bool whole = false;
};

// One line of out from at, without its "\n"; false while it has not ended.
bool takeLine(const QByteArray &out, qsizetype &at, QByteArray *line)
{
    const qsizetype end = out.indexOf('\n', at);
    if (end < 0)
        return false;
    *line = out.mid(at, end - at);
    at = end + 1;
    return true;
}

// Reads on in out; textLimit bounds the text the helper may give back.
void parse(const QByteArray &out, qsizetype textLimit, Answer *a)
{
    using Stage = Answer::Stage;
    // Each stage completes with the bytes at hand, and parse returns as soon as one needs more
    // output; the next call, with out grown, resumes from a->at.
    for (;;) {
        QByteArray line;
        switch (a->stage) {
        case Stage::Starting:
            if (!takeLine(out, a->at, &line))
                return;
            a->stage = line == pagecheck::Begun ? Stage::Begun : Stage::Garbled;
            break;
        case Stage::Begun: {
            if (a->textBytes < 0) {
                if (!takeLine(out, a->at, &line))
                    return;
                const QList<QByteArray> words = line.split(' ');
                bool msOk = false;
                bool bytesOk = false;
                if (words.size() == 3 && words.at(0) == pagecheck::Read) {
                    a->readMs = words.at(1).toDouble(&msOk);
                    a->textBytes = words.at(2).toLongLong(&bytesOk);
                }
                // A count over textLimit is refused at once, so a claimed length cannot make the
                // check wait for more text than the page could give.
                if (!msOk || !bytesOk || a->textBytes < 0 || a->textBytes > textLimit) {
                    a->stage = Stage::Garbled;
                    break;
                }
            }
            // Given "read 2.5 12\n" and only 7 bytes after it, this returns, and it takes all 12
            // bytes on a later call.
            if (out.size() - a->at < a->textBytes)
                return;
            a->text = out.mid(a->at, a->textBytes);
            a->at += a->textBytes;
            a->stage = Stage::Read;
            break;
        }
        case Stage::Read: {
            if (!takeLine(out, a->at, &line))
                return;
            const QList<QByteArray> words = line.split(' ');
            bool msOk = false;
            if (words.size() == 3 && words.at(0) == pagecheck::Laid)
                a->laidMs = words.at(1).toDouble(&msOk);
            // The last word must be exactly whole or over, and only whole makes the outcome Page.
            if (!msOk || (words.at(2) != pagecheck::Whole && words.at(2) != pagecheck::Over)) {
                a->stage = Stage::Garbled;
                break;
            }
            a->whole = words.at(2) == pagecheck::Whole;
            a->stage = Stage::Laid;
            break;
        }
        case Stage::Laid:
            // Nothing may follow.
            if (a->at < out.size())
                a->stage = Stage::Garbled;
            return;
        case Stage::Garbled:
            return;
        }
    }
}

} // namespace

QString &PageCheckProgram()
{
    // Built on the first call; callers assign through the returned reference to run another
    // helper.
    static QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/mzpagecheck");
    return program;
}

int PageChecksRun()
{
    return checksRun.load();
}

double PageChecksMs()
{
    return checksNs.load() / 1e6;
}

PageCheck CheckPage(const QString &page, const PreviewTextDocument::Setting &setting, const std::atomic<bool> *stop)
{
    using Stage = Answer::Stage;
    PageCheck check;
    const QByteArray bytes = page.toUtf8();
    const PreviewTextDocument::Limits &limits = setting.limits;

    QProcess helper;
    helper.setProgram(PageCheckProgram());
    helper.setArguments({QStringLiteral("--width"), QString::number(setting.width, 'g', 10), QStringLiteral("--font"),
                         setting.font.toString(), QStringLiteral("--dpi"), QString::number(setting.dpi),
                         QStringLiteral("--turn-ms"), QString::number(limits.turnMs, 'g', 10),
                         QStringLiteral("--layout-ms"), QString::number(limits.layoutMs)});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the helper use QtGui without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(environment);
    helper.setStandardErrorFile(QProcess::nullDevice());
    // Ended with the thread that waits for it, also when the program dies.
    helper.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    helper.start(QIODevice::ReadWrite);
    // A helper that does not start within PageCheckStartMs leaves the default Source outcome and
    // is not counted.
    if (!helper.waitForStarted(PageCheckStartMs))
        return check;
    ++checksRun;
    helper.write(bytes);
    // End of file on its input ends the helper's read loop.
    helper.closeWriteChannel();

    // Its text is what the reader made of the page: never much more than
    // the page's own bytes.
    const qsizetype textLimit = bytes.size() * 4 + 4096;
    QElapsedTimer clock;
    clock.start();
    qint64 begunAt = -1;
    Answer answer;
    QByteArray out;
    bool stopped = false;
    // Times are measured in ms on clock. With begunAt 40, importMs 300 and layoutMs 500, the page
    // must be read by 340 and laid out by 840. Garbled never reaches here, because the loop has
    // already broken.
    const auto deadline = [&]() -> qint64 {
        switch (answer.stage) {
        case Stage::Starting:
            return PageCheckStartMs;
        case Stage::Begun:
            return begunAt + limits.importMs;
        case Stage::Read:
        case Stage::Laid:
            return begunAt + qint64(limits.importMs) + limits.layoutMs;
        case Stage::Garbled:
            break;
        }
        return 0;
    };
    for (;;) {
        out += helper.readAllStandardOutput();
        const Stage before = answer.stage;
        parse(out, textLimit, &answer);
        if (before == Stage::Starting && answer.stage != Stage::Starting)
            begunAt = clock.elapsed();
        if (answer.stage == Stage::Garbled || helper.state() == QProcess::NotRunning)
            break;
        if (stop && stop->load()) {
            stopped = true;
            break;
        }
        const qint64 left = deadline() - clock.elapsed();
        if (left <= 0)
            break;
        // Writes the page on as it waits.
        const int wait = int(std::min<qint64>(20, left));
        // After laid, no more output is expected, so the wait is for the exit that makes the
        // answer clean.
        if (answer.stage == Stage::Laid)
            helper.waitForFinished(wait);
        else
            helper.waitForReadyRead(wait);
    }
    const bool ended = helper.state() == QProcess::NotRunning;
    // Reaped as well as killed, so no helper outlives the call.
    if (!ended) {
        helper.kill();
        helper.waitForFinished(-1);
    }
    const bool clean = ended && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;

    // A clean full answer is timed by the helper's own figures; otherwise the wall time since
    // begun counts, and a helper that never said begun adds 0.
    if (answer.stage == Stage::Laid && clean)
        check.helperMs = answer.readMs + answer.laidMs;
    else if (begunAt >= 0)
        check.helperMs = double(clock.elapsed() - begunAt);
    checksNs += uint64_t(check.helperMs * 1e6);

    // Stop outranks any answer. A helper killed during its layout after a complete read gives
    // Text, while one that exited on its own after reading, without a laid line, stays Source.
    if (stopped) {
        check.outcome = PageCheck::Outcome::Stopped;
    } else if (answer.stage == Stage::Laid && clean) {
        check.outcome = answer.whole ? PageCheck::Outcome::Page : PageCheck::Outcome::Text;
    } else if (answer.stage == Stage::Read && !ended) {
        // Read in time, ended in its layout.
        check.outcome = PageCheck::Outcome::Text;
    }
    if (check.outcome == PageCheck::Outcome::Text)
        check.text = QString::fromUtf8(answer.text);
    return check;
}
