/*
 * Records every box and file dialog a test causes and answers them, in order, from the answers and
 * paths lists. A box answered with HoldOpen runs its own event loop and stays in m_held until
 * AnswerHeld or CloseMessages ends it, so a test can see the program keep running under an open
 * box.
 */
#include "gui/scriptedprompts.h"

#include <QWidget>

QMessageBox::StandardButton ScriptedPrompts::Message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                     const QString &text, QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    shown.append({icon, title, text, buttons, parent});
    if (answers.isEmpty())
        return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
    QMessageBox::StandardButton answer = answers.takeFirst();
    if (answer != HoldOpen)
        return answer;
    // As a modal box does: the program goes on under it until it is answered.
    QEventLoop loop;
    // loop and answer live on this frame; they stay valid because an entry leaves m_held before
    // its loop is told to exit.
    m_held.append({parent, shown.size() - 1, &loop, &answer});
    loop.exec();
    return answer;
}

void ScriptedPrompts::AnswerHeld(QMessageBox::StandardButton answer)
{
    if (m_held.isEmpty())
        return;
    // The last entry is the innermost box, the one whose loop runs deepest.
    const Held held = m_held.takeLast();
    *held.answer = answer;
    held.loop->exit();
}

int ScriptedPrompts::CloseMessages(QWidget *window)
{
    int closed = 0;
    // Walks backwards so that removeAt never shifts an entry not yet visited; a box with no parent
    // is never closed here.
    for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
        const Held held = m_held.at(i);
        if (!held.parent || !window || (held.parent != window && !window->isAncestorOf(held.parent)))
            continue;
        m_held.removeAt(i);
        // shownAt is the box's index in shown, kept by Message, so its record can be marked.
        shown[held.shownAt].closedByCode = true;
        *held.answer = QMessageBox::NoButton;
        held.loop->exit();
        ++closed;
    }
    return closed;
}

QString ScriptedPrompts::nextPath(const QString &kind, const QString &caption, const QString &start,
                                  const QString &filter)
{
    dialogs.append({kind, caption, start, filter});
    // Every dialog is recorded; an empty path is the cancel.
    return paths.isEmpty() ? QString() : paths.takeFirst();
}

QString ScriptedPrompts::SaveFileName(QWidget *, const QString &caption, const QString &proposedPath,
                                      const QString &filter)
{
    return nextPath(QStringLiteral("save"), caption, proposedPath, filter);
}

QString ScriptedPrompts::OpenFileName(QWidget *, const QString &caption, const QString &startFolder,
                                      const QString &filter)
{
    return nextPath(QStringLiteral("open"), caption, startFolder, filter);
}

QString ScriptedPrompts::ExistingFolder(QWidget *, const QString &caption, const QString &startFolder)
{
    return nextPath(QStringLiteral("folder"), caption, startFolder, QString());
}
