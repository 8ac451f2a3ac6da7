/*
 * Answers prompts from lists filled beforehand and logs each prompt it is asked. A message box is
 * logged in shown and answered with the first queued answer, otherwise its default button,
 * otherwise Ok. Each save, open or folder prompt is logged in dialogs under its kind and answered
 * with the first queued path, or an empty text when none is queued.
 */
#include "shell/scriptedprompts.h"

QMessageBox::StandardButton ScriptedPrompts::Message(QWidget *, QMessageBox::Icon icon, const QString &title,
                                                     const QString &text, QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    shown.append({icon, title, text, buttons});
    if (!answers.isEmpty())
        return answers.takeFirst();
    return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
}

QString ScriptedPrompts::nextPath(const QString &kind, const QString &caption, const QString &start,
                                  const QString &filter)
{
    dialogs.append({kind, caption, start, filter});
    // The three kinds of path prompt share one queue, so the answers are used in the order the
    // prompts are asked.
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
